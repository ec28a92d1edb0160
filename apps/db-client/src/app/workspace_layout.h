// Workspace geometry: the metrics that follow the theme and the text, the sidebar's breakpoint,
// override and animation, and the division of the window into regions. Pure values and
// functions, so the rules can be checked without a window; DbClientApp owns one SidebarState and
// recomputes the regions on every layout pass. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "session/session.h"
#include "vesk_ui/geometry.h"
#include "vesk_ui/widget.h"
#include "vesk_ui/widgets/flap.h"

namespace db_client {

// Below this width the sidebar overlays the content instead of pushing it.
inline constexpr double kSidebarBreakpoint = 820;
inline constexpr double kSidebarWidth = 268;

inline bool is_narrow_width(double width) { return width < kSidebarBreakpoint; }

// The views of the main area, in the order of their tabs.
enum class WorkspaceTab : std::uint8_t { Query = 0, Data = 1, Structure = 2 };
inline constexpr std::size_t kWorkspaceTabCount = 3;

struct WorkspaceMetrics {
  double header = 38;
  double toolbar = 40;
  double status_row = 26;
  double button = 26;
  double inset = 6;
  bool operator==(const WorkspaceMetrics&) const = default;
};

// `t13` and `t12` are the heights of "Ag" at 13 and 12 points.
WorkspaceMetrics compute_metrics(float control_spacing, double t13, double t12);

enum class SidebarOverride : std::uint8_t { Hidden = 0, Shown = 1, Automatic = 2 };

class SidebarState {
 public:
  SidebarOverride override_choice() const { return override_; }
  void set_override(SidebarOverride o) { override_ = o; }
  // Unset until the first layout has seen a width.
  std::optional<bool> narrow() const { return narrow_; }
  bool wide_preference() const { return wide_preference_; }

  double progress() const { return flap_.progress(); }
  void set_progress(double p) { flap_.set_progress(p); }
  double reveal() const { return flap_.reveal(); }
  double slide() const { return flap_.slide(); }

  // 1 for shown, 0 for hidden, by the override, the layout side and the wide preference.
  double target() const;
  bool settled() const;
  // The first width seen places the sidebar at once; crossing the breakpoint later forgets an
  // explicit choice, because a choice made for one layout rarely suits the other.
  void observe_width(double width);
  // One animation step toward the target; the first call only starts the clock.
  void step(vesk_ui::Instant now);
  // The toggle: the override becomes the opposite of what is visible now.
  void flip();
  // Interactive: wide and more than half revealed, or narrow and explicitly shown.
  bool interactive() const;

 private:
  SidebarOverride override_ = SidebarOverride::Automatic;
  std::optional<bool> narrow_;
  bool wide_preference_ = true;
  vesk_ui::nav_split::FlapState flap_{1.0};
  std::optional<vesk_ui::Instant> last_frame_;
};

struct RegionInput {
  vesk_ui::Rect bounds;
  double reveal = 1;
  double slide = 1;
  WorkspaceMetrics metrics;
  std::size_t connection_count = 0;
  WorkspaceTab tab = WorkspaceTab::Query;
  double editor_line_height = 18;
  double editor_content_height = 0;
  std::optional<double> manual_editor_height;
};

struct Regions {
  vesk_ui::Rect sidebar, main, scrim, header, toolbar, schema_tree;
  vesk_ui::Rect data_grid;  // data view only
  vesk_ui::Rect structure;  // structure view only
  vesk_ui::Rect editor, divider, status_row, results_grid;  // query view only
  double editor_height = 0;
  bool editor_height_automatic = true;
};

Regions layout_regions(const RegionInput& in);

// Whether the sidebar toggle button is shown: always in the narrow layout, and in the wide one
// while the sidebar is not fully shown.
bool toggle_shown(double width, double reveal);
vesk_ui::Rect toggle_rect(const Regions& regions, const WorkspaceMetrics& metrics);

// The data view's caption, "schema.table   ·   rows first–last of total"; none without a
// selected table or a loaded page.
std::optional<std::string> data_caption(const Session& session);
// Why the selected table shows no rows: the error its browse ended with, if that is what the
// session holds (the table is selected, no rows came, the status is an error).
std::optional<std::string> data_failure(const Session& session);

}  // namespace db_client
