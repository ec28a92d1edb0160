// The confirmation asked before a destructive statement runs: a scrim over the workspace and a
// dialog that names the connection, previews the statement and offers Cancel and Run. Its
// geometry, painting and accessibility are pure functions of a rectangle and texts; ConfirmDialog
// is the widget of the modal layer that holds the waiting statement, answers its own buttons,
// keys and ids, and hands the answer to its owner, which runs the statement or lets it go. UI
// thread (it paints).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/pointer_hover.h"
#include "engine/profile.h"
#include "vesk_ui/access.h"
#include "vesk_ui/widget.h"

namespace db_client {

inline constexpr std::size_t kConfirmPreviewChars = 220;

struct ConfirmLayout {
  vesk_ui::Rect dialog;
  vesk_ui::Rect preview;
  vesk_ui::Rect cancel;
  vesk_ui::Rect run;
};

// 520 wide (the whole width of a narrower workspace), 238 tall, centred.
ConfirmLayout layout_confirm(vesk_ui::Rect bounds);
// "No active connection", or "Connection: NAME · LOCATION".
std::string confirm_connection_line(const ConnectionProfile* active);
// The statement's first 220 characters (whole characters, never a cut one).
std::string confirm_preview(std::string_view sql);

void paint_confirm(vesk_ui::DrawContext& ctx, vesk_ui::Rect bounds, const ConfirmLayout& layout,
                   std::string_view connection_line, std::string_view sql, vesk_ui::Point pointer);

inline constexpr std::string_view kConfirmCancelId = "db.confirm.cancel";
inline constexpr std::string_view kConfirmRunId = "db.confirm.run";
// A dialog node with the connection line, the whole statement as a value and the two buttons.
vesk_ui::AccessNode confirm_access(const ConfirmLayout& layout, std::string_view connection_line,
                                   std::string_view sql);

class ConfirmDialog final : public vesk_ui::Widget {
 public:
  enum class Answer : unsigned char { Run, Cancel };

  // `active` names the connection the statement would run on (none: no active connection); it
  // is asked at every paint and must outlive the dialog.
  explicit ConfirmDialog(std::function<const ConnectionProfile*()> active) : active_(std::move(active)) {}

  // A destructive statement waiting for an answer; a new one replaces the previous.
  void ask(std::string sql);
  const std::optional<std::string>& statement() const { return statement_; }
  bool pending() const { return statement_.has_value(); }
  // The waiting statement, which leaves the dialog (none when nothing waits).
  std::optional<std::string> take_statement();
  // The answer of a press, a key (Control+Enter runs, Escape cancels) or an action, once. The
  // statement still waits until the owner takes or dismisses it.
  std::optional<Answer> take_answer() { return std::exchange(answer_, std::nullopt); }
  // The geometry of the last paint; zero while nothing waits.
  const ConfirmLayout& layout() const { return layout_; }
  // Cancel, then Run, while a statement waits: the safe answer first.
  std::vector<std::string> focus_stops() const;

  // --- Widget: over its bounds (the window's).
  void draw(vesk_ui::DrawContext& ctx) override;
  // The buttons' presses and the two keys while a statement waits; the pointer is followed for
  // the hover and never consumed.
  bool handle_event(const vesk_ui::Event& event, vesk_ui::App& app) override;
  std::optional<vesk_ui::AccessNode> accessibility() const override;
  // kConfirmCancelId and kConfirmRunId, Click only, while a statement waits.
  bool perform_semantic_action(std::string_view id, const vesk_ui::SemanticAction& action, vesk_ui::App& app) override;
  vesk_ui::Cursor cursor(vesk_ui::Point p) const override;

 private:
  std::string connection_line() const { return confirm_connection_line(active_()); }

  std::function<const ConnectionProfile*()> active_;
  std::optional<std::string> statement_;
  std::optional<Answer> answer_;
  ConfirmLayout layout_;
  PointerHover hover_;
};

}  // namespace db_client
