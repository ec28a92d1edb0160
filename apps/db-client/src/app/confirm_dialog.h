// The confirmation asked before a destructive statement runs: a scrim over the workspace and a
// dialog that names the connection, previews the statement and offers Cancel and Run. The
// statement itself waits in DbClientApp (`pending_confirm`); this is its geometry, painting and
// accessibility. Pure functions of a rectangle and texts; UI thread (it paints).
#pragma once

#include <string>
#include <string_view>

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

}  // namespace db_client
