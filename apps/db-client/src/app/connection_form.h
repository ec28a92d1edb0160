// The New connection form: a modal with an engine picker, the fields of that engine, a note on
// passwords and Cancel and Save. Its fields keep their texts in the device's local state; the
// password field's key is a secret, so the password stays in memory and is never written to
// disk. Save turns the fields into a ConnectionProfile that the owner hands on (the form never
// saves anything itself). A widget of the modal layer, which gives it the window's bounds and every
// event while it is open; UI thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/profile.h"
#include "vesk_ui/access.h"
#include "vesk_ui/local_state.h"
#include "vesk_ui/widget.h"
#include "vesk_ui/widgets/text_input.h"

namespace db_client {

// The name with white space trimmed at both ends; "Untitled" when nothing is left.
std::string connection_name_from(std::string_view text);

struct FormField {
  std::string_view key;         // local-state key
  std::string_view label;       // drawn above the input
  std::string_view accessible;  // the input's accessible label
  std::string_view semantic;    // after "db.modal.field:"
};

class ConnectionForm final : public vesk_ui::Widget {
 public:
  enum Field : std::size_t { Name = 0, Host, Port, Database, User, Password, FilePath, kFieldCount };
  static constexpr std::array<FormField, kFieldCount> kFields{{
      {"db_connection_name", "Name", "Connection name", "name"},
      {"db_connection_host", "Host", "Host", "host"},
      {"db_connection_port", "Port", "Port", "port"},
      {"db_connection_database", "Database", "Database", "database"},
      {"db_connection_user", "User", "User", "user"},
      {"db_connection_password", "Password", "Password", "password"},
      {"db_connection_file_path", "SQLite file path", "SQLite file path", "file-path"},
  }};
  static constexpr double kWidth = 460;

  // `state` holds the fields' texts and must outlive the form.
  explicit ConnectionForm(vesk_ui::LocalState& state);

  // Every opening starts again on PostgreSQL with the default texts, the name field focused.
  void open();
  void close();
  bool is_open() const { return open_; }

  EngineKind engine() const { return engine_; }
  // A server engine fills an empty port with its default; focus on a field the engine hides moves
  // to the name.
  void set_engine(EngineKind engine);
  std::optional<std::size_t> focused_field() const { return focused_; }
  // Keyboard focus beyond the fields: the engine choice (Left and Right pick), the SQLite
  // "Create a new database file" box, Cancel and Save.
  enum class Stop : unsigned char { Field, Engines, Create, Cancel, Save };
  Stop focused_stop() const { return stop_; }
  void focus(std::size_t field);
  void clear_focus();
  // The fields shown for the engine, in painting and Tab order.
  std::span<const std::size_t> visible_fields() const;
  bool is_visible(std::size_t field) const;
  const vesk_ui::TextInput& field(std::size_t i) const { return *fields_.at(i); }

  // SQLite: the person asks for a new file at the path when none exists (this device, one connect).
  bool create_file() const { return create_file_; }
  void set_create_file(bool on) { create_file_ = on; }
  // What Save refused, in field order; shown beside the buttons, the fields outlined.
  const std::vector<FieldProblem>& problems() const { return problems_; }

  // The profile the fields describe, with a fresh id and the typed password. Only meaningful for
  // fields that passed the check (an unreadable port is 0, the engine's default).
  ConnectionProfile build_profile() const;
  // Checks the fields; when they pass, builds the profile, keeps it for take_saved and closes,
  // else keeps the form open with its problems and focus on the first field at fault.
  void save();
  // The profile of the last Save, once.
  std::optional<ConnectionProfile> take_saved() { return std::exchange(saved_, std::nullopt); }

  // --- geometry, recorded by layout (paint runs it) and used by the hit tests.
  // `control_height` and `small_control` are the theme's lengths behind the dialog's height.
  void layout(vesk_ui::Rect bounds, double control_height, double small_control);
  vesk_ui::Rect dialog_rect() const { return dialog_; }
  vesk_ui::Rect cancel_rect() const { return cancel_; }
  vesk_ui::Rect save_rect() const { return save_; }
  vesk_ui::Rect chip_rect(EngineKind engine) const;
  vesk_ui::Rect create_rect() const { return create_; }
  vesk_ui::Rect input_rect(std::size_t field) const;

  void paint(vesk_ui::DrawContext& ctx, vesk_ui::Rect bounds);
  // --- Widget: the form over its bounds (the window's).
  void draw(vesk_ui::DrawContext& ctx) override { paint(ctx, bounds_); }
  // Every event while open is the form's (true); nothing while closed (false).
  bool handle_event(const vesk_ui::Event& event, vesk_ui::App& app) override;
  // The dialog node; none while closed.
  std::optional<vesk_ui::AccessNode> accessibility() const override;
  // Ids beginning "db.modal."; true when handled.
  bool perform_semantic_action(std::string_view id, const vesk_ui::SemanticAction& action, vesk_ui::App& app) override;
  vesk_ui::Cursor cursor(vesk_ui::Point p) const override;

 private:
  bool handle_press(const vesk_ui::Event& event, vesk_ui::App& app);
  void focus_step(int direction);
  vesk_ui::TextInput& input(std::size_t i) { return *fields_.at(i); }

  std::array<std::unique_ptr<vesk_ui::TextInput>, kFieldCount> fields_;
  bool open_ = false;
  EngineKind engine_ = EngineKind::PostgreSQL;
  std::optional<std::size_t> focused_;
  Stop stop_ = Stop::Field;
  std::optional<ConnectionProfile> saved_;
  bool create_file_ = false;
  std::vector<FieldProblem> problems_;

  // The last layout.
  vesk_ui::Rect dialog_, cancel_, save_, create_;
  std::array<vesk_ui::Rect, 3> chips_{};
  std::array<vesk_ui::Rect, kFieldCount> inputs_{};
  std::array<vesk_ui::Point, kFieldCount> labels_{};
  double note_y_ = 0;
  vesk_ui::Point pointer_{-1, -1};
};

}  // namespace db_client
