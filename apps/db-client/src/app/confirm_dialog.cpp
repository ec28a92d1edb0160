/*
 * Builds the destructive-statement confirmation from pure helpers (layout, preview, paint,
 * accessibility tree) and a widget that holds the waiting statement and the last answer. draw
 * recomputes `layout_` from the bounds, and handle_event and cursor hit-test against that stored
 * layout, so they only find buttons after a paint since the statement arrived. The owner polls
 * take_answer and then removes the statement with take_statement, which also clears the layout and
 * any answer.
 */
#include "app/confirm_dialog.h"

#include <algorithm>

#include <fmt/format.h>

#include "vesk_base/utf8.h"
#include "vesk_ui/event.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"
#include "vesk_ui/widgets/button.h"

namespace db_client {

using vesk_ui::AccessNode;
using vesk_ui::Rect;
using vesk_ui::Role;

ConfirmLayout layout_confirm(Rect b) {
  // Bounds 1000×800 at the origin give the dialog {240,281,760,519}, Cancel {566,471,654,503} and
  // Run {664,471,740,503}; a 400-wide workspace gets a 400-wide dialog.
  double w = std::min(b.width(), 520.0), h = 238;
  double x0 = b.x0 + (b.width() - w) / 2, y0 = b.y0 + (b.height() - h) / 2;
  ConfirmLayout l;
  l.dialog = {x0, y0, x0 + w, y0 + h};
  const Rect& d = l.dialog;
  l.preview = {d.x0 + 24, d.y0 + 74, d.x1 - 24, d.y0 + 144};
  l.cancel = {d.x1 - 194, d.y1 - 48, d.x1 - 106, d.y1 - 16};
  l.run = {d.x1 - 96, d.y1 - 48, d.x1 - 20, d.y1 - 16};
  return l;
}

std::string confirm_connection_line(const ConnectionProfile* active) {
  if (active == nullptr) return "No active connection";
  return fmt::format("Connection: {} · {}", active->name, location_text(*active));
}

std::string confirm_preview(std::string_view sql) {
  std::size_t pos = 0;
  // Counts characters, not bytes: 220 two-byte characters take 440 bytes.
  for (std::size_t n = 0; n < kConfirmPreviewChars && pos < sql.size(); ++n) {
    std::size_t len = vesk_base::utf8::valid_sequence_at(sql, pos);
    // An invalid byte counts as one character and is stepped over, so the loop always advances.
    pos += len == 0 ? 1 : len;
  }
  // The min keeps `substr` within the string if the last step overshoots the end.
  return std::string(sql.substr(0, std::min(pos, sql.size())));
}

void paint_confirm(vesk_ui::DrawContext& ctx, Rect bounds, const ConfirmLayout& l, std::string_view connection_line,
                   std::string_view sql, vesk_ui::Point pointer) {
  auto& s = ctx.scene;
  const auto& c = ctx.theme.colors;
  auto shell = vesk_ui::chrome::shell(ctx.theme);
  const Rect& d = l.dialog;
  s.fill_rect(bounds, c.scrim_color);
  // The radius is capped at half the smaller side, so a tiny dialog still gets a valid rounded
  // rectangle.
  s.fill_rounded_rect(d, std::min(10.0, std::min(d.width(), d.height()) / 2), shell.panel_ground);
  auto edge = vesk_ui::surface::edge_outline(d, 10);
  s.stroke_rounded_rect(edge.rect, edge.radius, shell.panel_border);

  double text_w = std::max(0.0, d.width() - 48);
  vesk_ui::TextStyle title(18);
  title.overflow = vesk_ui::Overflow::Ellipsize;
  ctx.text.draw_text(s, "Run destructive statement?", c.text, {d.x0 + 24, d.y0 + 22}, title, text_w);
  vesk_ui::TextStyle line(12);
  line.overflow = vesk_ui::Overflow::Ellipsize;
  ctx.text.draw_text(s, connection_line, c.muted_text, {d.x0 + 24, d.y0 + 52}, line, text_w);

  const Rect& box = l.preview;
  s.fill_rounded_rect(box, std::min(6.0, std::min(box.width(), box.height()) / 2), c.field_ground);
  // A long or many-lined statement stays inside its box.
  s.push_clip(box);
  // The text width leaves 10 on each side of the box and never goes negative.
  ctx.text.draw_text(s, confirm_preview(sql), c.text, {d.x0 + 34, d.y0 + 84}, 12, std::max(0.0, box.width() - 20));
  s.pop_clip();

  ctx.text.draw_text(s, "This cannot be undone by the database client.", c.danger, {d.x0 + 24, d.y0 + 162}, 11.5,
                     text_w);

  // The hover state comes from the pointer position passed in, not from stored state.
  vesk_ui::ButtonLook cancel{vesk_ui::ButtonStyle::Plain, l.cancel.contains(pointer)};
  cancel.text_size = 12;
  vesk_ui::Button::paint(ctx, l.cancel, "Cancel", cancel);
  vesk_ui::ButtonLook run{vesk_ui::ButtonStyle::Destructive, l.run.contains(pointer)};
  run.text_size = 12;
  vesk_ui::Button::paint(ctx, l.run, "Run", run);
}

AccessNode confirm_access(const ConfirmLayout& l, std::string_view connection_line, std::string_view sql) {
  AccessNode dialog(Role::Dialog, "Run destructive statement?", "db.confirm", l.dialog);
  dialog.with_description(fmt::format("{}. This cannot be undone by the database client.", connection_line));
  dialog.with_state(vesk_ui::State::Modal);
  std::vector<AccessNode> kids;
  // The accessible value is the whole statement, not the 220-character preview shown on screen.
  kids.push_back(AccessNode(Role::Label, "Statement", "db.confirm.statement", l.preview).with_value(std::string(sql)));
  kids.push_back(AccessNode(Role::Button, "Cancel", std::string(kConfirmCancelId), l.cancel)
                     .with_description("Shortcut: Escape"));
  kids.push_back(AccessNode(Role::Button, "Run", std::string(kConfirmRunId), l.run)
                     .with_description("Shortcut: Control Enter"));
  dialog.with_children(std::move(kids));
  return dialog;
}

// ---- the widget -------------------------------------------------------------------------

void ConfirmDialog::ask(std::string sql) { statement_ = std::move(sql); }

std::optional<std::string> ConfirmDialog::take_statement() {
  // Clearing the layout stops later presses from hitting the old button rectangles.
  layout_ = {};
  answer_.reset();
  return std::exchange(statement_, std::nullopt);
}

std::vector<std::string> ConfirmDialog::focus_stops() const {
  if (!statement_) return {};
  return {std::string(kConfirmCancelId), std::string(kConfirmRunId)};
}

void ConfirmDialog::draw(vesk_ui::DrawContext& ctx) {
  if (!statement_) {
    // With nothing waiting the layout is zeroed, so hit tests in handle_event and cursor find
    // nothing.
    layout_ = {};
    return;
  }
  // Stored for hit tests between paints.
  layout_ = layout_confirm(bounds_);
  paint_confirm(ctx, bounds_, layout_, connection_line(), *statement_, hover_.pointer);
}

bool ConfirmDialog::handle_event(const vesk_ui::Event& event, vesk_ui::App&) {
  // The hover follows every event before the pending check, so it stays current even while the
  // dialog is idle.
  const bool press = hover_.follow(event);
  if (!statement_) return false;
  // A press outside both buttons is not consumed and passes on.
  if (press) {
    if (layout_.cancel.contains(event.position)) answer_ = Answer::Cancel;
    else if (layout_.run.contains(event.position)) answer_ = Answer::Run;
    else return false;
    return true;
  }
  if (event.kind != vesk_ui::EventKind::KeyDown) return false;
  // Command with Enter runs, Escape cancels; other keys are not consumed.
  if (event.modifiers.command() && event.key == vesk_ui::Key::Enter) answer_ = Answer::Run;
  else if (event.is_key(vesk_ui::Key::Escape)) answer_ = Answer::Cancel;
  else return false;
  return true;
}

std::optional<AccessNode> ConfirmDialog::accessibility() const {
  if (!statement_) return std::nullopt;
  // Uses the layout of the last paint, which is zero before the first draw after ask.
  return confirm_access(layout_, connection_line(), *statement_);
}

bool ConfirmDialog::perform_semantic_action(std::string_view id, const vesk_ui::SemanticAction& action,
                                            vesk_ui::App&) {
  if (!statement_ || action.kind != vesk_ui::SemanticActionKind::Click) return false;
  if (id == kConfirmRunId) answer_ = Answer::Run;
  else if (id == kConfirmCancelId) answer_ = Answer::Cancel;
  else return false;
  return true;
}

vesk_ui::Cursor ConfirmDialog::cursor(vesk_ui::Point p) const {
  // The pointer cursor shows only over a button while a statement waits.
  if (statement_ && (layout_.cancel.contains(p) || layout_.run.contains(p))) return vesk_ui::Cursor::Pointer;
  return vesk_ui::Cursor::Default;
}

}  // namespace db_client
