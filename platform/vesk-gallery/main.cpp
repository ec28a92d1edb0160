// vesk-gallery: shapes, texts, a counter button, an echo field and a save action on the vesk_ui
// platform, beside every platform widget (code editor, inputs, buttons, context menu, empty
// state, flap, status bubble); runnable in a window or headless (VESK_HEADLESS=1,
// VESK_SCRIPT=FILE). Given a workspace directory (the first argument, or VESK_WORKSPACE_DIR),
// its editor edits that workspace's shared document; without one the editor keeps its text in
// memory.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <optional>
#include <string>

#include "vesk_ui/app.h"
#include "vesk_ui/document_host.h"
#include "vesk_ui/launch.h"
#include "vesk_ui/persist.h"
#include "vesk_ui/portal.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"
#include "vesk_ui/widgets/button.h"
#include "vesk_ui/widgets/code_editor.h"
#include "vesk_ui/widgets/context_menu.h"
#include "vesk_ui/widgets/empty_state.h"
#include "vesk_ui/widgets/flap.h"
#include "vesk_ui/widgets/status_bubble.h"
#include "vesk_ui/widgets/text_input.h"

using namespace vesk_ui;

namespace {

// How long a GalleryButton stays lightened after it fires; its needs_frame asks for frames until
// this time has passed.
constexpr auto kPulse = std::chrono::milliseconds(250);

// The owner supplies on_click_ and request_focus, and sets focused and value. Draw caches the
// label's width so that measure can size the button. Activation comes from a primary press inside
// the bounds, from Enter or Space while focused, or from a semantic Click. Each of these starts
// the pulse, asks for focus and then runs on_click_.
class GalleryButton : public Widget {
 public:
  GalleryButton(std::string id, std::string label, std::function<void(App&)> on_click)
      : id_(std::move(id)), label_(std::move(label)), on_click_(std::move(on_click)) {}

  bool focused = false;
  // When set, it is drawn and reported after the label, so label "Count" with value "3" shows
  // "Count: 3".
  std::optional<std::string> value;
  std::string description;

  NodeId build_layout(LayoutTree& tree) override {
    // The width comes from measure and the height is fixed at 40.
    return tree.add({Dimension::measured(), Dimension::fixed(40)}, {}, this);
  }
  Size measure(std::optional<double>, std::optional<double> h, Size) override {
    // The width is the label width plus 40, but never under 140. The label width is the one cached
    // by the last draw, so the first layout uses the default of 100 and gives 140, and a label 130
    // wide gives 170.
    return {std::max(140.0, label_width_ + 40), h.value_or(40)};
  }
  void draw(DrawContext& ctx) override {
    const Colors& c = ctx.theme.colors;
    // ctx.now is compared with a steady_clock deadline, so both times must come from the same
    // clock.
    bool pulsing = ctx.now < pulse_until_;
    Color fill = hovered_ ? c.accent_hover : c.accent;
    // Mixing in 25% white lightens the fill while the pulse runs.
    if (pulsing) fill = Color::mix(fill, Color::white(), 0.25);
    surface::card(ctx.scene, bounds_, ctx.theme.corner_radius, fill);
    if (focused)
      ctx.scene.stroke_rounded_rect(bounds_.inset(-3), ctx.theme.corner_radius + 3, c.focus_ring,
                                    {ctx.theme.focus_ring_width});
    std::string text = value ? label_ + ": " + *value : label_;
    Size s = ctx.text.measure(text, 14);
    // Caching here feeds the next measure, so the width follows a label change only from the
    // layout after the next draw.
    label_width_ = s.width;
    ctx.text.draw_text(ctx.scene, text, c.on_surface(fill),
                       {bounds_.x0 + (bounds_.width() - s.width) / 2, bounds_.y0 + (bounds_.height() - s.height) / 2}, 14);
  }
  bool handle_event(const Event& e, App& app) override {
    switch (e.kind) {
      // Hover tracks every move, but the event is never consumed, so sibling widgets see it as
      // well.
      case EventKind::PointerMove: hovered_ = bounds_.contains(e.position); return false;
      case EventKind::PointerLeave: hovered_ = false; return false;
      case EventKind::PointerDown:
        if (e.button == PointerButton::Primary && bounds_.contains(e.position)) {
          activate(app);
          return true;
        }
        return false;
      case EventKind::KeyDown:
        // Only unmodified Enter or Space fire, and only while the owner has marked the button
        // focused.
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
  // Only actions addressed to this button's own id are taken. Click fires it like a press, Focus
  // only asks for focus, and any other kind is refused.
  bool perform_semantic_action(std::string_view id, const SemanticAction& a, App& app) override {
    if (id != id_) return false;
    if (a.kind == SemanticActionKind::Click) activate(app);
    else if (a.kind == SemanticActionKind::Focus) request_focus(this);
    else return false;
    return true;
  }
  // Frames keep coming until the pulse deadline passes, so the lightened fill returns to normal
  // without other input.
  bool needs_frame(Instant now) const override { return now < pulse_until_; }
  Cursor cursor(Point) const override { return Cursor::Pointer; }

  // The owner sets this so that focus changes go through its own focus logic; activate calls it
  // only when it is set.
  std::function<void(Widget*)> request_focus;

 private:
  void activate(App& app) {
    // The pulse is measured from the actual activation time. Focus is requested before on_click_
    // runs, so the callback already sees the new focus.
    pulse_until_ = std::chrono::steady_clock::now() + kPulse;
    if (request_focus) request_focus(this);
    on_click_(app);
  }
  std::string id_, label_;
  std::function<void(App&)> on_click_;
  bool hovered_ = false;
  // A starting width used before the first draw has measured the label.
  double label_width_ = 100;
  Instant pulse_until_{};
};

// A one-line text field whose text is kept in the device's local state.
class EchoField : public Widget {
 public:
  // The key under which the text lives in local state: load reads it and every edit through set
  // writes it back.
  static constexpr std::string_view kStateKey = "gallery_echo";
  bool focused = false;
  std::string text;
  std::function<void(Widget*)> request_focus;

  // A missing key yields empty text, which shows the placeholder.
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
    // The text is inset 12 px on each side, so the elision width is the bounds width minus 24,
    // never below zero.
    double max_w = std::max(0.0, bounds_.width() - 24);
    std::string shown = text.empty() ? "Type here…" : ctx.text.elide_to_width(text, max_w, style);
    Size s = ctx.text.measure(shown, style);
    // The clip is inset by 2 so that text and caret stay inside the outline.
    ctx.scene.push_clip(bounds_.inset(2));
    ctx.text.draw_text(ctx.scene, shown, text.empty() ? c.muted_text : c.text,
                       {bounds_.x0 + 12, bounds_.y0 + (bounds_.height() - s.height) / 2}, style);
    if (focused) {
      // The caret sits after the drawn text: 12 px padding plus the text's width plus 1. With
      // empty text the placeholder's width is ignored, so the caret stays at the start.
      double x = bounds_.x0 + 12 + (text.empty() ? 0 : s.width) + 1;
      ctx.scene.line({x, bounds_.y0 + 10}, {x, bounds_.y1 - 10}, c.text, {1.5});
    }
    ctx.scene.pop_clip();
  }
  bool handle_event(const Event& e, App& app) override {
    // A primary press inside takes focus even when the field is unfocused. request_focus is called
    // here without a check, so the owner must set it.
    if (e.kind == EventKind::PointerDown && e.button == PointerButton::Primary && bounds_.contains(e.position)) {
      request_focus(this);
      return true;
    }
    // Every other event needs focus. There is no cursor position: typing and pasting append, and
    // Backspace cuts from the end.
    if (!focused) return false;
    if (e.kind == EventKind::TextInput) {
      set(app, text + e.text);
      return true;
    }
    if (e.kind != EventKind::KeyDown) return false;
    if (e.key == Key::Backspace && !text.empty()) {
      // The cut steps back over UTF-8 continuation bytes (10xxxxxx), so one whole code point is
      // removed. For "aé" (bytes 61 C3 A9) the cut starts at 2 on A9, moves to 1 on C3, and leaves
      // "a".
      std::size_t cut = text.size() - 1;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      set(app, text.substr(0, cut));
      return true;
    }
    // Paste appends the clipboard text to the end.
    if (e.modifiers.command() && e.is_character("v")) {
      set(app, text + app.clipboard_text());
      return true;
    }
    // Copy always takes the whole text.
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
    // SetValue replaces the text and stores it; Click and Focus only ask for focus.
    if (a.kind == SemanticActionKind::SetValue) set(app, a.value);
    else if (a.kind == SemanticActionKind::Click || a.kind == SemanticActionKind::Focus) request_focus(this);
    else return false;
    return true;
  }
  Cursor cursor(Point) const override { return Cursor::Text; }

 private:
  // Every change is written to local state at once, so the text survives a restart without a
  // separate save.
  void set(App& app, std::string t) {
    text = std::move(t);
    app.local_state().set(kStateKey, text);
  }
};

// The platform's editing and status widgets side by side: the code editor bound to the shared
// document, a plain and a masked input, the three button styles, a context menu, an empty state,
// a flap and the status bubble.
class WidgetShelf : public Widget {
 public:
  // The two inputs keep their text under their own local-state keys, and the password input is
  // masked. The menu's item order fixes the indices that take_menu_choice switches on: 0 selects
  // all, 1 copies, 2 clears, and the last item is built with a false flag.
  explicit WidgetShelf(App& app)
      : editor_("gallery-editor", LanguageMode::Sql, 13.5),
        input_(app.local_state(), "gallery_input",
               {.placeholder = "Plain input", .label = "Plain input", .semantic_id = "gallery.input"}),
        password_(app.local_state(), "gallery_password",
                  {.masked = true, .secret = true, .placeholder = "Password", .label = "Password",
                   .semantic_id = "gallery.password"}),
        menu_("gallery.menu", "Editor actions",
              {{"Select all", "gallery.menu.select-all"},
               {"Copy the editor text", "gallery.menu.copy"},
               {"Clear the editor", "gallery.menu.clear"},
               {"Not available", "gallery.menu.disabled", false}}),
        empty_("Nothing saved yet", "Saved snippets appear here once you keep one.", "Keep snippet",
               "gallery.empty.action") {
    editor_.set_accessible("SQL editor", "gallery.editor");
  }

  // The root reads status when status_changed is set, then clears the flag in note_status, so each
  // change is passed on once.
  std::function<void()> took_focus;  // tells the root that focus moved into the shelf
  std::string status;
  bool status_changed = false;

  CodeEditor& editor() { return editor_; }
  TextInput& input() { return input_; }
  TextInput& password() { return password_; }
  EmptyState& empty() { return empty_; }

  void update(App& app) override {
    // With a workspace host, the editor is bound on every update to the root text object
    // "gallery_editor", which is created if it is missing, and then pulled. Without a host the
    // editor keeps its own text.
    if (auto* host = app.document_as<vesk_ui::persist::WorkspaceDocumentHost>()) {
      vesk_doc::Document& doc = host->doc();
      auto text = doc.get_object(vesk_doc::ROOT, "gallery_editor", vesk_doc::ObjType::Text);
      if (!text) {
        auto made = doc.put_object(vesk_doc::ROOT, "gallery_editor", vesk_doc::ObjType::Text);
        if (made) text = *made;
      }
      if (text) {
        editor_.bind_text(doc, *text);
        editor_.pull();
      }
    }
    Instant now = app.now();
    // The first update has no previous time and steps the flap by 0 seconds; after that dt is the
    // frame gap, for example 0.016 for frames 16 ms apart.
    double dt = last_ ? std::chrono::duration<double>(now - *last_).count() : 0.0;
    last_ = now;
    flap_.step_toward(flap_target_, dt);
  }

  // Lays the controls out by hand inside a 24 px inset: a 34 px title, a 180 px editor, a row of
  // two 30 px inputs, a row of five 32 px buttons, and the flap and empty state filling the rest.
  void apply_layout(const LayoutTree& tree, NodeId node, Point origin) override {
    Widget::apply_layout(tree, node, origin);
    Rect p = bounds_.inset(24);
    double y = p.y0 + 34;
    editor_.set_wrap_width(p.width());
    editor_.set_rect({p.x0, y, p.x1, y + 180});
    y += 192;
    // The two inputs share the width with a 12 px gap. A shelf 460 wide gives p 412 wide and each
    // input 200.
    double half = (p.width() - 12) / 2;
    input_.set_rect({p.x0, y, p.x0 + half, y + 30});
    password_.set_rect({p.x1 - half, y, p.x1, y + 30});
    y += 42;
    // Five buttons with four 8 px gaps: (412 - 32) / 5 gives 76 px each.
    double bw = (p.width() - 4 * 8) / 5;
    for (std::size_t i = 0; i < buttons_.size(); ++i)
      buttons_[i] = {p.x0 + static_cast<double>(i) * (bw + 8), y, p.x0 + static_cast<double>(i) * (bw + 8) + bw, y + 32};
    y += 44;
    // The bottom is clamped to y, so a short shelf gives an empty area instead of a negative
    // height.
    flap_area_ = {p.x0, y, p.x1, std::max(y, p.y1)};
    // The flap panel is 130 px at full reveal, and the empty state takes the rest of the row, so
    // it moves right as the flap opens.
    double flap_w = 130 * flap_.reveal();
    flap_rect_ = {flap_area_.x0, flap_area_.y0, flap_area_.x0 + flap_w, flap_area_.y1};
    empty_.layout({flap_rect_.x1, flap_area_.y0, flap_area_.x1, flap_area_.y1});
    // The menu is re-anchored to the menu button on every layout so it follows that button when
    // the window changes size.
    menu_.reanchor(buttons_[3], bounds_, -4);
  }

  void draw(DrawContext& ctx) override {
    const Colors& c = ctx.theme.colors;
    Scene& s = ctx.scene;
    surface::card(s, bounds_.inset(12), ctx.theme.panel_radius, c.surface);
    Rect p = bounds_.inset(24);
    ctx.text.draw_text(s, "Widgets", c.text, {p.x0, p.y0}, TextStyle(16));
    editor_.draw_embedded(ctx);
    // A focused input gets a plain field fill with a focus-ring stroke instead of a card.
    for (TextInput* in : {&input_, &password_}) {
      Rect r = in->bounds();
      if (in->focused()) {
        s.fill_rounded_rect(r, 6, c.field_ground);
        s.stroke_rounded_rect(r, 6, c.focus_ring, {1.5});
      } else {
        surface::card(s, r, 6, c.field_ground);
      }
      in->draw(ctx);
    }
    // Both arrays are indexed like buttons_ and press_button: 3 is the menu button and 4 is the
    // flap toggle.
    static constexpr std::array<std::string_view, 5> labels = {"Plain", "Primary", "Delete", "Menu ▾", "Flap"};
    static constexpr std::array<ButtonStyle, 5> styles = {ButtonStyle::Plain, ButtonStyle::Primary,
                                                          ButtonStyle::Destructive, ButtonStyle::Plain,
                                                          ButtonStyle::Plain};
    for (std::size_t i = 0; i < buttons_.size(); ++i)
      Button::paint(ctx, buttons_[i], labels[i], {.style = styles[i], .hovered = buttons_[i].contains(pointer_)});
    // The panel is always painted 130 px wide but clipped to flap_rect_, so only the revealed part
    // shows.
    if (flap_.reveal() > 0.001) {
      s.push_clip(flap_rect_);
      s.fill_rounded_rect({flap_area_.x0, flap_area_.y0, flap_area_.x0 + 130, flap_area_.y1}, 8,
                          Color::mix(c.background, Color::black(), 0.08));
      // The items slide in with the panel. At slide 0.5 they start 65 px left of the area, plus
      // the 12 px padding.
      double x = flap_area_.x0 - 130 * (1 - flap_.slide()) + 12;
      for (int i = 0; i < 4; ++i)
        ctx.text.draw_text(s, "Flap item " + std::to_string(i + 1), c.muted_text, {x, flap_area_.y0 + 12 + 24 * i}, 12);
      s.pop_clip();
    }
    empty_.draw(ctx);
    // The menu is drawn last so that its popup covers the rest of the shelf.
    menu_.draw(ctx);
  }

  bool needs_frame(Instant) const override {
    // Frames are requested until the flap's progress is within 0.001 of its target.
    return std::abs(flap_.progress() - flap_target_) >= 0.001;
  }

  // Only real child widgets are listed. The five buttons are painted rectangles, and the menu is
  // handled directly in handle_event.
  std::vector<Widget*> children() const override {
    auto* self = const_cast<WidgetShelf*>(this);
    return {&self->editor_, &self->input_, &self->password_, &self->empty_};
  }

  // Focus among the shelf's own controls; none clears it.
  void focus(Widget* w) {
    // Exactly one control, or none, ends up focused. A non-null target also calls took_focus, so
    // the root clears the focus flags of its own controls.
    editor_.set_focused(w == &editor_);
    input_.set_focused(w == &input_);
    password_.set_focused(w == &password_);
    empty_.set_action_focused(w == &empty_);
    if (w && took_focus) took_focus();
  }
  Widget* focused() const {
    // The checks run in a fixed order and the first focused control wins.
    if (editor_.focused()) return const_cast<CodeEditor*>(&editor_);
    if (input_.focused()) return const_cast<TextInput*>(&input_);
    if (password_.focused()) return const_cast<TextInput*>(&password_);
    if (empty_.action_focused()) return const_cast<EmptyState*>(&empty_);
    return nullptr;
  }

  bool handle_event(const Event& e, App& app) override {
    // An open menu sees every event first. A chosen item is applied even when the menu did not use
    // the event.
    if (menu_.is_open()) {
      bool used = menu_.handle_event(e, app);
      take_menu_choice(app);
      if (used) return true;
    }
    if (e.kind == EventKind::PointerMove || e.kind == EventKind::PointerLeave) {
      // Moves and leaves reach all four children so that hover ends everywhere. On a leave,
      // pointer_ is set to (-1,-1) so no painted button stays hovered.
      pointer_ = e.kind == EventKind::PointerMove ? e.position : Point{-1, -1};
      editor_.handle_event(e, app);
      input_.handle_event(e, app);
      password_.handle_event(e, app);
      empty_.handle_event(e, app);
      return bounds_.contains(e.position);
    }
    if (e.kind == EventKind::PointerUp) {
      // Releases reach the three editing controls so that drags started in them end; the empty
      // state does not get them.
      editor_.handle_event(e, app);
      input_.handle_event(e, app);
      password_.handle_event(e, app);
      return bounds_.contains(e.position);
    }
    if (e.kind == EventKind::PointerDown && e.button == PointerButton::Primary) {
      // The painted buttons are hit-tested before the children. A press on a child then moves
      // focus to it, except the empty state, which gains focus only from Tab or a semantic action.
      for (std::size_t i = 0; i < buttons_.size(); ++i)
        if (buttons_[i].contains(e.position)) {
          press_button(i);
          return true;
        }
      for (Widget* w : children())
        if (w->bounds().contains(e.position) && w != &empty_) focus(w);
    }
    if (e.is_pointer()) {
      bool used = Widget::handle_event(e, app);
      // The empty state's activation flag is read after every dispatch, so a press on its action
      // reports "Kept snippet N" once.
      if (empty_.take_activated()) activate_empty();
      return used;
    }
    // Keys and text go to whatever in the shelf has focus.
    bool used = false;
    // Keys and text go only to the control that focused() finds.
    if (Widget* w = focused()) used = w->handle_event(e, app);
    if (empty_.take_activated()) activate_empty();
    return used;
  }

  std::vector<AccessNode> access_nodes() const {
    std::vector<AccessNode> out;
    // The child nodes are dereferenced without a check, so these widgets must always return a
    // node.
    out.push_back(*editor_.accessibility());
    out.push_back(*input_.accessibility());
    out.push_back(*password_.accessibility());
    static constexpr std::array<std::string_view, 5> ids = {"gallery.button.plain", "gallery.button.primary",
                                                            "gallery.button.delete", "gallery.menu-button",
                                                            "gallery.flap"};
    static constexpr std::array<std::string_view, 5> names = {"Plain", "Primary", "Delete", "Editor actions",
                                                              "Toggle flap"};
    for (std::size_t i = 0; i < ids.size(); ++i) {
      AccessNode n(i == 4 ? Role::ToggleButton : Role::Button, std::string(names[i]), std::string(ids[i]), buttons_[i]);
      // The flap toggle reports Pressed while its target is open. The menu button reports Expanded
      // while the menu is open.
      if (i == 4) n.states.set(State::Pressed, flap_target_ > 0.5);
      if (i == 3) n.states.set(State::Expanded, menu_.is_open());
      out.push_back(std::move(n));
    }
    if (auto m = menu_.accessibility()) out.push_back(std::move(*m));
    AccessNode empty = *empty_.accessibility();
    // The empty state's node is always given the id "gallery.empty", whatever id the widget set.
    empty.id = "gallery.empty";
    out.push_back(std::move(empty));
    return out;
  }

  // Button ids take Click or Select. Any other id is offered in turn to the menu, the editor, the
  // two inputs and the empty state. Whichever control takes the action and ends up focused is
  // focused again through focus(), so took_focus clears the root's flags.
  bool perform_semantic_action(std::string_view id, const SemanticAction& a, App& app) override {
    static constexpr std::array<std::string_view, 5> ids = {"gallery.button.plain", "gallery.button.primary",
                                                            "gallery.button.delete", "gallery.menu-button",
                                                            "gallery.flap"};
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (id == ids[i] && (a.kind == SemanticActionKind::Click || a.kind == SemanticActionKind::Select)) {
        press_button(i);
        return true;
      }
    if (menu_.perform_semantic_action(id, a, app)) {
      take_menu_choice(app);
      return true;
    }
    if (editor_.perform_semantic_action(id, a, app)) {
      if (editor_.focused()) focus(&editor_);
      return true;
    }
    for (TextInput* in : {&input_, &password_})
      if (in->perform_semantic_action(id, a, app)) {
        if (in->focused()) focus(in);
        return true;
      }
    if (empty_.perform_semantic_action(id, a, app)) {
      if (empty_.action_focused()) focus(&empty_);
      if (empty_.take_activated()) activate_empty();
      return true;
    }
    return false;
  }

  Cursor cursor(Point p) const override {
    // Shows the pointer cursor over the painted buttons, which have no widget of their own to
    // report it.
    for (const Rect& b : buttons_)
      if (b.contains(p)) return Cursor::Pointer;
    return Widget::cursor(p);
  }

 private:
  void set_status(std::string text) {
    status = std::move(text);
    status_changed = true;
  }
  void press_button(std::size_t i) {
    // The cases follow the order of buttons_.
    switch (i) {
      case 0: set_status("Pressed Plain"); break;
      case 1: set_status("Pressed Primary"); break;
      case 2: set_status("Pressed Delete"); break;
      case 3:
        if (menu_.is_open()) {
          menu_.close();
        } else {
          menu_.open_anchored(buttons_[3], bounds_);
          // The first action gets focus as the menu opens, so the keyboard can move through the
          // menu at once.
          menu_.focus_first_action();
        }
        break;
      // This only flips the target between 0 and 1; update then moves the flap toward it frame by
      // frame.
      case 4: flap_target_ = flap_target_ > 0.5 ? 0.0 : 1.0; break;
      default: break;
    }
  }
  void take_menu_choice(App& app) {
    // take_activated yields each choice once. The item's label is looked up by the same index for
    // the status text.
    auto chosen = menu_.take_activated();
    if (!chosen) return;
    switch (*chosen) {
      case 0: focus(&editor_); editor_.select_all(); break;
      case 1: app.set_clipboard_text(editor_.text()); break;
      case 2: editor_.set_text(""); break;
      default: break;
    }
    set_status("Menu: " + menu_.items()[*chosen].label);
  }
  // The count is increased first, so the first activation reads "Kept snippet 1".
  void activate_empty() { set_status("Kept snippet " + std::to_string(++kept_)); }

  CodeEditor editor_;
  TextInput input_;
  TextInput password_;
  ContextMenu menu_;
  EmptyState empty_;
  nav_split::FlapState flap_{0.0};
  double flap_target_ = 0.0;
  std::optional<Instant> last_;
  // These rectangles are filled by apply_layout and shared by painting, hit-testing, the
  // accessibility nodes and the menu anchor.
  std::array<Rect, 5> buttons_{};
  Rect flap_area_, flap_rect_;
  Point pointer_{-1, -1};
  int kept_ = 0;
};

// Builds the window from two parts: a left column with a header row, the counter and save buttons,
// the echo field and the sample canvas, and the shelf on the right. The root keeps focus across
// its own controls and the shelf's. It also collects status messages and echoes new ones in a
// fading bubble. Saving asks a portal for a file path, polls the answer in update, and writes a
// short summary there.
class GalleryRoot : public Widget {
 public:
  // The counter increments count_ and shows it as its value, the save button starts the portal
  // request, and all three controls route focus through focus_on.
  explicit GalleryRoot(App& app)
      : counter_("gallery.counter", "Count", [this](App&) { counter_.value = std::to_string(++count_); }),
        save_("gallery.save", "Save summary", [this](App&) { start_save(); }),
        shelf_(app) {
    // When focus moves into the shelf, the root's own three controls lose focus.
    shelf_.took_focus = [this] { counter_.focused = save_.focused = echo_.focused = false; };
    counter_.value = "0";
    counter_.description = "Enter or Space counts when focused";
    echo_.load(app);
    auto focus = [this](Widget* w) { focus_on(w); };
    counter_.request_focus = focus;
    save_.request_focus = focus;
    echo_.request_focus = focus;
  }

  void update(App& app) override {
    shelf_.update(app);
    // The pending request is polled once per update. It is reset before its answer is handled, so
    // a new save can start afterwards.
    if (!pick_) return;
    auto answer = pick_->try_take();
    if (!answer) return;
    pick_.reset();
    if (auto* p = std::get_if<portal::PickedPath>(&*answer)) status_ = write_summary(p->path);
    else if (std::holds_alternative<portal::Dismissed>(*answer)) status_ = "Save cancelled";
    else if (auto* f = std::get_if<portal::PickFailed>(&*answer)) status_ = "Couldn't open the save dialog: " + f->message;
    else status_ = "The save dialog closed unexpectedly";
    note_status(app);
  }

  // apply_layout finds nodes by position, so this order matters: the root holds [column, shelf]
  // and the column holds [header, row, field, canvas].
  NodeId build_layout(LayoutTree& tree) override {
    NodeId row = tree.add({Dimension::fill(), Dimension::fixed(40), Axis::Row, 16},
                          {counter_.build_layout(tree), save_.build_layout(tree)});
    NodeId field = echo_.build_layout(tree);
    canvas_node_ = tree.add({});
    NodeId header = tree.add({Dimension::fill(), Dimension::fixed(36)});
    NodeId column = tree.add({Dimension::fill(), Dimension::fill(), Axis::Column, 16, 24}, {header, row, field, canvas_node_});
    NodeId shelf = tree.add({Dimension::fixed(kShelfWidth), Dimension::fill()});
    return tree.add({Dimension::fill(), Dimension::fill(), Axis::Row}, {column, shelf});
  }

  void apply_layout(const LayoutTree& tree, NodeId node, Point origin) override {
    Widget::apply_layout(tree, node, origin);
    Point me = bounds_.origin();
    // The shelf's node is the root's second child.
    shelf_.apply_layout(tree, tree.children(node)[1], me);
    const auto& kids = tree.children(tree.children(node)[0]);
    NodeId row = kids[1];
    // The row's children are offset from the row's origin, which is the root's origin plus the
    // row's location. The field and the canvas are placed from the root's origin.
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
    // The status is right-aligned 24 px from the edge and ellipsized to a width of 420.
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
    shelf_.draw(ctx);
    // The bubble is drawn last so it sits over everything else.
    draw_bubble(ctx);
  }

  std::vector<Widget*> children() const override {
    return {const_cast<GalleryButton*>(&counter_), const_cast<GalleryButton*>(&save_), const_cast<EchoField*>(&echo_),
            const_cast<WidgetShelf*>(&shelf_)};
  }

  bool needs_frame(Instant now) const override { return Widget::needs_frame(now) || bubble_.needs_frame(now); }

  bool handle_event(const Event& e, App& app) override {
    // note_status runs after every event, so a status set anywhere in routing reaches the bubble
    // in the same turn.
    bool used = route_event(e, app);
    note_status(app);
    return used;
  }

  bool perform_semantic_action(std::string_view id, const SemanticAction& a, App& app) override {
    bool used = Widget::perform_semantic_action(id, a, app);
    note_status(app);
    return used;
  }

  bool route_event(const Event& e, App& app) {
    if (e.kind == EventKind::PointerMove) {
      // Hover is tested against the zone computed in the last draw_bubble.
      bubble_.set_hover(bubble_zone_.contains(e.position), app.now());
    } else if (e.kind == EventKind::PointerLeave) {
      bubble_.set_hover(false, app.now());
    }
    // Every release reaches the shelf, even outside it, so drags in its controls end.
    if (e.kind == EventKind::PointerUp) shelf_.handle_event(e, app);  // ends drags that left the shelf
    bool keyish = e.kind == EventKind::KeyDown || e.kind == EventKind::TextInput;
    bool tab = e.kind == EventKind::KeyDown && e.key == Key::Tab && !e.modifiers.command();
    // Keys and text go to the shelf first, except Tab, so a focused shelf control can consume them
    // before the root's own shortcuts.
    if (keyish && !tab && shelf_.handle_event(e, app)) return true;
    if (e.kind == EventKind::KeyDown && e.key == Key::Tab && !e.modifiers.command()) {
      cycle_focus(e.modifiers.shift ? -1 : 1);
      return true;
    }
    if (e.kind == EventKind::KeyDown && e.key == Key::Escape) {
      focus_on(nullptr);
      return true;
    }
    if (e.kind == EventKind::Wheel && canvas_.contains(e.position)) {
      // Pixel deltas count as lines of 24 px, and each line scrolls three rows. For example, 48
      // pixels is two lines, so scroll_ drops by 6, clamped to 0–40.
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
    // A press that nothing used clears all focus.
    if (e.kind == EventKind::PointerDown) focus_on(nullptr);
    return false;
  }

  std::optional<AccessNode> accessibility() const override {
    std::vector<AccessNode> kids;
    for (Widget* w : children())
      if (auto n = w->accessibility()) kids.push_back(std::move(*n));
    // The canvas node reports its scroll offset in rows as its value.
    kids.push_back(AccessNode(Role::Group, "Shapes", "gallery.canvas", canvas_)
                       .with_value("scroll " + std::to_string(static_cast<int>(scroll_))));
    for (AccessNode& n : shelf_.access_nodes()) kids.push_back(std::move(n));
    // An empty status is reported as "Ready".
    kids.push_back(AccessNode(Role::Status, status_.empty() ? "Ready" : status_, "gallery.status"));
    return AccessNode(Role::Window, "Vesk Gallery", {}, bounds_)
        .with_description("Shapes, texts and controls of the vesk_ui platform")
        .with_children(std::move(kids));
  }

 private:
  static constexpr double kShelfWidth = 460;

  void focus_on(Widget* w) {
    // A null target clears focus everywhere. A target outside the shelf clears the shelf's focus.
    counter_.focused = w == &counter_;
    save_.focused = w == &save_;
    echo_.focused = w == &echo_;
    bool in_shelf = w == &shelf_.editor() || w == &shelf_.input() || w == &shelf_.password() || w == &shelf_.empty();
    shelf_.focus(in_shelf ? w : nullptr);
  }
  void cycle_focus(int dir) {
    // Tab cycles through seven stops in this order: the root's three controls, then the shelf's
    // four.
    std::vector<Widget*> order = {&counter_, &save_,           &echo_,
                                  &shelf_.editor(), &shelf_.input(), &shelf_.password(), &shelf_.empty()};
    int current = -1;
    if (counter_.focused) current = 0;
    if (save_.focused) current = 1;
    if (echo_.focused) current = 2;
    if (Widget* f = shelf_.focused())
      for (std::size_t i = 3; i < order.size(); ++i)
        if (order[i] == f) current = static_cast<int>(i);
    int n = static_cast<int>(order.size());
    // The order wraps in both directions: from 6 forward gives 0, and from 0 backward gives ((-1 %
    // 7) + 7) % 7 = 6. With nothing focused, forward starts at 0 and backward at 6.
    int next = current < 0 ? (dir > 0 ? 0 : n - 1) : ((current + dir) % n + n) % n;
    focus_on(order[next]);
  }

  // The bubble repeats every new status for a moment.
  void note_status(App& app) {
    // The shelf's flag is cleared here, so its status is copied only once per change.
    if (shelf_.status_changed) {
      shelf_.status_changed = false;
      status_ = shelf_.status;
    }
    // The bubble is poked only when the text differs from the last one it showed.
    if (status_ != bubble_text_) {
      bubble_text_ = status_;
      bubble_.poke(app.now());
    }
  }

  void draw_bubble(DrawContext& ctx) {
    if (bubble_text_.empty()) return;
    // The pill sits 12 px from the bottom-right corner. Its hover zone reaches 40 px left of and
    // 24 px above the pill and runs to the window edge.
    Size s = StatusBubble::pill_size(ctx.text, bubble_text_, 11.5);
    Rect p{bounds_.x1 - 12 - s.width, bounds_.y1 - 12 - s.height, bounds_.x1 - 12, bounds_.y1 - 12};
    // The zone is set before the alpha check, so hovering can find the bubble even while it is
    // invisible.
    bubble_zone_ = {p.x0 - 40, p.y0 - 24, bounds_.x1, bounds_.y1};
    double a = bubble_.alpha(ctx.now);
    if (a <= 0) return;
    // The clip leaves room around the pill for its edge drawing, and the layer fades the whole
    // pill by the bubble's alpha.
    ctx.scene.push_clip({p.x0 - 12, p.y0 - 14, p.x1 + 12, p.y1 + 14});
    ctx.scene.push_layer(a);
    StatusBubble::draw_pill(ctx, p, bubble_text_, 11.5);
    ctx.scene.pop_layer();
    ctx.scene.pop_clip();
  }

  void start_save() {
    // Only one destination request may be open at a time.
    if (pick_) {
      status_ = "A destination is already being chosen";
      return;
    }
    pick_ = portal::PickRequest::save("Save summary", "Save", "gallery-summary.txt")
                .filter(portal::FileFilter::named("Text files").glob("*.txt"))
                .thread_name("gallery-save")
                .send();
    // The request is only sent here; update polls the handle and replaces this status with the
    // result.
    status_ = "Choose where to save…";
  }

  std::string write_summary(const std::string& path) {
    // The body has two lines, for example "count=3\necho=hi\n".
    std::string body = "count=" + std::to_string(count_) + "\necho=" + echo_.text + "\n";
    // O_EXCL makes the open fail when the file already exists, and the errno message goes into the
    // status.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return "Save failed: " + std::string(std::strerror(errno));
    bool ok = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
    // The write error is taken before close runs, so close cannot overwrite errno.
    std::string err = ok ? "" : std::strerror(errno);
    ok = (::close(fd) == 0) && ok;
    return ok ? "Saved to " + path : "Save failed: " + err;
  }

  void draw_canvas(DrawContext& ctx) {
    const Colors& c = ctx.theme.colors;
    Scene& s = ctx.scene;
    Rect r = canvas_;
    // An empty canvas, which happens in a short window, is skipped entirely.
    if (r.is_empty()) return;
    surface::card(s, r, ctx.theme.panel_radius, c.surface);
    // The samples are laid out for a wide canvas; in a narrow one they stop at its edge.
    s.push_clip(r);
    draw_samples(ctx, r);
    s.pop_clip();
  }

  void draw_samples(DrawContext& ctx, Rect r) {
    const Colors& c = ctx.theme.colors;
    Scene& s = ctx.scene;
    // Every sample is placed at a fixed offset from a 20 px inset of the canvas.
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
    // The matrix rotates by pi/8 and translates to (cx, cy), so the square drawn around the origin
    // turns about its own centre.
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
      // Rows are 22 px apart, and scroll_ counts rows: at scroll_ 3, row 4 (i = 3) sits at the
      // top.
      double rowy = list.y0 + 6 + i * 22 - scroll_ * 22;
      // Rows entirely outside the box are skipped before any drawing.
      if (rowy > list.y1 || rowy + 22 < list.y0) continue;
      // Odd-indexed rows get a faint stripe.
      if (i % 2) s.fill_rect({list.x0, rowy - 2, list.x1, rowy + 20}, c.ink.with_alpha(8));
      ctx.text.draw_text(s, "Row " + std::to_string(i + 1), c.text, {list.x0 + 8, rowy}, 12);
    }
    s.pop_clip();
  }

  GalleryButton counter_;
  GalleryButton save_;
  EchoField echo_;
  WidgetShelf shelf_;
  StatusBubble bubble_{StatusBubble::Timing{std::chrono::milliseconds(2000), std::chrono::milliseconds(400)}};
  std::string bubble_text_;
  Rect bubble_zone_;
  int count_ = 0;
  double scroll_ = 0;
  std::string status_;
  // Holds the open portal request; while it is set, start_save refuses to send another.
  std::optional<portal::PickHandle> pick_;
  NodeId canvas_node_ = 0;
  Rect canvas_;
};

}  // namespace

int main(int argc, char** argv) {
  launch::LaunchDescriptor d;
  d.application_id = "so.vesk.gallery";
  d.accepted_flags = {};
  // The workspace: the first argument that is not a flag, else VESK_WORKSPACE_DIR. The gallery
  // never falls back to the application's own default workspace.
  std::string workspace;
  // The first argument that does not start with '-' is taken as the workspace; later ones are
  // ignored.
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-') {
      workspace = argv[i];
      break;
    }
  if (workspace.empty())
    if (const char* env = std::getenv("VESK_WORKSPACE_DIR"); env && *env) workspace = env;
  // open_document is set only when a workspace was found.
  if (!workspace.empty())
    d.open_document = [workspace](std::string_view) { return vesk_ui::persist::open_dir(workspace); };
  d.setup = [](App& app) { app.set_window_title("Vesk Gallery"); };
  d.root_factory = [](App& app, const launch::LaunchArgs&) -> std::unique_ptr<Widget> {
    return std::make_unique<GalleryRoot>(app);
  };
  // Gives a default window size of 1280 by 720.
  d.default_size = [] { return launch::WindowSize{1280, 720}; };
  launch::run_or_exit(std::move(d), argc, argv);
}
