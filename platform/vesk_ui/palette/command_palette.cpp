/*
 * A modal command palette that searches application commands and search-provider results, then
 * runs an action on the chosen line. Stage_ moves from Browse (the query and the results) or
 * Actions (one resource's actions) through Parameter (a value) and Confirm (for destructive
 * actions) to Running, and back() steps backward. pending_ carries the resource, the action, the
 * arguments and the stage to return to. host_ is set by open and cleared by close. Searching and
 * running go through host_. layout() recomputes every rectangle from window_, stage_ and the list
 * size. Hit tests, drawing and accessibility read those rectangles, so each state change calls
 * layout before the next event or frame.
 */
#include "vesk_ui/palette/command_palette.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "vesk_actions/context.h"
#include "vesk_ui/app.h"
#include "vesk_ui/scene.h"
#include "vesk_ui/semantic_id.h"
#include "vesk_ui/search/search_text.h"
#include "vesk_ui/text.h"
#include "vesk_ui/theme.h"
#include "vesk_ui/widgets/button.h"

namespace vesk_ui {

using vesk_actions::ActionSpec;
using vesk_actions::Resource;

namespace {

// Sizes are in logical pixels; kMaxRows caps how many list rows show at once.
constexpr double kMaxWidth = 640;
constexpr double kMargin = 16;       // between the panel and the window's edges
constexpr double kPad = 12;          // inside the panel
constexpr double kFieldHeight = 36;
constexpr double kResultRow = 48;
constexpr double kActionRow = 40;
constexpr double kFooter = 30;
constexpr double kNotice = 26;
constexpr double kTitleRow = 26;
constexpr double kButtonHeight = 30;
constexpr std::size_t kMaxRows = 8;

// "database.query-history-entry" -> "Query history entry".
std::string kind_label(std::string_view kind) {
  // A kind without a dot is humanized whole.
  auto dot = kind.rfind('.');
  return vesk_actions::humanize_identifier(dot == std::string_view::npos ? kind : kind.substr(dot + 1));
}

// A plain substring test on normalized text. With no words all_of holds, so an empty query keeps
// every command.
bool holds_every_word(std::string_view haystack, const std::vector<std::string>& words) {
  return std::all_of(words.begin(), words.end(),
                     [&](const std::string& w) { return haystack.find(w) != std::string_view::npos; });
}

CommandPalette::Entry entry_for(const SearchResult& result, const Resource& resource, const ActionSpec& spec,
                                std::string provider) {
  CommandPalette::Entry e;
  e.title = result.title;
  // For an unavailable action, the reason replaces the result's subtitle.
  e.subtitle = spec.available() ? result.subtitle.value_or("") : spec.unavailable->message;
  e.kind = kind_label(resource.kind);
  e.address = resource.address;
  e.action = spec.id;
  e.available = spec.available();
  e.destructive = spec.is_destructive;
  // load_more uses the provider name to find where that provider's lines end. Application commands
  // get an empty name.
  e.provider = std::move(provider);
  return e;
}

// The entries of one page of a provider's results; results whose resource or action has gone
// since the index was built are left out.
std::vector<CommandPalette::Entry> entries_of(SearchProvider& provider, const std::vector<SearchResult>& results) {
  std::vector<CommandPalette::Entry> out;
  std::string name = provider.name();
  for (const auto& result : results) {
    // A result is kept only when its target decodes to an action address, the provider still
    // resolves the resource, and that resource still offers the action.
    auto target = vesk_actions::ActionAddress::decode(result.target);
    if (!target) continue;
    auto resource = provider.resource_for(result.target);
    if (!resource) continue;
    const ActionSpec* spec = resource->action(target->action);
    if (!spec) continue;
    out.push_back(entry_for(result, *resource, *spec, name));
  }
  return out;
}

}  // namespace

CommandPalette::CommandPalette(LocalState& state)
    : query_(state, "vesk.palette.query",
             {.secret = true, .placeholder = "Search connections, tables, queries and commands",
              .label = "Search", .semantic_id = "vesk.palette.query", .text_size = 14}),
      parameter_(state, "vesk.palette.parameter",
                 {.secret = true, .label = "Value", .semantic_id = "vesk.palette.parameter", .text_size = 14}) {}

bool CommandPalette::is_open_chord(const Event& e) {
  // Command must be held and Alt must not: Command+K without Shift, or Command+Shift+P.
  if (e.kind != EventKind::KeyDown || !e.modifiers.command() || e.modifiers.alt) return false;
  return (e.is_character("k") && !e.modifiers.shift) || (e.is_character("p") && e.modifiers.shift);
}

void CommandPalette::open(PaletteHost& host) {
  host_ = &host;
  stage_ = Stage::Browse;
  notice_.clear();
  pending_.reset();
  run_.reset();
  // With an empty query, search lists every command and each provider's suggestions.
  query_.set_text("");
  query_.set_focused(true);
  parameter_.set_focused(false);
  search();
  // layout follows search because the panel's height depends on how many rows the list has.
  layout();
}

void CommandPalette::close() {
  stage_ = Stage::Closed;
  // With host_ cleared, search and load_more do nothing until the next open.
  host_ = nullptr;
  entries_.clear();
  pages_.clear();
  pending_.reset();
  run_.reset();
  notice_.clear();
  hover_.reset();
  query_.set_focused(false);
  parameter_.set_focused(false);
}

void CommandPalette::set_query(std::string_view text) {
  query_.set_text(text);
  search();
  layout();
}

const std::vector<ActionSpec>& CommandPalette::action_list() const { return actions_of_.actions; }

// ---- searching ---------------------------------------------------------------------------------

void CommandPalette::search() {
  entries_.clear();
  pages_.clear();
  // Selection, scroll and hover are indexes into the old list, so they restart with the new one.
  selected_ = 0;
  scroll_ = 0;
  hover_.reset();
  if (!host_) return;
  const std::string& q = query_.text();
  // The normalized words decide which commands match and whether providers are queried at all.
  // Providers themselves get the raw text q.
  std::vector<std::string> words = index_tokens(normalize_search_text(q));

  // The application's commands first: few, and what a person most often wants by name.
  for (const auto& resource : host_->application_resources()) {
    for (const auto& spec : resource.actions) {
      // A command matches when every query word appears in its label or in its resource's title.
      // For example, "work new" matches a label "New query" on a resource titled "Workspace".
      std::string hay = normalize_search_text(fmt::format("{} {}", spec.label, resource.title));
      if (!holds_every_word(hay, words)) continue;
      SearchResult as_result{"", spec.label, resource.title, {}};
      Entry e = entry_for(as_result, resource, spec, "");
      e.kind = "Command";
      entries_.push_back(std::move(e));
    }
  }
  for (auto& provider : host_->search_providers()) {
    if (!provider) continue;
    // Each provider gets a page record even when it finds nothing. The record holds the cursor for
    // that provider's next page.
    ProviderPage page{provider, std::nullopt};
    std::vector<SearchResult> results;
    if (words.empty()) {
      // Suggestions come without a next-page cursor, so load_more never extends them.
      results = provider->suggestions();
    } else if (auto got = provider->query_page(q, std::nullopt, kPageSize)) {
      results = std::move(got->results);
      page.next = std::move(got->next);
    }
    for (auto& e : entries_of(*provider, results)) entries_.push_back(std::move(e));
    pages_.push_back(std::move(page));
  }
}

// Fetches the next page of each provider that has one and puts it after that provider's last
// line. A provider whose index changed since its first page is asked again from the start.
void CommandPalette::load_more() {
  if (!host_) return;
  const std::string& q = query_.text();
  for (auto& page : pages_) {
    if (!page.next) continue;
    // If a stale cursor is found, the whole list is rebuilt and the selection stays at the same
    // index, clamped to the new size. Providers after this one are not paged on this call.
    if (!page.provider->cursor_is_current(*page.next)) {
      std::size_t keep = selected_;
      search();
      selected_ = std::min(keep, entries_.empty() ? 0 : entries_.size() - 1);
      return;
    }
    auto got = page.provider->query_page(q, page.next, kPageSize);
    if (!got) {
      page.next.reset();
      continue;
    }
    page.next = std::move(got->next);
    auto more = entries_of(*page.provider, got->results);
    std::string name = page.provider->name();
    // New lines go right after the provider's last line, keeping each provider's results together;
    // the reverse iterator's base points just past that line. A provider with no lines yet has its
    // page appended at the end.
    auto last = std::find_if(entries_.rbegin(), entries_.rend(), [&](const Entry& e) { return e.provider == name; });
    auto at = last == entries_.rend() ? entries_.end() : last.base();
    entries_.insert(at, std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
}

// ---- choosing and running ----------------------------------------------------------------------

std::size_t CommandPalette::list_size() const {
  return stage_ == Stage::Actions ? actions_of_.actions.size() : entries_.size();
}

void CommandPalette::move_selection(long delta) {
  std::size_t n = list_size();
  if (n == 0) return;
  std::size_t& sel = stage_ == Stage::Actions ? action_selected_ : selected_;
  // Clamped rather than wrapped. For example, with 5 rows, selection 3 and delta +8, the selection
  // lands on 4.
  long to = std::clamp(static_cast<long>(sel) + delta, 0L, static_cast<long>(n) - 1);
  sel = static_cast<std::size_t>(to);
  // Reaching the last row while browsing fetches further pages, so the list keeps going. layout
  // follows because the row count may have grown.
  if (stage_ == Stage::Browse && sel + 1 == n) {
    load_more();
    layout();
  }
  keep_selection_visible();
}

void CommandPalette::show_actions() {
  if (selected_ >= entries_.size()) return;
  const Entry& entry = entries_[selected_];
  // The resource is resolved again; if it is gone or has no actions, only a notice appears and the
  // stage stays Browse.
  auto resource = host_->resolve_resource(entry.address);
  if (!resource) {
    notice_ = fmt::format("“{}” is no longer available", entry.title);
    return;
  }
  if (resource->actions.empty()) {
    notice_ = fmt::format("“{}” offers no actions", entry.title);
    return;
  }
  actions_of_ = std::move(*resource);
  action_selected_ = 0;
  // The entry's own action is preselected. If no action matches that id, the first row stays
  // selected.
  for (std::size_t i = 0; i < actions_of_.actions.size(); ++i)
    if (actions_of_.actions[i].id == entry.action) action_selected_ = i;
  notice_.clear();
  stage_ = Stage::Actions;
  scroll_ = 0;
  hover_.reset();
  // The query loses focus so typing in the action list does not edit the hidden query.
  query_.set_focused(false);
  layout();
  keep_selection_visible();
}

void CommandPalette::choose(std::size_t index) {
  if (index >= entries_.size()) return;
  selected_ = index;
  const Entry& entry = entries_[index];
  // Ask again: the catalogue may have changed since the list was made.
  auto resource = host_->resolve_resource(entry.address);
  if (!resource) {
    notice_ = fmt::format("“{}” is no longer available", entry.title);
    return;
  }
  // Returning to Browse means back or a failed run lands on the result list again.
  begin(std::move(*resource), entry.action, Stage::Browse);
}

void CommandPalette::choose_action(std::size_t index) {
  if (index >= actions_of_.actions.size()) return;
  action_selected_ = index;
  // begin gets its own copy of actions_of_, so pending_ owns its resource independently of the
  // action list.
  begin(actions_of_, actions_of_.actions[index].id, Stage::Actions);
}

void CommandPalette::begin(Resource resource, const std::string& action, Stage return_to) {
  notice_.clear();
  const ActionSpec* spec = resource.action(action);
  if (!spec) {
    notice_ = "This action is no longer offered";
    return;
  }
  // An unavailable action only shows its reason as a notice; the stage does not change.
  if (!spec->available()) {
    notice_ = spec->unavailable->message;
    return;
  }
  bool has_parameter = spec->parameter.has_value();
  std::string suggested = has_parameter ? spec->parameter->suggested_text : std::string();
  // pending_ starts with empty arguments. submit_parameter fills the value later.
  pending_ = Pending{std::move(resource), action, {}, return_to};
  if (has_parameter) {
    stage_ = Stage::Parameter;
    parameter_.set_text(suggested);
    // Selected, so that typing replaces the suggestion and Enter accepts it.
    parameter_.select(0, parameter_.text().size());
    parameter_.set_focused(true);
    query_.set_focused(false);
    layout();
    return;
  }
  // An action without a parameter goes straight to confirmation or to running.
  proceed(false);
}

const ActionSpec* CommandPalette::pending_spec() const {
  // The action is looked up by id in pending's resource on every call. The result is null when
  // nothing is pending or the resource no longer offers that id.
  return pending_ ? pending_->resource.action(pending_->action) : nullptr;
}

void CommandPalette::proceed(bool confirmed) {
  const ActionSpec* spec = pending_spec();
  // With nothing left to run, this behaves like pressing back.
  if (!spec || !host_) {
    back();
    return;
  }
  // Destructive actions stop at Confirm first. The confirm button and Enter come back here with
  // confirmed set.
  if (spec->is_destructive && !confirmed) {
    stage_ = Stage::Confirm;
    parameter_.set_focused(false);
    layout();
    return;
  }
  auto encoded = spec->resolve(pending_->args);
  // If the arguments do not resolve, an action with a parameter returns to the Parameter stage
  // with the error shown so the value can be corrected. Otherwise pending_ is dropped.
  if (!encoded) {
    notice_ = encoded.error();
    if (spec->parameter) {
      stage_ = Stage::Parameter;
      parameter_.set_focused(true);
    } else {
      stage_ = pending_->return_to;
      pending_.reset();
    }
    layout();
    return;
  }
  auto started = host_->start(*encoded, spec->effects.tracked);
  // If the host refuses to start the action, the palette returns to the stage that began it and
  // shows the host's reason.
  if (!started) {
    notice_ = started.error();
    stage_ = pending_->return_to;
    pending_.reset();
    layout();
    return;
  }
  run_ = *started;
  running_label_ = spec->label;
  stage_ = Stage::Running;
  parameter_.set_focused(false);
  layout();
  update_run();  // an action carried out at once has ended already
}

void CommandPalette::update_run() {
  if (stage_ != Stage::Running || !run_ || !host_) return;
  PaletteRunStatus status = host_->status(*run_);
  switch (status.phase) {
    case PaletteRunStatus::Phase::Running:
      // While the action runs, its latest non-empty message becomes the notice; the stage does not
      // change.
      if (!status.message.empty()) notice_ = status.message;
      return;
    // A completed action closes the palette completely.
    case PaletteRunStatus::Phase::Completed: close(); return;
    case PaletteRunStatus::Phase::Failed:
    case PaletteRunStatus::Phase::Cancelled: {
      bool failed = status.phase == PaletteRunStatus::Phase::Failed;
      std::string message = status.message.empty() ? std::string(failed ? "The action failed" : "Cancelled")
                                                   : status.message;
      Stage to = pending_ ? pending_->return_to : Stage::Browse;
      pending_.reset();
      run_.reset();
      // What the action did may have changed the list.
      std::size_t keep = selected_;
      search();
      selected_ = std::min(keep, entries_.empty() ? 0 : entries_.size() - 1);
      stage_ = to;
      if (to == Stage::Browse) query_.set_focused(true);
      // The notice is set after search and before layout, so the panel reserves the notice band
      // for it.
      notice_ = std::move(message);
      layout();
      keep_selection_visible();
      return;
    }
  }
}

void CommandPalette::back() {
  // Any notice is cleared whatever the stage, and the Running case may set a new one below.
  notice_.clear();
  switch (stage_) {
    case Stage::Closed: return;
    case Stage::Browse: close(); return;
    case Stage::Actions:
      stage_ = Stage::Browse;
      query_.set_focused(true);
      // Going back from Actions keeps the result list and its selection as they were.
      break;
    case Stage::Parameter:
      stage_ = pending_ ? pending_->return_to : Stage::Browse;
      pending_.reset();
      parameter_.set_focused(false);
      if (stage_ == Stage::Browse) query_.set_focused(true);
      break;
    case Stage::Confirm: {
      const ActionSpec* spec = pending_spec();
      // From Confirm, an action with a parameter returns to the Parameter stage with pending_ and
      // the typed value kept; otherwise the palette backs out entirely.
      if (spec && spec->parameter) {
        stage_ = Stage::Parameter;
        parameter_.set_focused(true);
      } else {
        stage_ = pending_ ? pending_->return_to : Stage::Browse;
        pending_.reset();
        if (stage_ == Stage::Browse) query_.set_focused(true);
      }
      break;
    }
    case Stage::Running:
      // The stage does not change here. The host is asked to cancel, and update_run moves on once
      // the host reports Cancelled. This case returns before layout.
      if (run_ && host_ && !host_->cancel(*run_)) notice_ = "This action can no longer be cancelled";
      else notice_ = "Cancelling…";
      return;
  }
  // Rows and rectangles have shifted, so the old hover index no longer points at the same row.
  hover_.reset();
  layout();
  keep_selection_visible();
}

// ---- geometry ----------------------------------------------------------------------------------

void CommandPalette::set_window(Size window) {
  window_ = window;
  layout();
}

std::size_t CommandPalette::visible_rows() const {
  double row = stage_ == Stage::Actions ? kActionRow : kResultRow;
  // The panel's top sits at 12% of the window height, never lower than 96.
  double top = std::min(96.0, window_.height * 0.12);
  // For example, an 800-high window gives top 96 and room = 800 − 96 − 24 − 36 − 10 − 26 − 30 − 16
  // = 562, which fits 11 rows of 48. That is then capped at 8 and at the list size, with at least
  // 1.
  double room = window_.height - top - kPad * 2 - kFieldHeight - 10 - kNotice - kFooter - kMargin;
  auto fit = static_cast<std::size_t>(std::max(1.0, std::floor(room / row)));
  return std::min({fit, kMaxRows, std::max<std::size_t>(list_size(), 1)});
}

void CommandPalette::layout() {
  // For example, a 1000-wide window gives width 640 with x0 180 and x1 820; a 300-wide window
  // gives width 268 with x0 16.
  double width = std::max(0.0, std::min(kMaxWidth, window_.width - 2 * kMargin));
  double x0 = std::floor((window_.width - width) / 2);
  double x1 = x0 + width;
  double top = std::floor(std::min(96.0, window_.height * 0.12));
  double y = top + kPad;
  // Rectangles a stage does not set stay empty, so hit tests against them fail in that stage.
  field_ = {};
  list_ = {};
  confirm_button_ = back_button_ = cancel_button_ = {};
  switch (stage_) {
    case Stage::Closed: panel_ = {}; return;
    case Stage::Browse:
    case Stage::Actions: {
      if (stage_ == Stage::Browse) field_ = {x0 + kPad, y, x1 - kPad, y + kFieldHeight};
      y += kFieldHeight + 10;
      double row = stage_ == Stage::Actions ? kActionRow : kResultRow;
      std::size_t rows = visible_rows();
      // An empty list still gets 44 pixels, the band where draw_list centres its "Type to search"
      // or no-results line.
      list_ = {x0 + 6, y, x1 - 6, y + (list_size() == 0 ? 44 : static_cast<double>(rows) * row)};
      y = list_.y1 + 4;
      break;
    }
    case Stage::Parameter:
      y += kTitleRow + 20;  // the action's name, then the parameter's label
      field_ = {x0 + kPad, y, x1 - kPad, y + kFieldHeight};
      y = field_.y1 + 10;
      break;
    case Stage::Confirm: {
      y += kTitleRow + 44;  // the question and what it does
      double bw = 96;
      confirm_button_ = {x1 - kPad - bw, y, x1 - kPad, y + kButtonHeight};
      back_button_ = {confirm_button_.x0 - 8 - bw, y, confirm_button_.x0 - 8, y + kButtonHeight};
      y = confirm_button_.y1 + 10;
      break;
    }
    case Stage::Running: {
      y += kTitleRow + 24;
      double bw = 96;
      cancel_button_ = {x1 - kPad - bw, y, x1 - kPad, y + kButtonHeight};
      y = cancel_button_.y1 + 10;
      break;
    }
  }
  // The notice band between the content and the footer is reserved only while there is a notice;
  // draw_footer paints into it.
  if (!notice_.empty()) y += kNotice;
  panel_ = {x0, top, x1, y + kFooter};
  // The text input sits 2 pixels inside the field, which leaves room for the frame and focus ring
  // draw_field paints around it.
  if (stage_ == Stage::Browse) query_.set_rect(field_.inset(2));
  if (stage_ == Stage::Parameter) parameter_.set_rect(field_.inset(2));
}

Rect CommandPalette::row_rect(std::size_t index) const {
  double row = stage_ == Stage::Actions ? kActionRow : kResultRow;
  // Rows above the scroll position and rows that would cross the list's bottom get an empty rect.
  // The 0.5 tolerance absorbs rounding so a last row that fits exactly is not dropped.
  if (index < scroll_) return {};
  double y = list_.y0 + static_cast<double>(index - scroll_) * row;
  if (y + row > list_.y1 + 0.5) return {};
  return {list_.x0, y, list_.x1, y + row};
}

std::optional<std::size_t> CommandPalette::row_at(Point p) const {
  if (!list_.contains(p)) return std::nullopt;
  double row = stage_ == Stage::Actions ? kActionRow : kResultRow;
  // For example, with the list top at 200, result rows 48 high and scroll 3, a point at y 300 maps
  // to row 3 + 2 = 5.
  auto i = scroll_ + static_cast<std::size_t>((p.y - list_.y0) / row);
  if (i >= list_size()) return std::nullopt;
  return i;
}

void CommandPalette::keep_selection_visible() {
  std::size_t sel = stage_ == Stage::Actions ? action_selected_ : selected_;
  std::size_t rows = visible_rows();
  if (sel < scroll_) scroll_ = sel;
  else if (sel >= scroll_ + rows) scroll_ = sel + 1 - rows;
  std::size_t n = list_size();
  scroll_ = std::min(scroll_, n > rows ? n - rows : 0);
}

// ---- events ------------------------------------------------------------------------------------

bool CommandPalette::handle_event(const Event& e, App& app) {
  // While open, every event is consumed, even kinds the palette ignores, so nothing reaches the
  // view underneath.
  if (!is_open()) return false;
  switch (e.kind) {
    case EventKind::KeyDown: return handle_key(e, app);
    case EventKind::TextInput:
      // Text goes only to the field of the current stage. In Actions, Confirm and Running it is
      // swallowed.
      if (stage_ == Stage::Browse || stage_ == Stage::Parameter) edit_field(e, app);
      return true;
    case EventKind::PointerMove:
      hover_ = row_at(e.position);
      point_at_field(e, app);
      return true;
    case EventKind::Wheel:
      scroll_list(e);
      return true;
    case EventKind::PointerDown:
      if (e.button == PointerButton::Primary) press(e, app);
      return true;
    case EventKind::PointerUp:
      point_at_field(e, app);
      return true;
    default: return true;
  }
}

bool CommandPalette::handle_key(const Event& e, App& app) {
  // The chord closes the palette from any stage except Running, where only Escape and Cancel
  // apply.
  if (is_open_chord(e) && stage_ != Stage::Running) {
    close();
    return true;
  }
  switch (stage_) {
    case Stage::Browse: browse_key(e, app); return true;
    case Stage::Actions: actions_key(e); return true;
    case Stage::Parameter:
      if (e.key == Key::Escape) back();
      else if (e.key == Key::Enter) submit_parameter();
      else edit_field(e, app);
      return true;
    case Stage::Confirm:
      if (e.key == Key::Enter) proceed(true);
      else if (e.key == Key::Escape) back();
      return true;
    case Stage::Running:
      if (e.key == Key::Escape) back();
      return true;
    case Stage::Closed: return false;
  }
  return true;
}

void CommandPalette::browse_key(const Event& e, App& app) {
  const Modifiers& m = e.modifiers;
  switch (e.key) {
    case Key::Escape: close(); return;
    case Key::Up: move_selection(-1); return;
    case Key::Down: move_selection(1); return;
    // Paging moves by the number of visible rows; move_selection clamps at either end.
    case Key::PageUp: move_selection(-static_cast<long>(visible_rows())); return;
    case Key::PageDown: move_selection(static_cast<long>(visible_rows())); return;
    case Key::Enter: choose(selected_); return;
    case Key::Tab:
      // Shift+Tab is consumed without effect while browsing.
      if (!m.shift) show_actions();
      return;
    case Key::Right:
      // At the end of the query the arrow has nowhere to go in the text: it opens the actions.
      if (m.none() && query_.caret() == query_.text().size() && query_.anchor() == query_.caret()) {
        show_actions();
        return;
      }
      break;
    // Keys without a meaning here, including Left and Right inside the text, edit the query.
    default: break;
  }
  edit_field(e, app);
}

void CommandPalette::actions_key(const Event& e) {
  switch (e.key) {
    case Key::Escape:
    // Left goes back too, matching Right or Tab opening the actions.
    case Key::Left: back(); return;
    case Key::Tab:
      if (e.modifiers.shift) back();
      return;
    case Key::Up: move_selection(-1); return;
    case Key::Down: move_selection(1); return;
    case Key::Enter: choose_action(action_selected_); return;
    default: return;
  }
}

void CommandPalette::edit_field(const Event& e, App& app) {
  if (stage_ == Stage::Browse) {
    query_.handle_event(e, app);
    // The list is searched again only when the field reports that its text changed.
    query_edited();
  } else if (stage_ == Stage::Parameter) {
    parameter_.handle_event(e, app);
    // Editing the value clears any error shown from the previous attempt.
    if (parameter_.take_changed()) notice_.clear();
  }
}

void CommandPalette::query_edited() {
  if (!query_.take_changed()) return;
  notice_.clear();
  search();
  layout();
}

void CommandPalette::point_at_field(const Event& e, App& app) {
  if (stage_ == Stage::Browse) query_.handle_event(e, app);
  else if (stage_ == Stage::Parameter) parameter_.handle_event(e, app);
}

void CommandPalette::submit_parameter() {
  // The value is stored under the value argument on each submission and replaces the one from an
  // earlier attempt.
  if (pending_) pending_->args.set_text(std::string(vesk_actions::kValueArgument), parameter_.text());
  proceed(false);
}

void CommandPalette::scroll_list(const Event& e) {
  if (!list_.contains(e.position)) return;
  std::size_t n = list_size(), rows = visible_rows();
  // Line deltas move one row per line; pixel deltas are converted at the result row height. The
  // sign is flipped, so a wheel delta of −3 lines scrolls 3 rows down. The selection does not
  // move.
  long steps = e.wheel_unit == WheelUnit::Lines ? static_cast<long>(std::lround(-e.wheel_dy))
                                                : static_cast<long>(std::lround(-e.wheel_dy / kResultRow));
  long to = std::clamp(static_cast<long>(scroll_) + steps, 0L, static_cast<long>(n > rows ? n - rows : 0));
  scroll_ = static_cast<std::size_t>(to);
}

void CommandPalette::press(const Event& e, App& app) {
  // A click outside the panel closes it, except while an action runs.
  if (!panel_.contains(e.position)) {
    if (stage_ != Stage::Running) close();
    return;
  }
  // Button rects are empty in stages without those buttons, so these tests fail there.
  if (confirm_button_.contains(e.position)) proceed(true);
  else if (back_button_.contains(e.position) || cancel_button_.contains(e.position)) back();
  else if (auto row = row_at(e.position)) {
    if (stage_ == Stage::Browse) choose(*row);
    else if (stage_ == Stage::Actions) choose_action(*row);
  } else point_at_field(e, app);
}

bool CommandPalette::perform_semantic_action(std::string_view id, const SemanticAction& action, App& app) {
  // Only ids under "vesk.palette" are claimed, and only while open.
  if (!is_open() || !id.starts_with("vesk.palette")) return false;
  if (id == "vesk.palette.query" && stage_ == Stage::Browse) {
    bool handled = query_.perform_semantic_action(id, action, app);
    // query_edited follows, so an edit made through accessibility searches again the same way
    // typing does.
    query_edited();
    return handled;
  }
  if (id == "vesk.palette.parameter" && stage_ == Stage::Parameter) {
    bool handled = parameter_.perform_semantic_action(id, action, app);
    // The change flag is taken and discarded so it does not linger until the next key press.
    parameter_.take_changed();
    return handled;
  }
  if (auto i = semantic_id::parse_indexed(id, kResultPrefix); i && stage_ == Stage::Browse && *i < entries_.size()) {
    // Select and Focus move the selection, ContextMenu opens the entry's actions, and any other
    // kind runs the entry.
    if (action.kind == SemanticActionKind::Select || action.kind == SemanticActionKind::Focus) {
      selected_ = *i;
      keep_selection_visible();
    } else if (action.kind == SemanticActionKind::ContextMenu) {
      selected_ = *i;
      show_actions();
    } else {
      choose(*i);
    }
    return true;
  }
  if (auto i = semantic_id::parse_indexed(id, kActionPrefix); i && stage_ == Stage::Actions && *i < actions_of_.actions.size()) {
    if (action.kind == SemanticActionKind::Select || action.kind == SemanticActionKind::Focus) action_selected_ = *i;
    else choose_action(*i);
    return true;
  }
  if (id == "vesk.palette.confirm" && stage_ == Stage::Confirm) {
    proceed(true);
    return true;
  }
  if (id == "vesk.palette.continue" && stage_ == Stage::Parameter) {
    submit_parameter();
    return true;
  }
  if (id == "vesk.palette.back" || id == "vesk.palette.cancel") {
    back();
    return true;
  }
  if (id == "vesk.palette.close" && stage_ != Stage::Running) {
    close();
    return true;
  }
  return false;
}

// Frames keep coming while an action runs so the three dots animate.
bool CommandPalette::needs_frame(Instant) const { return stage_ == Stage::Running; }

Cursor CommandPalette::cursor(Point p) const {
  if (field_.contains(p)) return Cursor::Text;
  if (row_at(p) || confirm_button_.contains(p) || back_button_.contains(p) || cancel_button_.contains(p))
    return Cursor::Pointer;
  return Cursor::Default;
}

// ---- painting ----------------------------------------------------------------------------------

namespace {

std::string_view hints_for(CommandPalette::Stage stage) {
  switch (stage) {
    // The footer hints match the keys each stage handles in handle_key.
    case CommandPalette::Stage::Browse: return "↑↓ move    ↵ run    Tab more actions    Esc close";
    case CommandPalette::Stage::Actions: return "↑↓ move    ↵ run    ← back";
    case CommandPalette::Stage::Parameter: return "↵ continue    Esc back";
    case CommandPalette::Stage::Confirm: return "↵ run    Esc back";
    case CommandPalette::Stage::Running: return "Esc cancel";
    case CommandPalette::Stage::Closed: break;
  }
  return "";
}

}  // namespace

// The text styles and the content box every stage paints with.
struct CommandPalette::PanelText {
  TextStyle title{14.5};
  TextStyle body{13.5};
  TextStyle small;
  double inner_w = 0;
  double x = 0;
  double y = 0;
};

CommandPalette::PanelText CommandPalette::panel_text(const Theme& theme) const {
  // Small text follows the theme's size; title and body use fixed sizes.
  PanelText t{.small = TextStyle(theme.small_text_size)};
  t.title.weight = FontWeight::Medium;
  t.inner_w = std::max(0.0, panel_.width() - 2 * kPad);
  t.x = panel_.x0 + kPad;
  t.y = panel_.y0 + kPad;
  return t;
}

void CommandPalette::draw(DrawContext& ctx) {
  if (!is_open() || panel_.is_empty()) return;
  draw_panel(ctx);
  PanelText t = panel_text(ctx.theme);
  switch (stage_) {
    case Stage::Browse:
    case Stage::Actions: draw_list(ctx, t); break;
    case Stage::Parameter: draw_parameter(ctx, t); break;
    case Stage::Confirm: draw_confirm(ctx, t); break;
    case Stage::Running: draw_running(ctx, t); break;
    case Stage::Closed: return;
  }
  draw_footer(ctx, t);
}

void CommandPalette::draw_panel(DrawContext& ctx) const {
  const Theme& theme = ctx.theme;
  Scene& s = ctx.scene;
  // The view underneath stays visible but steps back.
  s.fill_rect({0, 0, window_.width, window_.height}, theme.colors.scrim_color);
  auto shell = chrome::shell(theme);
  // The shadow is the panel shape shifted 6 pixels down and painted first, so only its lower edge
  // shows.
  s.fill_rounded_rect(panel_.translated(0, 6), theme.panel_radius, Color::black().with_alpha(70));  // shadow
  s.fill_rounded_rect(panel_, theme.panel_radius, shell.panel_ground);
  s.stroke_rounded_rect(surface::edge_outline(panel_, theme.panel_radius).rect, theme.panel_radius,
                        shell.panel_border);
}

void CommandPalette::draw_field(DrawContext& ctx, TextInput& input) {
  const Theme& theme = ctx.theme;
  ctx.scene.fill_rounded_rect(field_, theme.corner_radius, theme.colors.field_ground);
  // The ring is drawn one pixel outside the field so it does not cover the field's ground.
  ctx.scene.stroke_rounded_rect(field_.inset(-1), theme.corner_radius + 1, theme.colors.focus_ring.with_alpha(160),
                                {1.5});
  input.draw(ctx);
}

void CommandPalette::draw_list(DrawContext& ctx, const PanelText& t) {
  const Colors& c = ctx.theme.colors;
  Scene& s = ctx.scene;
  TextRenderer& text = ctx.text;
  if (stage_ == Stage::Browse) {
    draw_field(ctx, query_);
  } else {
    // 120 pixels are kept free on the right for the resource's kind label.
    std::string head = text.elide_to_width(fmt::format("‹  {}", actions_of_.title), t.inner_w - 120, t.title);
    text.draw_text(s, head, c.text, {t.x, t.y + (kFieldHeight - text.line_height(t.title)) / 2}, t.title);
    std::string kind = kind_label(actions_of_.kind);
    Size ks = text.measure(kind, t.small);
    text.draw_text(s, kind, c.muted_text, {panel_.x1 - kPad - ks.width, t.y + (kFieldHeight - ks.height) / 2},
                   t.small);
  }
  // The separator sits in the 10-pixel gap above the list; the half-pixel offset centres a 1-pixel
  // line on a pixel row.
  s.line({panel_.x0, list_.y0 - 5.5}, {panel_.x1, list_.y0 - 5.5}, c.grid_line);
  // Rows, and the empty-list message, are clipped to the list rectangle.
  s.push_clip(list_);
  if (list_size() == 0) {
    std::string empty = query_.text().empty() ? std::string("Type to search")
                                              : fmt::format("No results for “{}”", query_.text());
    empty = text.elide_to_width(empty, t.inner_w, t.body);
    Size es = text.measure(empty, t.body);
    text.draw_text(s, empty, c.muted_text, {list_.x0 + (list_.width() - es.width) / 2, list_.y0 + (44 - es.height) / 2},
                   t.body);
  }
  std::size_t n = list_size();
  for (std::size_t i = scroll_; i < n; ++i) {
    Rect r = row_rect(i);
    if (r.is_empty()) break;
    draw_row(ctx, t, i, r);
  }
  s.pop_clip();
  // More rows than fit: a thin bar shows where the window onto the list is.
  if (n > visible_rows()) {
    // For example, 20 rows with 8 visible in a 384-high list give a thumb 153.6 high. At scroll
    // 12, the maximum, its top is y0 + 230.4, so it meets the list's bottom. n exceeds
    // visible_rows here, so the divisor is positive.
    double frac = static_cast<double>(visible_rows()) / static_cast<double>(n);
    double h = std::max(18.0, list_.height() * frac);
    double top = list_.y0 + (list_.height() - h) * static_cast<double>(scroll_) /
                                static_cast<double>(n - visible_rows());
    s.fill_rounded_rect({list_.x1 - 3, top, list_.x1, top + h}, 1.5, c.muted_text.with_alpha(110));
  }
}

void CommandPalette::draw_row(DrawContext& ctx, const PanelText& t, std::size_t i, Rect r) const {
  const Theme& theme = ctx.theme;
  const Colors& c = theme.colors;
  Scene& s = ctx.scene;
  TextRenderer& text = ctx.text;
  std::size_t sel = stage_ == Stage::Actions ? action_selected_ : selected_;
  // The selection highlight wins over the hover highlight on the same row.
  if (i == sel) s.fill_rounded_rect(r.inset(1), theme.corner_radius, c.accent.with_alpha(70));
  else if (hover_ == i) s.fill_rounded_rect(r.inset(1), theme.corner_radius, c.ink.with_alpha(14));
  std::string title, subtitle, kind;
  bool available = true, destructive = false;
  if (stage_ == Stage::Browse) {
    const Entry& e = entries_[i];
    title = e.title;
    subtitle = e.subtitle;
    kind = e.kind;
    available = e.available;
    destructive = e.destructive;
  } else {
    const ActionSpec& spec = actions_of_.actions[i];
    title = spec.label;
    // An ellipsis marks actions that ask for a value before running.
    if (spec.parameter) title += "…";
    subtitle = spec.available() ? std::string() : spec.unavailable->message;
    available = spec.available();
    destructive = spec.is_destructive;
  }
  // The kind on the right, and before it a mark on actions that ask before they run; the
  // title takes the rest.
  std::string_view asks = destructive ? "Asks first" : "";
  Size ks = kind.empty() ? Size{} : text.measure(kind, t.small);
  Size as = asks.empty() ? Size{} : text.measure(asks, t.small);
  // For example, a kind 60 wide and the "Asks first" tag 70 wide give tags 140 wide. A row 628
  // wide then leaves the title 628 − 20 − 156 = 452.
  double tags_w = ks.width + as.width + (ks.width > 0 && as.width > 0 ? 10 : 0);
  double text_w = std::max(0.0, r.width() - 2 * 10 - (tags_w > 0 ? tags_w + 16 : 0));
  Color ink = available ? c.text : c.muted_text.with_alpha(170);
  Color sub_ink = available ? c.muted_text : Color::mix(c.muted_text, c.warning, 0.35).with_alpha(200);
  TextStyle row_title = t.body;
  row_title.weight = FontWeight::Medium;
  double lh = text.line_height(row_title);
  if (subtitle.empty()) {
    text.draw_text(s, text.elide_to_width(title, text_w, row_title), ink, {r.x0 + 10, r.y0 + (r.height() - lh) / 2},
                   row_title);
  } else {
    double sh = text.line_height(t.small);
    // Title and subtitle are centred together as one block, with 2 pixels between them.
    double top = r.y0 + (r.height() - lh - sh - 2) / 2;
    text.draw_text(s, text.elide_to_width(title, text_w, row_title), ink, {r.x0 + 10, top}, row_title);
    text.draw_text(s, text.elide_to_width(subtitle, text_w, t.small), sub_ink, {r.x0 + 10, top + lh + 2}, t.small);
  }
  double tx = r.x1 - 10;
  if (!kind.empty()) {
    tx -= ks.width;
    text.draw_text(s, kind, c.muted_text, {tx, r.y0 + (r.height() - ks.height) / 2}, t.small);
    tx -= 10;
  }
  // The "Asks first" tag sits to the left of the kind, or at the right edge when there is no kind,
  // as in the action list.
  if (!asks.empty())
    text.draw_text(s, asks, available ? c.danger : c.danger.with_alpha(140),
                   {tx - as.width, r.y0 + (r.height() - as.height) / 2}, t.small);
}

void CommandPalette::draw_parameter(DrawContext& ctx, const PanelText& t) {
  const Colors& c = ctx.theme.colors;
  TextRenderer& text = ctx.text;
  const ActionSpec* spec = pending_spec();
  // With nothing pending the heading still draws, using empty texts.
  std::string head = fmt::format("{} · {}", spec ? spec->label : std::string(), pending_ ? pending_->resource.title : std::string());
  text.draw_text(ctx.scene, text.elide_to_width(head, t.inner_w, t.title), c.text, {t.x, t.y}, t.title);
  std::string label = spec && spec->parameter ? spec->parameter->label : std::string();
  text.draw_text(ctx.scene, text.elide_to_width(label, t.inner_w, t.small), c.muted_text, {t.x, t.y + kTitleRow},
                 t.small);
  draw_field(ctx, parameter_);
}

void CommandPalette::draw_confirm(DrawContext& ctx, const PanelText& t) const {
  const Colors& c = ctx.theme.colors;
  Scene& s = ctx.scene;
  TextRenderer& text = ctx.text;
  const ActionSpec* spec = pending_spec();
  std::string head = fmt::format("{}?", spec ? spec->label : std::string());
  text.draw_text(s, text.elide_to_width(head, t.inner_w, t.title), c.text, {t.x, t.y}, t.title);
  std::string what = fmt::format("“{}” — this can change or remove data.", pending_ ? pending_->resource.title : "");
  text.draw_text(s, text.elide_to_width(what, t.inner_w, t.body), c.muted_text, {t.x, t.y + kTitleRow}, t.body);
  if (pending_)
    if (auto value = pending_->args.text(vesk_actions::kValueArgument); value && !value->empty()) {
      TextStyle mono(12.5);
      mono.family = FontFamily::Monospace;
      std::string line(*value);
      // A multi-line value is flattened so it fits the single preview line.
      std::replace(line.begin(), line.end(), '\n', ' ');
      text.draw_text(s, text.elide_to_width(line, t.inner_w, mono), c.text, {t.x, t.y + kTitleRow + 22}, mono);
    }
  Button::paint(ctx, back_button_, "Cancel", {});
  Button::paint(ctx, confirm_button_, spec ? spec->label : "Run", {.style = ButtonStyle::Destructive, .focused = true});
}

void CommandPalette::draw_running(DrawContext& ctx, const PanelText& t) const {
  const Colors& c = ctx.theme.colors;
  Scene& s = ctx.scene;
  TextRenderer& text = ctx.text;
  text.draw_text(s, text.elide_to_width(running_label_, t.inner_w, t.title), c.text, {t.x, t.y}, t.title);
  // Three dots that light in turn: the action is alive even when it takes a while.
  auto phase = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(ctx.now.time_since_epoch()).count() / 300 % 3);
  text.draw_text(s, "Running", c.muted_text, {t.x, t.y + kTitleRow}, t.body);
  double dx = t.x + text.measure("Running", t.body).width + 6;
  double cy = t.y + kTitleRow + text.line_height(t.body) / 2 + 1;
  for (int i = 0; i < 3; ++i)
    s.fill_circle({dx + i * 9.0, cy}, 2.5, i == phase ? c.accent : c.muted_text.with_alpha(90));
  Button::paint(ctx, cancel_button_, "Cancel", {});
}

void CommandPalette::draw_footer(DrawContext& ctx, const PanelText& t) const {
  const Colors& c = ctx.theme.colors;
  Scene& s = ctx.scene;
  TextRenderer& text = ctx.text;
  double footer_top = panel_.y1 - kFooter;
  if (!notice_.empty()) {
    // The notice fills the band layout reserved just above the footer.
    double ny = footer_top - kNotice + (kNotice - text.line_height(t.small)) / 2;
    text.draw_text(s, text.elide_to_width(notice_, t.inner_w, t.small), c.danger, {t.x, ny}, t.small);
  }
  s.line({panel_.x0, footer_top + 0.5}, {panel_.x1, footer_top + 0.5}, c.grid_line);
  std::string hints = text.elide_to_width(hints_for(stage_), t.inner_w, t.small);
  text.draw_text(s, hints, c.muted_text, {t.x, footer_top + (kFooter - text.line_height(t.small)) / 2}, t.small);
}

// ---- accessibility -----------------------------------------------------------------------------

std::optional<AccessNode> CommandPalette::accessibility() const {
  // A closed palette exposes no node.
  if (!is_open()) return std::nullopt;
  AccessNode root(Role::Dialog, "Command palette", "vesk.palette", panel_);
  root.states.set(State::Modal);
  std::vector<AccessNode> kids;
  switch (stage_) {
    case Stage::Browse: {
      if (auto field = query_.accessibility()) kids.push_back(std::move(*field));
      AccessNode list(Role::List, "Results", "vesk.palette.results", list_);
      std::vector<AccessNode> rows;
      // Every entry is listed, including rows scrolled out of view, which get an empty rect from
      // row_rect.
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        // These indexed ids use kResultPrefix, which perform_semantic_action parses back to the
        // row's index.
        AccessNode row(Role::ListItem, e.title, semantic_id::indexed(kResultPrefix, i), row_rect(i));
        if (!e.subtitle.empty()) row.with_description(e.subtitle);
        row.with_value(e.destructive ? e.kind + ", asks before running" : e.kind);
        row.states.set(State::Selected, i == selected_).set(State::Disabled, !e.available);
        rows.push_back(std::move(row));
      }
      list.with_children(std::move(rows));
      kids.push_back(std::move(list));
      break;
    }
    case Stage::Actions: {
      AccessNode list(Role::List, fmt::format("Actions of {}", actions_of_.title), "vesk.palette.actions", list_);
      std::vector<AccessNode> rows;
      for (std::size_t i = 0; i < actions_of_.actions.size(); ++i) {
        const ActionSpec& spec = actions_of_.actions[i];
        AccessNode row(Role::ListItem, spec.label, semantic_id::indexed(kActionPrefix, i), row_rect(i));
        if (!spec.available()) row.with_description(spec.unavailable->message);
        if (spec.is_destructive) row.with_value("asks before running");
        row.states.set(State::Selected, i == action_selected_).set(State::Disabled, !spec.available());
        rows.push_back(std::move(row));
      }
      list.with_children(std::move(rows));
      kids.push_back(std::move(list));
      // Back has no rectangle in this stage; it is reachable through its semantic id only.
      kids.emplace_back(Role::Button, "Back", "vesk.palette.back");
      break;
    }
    case Stage::Parameter: {
      const ActionSpec* spec = pending_spec();
      if (auto field = parameter_.accessibility()) {
        if (spec && spec->parameter) field->label = spec->parameter->label;
        kids.push_back(std::move(*field));
      }
      kids.emplace_back(Role::Button, "Continue", "vesk.palette.continue");
      kids.emplace_back(Role::Button, "Back", "vesk.palette.back");
      break;
    }
    case Stage::Confirm: {
      const ActionSpec* spec = pending_spec();
      AccessNode question(Role::Label, fmt::format("{}?", spec ? spec->label : std::string()));
      question.with_description("This can change or remove data.");
      kids.push_back(std::move(question));
      kids.emplace_back(Role::Button, spec ? spec->label : std::string("Run"), "vesk.palette.confirm", confirm_button_);
      kids.emplace_back(Role::Button, "Cancel", "vesk.palette.back", back_button_);
      break;
    }
    case Stage::Running: {
      AccessNode status(Role::Status, fmt::format("Running {}", running_label_), "vesk.palette.running");
      status.states.set(State::Busy);
      kids.push_back(std::move(status));
      kids.emplace_back(Role::Button, "Cancel", "vesk.palette.cancel", cancel_button_);
      break;
    }
    case Stage::Closed: break;
  }
  // Any notice is exposed as a status after the stage's own nodes.
  if (!notice_.empty()) kids.emplace_back(Role::Status, notice_, "vesk.palette.notice");
  root.with_children(std::move(kids));
  return root;
}

}  // namespace vesk_ui
