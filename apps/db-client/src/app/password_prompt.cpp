/*
 * Implements the password prompt's life cycle. open resets the prompt and focuses the masked
 * field. Enter or Connect copies the typed text into submitted_ and sets busy_ until the owner
 * calls refused or close. Escape or Cancel closes the prompt and raises cancelled_. paint runs
 * layout on every call, so hit tests, the cursor and the accessibility rects use the geometry of
 * the last paint. The field keeps its text in memory_ under one key, and close removes that key.
 */
#include "app/password_prompt.h"

#include <algorithm>

#include <fmt/format.h>

#include "vesk_base/utf8.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"
#include "vesk_ui/widgets/button.h"

namespace db_client {

using vesk_ui::AccessNode;
using vesk_ui::Event;
using vesk_ui::EventKind;
using vesk_ui::Key;
using vesk_ui::Rect;
using vesk_ui::Role;
using vesk_ui::SemanticActionKind;

namespace {
// The key under which input_ keeps its text in memory_; close removes the same key.
constexpr std::string_view kKey = "db_password_prompt";
constexpr double kRefusalText = 11.5;
// The cap applies to the measured height; lines beyond it are cut by the clip that paint pushes
// around the refusal box.
constexpr double kMaxRefusalHeight = 64;  // about four lines; a longer text is cut
constexpr std::string_view kNote = "Kept in memory for this session only.";

// The semantic id is kFieldId, so perform_semantic_action can route the field's actions to input_
// by id alone.
vesk_ui::TextInputOptions input_options() {
  vesk_ui::TextInputOptions o;
  o.masked = true;
  o.secret = true;
  o.label = "Password";
  o.semantic_id = std::string(PasswordPrompt::kFieldId);
  return o;
}
}  // namespace

// memory_ is declared before input_, so it is constructed first; input_ is given it at
// construction, and reordering the members would hand it an unconstructed store.
PasswordPrompt::PasswordPrompt() : input_(memory_, std::string(kKey), input_options()) {}

// Clears submitted_ and cancelled_ from any earlier round, so the owner never takes a stale
// answer; refusal stays empty on a first ask.
void PasswordPrompt::open(const Uuid& connection_id, std::string name, std::string detail,
                          std::optional<std::string> refusal) {
  open_ = true;
  busy_ = false;
  cancelled_ = false;
  submitted_.reset();
  connection_id_ = connection_id;
  name_ = std::move(name);
  detail_ = std::move(detail);
  refusal_ = std::move(refusal);
  input_.set_text("");
  input_.set_focused(true);
}

// Leaves cancelled_ alone so cancel can set it; name_, detail_ and refusal_ stay until the next
// open overwrites them.
void PasswordPrompt::close() {
  open_ = false;
  busy_ = false;
  submitted_.reset();
  input_.set_text("");
  input_.set_focused(false);
  memory_.remove(kKey);
}

// Clearing busy_ enables Connect again; selecting the whole text (a byte range) lets the next
// keystroke replace the rejected password.
void PasswordPrompt::refused(std::string text) {
  busy_ = false;
  refusal_ = std::move(text);
  input_.set_focused(true);
  input_.select(0, input_.text().size());
}

// Counts UTF-8 scalar values, not bytes: a two-byte character such as "é" counts once, matching
// the one bullet drawn for it.
std::size_t PasswordPrompt::typed_length() const { return vesk_base::utf8::count_scalars(input_.text()); }

// While an attempt is in flight, further Enter or Connect presses are ignored, so only one
// password is handed over per attempt.
void PasswordPrompt::submit() {
  if (busy_) return;
  submitted_ = input_.text();
  busy_ = true;
}

void PasswordPrompt::cancel() {
  close();
  cancelled_ = true;
}

// Example with 1000×800 bounds and no refusal: w = 420, h = 74+0+44+26+12+48 = 204, x0 = 290, y0 =
// 298. The field spans y 388 to 416, and both buttons sit 16 to 48 above the bottom edge.
void PasswordPrompt::layout(Rect b, vesk_ui::TextRenderer& text) {
  double w = std::min(420.0, std::max(0.0, b.width() - 24));
  refusal_height_ = 0;
  if (refusal_ && !refusal_->empty())
    refusal_height_ = std::min(kMaxRefusalHeight, text.measure(*refusal_, kRefusalText, w - 48).height) + 10;
  double h = 74 + refusal_height_ + 44 + 26 + 12 + 48;
  double x0 = b.x0 + (b.width() - w) / 2, y0 = b.y0 + (b.height() - h) / 2;
  dialog_ = {x0, y0, x0 + w, y0 + h};
  double fy = y0 + 74 + refusal_height_ + 16;
  field_ = {x0 + 24, fy, dialog_.x1 - 24, fy + 28};
  cancel_ = {dialog_.x1 - 200, dialog_.y1 - 48, dialog_.x1 - 110, dialog_.y1 - 16};
  connect_ = {dialog_.x1 - 100, dialog_.y1 - 48, dialog_.x1 - 24, dialog_.y1 - 16};
  input_.set_rect(field_);
}

void PasswordPrompt::paint(vesk_ui::DrawContext& ctx, Rect bounds) {
  // A closed prompt draws nothing and keeps its old geometry, because layout only runs here.
  if (!open_) return;
  layout(bounds, ctx.text);
  auto& s = ctx.scene;
  const auto& c = ctx.theme.colors;
  auto shell = vesk_ui::chrome::shell(ctx.theme);
  const Rect& d = dialog_;
  double text_w = std::max(0.0, d.width() - 48);

  s.fill_rect(bounds, c.scrim_color);
  // The radius never exceeds half the shorter side, so a squeezed dialog still gets a valid
  // rounded rect.
  s.fill_rounded_rect(d, std::min(12.0, std::min(d.width(), d.height()) / 2), shell.panel_ground);
  auto edge = vesk_ui::surface::edge_outline(d, 12);
  s.stroke_rounded_rect(edge.rect, edge.radius, shell.panel_border);

  vesk_ui::TextStyle title(18);
  title.overflow = vesk_ui::Overflow::Ellipsize;
  ctx.text.draw_text(s, fmt::format("Password for {}", name_), c.text, {d.x0 + 24, d.y0 + 20}, title, text_w);
  vesk_ui::TextStyle detail(12);
  detail.overflow = vesk_ui::Overflow::Ellipsize;
  ctx.text.draw_text(s, detail_, c.muted_text, {d.x0 + 24, d.y0 + 50}, detail, text_w);

  if (refusal_height_ > 0) {
    // The box height leaves out the 10 of spacing that layout added to refusal_height_.
    Rect box{d.x0 + 24, d.y0 + 74, d.x1 - 24, d.y0 + 74 + refusal_height_ - 10};
    s.push_clip(box);
    ctx.text.draw_text(s, *refusal_, c.danger, box.origin(), kRefusalText, text_w);
    s.pop_clip();
  }

  ctx.text.draw_text(s, "Password", c.muted_text, {field_.x0, field_.y0 - 16}, 11);
  s.fill_rounded_rect(field_, 6, c.field_ground);
  auto ring = vesk_ui::surface::edge_outline(field_, 6);
  s.stroke_rounded_rect(ring.rect, ring.radius, input_.focused() ? c.focus_ring : vesk_ui::surface::edge_on(c.field_ground),
                        {input_.focused() ? 1.5 : 1.0});
  input_.draw(ctx);
  // While busy, the note line reads "Connecting…" instead of the memory-only note.
  ctx.text.draw_text(s, busy_ ? std::string_view("Connecting…") : kNote, c.muted_text,
                     {d.x0 + 24, field_.y1 + 8}, 10.5, text_w);

  vesk_ui::ButtonLook cancel{vesk_ui::ButtonStyle::Plain, cancel_.contains(pointer_)};
  vesk_ui::Button::paint(ctx, cancel_, "Cancel", cancel);
  vesk_ui::ButtonLook connect{vesk_ui::ButtonStyle::Primary, connect_.contains(pointer_)};
  // This only changes how Connect looks; a click on it still reaches submit, and the busy_ guard
  // there ignores it.
  connect.disabled = busy_;
  vesk_ui::Button::paint(ctx, connect_, "Connect", connect);
}

// Returns true for every event while open, so nothing behind the prompt ever receives one.
bool PasswordPrompt::handle_event(const Event& e, vesk_ui::App& app) {
  if (!open_) return false;
  switch (e.kind) {
    case EventKind::PointerMove:
      pointer_ = e.position;
      input_.handle_event(e, app);
      return true;
    case EventKind::PointerLeave: pointer_ = {-1, -1}; return true;
    case EventKind::PointerDown:
      pointer_ = e.position;
      // Secondary and middle presses are swallowed without acting.
      if (e.button != vesk_ui::PointerButton::Primary) return true;
      if (cancel_.contains(e.position)) {
        cancel();
      } else if (connect_.contains(e.position)) {
        submit();
      } else if (field_.contains(e.position)) {
        input_.set_focused(true);
        input_.handle_event(e, app);
      }
      // Elsewhere, even outside the dialog, a press changes nothing: a stray click must not
      // throw away a password being typed.
      return true;
    case EventKind::KeyDown:
      if (e.key == Key::Enter) {
        submit();
        return true;
      }
      if (e.key == Key::Escape) {
        cancel();
        return true;
      }
      // Swallowing Tab keeps focus from leaving for widgets behind the modal.
      if (e.key == Key::Tab) return true;  // one field: focus stays in it
      // Any other key refocuses the field first, so typing lands in it even after a click
      // elsewhere removed focus.
      input_.set_focused(true);
      input_.handle_event(e, app);
      return true;
    default:
      input_.handle_event(e, app);
      return true;
  }
}

std::optional<AccessNode> PasswordPrompt::accessibility() const {
  if (!open_) return std::nullopt;
  AccessNode dialog(Role::Dialog, fmt::format("Password for {}", name_), "db.password", dialog_);
  // Once the server has refused a login, the refusal replaces the connection detail as the
  // description.
  dialog.with_description(refusal_ && !refusal_->empty() ? *refusal_ : detail_);
  dialog.with_state(vesk_ui::State::Modal).with_state(vesk_ui::State::Busy, busy_);
  std::vector<AccessNode> kids;
  // The input's own node publishes only the bullets, never the text.
  if (auto n = input_.accessibility()) kids.push_back(std::move(*n));
  kids.push_back(AccessNode(Role::Button, "Connect", std::string(kConnectId), connect_)
                     .with_description("Shortcut: Enter")
                     .with_state(vesk_ui::State::Disabled, busy_));
  kids.push_back(
      AccessNode(Role::Button, "Cancel", std::string(kCancelId), cancel_).with_description("Shortcut: Escape"));
  dialog.with_children(std::move(kids));
  return dialog;
}

// Field ids go to input_ with any action kind; Connect and Cancel answer only Click, and every
// other id or kind returns false.
bool PasswordPrompt::perform_semantic_action(std::string_view id, const vesk_ui::SemanticAction& a, vesk_ui::App& app) {
  if (!open_) return false;
  if (id == kFieldId) return input_.perform_semantic_action(id, a, app);
  if (id == kConnectId && a.kind == SemanticActionKind::Click) {
    submit();
    return true;
  }
  if (id == kCancelId && a.kind == SemanticActionKind::Click) {
    cancel();
    return true;
  }
  return false;
}

vesk_ui::Cursor PasswordPrompt::cursor(vesk_ui::Point p) const {
  if (!open_) return vesk_ui::Cursor::Default;
  if (field_.contains(p)) return vesk_ui::Cursor::Text;
  // Hit tests use the rects from the last paint.
  if (connect_.contains(p) || cancel_.contains(p)) return vesk_ui::Cursor::Pointer;
  return vesk_ui::Cursor::Default;
}

}  // namespace db_client
