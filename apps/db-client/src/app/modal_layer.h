// The modal layer: what lies over the workspace, in painting order the status bubble, the
// confirmation asked before a destructive statement, the New connection form and the password
// prompt. While the form or the prompt is open the window is theirs: every event, every semantic
// action, the cursor and the accessibility tree (nothing behind them can be reached). The
// confirmation answers its own buttons, keys and ids. What the modals produce (a profile to save,
// a password to try, an answer to the confirmation) waits in them until the root takes it. A child
// of DbClientApp, laid over the whole window; UI thread only.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/confirm_dialog.h"
#include "app/connection_form.h"
#include "app/password_prompt.h"
#include "app/status_bubble_view.h"
#include "engine/profile.h"
#include "vesk_ui/local_state.h"
#include "vesk_ui/widget.h"

namespace db_client {

class ModalLayer final : public vesk_ui::Widget {
 public:
  // `form_state` keeps the form's fields; `active` names the active connection (the one the
  // confirmation names and the prompt asks for). Both must outlive the layer.
  ModalLayer(vesk_ui::LocalState& form_state, std::function<const ConnectionProfile*()> active);

  ConnectionForm& form() { return form_; }
  const ConnectionForm& form() const { return form_; }
  PasswordPrompt& prompt() { return prompt_; }
  const PasswordPrompt& prompt() const { return prompt_; }
  ConfirmDialog& confirm() { return confirm_; }
  const ConfirmDialog& confirm() const { return confirm_; }
  // The form or the prompt is open: nothing behind it takes input.
  bool blocking() const { return form_.is_open() || prompt_.is_open(); }
  // The confirmation's buttons while it waits (the form and the prompt keep their own stops).
  std::vector<std::string> focus_stops() const { return confirm_.focus_stops(); }

  // The status bubble's text; `hold` keeps it in view (a store problem).
  void show_status(std::string text, bool hold) { status_.show(std::move(text), hold); }
  // Pins the bubble as hovered from now on and shows it now.
  void pin_status(vesk_ui::Instant now) { status_.pin(now); }
  bool status_pinned() const { return status_.pinned(); }
  vesk_ui::Rect status_pill() const { return status_.pill(); }

  // Lays the layer and its modals over `bounds` (the window's).
  void place(vesk_ui::Rect bounds);

  // --- Widget ------------------------------------------------------------------------------
  // Closes the prompt when the connection it asks for is no longer the active one.
  void update(vesk_ui::App& app) override;
  void draw(vesk_ui::DrawContext& ctx) override;
  // While the form or the prompt is open, every event is theirs (true); otherwise the
  // confirmation's (its buttons and keys).
  bool handle_event(const vesk_ui::Event& event, vesk_ui::App& app) override;
  // The open form's or prompt's dialog, else the waiting confirmation's; none otherwise.
  std::optional<vesk_ui::AccessNode> accessibility() const override;
  bool needs_frame(vesk_ui::Instant now) const override;
  std::optional<vesk_ui::Instant> wake_at(vesk_ui::Instant now) const override;
  // The one modal that takes input: the prompt, else the form, else the confirmation.
  std::vector<vesk_ui::Widget*> children() const override;

 private:
  // Every widget of the layer, in painting order.
  std::array<vesk_ui::Widget*, 4> stack() const;

  std::function<const ConnectionProfile*()> active_;
  StatusBubbleView status_;
  ConfirmDialog confirm_;
  ConnectionForm form_;
  PasswordPrompt prompt_;
  // Something changed outside input (the prompt closed itself): the next frame shows it.
  bool changed_ = false;
};

}  // namespace db_client
