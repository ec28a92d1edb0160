// The password prompt: a small modal that asks for the password of a server connection that has
// none in memory, or whose server refused the login, and hands the typed password to its owner to
// try. The typed text lives only in this object's own memory-only store (never the device's local
// state, never the accessibility tree) and is cleared when the prompt closes. A refusal is shown
// in the prompt so the person can retry. A widget of the modal layer, which gives it the window's
// bounds and every event while it is open; UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/uuid.h"
#include "vesk_ui/access.h"
#include "vesk_ui/local_state.h"
#include "vesk_ui/widget.h"
#include "vesk_ui/widgets/text_input.h"

namespace db_client {

class PasswordPrompt final : public vesk_ui::Widget {
 public:
  static constexpr std::string_view kFieldId = "db.password.field";
  static constexpr std::string_view kConnectId = "db.password.connect";
  static constexpr std::string_view kCancelId = "db.password.cancel";

  PasswordPrompt();

  // `detail` says where the password goes ("reader · db.example:5432/analytics"); `refusal` is
  // the server's text when it has already refused a login.
  void open(const Uuid& connection_id, std::string name, std::string detail,
            std::optional<std::string> refusal = std::nullopt);
  // Forgets the typed text.
  void close();
  bool is_open() const { return open_; }
  const Uuid& connection_id() const { return connection_id_; }
  const std::string& name() const { return name_; }
  const std::optional<std::string>& refusal() const { return refusal_; }

  // The login attempt with the submitted password is on its way; Connect waits for it.
  bool busy() const { return busy_; }
  // The server refused the attempt: its text is shown and the field selected for retyping.
  void refused(std::string text);
  // The password to try, once after Enter or Connect.
  std::optional<std::string> take_submitted() { return std::exchange(submitted_, std::nullopt); }
  // True once after Escape or Cancel (the prompt has closed).
  bool take_cancelled() { return std::exchange(cancelled_, false); }

  // Geometry of the last paint (paint runs layout), for hit tests and accessibility.
  void layout(vesk_ui::Rect bounds, vesk_ui::TextRenderer& text);
  vesk_ui::Rect dialog_rect() const { return dialog_; }
  vesk_ui::Rect field_rect() const { return field_; }
  vesk_ui::Rect connect_rect() const { return connect_; }
  vesk_ui::Rect cancel_rect() const { return cancel_; }
  // The masked field's length in characters (what the screen shows).
  std::size_t typed_length() const;

  void paint(vesk_ui::DrawContext& ctx, vesk_ui::Rect bounds);
  // --- Widget: the prompt over its bounds (the window's).
  void draw(vesk_ui::DrawContext& ctx) override { paint(ctx, bounds_); }
  // Every event while open is the prompt's (true).
  bool handle_event(const vesk_ui::Event& event, vesk_ui::App& app) override;
  std::optional<vesk_ui::AccessNode> accessibility() const override;
  // Ids beginning "db.password."; true when handled.
  bool perform_semantic_action(std::string_view id, const vesk_ui::SemanticAction& action, vesk_ui::App& app) override;
  vesk_ui::Cursor cursor(vesk_ui::Point p) const override;

 private:
  void submit();
  void cancel();

  vesk_ui::LocalState memory_;  // memory only: the typed password never reaches a file
  vesk_ui::TextInput input_;
  bool open_ = false;
  bool busy_ = false;
  bool cancelled_ = false;
  Uuid connection_id_;
  std::string name_;
  std::string detail_;
  std::optional<std::string> refusal_;
  std::optional<std::string> submitted_;

  vesk_ui::Rect dialog_, field_, connect_, cancel_;
  double refusal_height_ = 0;
  vesk_ui::Point pointer_{-1, -1};
};

}  // namespace db_client
