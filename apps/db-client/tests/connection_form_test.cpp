// The New connection form on its own: the rules that turn its fields into a profile (port,
// name), engine switching, focus and Tab order, the keys and presses, its accessibility and
// semantic actions, what it paints, and that the typed password never reaches the disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/connection_form.h"
#include "platform/tests/widgets_test_util.h"

namespace db_client {
namespace {

namespace fs = std::filesystem;
using vesk_ui::Rect;
using widgets_test::Canvas;
using widgets_test::key;
using widgets_test::press;
using widgets_test::typed;
using K = vesk_ui::SemanticActionKind;

// Leading and trailing white space is trimmed, Unicode spaces such as no-break and ideographic
// included; inner spacing and non-ASCII letters stay, and an empty result becomes "Untitled".
TEST(ConnectionFormRules, NameDefaultsAndTrims) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "Untitled"},
      {"   \t\n", "Untitled"},
      {"\u00a0\u3000", "Untitled"},
      {"  Reporting  ", "Reporting"},
      {"\u2003Shop · staging\u00a0", "Shop · staging"},
      {"a  b", "a  b"},
      {"Café", "Café"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(connection_name_from(text), expected) << '"' << text << '"';
}

// form_ is built from state_, so state_ is declared, and therefore constructed, before it.
class ConnectionFormTest : public ::testing::Test {
 protected:
  vesk_ui::LocalState state_;
  // app_ has its own empty LocalState; only form_ reads and writes state_.
  vesk_ui::App app_{"test.form", vesk_ui::LocalState()};
  ConnectionForm form_{state_};

  // Sets a field's text through its semantic id, as assistive technology would, and asserts that
  // the form accepted it.
  void type_into(std::size_t field, std::string_view text) {
    ASSERT_TRUE(form_.perform_semantic_action(
        std::string("db.modal.field:") + std::string(ConnectionForm::kFields[field].semantic), {K::SetValue, std::string(text)},
        app_));
  }
};

TEST_F(ConnectionFormTest, OpensWithDefaultsEveryTime) {
  // A closed form consumes no events, so they stay available to whatever else handles them.
  EXPECT_FALSE(form_.is_open());
  EXPECT_FALSE(form_.handle_event(key("enter"), app_)) << "a closed form takes nothing";
  form_.open();
  EXPECT_TRUE(form_.is_open());
  EXPECT_EQ(form_.engine(), EngineKind::PostgreSQL);
  EXPECT_EQ(form_.focused_field(), ConnectionForm::Name);
  // The first three texts are the PostgreSQL defaults for name, host and port; the rest start
  // empty.
  const char* expected[] = {"New connection", "localhost", "5432", "", "", "", ""};
  for (std::size_t i = 0; i < ConnectionForm::kFieldCount; ++i) EXPECT_EQ(form_.field(i).text(), expected[i]);

  form_.set_engine(EngineKind::SQLite);
  type_into(ConnectionForm::Name, "changed");
  // Closing drops focus but keeps the texts; opening again restores the defaults and PostgreSQL.
  form_.close();
  EXPECT_EQ(form_.field(ConnectionForm::Name).text(), "changed") << "closing keeps the texts";
  EXPECT_FALSE(form_.focused_field());
  form_.open();
  EXPECT_EQ(form_.engine(), EngineKind::PostgreSQL);
  EXPECT_EQ(form_.field(ConnectionForm::Name).text(), "New connection");
}

TEST_F(ConnectionFormTest, EngineSwitching) {
  struct Case {
    const char* what;
    const char* port;
    EngineKind to;
    const char* expected_port;
  };
  // Switching fills the port only when it is empty, with the new engine's default; a typed or
  // unparseable port stays as it is, and SQLite fills nothing.
  const Case cases[] = {
      {"MySQL keeps a typed 5432", "5432", EngineKind::MySQL, "5432"},
      {"MySQL fills an empty port", "", EngineKind::MySQL, "3306"},
      {"PostgreSQL fills an empty port", "", EngineKind::PostgreSQL, "5432"},
      {"SQLite leaves the port alone", "", EngineKind::SQLite, ""},
      {"a junk port is kept", "abc", EngineKind::MySQL, "abc"},
  };
  for (const auto& c : cases) {
    form_.open();
    type_into(ConnectionForm::Port, c.port);
    form_.set_engine(c.to);
    EXPECT_EQ(form_.field(ConnectionForm::Port).text(), c.expected_port) << c.what;
  }

  form_.open();
  // MySQL keeps the password field visible, SQLite hides it and focus moves to the name; a switch
  // made with no focus leaves no focus.
  form_.focus(ConnectionForm::Password);
  form_.set_engine(EngineKind::MySQL);
  EXPECT_EQ(form_.focused_field(), ConnectionForm::Password) << "still visible";
  form_.set_engine(EngineKind::SQLite);
  EXPECT_EQ(form_.focused_field(), ConnectionForm::Name) << "hidden: focus moves to the name";
  EXPECT_FALSE(form_.field(ConnectionForm::Password).focused());
  form_.clear_focus();
  form_.set_engine(EngineKind::PostgreSQL);
  EXPECT_FALSE(form_.focused_field()) << "no focus stays no focus";
}

TEST_F(ConnectionFormTest, TabOrderFollowsTheVisibleFields) {
  form_.open();
  using Stop = ConnectionForm::Stop;
  // A stop as a number: the field's index, or 10 engines, 11 Cancel, 12 Save, 13 Create.
  auto at = [&]() -> std::size_t {
    switch (form_.focused_stop()) {
      case Stop::Engines: return 10;
      case Stop::Create: return 13;
      case Stop::Cancel: return 11;
      case Stop::Save: return 12;
      // value_or(99) maps "no field focused" to 99, which no expected sequence contains.
      case Stop::Field: return form_.focused_field().value_or(99);
    }
    return 99;
  };
  // Ten Tabs from the name visit the five other fields, Cancel, Save, the engine choice, then wrap
  // to the name and host: 1, 2, 3, 4, 5, 11, 12, 10, 0, 1.
  std::vector<std::size_t> order;
  for (int i = 0; i < 10; ++i) {
    form_.handle_event(key("tab"), app_);
    order.push_back(at());
  }
  EXPECT_EQ(order, (std::vector<std::size_t>{1, 2, 3, 4, 5, 11, 12, 10, 0, 1}));
  // Two Shift+Tabs from the host pass the name and land on the engine choice.
  form_.handle_event(key("shift+tab"), app_);
  form_.handle_event(key("shift+tab"), app_);
  EXPECT_EQ(at(), 10u) << "Shift+Tab goes back, past the first field to the engine choice";
  // Left and Right on the engine choice pick the engine, round at either end.
  form_.handle_event(key("left"), app_);
  EXPECT_EQ(form_.engine(), EngineKind::SQLite);
  form_.handle_event(key("right"), app_);
  EXPECT_EQ(form_.engine(), EngineKind::PostgreSQL);
  // Backwards from the engine choice come Save, then Cancel, then the last field, the password.
  form_.handle_event(key("shift+tab"), app_);
  EXPECT_EQ(at(), 12u);
  form_.handle_event(key("shift+tab"), app_);
  form_.handle_event(key("shift+tab"), app_);
  EXPECT_EQ(form_.focused_field(), ConnectionForm::Password);

  // With SQLite the fields are the name and the file path, and the Create box sits between the
  // path and Cancel.
  form_.set_engine(EngineKind::SQLite);  // focus was on the password: moves to the name
  form_.handle_event(key("tab"), app_);
  EXPECT_EQ(form_.focused_field(), ConnectionForm::FilePath);
  form_.handle_event(key("tab"), app_);
  EXPECT_EQ(at(), 13u) << "SQLite's Create box follows the path";
  form_.handle_event(key("space"), app_);
  EXPECT_TRUE(form_.create_file()) << "Space ticks it";
  form_.handle_event(key("tab"), app_);
  EXPECT_EQ(at(), 11u);
  // Enter on Cancel cancels; anywhere else it saves.
  form_.handle_event(key("enter"), app_);
  EXPECT_FALSE(form_.is_open());
  EXPECT_FALSE(form_.take_saved());
  form_.open();
  // From no focus, Tab starts at the engine choice, and one more Tab reaches an input.
  form_.clear_focus();
  form_.handle_event(key("tab"), app_);
  EXPECT_EQ(at(), 10u) << "from nothing: the engine choice";
  form_.handle_event(key("tab"), app_);

  // Only one input ever has focus.
  std::size_t focused = 0;
  // Each bool adds as 0 or 1, so the sum counts the focused inputs.
  for (std::size_t i = 0; i < ConnectionForm::kFieldCount; ++i) focused += form_.field(i).focused();
  EXPECT_EQ(focused, 1u);
}

TEST_F(ConnectionFormTest, TypingGoesToTheFocusedFieldAndEnterSaves) {
  // Ctrl+A selects the prefilled name, host and port, so typing replaces them; database, user and
  // password start empty and take the typing as it is.
  form_.open();
  form_.handle_event(key("ctrl+a"), app_);
  form_.handle_event(typed("Reporting"), app_);
  form_.handle_event(key("tab"), app_);
  form_.handle_event(key("ctrl+a"), app_);
  form_.handle_event(typed("db.example"), app_);
  form_.handle_event(key("tab"), app_);
  form_.handle_event(key("ctrl+a"), app_);
  form_.handle_event(typed("6432"), app_);
  form_.handle_event(key("tab"), app_);
  form_.handle_event(typed(" warehouse "), app_);
  form_.handle_event(key("tab"), app_);
  form_.handle_event(typed("bob"), app_);
  form_.handle_event(key("tab"), app_);
  form_.handle_event(typed("pa ss"), app_);
  // Enter in the password field saves and closes, and handle_event reports the key as consumed.
  EXPECT_TRUE(form_.handle_event(key("enter"), app_));
  EXPECT_FALSE(form_.is_open());
  // take_saved hands over the profile once and is empty afterwards.
  auto saved = form_.take_saved();
  ASSERT_TRUE(saved);
  EXPECT_FALSE(form_.take_saved()) << "taken once";
  EXPECT_EQ(saved->name, "Reporting");
  EXPECT_EQ(saved->engine, EngineKind::PostgreSQL);
  EXPECT_EQ(saved->host, "db.example");
  // The port text "6432" is parsed to a number.
  EXPECT_EQ(saved->port, 6432);
  EXPECT_EQ(saved->database, " warehouse ") << "typed exactly, not trimmed";
  EXPECT_EQ(saved->user, "bob");
  EXPECT_EQ(saved->password, "pa ss");
  // A saved profile gets a non-nil id and is not the sample.
  EXPECT_FALSE(saved->id.is_nil());
  EXPECT_FALSE(saved->is_sample);
}

TEST_F(ConnectionFormTest, SqliteProfileAndDefaults) {
  form_.open();
  // Selecting the sqlite engine by its id switches the form; a name made only of spaces saves as
  // "Untitled".
  ASSERT_TRUE(form_.perform_semantic_action("db.modal.engine:sqlite", {K::Select, {}}, app_));
  type_into(ConnectionForm::Name, "   ");
  type_into(ConnectionForm::FilePath, "/tmp/x y.db");
  // The host field is hidden for SQLite, so the action is refused and returns false.
  EXPECT_FALSE(form_.perform_semantic_action("db.modal.field:host", {K::SetValue, "h"}, app_))
      << "a field the engine hides takes nothing";
  ASSERT_TRUE(form_.perform_semantic_action("db.modal.save", {K::Click, {}}, app_));
  auto saved = form_.take_saved();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->name, "Untitled");
  EXPECT_EQ(saved->engine, EngineKind::SQLite);
  EXPECT_EQ(saved->file_path, "/tmp/x y.db");
  EXPECT_FALSE(saved->create_file) << "an existing file is what SQLite opens unless Create is ticked";

  form_.open();
  ASSERT_TRUE(form_.perform_semantic_action("db.modal.engine:sqlite", {K::Select, {}}, app_));
  type_into(ConnectionForm::FilePath, "/tmp/new.db");
  // Clicking the create-file box ticks it, and save() then carries create_file as true.
  ASSERT_TRUE(form_.perform_semantic_action("db.modal.create-file", {K::Click, {}}, app_));
  form_.save();
  EXPECT_TRUE(form_.take_saved()->create_file);
  form_.open();
  EXPECT_FALSE(form_.create_file()) << "every opening starts unticked";
  // Reopening unticks the box and returns to PostgreSQL, which has no box, so the action fails.
  EXPECT_FALSE(form_.perform_semantic_action("db.modal.create-file", {K::Click, {}}, app_))
      << "a server engine has no Create box";
  form_.open();
  form_.perform_semantic_action("db.modal.engine:oracle", {K::Click, {}}, app_);
  EXPECT_EQ(form_.engine(), EngineKind::PostgreSQL) << "an unknown engine id reads as PostgreSQL";
}

// What Save refuses: the form stays open, the first field at fault has focus, each problem is in
// the tree beside its field and in the status line; nothing is replaced by a default.
TEST_F(ConnectionFormTest, SaveRefusesWhatItCannotUse) {
  // Each case leaves one fault; Save focuses the field at fault and reports exactly one problem,
  // whose message must be both that field's description and the label of db.modal.problems.
  struct Case {
    EngineKind engine;
    const char* host;
    const char* port;
    std::size_t focused;
    std::string_view message;
  };
  // Non-numeric, zero, negative, too large and empty ports all get the port message; an empty host
  // and an empty SQLite path get their own messages.
  const Case cases[] = {
      {EngineKind::PostgreSQL, "db", "abc", ConnectionForm::Port, kPortProblem},
      {EngineKind::PostgreSQL, "db", "0", ConnectionForm::Port, kPortProblem},
      {EngineKind::MySQL, "db", "70000", ConnectionForm::Port, kPortProblem},
      {EngineKind::MySQL, "db", "-1", ConnectionForm::Port, kPortProblem},
      {EngineKind::PostgreSQL, "db", "", ConnectionForm::Port, kPortProblem},
      {EngineKind::PostgreSQL, "", "5432", ConnectionForm::Host, kHostProblem},
      {EngineKind::SQLite, "", "", ConnectionForm::FilePath, kFilePathProblem},
  };
  Canvas canvas(1280, 800);
  for (const Case& c : cases) {
    form_.open();
    form_.set_engine(c.engine);
    // Server engines get a host and a port typed in; SQLite keeps its empty file path, which is
    // the fault.
    if (c.engine != EngineKind::SQLite) {
      type_into(ConnectionForm::Host, c.host);
      type_into(ConnectionForm::Port, c.port);
    }
    // Focus is put on the name first, so the check shows Save moving focus to the field at fault.
    form_.focus(ConnectionForm::Name);
    form_.handle_event(key("enter"), app_);
    SCOPED_TRACE(std::string(c.host) + "/" + c.port);
    EXPECT_TRUE(form_.is_open()) << "refused, not saved";
    EXPECT_FALSE(form_.take_saved());
    EXPECT_EQ(form_.focused_field(), c.focused);
    ASSERT_EQ(form_.problems().size(), 1u);
    EXPECT_EQ(form_.problems()[0].message, c.message);
    auto ctx = canvas.ctx();
    // The form is painted at full canvas size before its tree is read.
    form_.paint(ctx, Rect{0, 0, 1280, 800});
    auto tree = form_.accessibility();
    ASSERT_TRUE(tree);
    bool beside = false, status = false;
    for (const auto& n : tree->children) {
      if (n.id == form_.field(c.focused).semantic_id() && n.description == c.message) beside = true;
      if (n.id == "db.modal.problems" && n.label == c.message) status = true;
    }
    EXPECT_TRUE(beside) << "the field carries its problem";
    EXPECT_TRUE(status);
  }
  // Mended, the same form saves the port as typed.
  type_into(ConnectionForm::FilePath, "/tmp/a.db");
  form_.save();
  ASSERT_TRUE(form_.take_saved());
  form_.open();
  // Spaces around the port are trimmed before parsing, and a good save clears the problems.
  type_into(ConnectionForm::Port, " 6543 ");
  form_.save();
  auto saved = form_.take_saved();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->port, 6543);
  EXPECT_TRUE(form_.problems().empty());
}

TEST_F(ConnectionFormTest, PressesAndEscapeCloseWithoutSaving) {
  Canvas canvas(1280, 800);
  // Each case paints first, so the rects the presses read come from the current layout.
  auto paint = [&] {
    auto ctx = canvas.ctx();
    form_.paint(ctx, {0, 0, 1280, 800});
  };
  struct Case {
    const char* what;
    std::function<vesk_ui::Event()> event;
    bool saved;
  };
  const Case cases[] = {
      {"Escape", [&] { return key("escape"); }, false},
      {"a press outside", [&] { return press(5, 5); }, false},
      {"Cancel", [&] { return press(form_.cancel_rect().center().x, form_.cancel_rect().center().y); }, false},
      {"Save", [&] { return press(form_.save_rect().center().x, form_.save_rect().center().y); }, true},
  };
  for (const auto& c : cases) {
    form_.open();
    paint();
    EXPECT_TRUE(form_.handle_event(c.event(), app_)) << c.what;
    EXPECT_FALSE(form_.is_open()) << c.what;
    EXPECT_EQ(form_.take_saved().has_value(), c.saved) << c.what;
  }

  // Inside the dialog: a chip sets the engine, an input takes focus, elsewhere drops it.
  form_.open();
  paint();
  // A press on the MySQL chip switches the engine; the form is repainted because the fields change
  // with the engine.
  Rect chip = form_.chip_rect(EngineKind::MySQL);
  form_.handle_event(press(chip.center().x, chip.center().y), app_);
  EXPECT_EQ(form_.engine(), EngineKind::MySQL);
  paint();
  Rect user = form_.input_rect(ConnectionForm::User);
  // A press inside the user input focuses it; a press on the dialog's blank corner drops focus and
  // leaves the form open.
  form_.handle_event(press(user.x0 + 20, user.center().y), app_);
  EXPECT_EQ(form_.focused_field(), ConnectionForm::User);
  form_.handle_event(press(form_.dialog_rect().x0 + 5, form_.dialog_rect().y0 + 5), app_);
  EXPECT_FALSE(form_.focused_field());
  EXPECT_TRUE(form_.is_open());
  // A field a server engine hides gets an empty rect.
  EXPECT_TRUE(form_.input_rect(ConnectionForm::FilePath).is_empty()) << "hidden for a server engine";
}

TEST_F(ConnectionFormTest, GeometryFollowsTheEngine) {
  Canvas canvas(1280, 800);
  auto ctx = canvas.ctx();
  form_.open();
  form_.paint(ctx, {0, 0, 1280, 800});
  const auto& t = canvas.theme;
  // The dialog is 460 wide and centred: x0 = (1280 − 460) / 2 = 410, and y0 is centred the same
  // way in the 800 height.
  Rect d = form_.dialog_rect();
  EXPECT_DOUBLE_EQ(d.width(), 460);
  EXPECT_DOUBLE_EQ(d.height(), t.small_control_size + 2 * t.control_height + 328 + 32);
  EXPECT_DOUBLE_EQ(d.x0, 410);
  EXPECT_DOUBLE_EQ(d.y0, (800 - d.height()) / 2);
  // Inputs run from 24 to 436 inside the dialog, 412 wide; the name input's top is at 120 and the
  // port row's at 176, 56 lower.
  EXPECT_EQ(form_.input_rect(ConnectionForm::Name), (Rect{d.x0 + 24, d.y0 + 120, d.x0 + 436, d.y0 + 148}));
  EXPECT_EQ(form_.input_rect(ConnectionForm::Port), (Rect{d.x0 + 316.16, d.y0 + 176, d.x0 + 436, d.y0 + 204}));
  // The password input's top is three 56-high rows below 104 + 16, so it sits 288 below the
  // dialog's top.
  EXPECT_EQ(form_.input_rect(ConnectionForm::Password).y0, d.y0 + 104 + 3 * 56 + 16);
  // The three chips share the 412 width, so MySQL, the third, starts two thirds of the way in.
  EXPECT_EQ(form_.chip_rect(EngineKind::MySQL).x0, d.x0 + 24 + 2 * 412.0 / 3);
  // Save is 76 wide and 32 high, 24 from the right edge and 16 from the bottom edge.
  EXPECT_EQ(form_.save_rect(), (Rect{d.x1 - 100, d.y1 - 48, d.x1 - 24, d.y1 - 16}));
  // Above the buttons, every field and the note fit.
  EXPECT_LT(form_.input_rect(ConnectionForm::Password).y1 + 20, form_.save_rect().y0);

  form_.set_engine(EngineKind::SQLite);
  form_.paint(ctx, {0, 0, 1280, 800});
  // SQLite's dialog is shorter: one control height less, and 216 instead of 328, which is 112
  // less.
  EXPECT_DOUBLE_EQ(form_.dialog_rect().height(), t.small_control_size + t.control_height + 216 + 32);
  EXPECT_LT(form_.input_rect(ConnectionForm::FilePath).y1, form_.save_rect().y0);
}

TEST_F(ConnectionFormTest, PaintsSelectedChipFocusRingAndMaskedPassword) {
  Canvas canvas(1280, 800);
  auto ctx = canvas.ctx();
  form_.open();
  type_into(ConnectionForm::Password, "hunter2");
  form_.focus(ConnectionForm::Name);
  form_.paint(ctx, {0, 0, 1280, 800});
  // The surface is flushed so all drawing is in its data before pixels are read directly.
  cairo_surface_flush(canvas.surface);
  // Reads one 32-bit pixel at the truncated coordinates; its low 24 bits are the RGB value that is
  // compared with the theme colours.
  auto pixel = [&](double x, double y) {
    int stride = cairo_image_surface_get_stride(canvas.surface);
    auto* data = cairo_image_surface_get_data(canvas.surface);
    std::uint32_t v = *reinterpret_cast<std::uint32_t*>(data + static_cast<int>(y) * stride + static_cast<int>(x) * 4);
    return vesk_ui::Color::hex(v & 0xffffff);
  };
  const auto& c = canvas.theme.colors;
  Rect pg = form_.chip_rect(EngineKind::PostgreSQL);
  // Just inside the selected PostgreSQL chip's corner, the fill is the accent colour.
  EXPECT_EQ(pixel(pg.x0 + 4, pg.y0 + 3), c.accent);
  Rect name = form_.input_rect(ConnectionForm::Name);
  // Half a pixel below the input's top edge lies its border line, which has the ring colour only
  // on the focused input.
  EXPECT_EQ(pixel(name.center().x, name.y0 + 0.5), c.focus_ring) << "the focused input's ring";
  Rect host = form_.input_rect(ConnectionForm::Host);
  EXPECT_NE(pixel(host.center().x, host.y0 + 0.5), c.focus_ring);
  auto node = form_.accessibility();
  ASSERT_TRUE(node);
  // The password's value has one bullet per typed character, and its bounds match the input.
  EXPECT_EQ(node->find("db.modal.field:password")->value, "•••••••");
  EXPECT_EQ(node->find("db.modal.field:password")->bounds, form_.input_rect(ConnectionForm::Password));
}

TEST_F(ConnectionFormTest, AccessibilityTree) {
  EXPECT_FALSE(form_.accessibility()) << "nothing while closed";
  form_.open();
  type_into(ConnectionForm::Password, "s3cret");
  auto node = form_.accessibility();
  ASSERT_TRUE(node);
  EXPECT_EQ(node->role, vesk_ui::Role::Dialog);
  EXPECT_EQ(node->label, "New database connection");
  EXPECT_EQ(node->description, "Enter connection details. Passwords stay on this device.");
  // At the top level are the engine group, six fields, then Cancel and Save.
  ASSERT_EQ(node->children.size(), 1u + 6 + 2);
  const auto& engines = node->children[0];
  EXPECT_EQ(engines.label, "Database engine");
  ASSERT_EQ(engines.children.size(), 3u);
  const char* ids[] = {"db.modal.engine:sqlite", "db.modal.engine:postgres", "db.modal.engine:mysql"};
  const char* labels[] = {"SQLite", "PostgreSQL", "MySQL"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(engines.children[i].id, ids[i]);
    EXPECT_EQ(engines.children[i].label, labels[i]);
    // Only PostgreSQL, the default engine, is selected.
    EXPECT_EQ(engines.children[i].states.has(vesk_ui::State::Selected), i == 1);
  }
  const char* fields[] = {"db.modal.field:name", "db.modal.field:host", "db.modal.field:port",
                          "db.modal.field:database", "db.modal.field:user", "db.modal.field:password"};
  const char* field_labels[] = {"Connection name", "Host", "Port", "Database", "User", "Password"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(node->children[1 + i].id, fields[i]);
    EXPECT_EQ(node->children[1 + i].label, field_labels[i]);
  }
  EXPECT_EQ(node->children[7].id, "db.modal.cancel");
  EXPECT_EQ(node->children[7].label, "Cancel");
  EXPECT_EQ(node->children[8].id, "db.modal.save");
  EXPECT_EQ(node->children[8].label, "Save connection");
  std::string dump = vesk_ui::access_to_json(*node).dump();
  // The whole tree, dumped to JSON, contains no trace of the typed password.
  EXPECT_EQ(dump.find("s3cret"), std::string::npos);

  form_.set_engine(EngineKind::SQLite);
  node = form_.accessibility();
  // For SQLite: the engine group, the name and file-path fields, the Create box, then Cancel and
  // Save.
  ASSERT_EQ(node->children.size(), 1u + 2 + 1 + 2);
  EXPECT_EQ(node->children[2].id, "db.modal.field:file-path");
  EXPECT_EQ(node->children[3].id, "db.modal.create-file");
  EXPECT_EQ(node->children[3].role, vesk_ui::Role::CheckBox);
  EXPECT_FALSE(node->children[3].states.has(vesk_ui::State::Checked));
  EXPECT_TRUE(form_.perform_semantic_action("db.modal.create-file", {K::Click, {}}, app_));
  EXPECT_TRUE(form_.accessibility()->children[3].states.has(vesk_ui::State::Checked));

  // Focus works on a field; Save refuses Focus, an unknown id is refused, and a Cancel click
  // closes with no profile.
  EXPECT_TRUE(form_.perform_semantic_action("db.modal.field:file-path", {K::Focus, {}}, app_));
  EXPECT_EQ(form_.focused_field(), ConnectionForm::FilePath);
  EXPECT_FALSE(form_.perform_semantic_action("db.modal.save", {K::Focus, {}}, app_));
  EXPECT_FALSE(form_.perform_semantic_action("db.modal.nothing", {K::Click, {}}, app_));
  EXPECT_TRUE(form_.perform_semantic_action("db.modal.cancel", {K::Click, {}}, app_));
  EXPECT_FALSE(form_.is_open());
  EXPECT_FALSE(form_.take_saved());
}

TEST(ConnectionFormState, PasswordNeverReachesTheDisk) {
  // A random directory name keeps separate runs from sharing the state file.
  fs::path dir = fs::temp_directory_path() / ("form_state_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  fs::path file = dir / "local-state.json";
  {
    // The inner scope destroys state, app and form before the file is read.
    vesk_ui::LocalState state(file);
    vesk_ui::App app("test.form", vesk_ui::LocalState());
    ConnectionForm form(state);
    form.open();
    form.perform_semantic_action("db.modal.field:user", {K::SetValue, "alice-user"}, app);
    form.focus(ConnectionForm::Password);
    // The password is typed through events rather than set by id, and build_profile still includes
    // it.
    form.handle_event(typed("Tr0ub4dor&3"), app);
    EXPECT_EQ(form.build_profile().password, "Tr0ub4dor&3");
    // flush writes the kept field texts to local-state.json.
    ASSERT_TRUE(state.flush());
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_NE(bytes.str().find("alice-user"), std::string::npos) << "the other fields are kept";
  // Neither the password nor a key for it is written.
  EXPECT_EQ(bytes.str().find("Tr0ub4dor"), std::string::npos);
  EXPECT_EQ(bytes.str().find("db_connection_password"), std::string::npos);

  // The next run starts from the kept texts; the password field is empty.
  vesk_ui::LocalState again(file);
  // A new form that reads the same file gets the user back and starts with an empty password.
  ConnectionForm form(again);
  EXPECT_EQ(form.field(ConnectionForm::User).text(), "alice-user");
  EXPECT_EQ(form.field(ConnectionForm::Password).text(), "");
  // remove_all deletes the temporary directory together with its file.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace db_client
