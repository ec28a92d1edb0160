/*
 * Runs the New connection modal: open resets the engine, texts and flags; keyboard, pointer and
 * semantic actions then move focus between fields and the extra stops, switch the engine or toggle
 * the Create box. save runs check_connection_fields and, when it passes, builds a
 * ConnectionProfile into saved_ and closes. paint calls layout first, and handle_press, cursor and
 * accessibility test against the rects that layout recorded, so they answer for the geometry of
 * the last paint. visible_fields decides which fields exist for the engine, and painting, Tab
 * order, hit tests and field ids all go through it.
 */
#include "app/connection_form.h"

#include <algorithm>

#include "app/semantic_ids.h"
#include "doc/workspace_doc.h"
#include "ui/workspace_colors.h"
#include "vesk_ui/focus.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"
#include "vesk_ui/widgets/button.h"

namespace db_client {

using vesk_ui::AccessNode;
using vesk_ui::Event;
using vesk_ui::EventKind;
using vesk_ui::Key;
using vesk_ui::Point;
using vesk_ui::Rect;
using vesk_ui::Role;
using vesk_ui::SemanticActionKind;

namespace {

// Server engines show these six fields in this order, which is both the painting order and the Tab
// order; FilePath is left out.
constexpr std::array<std::size_t, 6> kServerFields{ConnectionForm::Name,     ConnectionForm::Host,
                                                   ConnectionForm::Port,     ConnectionForm::Database,
                                                   ConnectionForm::User,     ConnectionForm::Password};
// SQLite shows only the name and the file path, so Host, Port, Database, User and Password are
// skipped by painting, Tab and hit tests.
constexpr std::array<std::size_t, 2> kSqliteFields{ConnectionForm::Name, ConnectionForm::FilePath};

// The picker's order: SQLite, PostgreSQL, MySQL.
constexpr std::array<EngineKind, 3> kEngines{EngineKind::SQLite, EngineKind::PostgreSQL, EngineKind::MySQL};
// Painted under the fields only for server engines, since SQLite has no password field.
constexpr std::string_view kPasswordNote =
    "The password is kept in memory for this session only and is never written to disk.";

// Position of `e` in the picker, which is also its index into chips_; for example MySQL gives 2.
// An engine absent from kEngines gives kEngines.size().
std::size_t engine_index(EngineKind e) {
  return static_cast<std::size_t>(std::find(kEngines.begin(), kEngines.end(), e) - kEngines.begin());
}

// Unicode White_Space at `pos`: its length in bytes, or 0.
std::size_t white_space_at(std::string_view s, std::size_t pos) {
  // `pos` must be inside `s`. Bytes 0x09 to 0x0D are tab, line feed, vertical tab, form feed and
  // carriage return.
  auto c = static_cast<unsigned char>(s[pos]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // substr is cut short at the end of `s`, so a sequence that runs past the end simply fails to
  // match.
  auto starts = [&](std::string_view seq) { return s.substr(pos, seq.size()) == seq; };
  for (std::string_view seq : {"\u0085", "\u00A0", "\u1680", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"})
    if (starts(seq)) return seq.size();
  // U+2000..U+200A encode as E2 80 80 to E2 80 8A, so one range test on the third byte covers all
  // eleven; the size test keeps pos + 2 in bounds.
  if ((s.size() >= pos + 3 && c == 0xE2 && static_cast<unsigned char>(s[pos + 1]) == 0x80 &&
                           static_cast<unsigned char>(s[pos + 2]) <= 0x8A))
    return 3;  // U+2000..U+200A
  return 0;
}

// Length of the white space that ends `s`, walking back one character at a time.
std::size_t trailing_white_space(std::string_view s) {
  // `end` moves left one whole white-space character at a time; what lies past it is the trailing
  // run.
  std::size_t end = s.size();
  while (end > 0) {
    // Bytes of the form 10xxxxxx continue a character, so stepping back over them lands on its
    // lead byte. Example: "ab" then C2 A0 (U+00A0): start goes from 3 to 2, the match is 2 bytes
    // long and ends at 4, so end becomes 2; then 'b' stops the walk and 2 is returned.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t len = white_space_at(s, start);
    // A match that does not end exactly at `end` is not the final character, so the walk stops
    // there as well.
    if (len == 0 || start + len != end) break;
    end = start;
  }
  return s.size() - end;
}

// Used both for the painted label and the checkbox's accessible name; kCreateId is also what
// perform_semantic_action matches.
constexpr std::string_view kCreateLabel = "Create a new database file";
constexpr std::string_view kCreateId = "db.modal.create-file";

// The form's field for a field the check names.
std::size_t form_field(ProfileField f) {
  // Maps the check's field names onto form indices so problems can focus and outline the right
  // input; a value outside the listed cases falls back to Name.
  switch (f) {
    case ProfileField::Name: return ConnectionForm::Name;
    case ProfileField::Host: return ConnectionForm::Host;
    case ProfileField::Port: return ConnectionForm::Port;
    case ProfileField::Database: return ConnectionForm::Database;
    case ProfileField::User: return ConnectionForm::User;
    case ProfileField::FilePath: return ConnectionForm::FilePath;
  }
  return ConnectionForm::Name;
}

// Any id other than "sqlite" or "mysql", unknown ones included, picks PostgreSQL.
EngineKind engine_from_id(std::string_view id) {
  if (id == "sqlite") return EngineKind::SQLite;
  if (id == "mysql") return EngineKind::MySQL;
  return EngineKind::PostgreSQL;
}

}  // namespace

std::string connection_name_from(std::string_view text) {
  std::size_t begin = 0;
  // `begin < text.size()` keeps white_space_at's read inside the text.
  while (begin < text.size()) {
    std::size_t len = white_space_at(text, begin);
    if (len == 0) break;
    begin += len;
  }
  text.remove_prefix(begin);
  text.remove_suffix(trailing_white_space(text));
  return text.empty() ? std::string("Untitled") : std::string(text);
}

// One TextInput per kFields entry, in Field order, each stored in `state` under the entry's key;
// fields_[i] therefore always matches Field i.
ConnectionForm::ConnectionForm(vesk_ui::LocalState& state) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const FormField& f = kFields[i];
    vesk_ui::TextInputOptions options;
    options.label = std::string(f.accessible);
    options.semantic_id = ids::modal_field(f.semantic);
    // Password is both masked on screen and marked secret.
    if (i == Password) options.masked = options.secret = true;
    if (i == Host) options.initial = "localhost";
    if (i == Port) options.initial = "5432";
    fields_[i] = std::make_unique<vesk_ui::TextInput>(state, std::string(f.key), std::move(options));
  }
}

// Each opening discards a Save that take_saved never collected, along with the previous engine,
// problems and Create choice.
void ConnectionForm::open() {
  open_ = true;
  engine_ = EngineKind::PostgreSQL;
  saved_.reset();
  create_file_ = false;
  problems_.clear();
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    // Overwrites whatever the local state held, so an opening always shows "New connection",
    // "localhost", "5432" and empty Database, User, Password and FilePath.
    std::string_view text = i == Name ? "New connection" : i == Host ? "localhost" : i == Port ? "5432" : "";
    input(i).set_text(text);
  }
  // focus also returns stop_ to Field, so no button or chip keeps keyboard focus from the last
  // opening.
  focus(Name);
}

// Texts, problems_ and saved_ are left as they are, so the owner can call take_saved after the
// form has closed.
void ConnectionForm::close() {
  open_ = false;
  clear_focus();
}

std::span<const std::size_t> ConnectionForm::visible_fields() const {
  if (engine_ == EngineKind::SQLite) return kSqliteFields;
  return kServerFields;
}

bool ConnectionForm::is_visible(std::size_t field) const {
  auto v = visible_fields();
  return std::find(v.begin(), v.end(), field) != v.end();
}

void ConnectionForm::set_engine(EngineKind engine) {
  // Problems are cleared only on a real change, so picking the current engine again keeps the
  // outlines.
  if (engine != engine_) problems_.clear();
  engine_ = engine;
  // Leaving SQLite removes the Create box, so focus on it moves to the name.
  if (engine != EngineKind::SQLite && stop_ == Stop::Create) focus(Name);
  // Only an empty port gets the default: switching from PostgreSQL with "5432" to MySQL keeps
  // 5432, while an emptied port becomes 3306.
  if (engine != EngineKind::SQLite && field(Port).text().empty())
    input(Port).set_text(engine == EngineKind::MySQL ? "3306" : "5432");
  // Example: FilePath focused and PostgreSQL picked; FilePath is no longer visible, so focus moves
  // to Name.
  if (focused_ && !is_visible(*focused_)) focus(Name);
}

// An index of kFieldCount or more unfocuses every input and clears focused_; either way stop_
// becomes Field.
void ConnectionForm::focus(std::size_t i) {
  for (std::size_t k = 0; k < kFieldCount; ++k) input(k).set_focused(k == i);
  focused_ = i < kFieldCount ? std::optional<std::size_t>(i) : std::nullopt;
  stop_ = Stop::Field;
}

void ConnectionForm::clear_focus() {
  for (auto& f : fields_) f->set_focused(false);
  focused_.reset();
  stop_ = Stop::Field;
}

// The stops that are not fields get indices past the fields, so one vector holds the whole ring.
// This kEngines hides the file-scope array inside this function.
void ConnectionForm::focus_step(int direction) {
  // Tab order: the engine choice, the engine's fields, SQLite's Create box, Cancel, Save; round at
  // either end.
  constexpr std::size_t kEngines = kFieldCount, kCancel = kFieldCount + 1, kSave = kFieldCount + 2,
                        kCreate = kFieldCount + 4;
  // With PostgreSQL and kFieldCount 7 the ring is 7, 0, 1, 2, 3, 4, 5, 8, 9; SQLite gives 7, 0, 6,
  // 11, 8, 9.
  std::vector<std::size_t> order{kEngines};
  for (std::size_t f : visible_fields()) order.push_back(f);
  if (engine_ == EngineKind::SQLite) order.push_back(kCreate);
  order.push_back(kCancel);
  order.push_back(kSave);
  // kFieldCount + 3 never appears in the ring, so a Field stop with no field focused counts as not
  // found.
  std::size_t current = stop_ == Stop::Engines ? kEngines
                        : stop_ == Stop::Create ? kCreate
                        : stop_ == Stop::Cancel ? kCancel
                        : stop_ == Stop::Save   ? kSave
                                                : focused_.value_or(kFieldCount + 3);
  auto at = std::find(order.begin(), order.end(), current);
  auto n = static_cast<std::ptrdiff_t>(order.size());
  // Not found starts at the first stop going forward and the last going back. Adding n keeps the
  // left operand of % non-negative: back from index 0 of 9 gives (0 - 1 + 9) % 9 = 8, which is
  // Save.
  std::ptrdiff_t i = at == order.end() ? (direction > 0 ? 0 : n - 1) : ((at - order.begin()) + direction + n) % n;
  // A field index goes through focus; anything else clears field focus and records the stop.
  std::size_t next = order[static_cast<std::size_t>(i)];
  if (next < kFieldCount) {
    focus(next);
    return;
  }
  clear_focus();
  stop_ = next == kEngines  ? Stop::Engines
          : next == kCreate ? Stop::Create
          : next == kCancel ? Stop::Cancel
                            : Stop::Save;
}

// All field texts are copied whatever the engine, so text in fields the engine hides is carried
// into the profile too.
ConnectionProfile ConnectionForm::build_profile() const {
  ConnectionProfile p = new_profile(connection_name_from(field(Name).text()), engine_);
  p.host = field(Host).text();
  p.database = field(Database).text();
  p.user = field(User).text();
  p.password = field(Password).text();
  p.file_path = field(FilePath).text();
  // A port that parse_port rejects becomes 0.
  auto port = parse_port(field(Port).text());
  p.port = port ? *port : 0;
  // create_file is set only for SQLite, even if the box was ticked before the engine changed.
  p.create_file = engine_ == EngineKind::SQLite && create_file_;
  return p;
}

void ConnectionForm::save() {
  // The check is given the engine, host, port text and file path; the name is not checked, since
  // connection_name_from always yields a non-empty name.
  problems_ = check_connection_fields({engine_, field(Host).text(), field(Port).text(), field(FilePath).text()});
  if (!problems_.empty()) {
    // The first problem gets focus, so the person lands on the field at fault.
    focus(form_field(problems_.front().field));
    return;
  }
  // saved_ is filled only after the check passes, then close clears focus.
  saved_ = build_profile();
  close();
}

// ---- geometry ---------------------------------------------------------------------------

void ConnectionForm::layout(Rect b, double control_height, double small_control) {
  // Example with control_height 32 and small_control 24: a server dialog is 24 + 32 + 360 + 32 =
  // 448 high, and SQLite's 24 + 32 + 216 + 32 = 304.
  bool server = engine_ != EngineKind::SQLite;
  double h = small_control + control_height + (server ? control_height + 328 : 216) + 32;
  // The dialog is centred in the bounds horizontally and vertically.
  double x0 = b.x0 + (b.width() - kWidth) / 2, y0 = b.y0 + (b.height() - h) / 2;
  dialog_ = {x0, y0, x0 + kWidth, y0 + h};
  const Rect& d = dialog_;
  // 412 is the content width between the left and right margins (436 - 24), shared by three chips
  // with a 6-wide gap after each.
  constexpr double chip_step = 412.0 / 3;
  for (std::size_t i = 0; i < chips_.size(); ++i) {
    double cx = d.x0 + 24 + static_cast<double>(i) * chip_step;
    chips_[i] = {cx, d.y0 + 56, cx + chip_step - 6, d.y0 + 88};
  }
  // Clearing first leaves empty rects for fields this engine hides, so hit tests and painting skip
  // them.
  inputs_.fill({});
  labels_.fill({});
  auto place = [&](std::size_t f, double y, double x_from, double x_to) {
    labels_[f] = {x_from, y};
    // Each row is 56 high: the label at its top, then a 28-high input 16 below.
    inputs_[f] = {x_from, y + 16, x_to, y + 44};
  };
  double y = d.y0 + 104;
  // The half-width rows split at 304.16, leaving a 12-wide gap before the second column at 316.16.
  constexpr double left = 24, right = 436, split = 304.16, second = 316.16;
  place(Name, y, d.x0 + left, d.x0 + right);
  y += 56;
  if (server) {
    place(Host, y, d.x0 + left, d.x0 + split);
    place(Port, y, d.x0 + second, d.x0 + right);
    y += 56;
    place(Database, y, d.x0 + left, d.x0 + right);
    y += 56;
    place(User, y, d.x0 + left, d.x0 + split);
    place(Password, y, d.x0 + second, d.x0 + right);
    y += 56;
  } else {
    place(FilePath, y, d.x0 + left, d.x0 + right);
    y += 56;
  }
  note_y_ = y + 2;
  // The Create box sits where the password note would go; for server engines it is an empty rect,
  // so no press or cursor test can hit it.
  create_ = server ? Rect{} : Rect{d.x0 + left, y + 2, d.x0 + left + 240, y + 24};
  // Both buttons are placed from the bottom-right corner: Cancel 90 wide, a gap of 10, then Save
  // 76 wide.
  cancel_ = {d.x1 - 200, d.y1 - 48, d.x1 - 110, d.y1 - 16};
  save_ = {d.x1 - 100, d.y1 - 48, d.x1 - 24, d.y1 - 16};
  // Hidden inputs get an empty rect as well, so their own hit tests miss too.
  for (std::size_t f = 0; f < kFieldCount; ++f) input(f).set_rect(is_visible(f) ? inputs_[f] : Rect{});
}

// at throws for an engine that is not one of the three chips.
Rect ConnectionForm::chip_rect(EngineKind engine) const { return chips_.at(engine_index(engine)); }

Rect ConnectionForm::input_rect(std::size_t field) const { return is_visible(field) ? inputs_.at(field) : Rect{}; }

// ---- painting ---------------------------------------------------------------------------

void ConnectionForm::paint(vesk_ui::DrawContext& ctx, Rect bounds) {
  // A closed form draws nothing, and layout is skipped so the previous geometry stays.
  if (!open_) return;
  // Layout runs on every paint, so the geometry follows both the window's bounds and the theme's
  // sizes.
  layout(bounds, ctx.theme.control_height, ctx.theme.small_control_size);
  auto& s = ctx.scene;
  const auto& c = ctx.theme.colors;
  auto p = WorkspaceColors::from(ctx.theme);
  auto shell = vesk_ui::chrome::shell(ctx.theme);
  const Rect& d = dialog_;

  s.fill_rect(bounds, c.scrim_color);
  // The corner radius is at most half the shorter side, so a very small dialog still gets a valid
  // rounded rect.
  s.fill_rounded_rect(d, std::min(12.0, std::min(d.width(), d.height()) / 2), shell.panel_ground);
  auto edge = vesk_ui::surface::edge_outline(d, 12);
  s.stroke_rounded_rect(edge.rect, edge.radius, shell.panel_border);
  ctx.text.draw_text(s, "New connection", c.text, {d.x0 + 24, d.y0 + 20}, 18);

  for (std::size_t i = 0; i < kEngines.size(); ++i) {
    const Rect& r = chips_[i];
    std::string_view label = engine_display_name(kEngines[i]);
    vesk_ui::Color ink = c.text;
    // The chosen engine is filled with the accent colour; the others show the hover fill while the
    // pointer is over them.
    if (kEngines[i] == engine_) {
      s.fill_rounded_rect(r, 6, c.accent);
      ink = c.on_surface(c.accent);
    } else {
      vesk_ui::surface::card(s, r, 6, r.contains(pointer_) ? p.hover_fill : c.field_ground);
    }
    vesk_ui::Size ls = ctx.text.measure(label, 12.5);
    ctx.text.draw_text(s, label, ink, {r.x0 + (r.width() - ls.width) / 2, r.y0 + 8}, 12.5);
    // The ring marks the chosen chip only, since Left and Right change the choice rather than
    // moving between chips.
    if (stop_ == Stop::Engines && kEngines[i] == engine_) vesk_ui::focus::paint_ring(ctx, r, 6);
  }

  for (std::size_t f : visible_fields()) {
    ctx.text.draw_text(s, kFields[f].label, c.muted_text, labels_[f], 11);
    const Rect& r = inputs_[f];
    // focused_ is compared as an optional, so no field shows a ring when nothing is focused.
    if (focused_ == f) {
      s.fill_rounded_rect(r, 6, c.field_ground);
      auto ring = vesk_ui::surface::edge_outline(r, 6);
      s.stroke_rounded_rect(ring.rect, ring.radius, c.focus_ring, {1.5});
    } else {
      vesk_ui::surface::card(s, r, 6, c.field_ground);
    }
    // A refused field gets a danger outline drawn over whichever ring or card it already has.
    bool refused = std::any_of(problems_.begin(), problems_.end(),
                               [&](const FieldProblem& pr) { return form_field(pr.field) == f; });
    if (refused) {
      auto ring = vesk_ui::surface::edge_outline(r, 6);
      s.stroke_rounded_rect(ring.rect, ring.radius, c.danger, {1.5});
    }
    // The input draws its text last, so it sits above the ground and outlines.
    input(f).draw(ctx);
  }

  if (engine_ == EngineKind::SQLite) {
    Rect box{create_.x0, create_.y0 + 3, create_.x0 + 16, create_.y0 + 19};
    if (create_file_) {
      s.fill_rounded_rect(box, 4, c.accent);
      ctx.text.draw_text(s, "\u2713", c.on_surface(c.accent), {box.x0 + 3, box.y0 + 1}, 11);
    } else {
      vesk_ui::surface::card(s, box, 4, create_.contains(pointer_) ? p.hover_fill : c.field_ground);
    }
    ctx.text.draw_text(s, kCreateLabel, c.text, {box.x1 + 8, create_.y0 + 3}, 12);
    if (stop_ == Stop::Create) vesk_ui::focus::paint_ring(ctx, box, 4);
  }

  if (!problems_.empty()) {
    std::string message;
    // Problems are joined one per line, in the order the check returned them.
    for (const FieldProblem& pr : problems_) message += (message.empty() ? "" : "\n") + pr.message;
    // One line sits level with the buttons' labels; two fill their height.
    double top = problems_.size() == 1 ? cancel_.y0 + 8 : cancel_.y0 - 2;
    // The message wraps at a width ending 12 before Cancel, so it never runs under the buttons.
    ctx.text.draw_text(s, message, c.danger, {d.x0 + 24, top}, 11, cancel_.x0 - d.x0 - 36);
  }

  if (engine_ != EngineKind::SQLite)
    ctx.text.draw_text(s, kPasswordNote, c.muted_text, {d.x0 + 24, note_y_}, 10.5, 412);

  // Hover comes from the last pointer position and focus from stop_, just as for the chips.
  vesk_ui::ButtonLook cancel{vesk_ui::ButtonStyle::Plain, cancel_.contains(pointer_), stop_ == Stop::Cancel};
  vesk_ui::Button::paint(ctx, cancel_, "Cancel", cancel);
  vesk_ui::ButtonLook save{vesk_ui::ButtonStyle::Primary, save_.contains(pointer_), stop_ == Stop::Save};
  vesk_ui::Button::paint(ctx, save_, "Save", save);
}

// ---- input ------------------------------------------------------------------------------

bool ConnectionForm::handle_event(const Event& e, vesk_ui::App& app) {
  // Returning false while closed lets the event reach whatever lies under the modal.
  if (!open_) return false;
  switch (e.kind) {
    case EventKind::PointerMove:
      pointer_ = e.position;
      // Every visible input gets the move, not just the focused one.
      for (std::size_t f : visible_fields()) input(f).handle_event(e, app);
      return true;
    // pointer_ goes back to (-1, -1), its value before any pointer event.
    case EventKind::PointerLeave: pointer_ = {-1, -1}; return true;
    case EventKind::PointerDown: return handle_press(e, app);
    case EventKind::KeyDown:
      switch (e.key) {
        // Enter saves from anywhere in the form (on the Create box too), as a dialog's default
        // button does; on Cancel it is Cancel's.
        case Key::Enter:
          // Enter on Cancel closes; on every other stop, fields and the engine choice included, it
          // saves.
          if (stop_ == Stop::Cancel) close();
          else save();
          return true;
        case Key::Escape: close(); return true;
        // Shift+Tab steps the ring backwards.
        case Key::Tab: focus_step(e.modifiers.shift ? -1 : 1); return true;
        case Key::Left:
        case Key::Right:
          if (stop_ == Stop::Engines) {
            std::size_t at = engine_index(engine_), n = kEngines.size();
            // Adding n - 1 instead of subtracting 1 keeps the unsigned index from wrapping: Left
            // from SQLite (0) gives (0 + 2) % 3 = 2, MySQL.
            set_engine(kEngines[(at + (e.key == Key::Right ? 1 : n - 1)) % n]);
            return true;
          }
          break;
        default: break;
      }
      // Activation on the engine stop falls into this branch but changes nothing; the key is still
      // consumed.
      if (stop_ != Stop::Field && vesk_ui::focus::is_activation(e)) {  // Space on Create, Cancel or Save
        if (stop_ == Stop::Create) create_file_ = !create_file_;
        if (stop_ == Stop::Cancel) close();
        if (stop_ == Stop::Save) save();
        return true;
      }
      [[fallthrough]];
    default:
      // Other keys go to the focused input; with no field focused they are dropped but still
      // consumed, since the modal owns all input.
      if (focused_) input(*focused_).handle_event(e, app);
      return true;
  }
}

bool ConnectionForm::handle_press(const Event& e, vesk_ui::App& app) {
  pointer_ = e.position;
  // Other buttons are consumed without acting, so they never reach widgets under the modal.
  if (e.button != vesk_ui::PointerButton::Primary) return true;
  Point at = e.position;
  // The tests run from the buttons inward; the rects do not overlap, so the order only decides
  // which test answers first.
  if (cancel_.contains(at)) {
    close();
    return true;
  }
  if (save_.contains(at)) {
    save();
    return true;
  }
  for (std::size_t i = 0; i < chips_.size(); ++i)
    if (chips_[i].contains(at)) {
      set_engine(kEngines[i]);
      return true;
    }
  // create_ is empty for server engines, so only SQLite can toggle here.
  if (create_.contains(at)) {
    create_file_ = !create_file_;
    return true;
  }
  for (std::size_t f : visible_fields())
    if (inputs_[f].contains(at)) {
      focus(f);
      // The press is passed on after focusing, so the input receives it already focused.
      input(f).handle_event(e, app);
      return true;
    }
  // A press on the dialog's empty area drops field and stop focus but keeps the form open.
  if (dialog_.contains(at))
    clear_focus();
  else
    close();  // a press outside discards the form
  return true;
}

std::optional<AccessNode> ConnectionForm::accessibility() const {
  if (!open_) return std::nullopt;
  // Its bounds are those of the last layout.
  AccessNode dialog(Role::Dialog, "New database connection", "", dialog_);
  dialog.with_description("Enter connection details. Passwords stay on this device.");
  dialog.with_state(vesk_ui::State::Modal);
  std::vector<AccessNode> kids;
  std::vector<AccessNode> options;
  // Each engine is a list item whose Selected state follows the current engine; only the chosen
  // one can be Focused, matching the single painted ring.
  for (std::size_t i = 0; i < kEngines.size(); ++i)
    options.push_back(AccessNode(Role::ListItem, std::string(engine_display_name(kEngines[i])),
                                 ids::modal_engine(engine_id(kEngines[i])), chips_[i])
                          .with_state(vesk_ui::State::Selected, kEngines[i] == engine_)
                          .with_state(vesk_ui::State::Focused, stop_ == Stop::Engines && kEngines[i] == engine_));
  // The group spans from the first chip's corner to the third's.
  Rect group{chips_[0].x0, chips_[0].y0, chips_[2].x1, chips_[2].y1};
  kids.push_back(AccessNode(Role::Group, "Database engine", "", group).with_children(std::move(options)));
  for (std::size_t f : visible_fields()) {
    auto n = field(f).accessibility();
    if (!n) continue;
    // Each problem naming this field is added to its node as a description, mirroring the painted
    // outline.
    for (const FieldProblem& pr : problems_)
      if (form_field(pr.field) == f) n->with_description(pr.message);
    kids.push_back(std::move(*n));
  }
  // The checkbox node exists only while SQLite is chosen, like the painted box.
  if (engine_ == EngineKind::SQLite)
    kids.push_back(AccessNode(Role::CheckBox, std::string(kCreateLabel), std::string(kCreateId), create_)
                       .with_state(vesk_ui::State::Checked, create_file_)
                       .with_state(vesk_ui::State::Focused, stop_ == Stop::Create));
  if (!problems_.empty()) {
    std::string message;
    for (const FieldProblem& pr : problems_) message += (message.empty() ? "" : "\n") + pr.message;
    // The status node covers the strip left of Cancel where the painted message sits.
    Rect at{dialog_.x0 + 24, cancel_.y0, cancel_.x0 - 12, cancel_.y1};
    kids.push_back(AccessNode(Role::Status, message, "db.modal.problems", at));
  }
  kids.push_back(AccessNode(Role::Button, "Cancel", "db.modal.cancel", cancel_)
                     .with_state(vesk_ui::State::Focused, stop_ == Stop::Cancel));
  kids.push_back(AccessNode(Role::Button, "Save connection", "db.modal.save", save_)
                     .with_state(vesk_ui::State::Focused, stop_ == Stop::Save));
  dialog.with_children(std::move(kids));
  return dialog;
}

bool ConnectionForm::perform_semantic_action(std::string_view id, const vesk_ui::SemanticAction& a,
                                             vesk_ui::App& app) {
  if (!open_) return false;
  // Cancel, Save and the Create box answer only Click; any other kind returns false so the caller
  // can try elsewhere.
  if (id == "db.modal.cancel") {
    if (a.kind != SemanticActionKind::Click) return false;
    close();
    return true;
  }
  if (id == "db.modal.save") {
    if (a.kind != SemanticActionKind::Click) return false;
    save();
    return true;
  }
  // The Create id is only handled while SQLite is chosen; under a server engine it falls through
  // and is not handled.
  if (id == kCreateId && engine_ == EngineKind::SQLite) {
    if (a.kind != SemanticActionKind::Click) return false;
    create_file_ = !create_file_;
    return true;
  }
  // Engine ids accept Click or Select and go through set_engine, so the port default and focus
  // moves apply here too.
  if (auto engine = ids::parse_modal_engine(id)) {
    if (a.kind != SemanticActionKind::Click && a.kind != SemanticActionKind::Select) return false;
    set_engine(engine_from_id(*engine));
    return true;
  }
  if (auto field_key = ids::parse_modal_field(id)) {
    std::string_view key = *field_key;
    // Only visible fields are searched, so an id for a field the engine hides returns false.
    for (std::size_t f : visible_fields()) {
      if (kFields[f].semantic != key) continue;
      switch (a.kind) {
        case SemanticActionKind::Click:
        case SemanticActionKind::Focus: focus(f); return true;
        case SemanticActionKind::SetValue:
          // The value is set through the input's own semantic id, then the field is focused.
          input(f).perform_semantic_action(field(f).semantic_id(), a, app);
          focus(f);
          return true;
        default: return false;
      }
    }
  }
  return false;
}

vesk_ui::Cursor ConnectionForm::cursor(Point p) const {
  // Returns Default while closed, as the form covers nothing then.
  if (!open_) return vesk_ui::Cursor::Default;
  for (std::size_t f : visible_fields())
    if (inputs_[f].contains(p)) return vesk_ui::Cursor::Text;
  // create_ is empty for server engines, so the pointer cursor appears over the Create box only
  // with SQLite.
  if (cancel_.contains(p) || save_.contains(p) || create_.contains(p)) return vesk_ui::Cursor::Pointer;
  for (const Rect& r : chips_)
    if (r.contains(p)) return vesk_ui::Cursor::Pointer;
  return vesk_ui::Cursor::Default;
}

}  // namespace db_client
