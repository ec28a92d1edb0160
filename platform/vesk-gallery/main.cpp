// vesk-gallery: shapes, texts, a counter button, an echo field and a save action on the vesk_ui
// platform, runnable in a window or headless (VESK_HEADLESS=1, VESK_SCRIPT=FILE).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <optional>
#include <string>

#include "vesk_ui/app.h"
#include "vesk_ui/launch.h"
#include "vesk_ui/portal.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"

using namespace vesk_ui;

namespace {

constexpr auto kPulse = std::chrono::milliseconds(250);

class GalleryButton : public Widget {
 public:
  GalleryButton(std::string id, std::string label, std::function<void(App&)> on_click)
      : id_(std::move(id)), label_(std::move(label)), on_click_(std::move(on_click)) {}

  bool focused = false;
  std::optional<std::string> value;
  std::string description;

  NodeId build_layout(LayoutTree& tree) override {
    return tree.add({Dimension::measured(), Dimension::fixed(40)}, {}, this);
  }
  Size measure(std::optional<double>, std::optional<double> h, Size) override {
    return {std::max(140.0, label_width_ + 40), h.value_or(40)};
  }
  void draw(DrawContext& ctx) override {
    const Colors& c = ctx.theme.colors;
    bool pulsing = ctx.now < pulse_until_;
    Color fill = hovered_ ? c.accent_hover : c.accent;
    if (pulsing) fill = Color::mix(fill, Color::white(), 0.25);
    surface::card(ctx.scene, bounds_, ctx.theme.corner_radius, fill);
    if (focused)
      ctx.scene.stroke_rounded_rect(bounds_.inset(-3), ctx.theme.corner_radius + 3, c.focus_ring,
                                    {ctx.theme.focus_ring_width});
    std::string text = value ? label_ + ": " + *value : label_;
    Size s = ctx.text.measure(text, 14);
    label_width_ = s.width;
    ctx.text.draw_text(ctx.scene, text, c.on_surface(fill),
                       {bounds_.x0 + (bounds_.width() - s.width) / 2, bounds_.y0 + (bounds_.height() - s.height) / 2}, 14);
  }
  bool handle_event(const Event& e, App& app) override {
    switch (e.kind) {
      case EventKind::PointerMove: hovered_ = bounds_.contains(e.position); return false;
      case EventKind::PointerLeave: hovered_ = false; return false;
      case EventKind::PointerDown:
        if (e.button == PointerButton::Primary && bounds_.contains(e.position)) {
          activate(app);
          return true;
        }
        return false;
      case EventKind::KeyDown:
        if (focused && (e.key == Key::Enter || e.key == Key::Space) && e.modifiers.none()) {
          activate(app);
          return true;
        }
        return false;
      default: return false;
    }
  }
  std::optional<AccessNode> accessibility() const override {
    AccessNode n(Role::Button, label_, id_, bounds_);
    if (value) n.value = *value;
    if (!description.empty()) n.description = description;
    n.states.set(State::Focusable).set(State::Focused, focused);
    return n;
  }
  bool perform_semantic_action(std::string_view id, const SemanticAction& a, App& app) override {
    if (id != id_) return false;
    if (a.kind == SemanticActionKind::Click) activate(app);
    else if (a.kind == SemanticActionKind::Focus) request_focus(this);
    else return false;
    return true;
  }
  bool needs_frame(Instant now) const override { return now < pulse_until_; }
  Cursor cursor(Point) const override { return Cursor::Pointer; }

  std::function<void(Widget*)> request_focus;

 private:
  void activate(App& app) {
    pulse_until_ = std::chrono::steady_clock::now() + kPulse;
    if (request_focus) request_focus(this);
    on_click_(app);
  }
  std::string id_, label_;
  std::function<void(App&)> on_click_;
  bool hovered_ = false;
  double label_width_ = 100;
  Instant pulse_until_{};
};

// A one-line text field whose text is kept in the device's local state.
class EchoField : public Widget {
 public:
  static constexpr std::string_view kStateKey = "gallery_echo";
  bool focused = false;
  std::string text;
  std::function<void(Widget*)> request_focus;

  void load(App& app) { text = app.local_state().get_or(kStateKey, ""); }

  NodeId build_layout(LayoutTree& tree) override {
    return tree.add({Dimension::fill(), Dimension::fixed(40)}, {}, this);
  }
  void draw(DrawContext& ctx) override {
    const Colors& c = ctx.theme.colors;
    ctx.scene.fill_rounded_rect(bounds_, ctx.theme.corner_radius, c.field_ground);
    auto o = surface::edge_outline(bounds_, ctx.theme.corner_radius);
    ctx.scene.stroke_rounded_rect(o.rect, o.radius, focused ? c.focus_ring : surface::edge_on(c.field_ground));
    TextStyle style(14);
    double max_w = std::max(0.0, bounds_.width() - 24);
    std::string shown = text.empty() ? "Type here…" : ctx.text.elide_to_width(text, max_w, style);
    Size s = ctx.text.measure(shown, style);
    ctx.scene.push_clip(bounds_.inset(2));
    ctx.text.draw_text(ctx.scene, shown, text.empty() ? c.muted_text : c.text,
                       {bounds_.x0 + 12, bounds_.y0 + (bounds_.height() - s.height) / 2}, style);
    if (focused) {
      double x = bounds_.x0 + 12 + (text.empty() ? 0 : s.width) + 1;
      ctx.scene.line({x, bounds_.y0 + 10}, {x, bounds_.y1 - 10}, c.text, {1.5});
    }
    ctx.scene.pop_clip();
  }
  bool handle_event(const Event& e, App& app) override {
    if (e.kind == EventKind::PointerDown && e.button == PointerButton::Primary && bounds_.contains(e.position)) {
      request_focus(this);
      return true;
    }
    if (!focused) return false;
    if (e.kind == EventKind::TextInput) {
      set(app, text + e.text);
      return true;
    }
    if (e.kind != EventKind::KeyDown) return false;
    if (e.key == Key::Backspace && !text.empty()) {
      std::size_t cut = text.size() - 1;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      set(app, text.substr(0, cut));
      return true;
    }
    if (e.modifiers.command() && e.is_character("v")) {
      set(app, text + app.clipboard_text());
      return true;
    }
    if (e.modifiers.command() && e.is_character("c")) {
      app.set_clipboard_text(text);
      return true;
    }
    return false;
  }
  std::optional<AccessNode> accessibility() const override {
    AccessNode n(Role::TextField, "Echo", "gallery.echo", bounds_);
    n.value = text;
    n.states.set(State::Focusable).set(State::Focused, focused);
    return n;
  }
  bool perform_semantic_action(std::string_view id, const SemanticAction& a, App& app) override {
    if (id != "gallery.echo") return false;
    if (a.kind == SemanticActionKind::SetValue) set(app, a.value);
    else if (a.kind == SemanticActionKind::Click || a.kind == SemanticActionKind::Focus) request_focus(this);
    else return false;
    return true;
  }
  Cursor cursor(Point) const override { return Cursor::Text; }

 private:
  void set(App& app, std::string t) {
    text = std::move(t);
    app.local_state().set(kStateKey, text);
  }
};

class GalleryRoot : public Widget {
 public:
  explicit GalleryRoot(App& app)
      : counter_("gallery.counter", "Count", [this](App&) { counter_.value = std::to_string(++count_); }),
        save_("gallery.save", "Save summary", [this](App&) { start_save(); }) {
    counter_.value = "0";
    counter_.description = "Enter or Space counts when focused";
    echo_.load(app);
    auto focus = [this](Widget* w) { focus_on(w); };
    counter_.request_focus = focus;
    save_.request_focus = focus;
    echo_.request_focus = focus;
  }

  void update(App&) override {
    if (!pick_) return;
    auto answer = pick_->try_take();
    if (!answer) return;
    pick_.reset();
    if (auto* p = std::get_if<portal::PickedPath>(&*answer)) status_ = write_summary(p->path);
    else if (std::holds_alternative<portal::Dismissed>(*answer)) status_ = "Save cancelled";
    else if (auto* f = std::get_if<portal::PickFailed>(&*answer)) status_ = "Couldn't open the save dialog: " + f->message;
    else status_ = "The save dialog closed unexpectedly";
  }

  NodeId build_layout(LayoutTree& tree) override {
    NodeId row = tree.add({Dimension::fill(), Dimension::fixed(40), Axis::Row, 16},
                          {counter_.build_layout(tree), save_.build_layout(tree)});
    NodeId field = echo_.build_layout(tree);
    canvas_node_ = tree.add({});
    NodeId header = tree.add({Dimension::fill(), Dimension::fixed(36)});
    return tree.add({Dimension::fill(), Dimension::fill(), Axis::Column, 16, 24}, {header, row, field, canvas_node_});
  }

  void apply_layout(const LayoutTree& tree, NodeId node, Point origin) override {
    Widget::apply_layout(tree, node, origin);
    Point me = bounds_.origin();
    const auto& kids = tree.children(node);
    NodeId row = kids[1];
    Point row_at{me.x + tree.location(row).x, me.y + tree.location(row).y};
    counter_.apply_layout(tree, tree.children(row)[0], row_at);
    save_.apply_layout(tree, tree.children(row)[1], row_at);
    echo_.apply_layout(tree, kids[2], me);
    Point c = tree.location(canvas_node_);
    canvas_ = Rect::from_origin_size({me.x + c.x, me.y + c.y}, tree.size(canvas_node_));
  }

  void draw(DrawContext& ctx) override {
    const Colors& c = ctx.theme.colors;
    Scene& s = ctx.scene;
    ctx.text.draw_text(s, "Vesk Gallery", c.text, {bounds_.x0 + 24, bounds_.y0 + 24}, TextStyle(22));
    if (!status_.empty()) {
      TextStyle st(12);
      st.overflow = Overflow::Ellipsize;
      Size m = ctx.text.measure(status_, st, 420);
      ctx.text.draw_text(s, status_, c.muted_text, {bounds_.x1 - 24 - m.width, bounds_.y0 + 32}, st, 420);
    }
    counter_.draw(ctx);
    save_.draw(ctx);
    echo_.draw(ctx);
    draw_canvas(ctx);
  }

  std::vector<Widget*> children() const override {
    return {const_cast<GalleryButton*>(&counter_), const_cast<GalleryButton*>(&save_), const_cast<EchoField*>(&echo_)};
  }

  bool handle_event(const Event& e, App& app) override {
    if (e.kind == EventKind::KeyDown && e.key == Key::Tab && !e.modifiers.command()) {
      cycle_focus(e.modifiers.shift ? -1 : 1);
      return true;
    }
    if (e.kind == EventKind::KeyDown && e.key == Key::Escape) {
      focus_on(nullptr);
      return true;
    }
    if (e.kind == EventKind::Wheel && canvas_.contains(e.position)) {
      double lines = e.wheel_unit == WheelUnit::Lines ? e.wheel_dy : e.wheel_dy / 24.0;
      scroll_ = std::clamp(scroll_ - lines * 3, 0.0, 40.0);
      return true;
    }
    // Pointer moves reach every child so that hover ends when the pointer leaves one.
    if (e.kind == EventKind::PointerMove || e.kind == EventKind::PointerLeave) {
      for (Widget* w : children()) w->handle_event(e, app);
      return true;
    }
    if (Widget::handle_event(e, app)) return true;
    if (e.kind == EventKind::PointerDown) focus_on(nullptr);
    return false;
  }

  std::optional<AccessNode> accessibility() const override {
    std::vector<AccessNode> kids;
    for (Widget* w : children())
      if (auto n = w->accessibility()) kids.push_back(std::move(*n));
    kids.push_back(AccessNode(Role::Group, "Shapes", "gallery.canvas", canvas_)
                       .with_value("scroll " + std::to_string(static_cast<int>(scroll_))));
    kids.push_back(AccessNode(Role::Status, status_.empty() ? "Ready" : status_, "gallery.status"));
    return AccessNode(Role::Window, "Vesk Gallery", {}, bounds_)
        .with_description("Shapes, texts and controls of the vesk_ui platform")
        .with_children(std::move(kids));
  }

 private:
  void focus_on(Widget* w) {
    counter_.focused = w == &counter_;
    save_.focused = w == &save_;
    echo_.focused = w == &echo_;
  }
  void cycle_focus(int dir) {
    std::vector<Widget*> order = children();
    int current = -1;
    if (counter_.focused) current = 0;
    if (save_.focused) current = 1;
    if (echo_.focused) current = 2;
    int n = static_cast<int>(order.size());
    int next = current < 0 ? (dir > 0 ? 0 : n - 1) : ((current + dir) % n + n) % n;
    focus_on(order[next]);
  }

  void start_save() {
    if (pick_) {
      status_ = "A destination is already being chosen";
      return;
    }
    pick_ = portal::PickRequest::save("Save summary", "Save", "gallery-summary.txt")
                .filter(portal::FileFilter::named("Text files").glob("*.txt"))
                .thread_name("gallery-save")
                .send();
    status_ = "Choose where to save…";
  }

  std::string write_summary(const std::string& path) {
    std::string body = "count=" + std::to_string(count_) + "\necho=" + echo_.text + "\n";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return "Save failed: " + std::string(std::strerror(errno));
    bool ok = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
    std::string err = ok ? "" : std::strerror(errno);
    ok = (::close(fd) == 0) && ok;
    return ok ? "Saved to " + path : "Save failed: " + err;
  }

  void draw_canvas(DrawContext& ctx) {
    const Colors& c = ctx.theme.colors;
    Scene& s = ctx.scene;
    Rect r = canvas_;
    if (r.is_empty()) return;
    surface::card(s, r, ctx.theme.panel_radius, c.surface);
    double x = r.x0 + 20, y = r.y0 + 20;
    // Shapes.
    s.fill_rounded_rect({x, y, x + 120, y + 70}, 12, c.accent);
    s.stroke_rounded_rect({x + 140, y, x + 260, y + 70}, 12, c.success, {3});
    s.fill_circle({x + 315, y + 35}, 30, c.warning);
    s.stroke_circle({x + 390, y + 35}, 30, c.danger, {2});
    s.line({x + 440, y}, {x + 520, y + 70}, c.info, {4});
    s.stroke_rect({x + 540, y, x + 610, y + 70}, c.muted_text);
    // One alpha layer: two overlapping circles fade as one shape.
    s.push_layer(0.5);
    s.fill_circle({x + 660, y + 35}, 30, c.accent);
    s.fill_circle({x + 690, y + 35}, 30, c.danger);
    s.pop_layer();
    // A transformed square (rotated about its centre).
    double cx = x + 780, cy = y + 35, a = std::numbers::pi / 8;
    s.push_transform({std::cos(a), std::sin(a), -std::sin(a), std::cos(a), cx, cy});
    s.fill_rect({-25, -25, 25, 25}, c.accent_hover);
    s.pop_transform();

    // Texts: plain, elided and wrapped.
    double ty = y + 96;
    ctx.text.draw_text(s, "Text at 13 pt: Ag ▶ ⌘ ↵ ▾ ▸ ▦ ◫ « » • · — ✕ …", c.text, {x, ty}, 13);
    std::string long_text = "An elided line that is far too long to fit into the narrow space it was given";
    ctx.text.draw_text(s, ctx.text.elide_to_width(long_text, 300, 13), c.muted_text, {x, ty + 24}, 13);
    TextStyle mono(12.5);
    mono.family = FontFamily::Monospace;
    ctx.text.draw_text(s, "SELECT * FROM albums WHERE rating > 4;", c.info, {x, ty + 48}, mono);
    ctx.text.draw_text(s, long_text + ", so it wraps onto further lines inside its maximum width.", c.text,
                       {x + 420, ty}, 13, 300.0);

    // A clipped, scrollable list: rows outside the box never show.
    Rect list{x, ty + 84, std::min(r.x1 - 20, x + 360), std::min(r.y1 - 20, ty + 84 + 140)};
    if (list.is_empty()) return;
    s.fill_rect(list, c.field_ground);
    s.push_clip(list);
    for (int i = 0; i < 60; ++i) {
      double rowy = list.y0 + 6 + i * 22 - scroll_ * 22;
      if (rowy > list.y1 || rowy + 22 < list.y0) continue;
      if (i % 2) s.fill_rect({list.x0, rowy - 2, list.x1, rowy + 20}, c.ink.with_alpha(8));
      ctx.text.draw_text(s, "Row " + std::to_string(i + 1), c.text, {list.x0 + 8, rowy}, 12);
    }
    s.pop_clip();
  }

  GalleryButton counter_;
  GalleryButton save_;
  EchoField echo_;
  int count_ = 0;
  double scroll_ = 0;
  std::string status_;
  std::optional<portal::PickHandle> pick_;
  NodeId canvas_node_ = 0;
  Rect canvas_;
};

}  // namespace

int main(int argc, char** argv) {
  launch::LaunchDescriptor d;
  d.application_id = "so.vesk.gallery";
  d.accepted_flags = {};
  d.setup = [](App& app) { app.set_window_title("Vesk Gallery"); };
  d.root_factory = [](App& app, const launch::LaunchArgs&) -> std::unique_ptr<Widget> {
    return std::make_unique<GalleryRoot>(app);
  };
  d.default_size = [] { return launch::WindowSize{1024, 640}; };
  launch::run_or_exit(std::move(d), argc, argv);
}
