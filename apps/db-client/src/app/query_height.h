// The SQL editor's height: the rule that turns the editor's content, its line height and the room
// left in the query view into the height the editor gets, and the height the user chose with the
// divider (stepped, dragged or reset to automatic). Plain values owned by DbClientApp; UI thread.
#pragma once

#include <optional>

namespace db_client {

// The editor's height: the manual height when one is set, else the content plus two lines; never
// below three lines unless the room is smaller, never above the room.
double clamp_editor_height(std::optional<double> manual, double content_height, double line_height, double avail);

// What the divider changes by its keys, accessibility actions and menu.
inline constexpr double kDividerStep = 24.0;

class EditorHeight {
 public:
  // Absent: automatic. Kept unclamped; layout clamps what is shown.
  std::optional<double> manual() const { return manual_; }
  bool automatic() const { return !manual_.has_value(); }

  // From the height shown now. A manual height beyond what the window can show (a drag far past
  // the edge) is not the base: each step must move the edge the person sees.
  void step(double delta, double shown_height) { set(shown_height + delta); }
  void set(double height) { manual_ = height > 0 ? height : 0.0; }
  void reset() { manual_.reset(); }

  // A drag follows the pointer from where it started, so the editor's edge stays under it.
  void begin_drag(double pointer_y, double shown_height) { drag_ = Drag{pointer_y, shown_height}; }
  bool dragging() const { return drag_.has_value(); }
  // Returns whether a drag was under way.
  bool drag_to(double pointer_y) {
    if (!drag_) return false;
    set(drag_->start_height + (pointer_y - drag_->start_y));
    return true;
  }
  void end_drag() { drag_.reset(); }

 private:
  struct Drag {
    double start_y = 0;
    double start_height = 0;
  };
  std::optional<double> manual_;
  std::optional<Drag> drag_;
};

}  // namespace db_client
