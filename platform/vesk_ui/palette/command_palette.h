// The command palette: the platform's search and command surface over every view. It searches
// as one types, runs the chosen action (asking for its parameter, confirming a destructive one,
// refusing an unavailable one with its reason), follows it with a cancel, and lists a result's
// other actions; all of it under "vesk.palette" ids for assistive technology and automation.
// Owned by the palette overlay; UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vesk_actions/resource.h"
#include "vesk_ui/local_state.h"
#include "vesk_ui/palette/palette_host.h"
#include "vesk_ui/widget.h"
#include "vesk_ui/widgets/text_input.h"

namespace vesk_ui {

class CommandPalette : public Widget {
 public:
  // The ids of a result row and of an action row: the prefix and the row's index.
  static constexpr std::string_view kResultPrefix = "vesk.palette.result:";
  static constexpr std::string_view kActionPrefix = "vesk.palette.action:";

  // Results asked of each provider at a time; more are fetched when the selection reaches the end.
  static constexpr std::size_t kPageSize = 50;

  enum class Stage : std::uint8_t {
    Closed,
    Browse,     // the query and its results
    Actions,    // every action of the selected result
    Parameter,  // the chosen action's text parameter
    Confirm,    // a destructive action, waiting for a yes
    Running,    // a started action, until it ends
  };

  // One line of the list: a search result or one of the application's commands.
  struct Entry {
    std::string title;
    std::string subtitle;  // an unavailable action shows its reason here
    std::string kind;      // "Table", "Connection", "Command" …
    std::string address;   // the resource
    std::string action;    // the action the line runs
    bool available = true;
    bool destructive = false;
    std::string provider;  // empty for commands
  };

  // `state` keeps nothing: the palette's fields live in memory only.
  explicit CommandPalette(LocalState& state);

  // Control+K or Control+Shift+P.
  static bool is_open_chord(const Event& event);

  bool is_open() const { return stage_ != Stage::Closed; }
  Stage stage() const { return stage_; }
  // Opens on an empty query with the commands listed. `host` must outlive the palette's use of
  // it (until close).
  void open(PaletteHost& host);
  void close();

  // Follows a running action (called before every frame while open): closes when it completed,
  // returns to the list with its message when it failed or was cancelled.
  void update_run();
  // Places the panel for a window of this size (logical pixels).
  void set_window(Size window);

  // State for tests and automation.
  const std::string& query() const { return query_.text(); }
  // Replaces the query and searches again, as typing it would.
  void set_query(std::string_view text);
  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t selected() const { return selected_; }
  const std::string& notice() const { return notice_; }
  const std::vector<vesk_actions::ActionSpec>& action_list() const;

  // --- Widget (valid while open).
  void draw(DrawContext& ctx) override;
  bool handle_event(const Event& event, App& app) override;
  std::optional<AccessNode> accessibility() const override;
  bool perform_semantic_action(std::string_view id, const SemanticAction& action, App& app) override;
  bool needs_frame(Instant now) const override;
  Cursor cursor(Point p) const override;

 private:
  struct ProviderPage {
    std::shared_ptr<SearchProvider> provider;
    std::optional<SearchCursor> next;
  };
  // The action chosen and what it has collected so far.
  struct Pending {
    vesk_actions::Resource resource;
    std::string action;
    vesk_actions::ActionArgs args;
    Stage return_to = Stage::Browse;
  };

  void search();
  void load_more();
  void move_selection(long delta);
  void show_actions();
  void choose(std::size_t index);
  void choose_action(std::size_t index);
  void begin(vesk_actions::Resource resource, const std::string& action, Stage return_to);
  void proceed(bool confirmed);
  void back();
  void layout();
  const vesk_actions::ActionSpec* pending_spec() const;
  std::size_t list_size() const;
  std::size_t visible_rows() const;
  Rect row_rect(std::size_t index) const;
  std::optional<std::size_t> row_at(Point p) const;
  void keep_selection_visible();

  // Events, one function a stage or kind of event.
  bool handle_key(const Event& e, App& app);
  void browse_key(const Event& e, App& app);
  void actions_key(const Event& e);
  // The stage's text field takes the event; a changed query searches again.
  void edit_field(const Event& e, App& app);
  void query_edited();
  // Pointer events reach the stage's text field (caret, selection) without changing its text.
  void point_at_field(const Event& e, App& app);
  void submit_parameter();
  void scroll_list(const Event& e);
  void press(const Event& e, App& app);

  // Painting, one function a part of the panel.
  struct PanelText;
  PanelText panel_text(const Theme& theme) const;
  void draw_panel(DrawContext& ctx) const;
  void draw_field(DrawContext& ctx, TextInput& input);
  void draw_list(DrawContext& ctx, const PanelText& t);
  void draw_row(DrawContext& ctx, const PanelText& t, std::size_t i, Rect r) const;
  void draw_parameter(DrawContext& ctx, const PanelText& t);
  void draw_confirm(DrawContext& ctx, const PanelText& t) const;
  void draw_running(DrawContext& ctx, const PanelText& t) const;
  void draw_footer(DrawContext& ctx, const PanelText& t) const;

  PaletteHost* host_ = nullptr;
  Stage stage_ = Stage::Closed;
  TextInput query_;
  TextInput parameter_;
  std::vector<Entry> entries_;
  std::vector<ProviderPage> pages_;
  std::size_t selected_ = 0;
  std::size_t action_selected_ = 0;
  std::size_t scroll_ = 0;  // first list row shown
  std::optional<std::size_t> hover_;
  std::string notice_;
  std::optional<Pending> pending_;
  vesk_actions::Resource actions_of_;  // the resource whose actions the Actions stage lists
  std::optional<std::uint64_t> run_;
  std::string running_label_;

  // Geometry of the last layout.
  Size window_{1280, 800};
  Rect panel_;
  Rect field_;
  Rect list_;
  Rect confirm_button_;
  Rect back_button_;
  Rect cancel_button_;
};

}  // namespace vesk_ui
