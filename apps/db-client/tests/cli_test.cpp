// The command-line companion end to end: output formats, exit codes and error texts.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

// Holds the whole standard output, the whole standard error and the exit code of one run.
struct Run {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Same quoting as the stream test: single quotes, with '\'' for each embedded quote.
std::string shell_quote(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

// Runs the companion with the arguments; standard error goes through a temporary file.
Run run_cli(const std::vector<std::string>& args, const std::string& env = "") {
  std::string cli = std::string(DBC_BINARY_DIR) + "/apps/db-client-cli/db-client-cli";
  auto err_path = std::filesystem::temp_directory_path() / ("dbc-cli-err-" + std::to_string(::getpid()));
  // env is pasted unquoted before the binary, so a caller can give NAME=value assignments for the
  // child; the empty default only leaves a leading space, which the shell ignores.
  std::string command = env + " " + shell_quote(cli);
  for (const auto& a : args) command += " " + shell_quote(a);
  command += " 2>" + shell_quote(err_path.string());
  Run run;
  FILE* pipe = ::popen(command.c_str(), "r");
  std::array<char, 4096> buffer{};
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
  // pclose waits for the child and returns its wait status.
  int status = ::pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // If the error file was never created, err stays empty.
  if (FILE* f = std::fopen(err_path.c_str(), "r")) {
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) run.err.append(buffer.data(), n);
    std::fclose(f);
  }
  std::filesystem::remove(err_path);
  return run;
}

// CSV quotes every cell, header included; the summary goes to standard error, so standard output
// holds only the data.
TEST(Cli, QueryPrintsCsvAndSummary) {
  auto r = run_cli({"query", "--sample", "SELECT COUNT(*) FROM tracks"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "\"COUNT(*)\"\n\"15\"\n");
  EXPECT_TRUE(r.err.starts_with("1 rows · ")) << r.err;

  // An UPDATE prints no rows; its summary gives the number of rows it changed, three here.
  auto update = run_cli({"query", "--sample", "UPDATE tracks SET explicit = 1 WHERE track_id < 4"});
  EXPECT_EQ(update.exit_code, 0);
  EXPECT_EQ(update.out, "");
  EXPECT_TRUE(update.err.starts_with("3 rows affected · ")) << update.err;

  // "--" ends option parsing, so "-- note", a statement made only of a comment, is taken as SQL
  // and still exits 0.
  auto comment = run_cli({"query", "--sample", "--", "-- note"});
  EXPECT_EQ(comment.exit_code, 0) << comment.err;
}

// Each SQLite value kind has its own JSON form: integers stay integral, 2.0 keeps its fraction,
// NULL is null, a blob is an object with hex, cut and size, and 1e999, which SQLite reads as
// infinity, becomes the string "inf".
TEST(Cli, JsonCellsByVariant) {
  auto r = run_cli({"query", "--sample", "--format", "json",
                    "SELECT 1 AS i, 2.0 AS f, 'x' AS t, NULL AS n, x'0102' AS b, 1e999 AS inf"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A raw-text search checks exact spellings such as 2.0, which a comparison after parsing would
  // not show.
  EXPECT_NE(r.out.find("[1,2.0,\"x\",null,{\"hex\":\"0102\",\"cut\":false,\"size\":2},\"inf\"]"), std::string::npos)
      << r.out;
  auto json = nlohmann::json::parse(r.out);
  EXPECT_EQ(json["columns"], nlohmann::json({"i", "f", "t", "n", "b", "inf"}));
  EXPECT_TRUE(json["affected_rows"].is_null());
  EXPECT_EQ(json["has_result_set"], true);
  EXPECT_EQ(json["truncated"], false);
  EXPECT_TRUE(json["elapsed_ms"].is_number());

  // A value longer than a cell keeps says so, with its whole size; a whole one is a plain string.
  auto cut = run_cli({"query", "--sample", "--format", "json", "SELECT printf('%.*c', 1048580, 'y'), 'short'"});
  ASSERT_EQ(cut.exit_code, 0) << cut.err;
  auto cells = nlohmann::json::parse(cut.out)["rows"][0];
  EXPECT_EQ(cells[0]["cut"], true);
  EXPECT_EQ(cells[0]["size"], 1048580);
  EXPECT_EQ(cells[0]["text"].get<std::string>().size(), 1048576u);
  EXPECT_EQ(cells[1], "short");
}

TEST(Cli, BrowseAndCatalog) {
  // Offset 1 skips the first genre and limit 2 keeps the next two, so genres 2 and 3 follow the
  // header.
  auto page = run_cli({"browse", "--sample", "main", "genres", "--limit", "2", "--offset", "1"});
  EXPECT_EQ(page.exit_code, 0) << page.err;
  EXPECT_EQ(page.out, "\"genre_id\",\"name\"\n\"2\",\"Jazz\"\n\"3\",\"Electronic\"\n");

  auto catalog = run_cli({"catalog", "--sample"});
  ASSERT_EQ(catalog.exit_code, 0) << catalog.err;
  auto json = nlohmann::json::parse(catalog.out);
  ASSERT_EQ(json.size(), 1u);
  EXPECT_EQ(json[0]["name"], "main");
  std::vector<std::string> names;
  for (const auto& t : json[0]["tables"]) names.push_back(t["name"]);
  // The view comes first, then the tables in alphabetical order, which puts customers at index 3
  // below.
  EXPECT_EQ(names, (std::vector<std::string>{"track_catalog", "albums", "artists", "customers", "genres", "invoices",
                                             "tracks"}));
  const auto& view = json[0]["tables"][0];
  EXPECT_EQ(view["is_view"], true);
  // A view has no row count: it is null and not marked estimated.
  EXPECT_TRUE(view["row_count"].is_null());
  EXPECT_EQ(view["row_count_estimated"], false);
  const auto& customers = json[0]["tables"][3];
  EXPECT_EQ(customers["indexes"], nlohmann::json::parse(R"([{"name":"idx_customers_country","columns":["country"],"unique":false}])"));
  EXPECT_EQ(customers["columns"][0]["type_class"], "Integer");
}

// A row count the server only estimates says so beside the count; a counted one and a view's
// absent count do not.
TEST(Cli, CatalogMarksEstimatedRowCounts) {
  // The file name is per process; it is removed first so a leftover from an earlier run cannot
  // change the counts.
  const auto path =
      std::filesystem::temp_directory_path() / ("dbc-cli-estimates-" + std::to_string(::getpid()) + ".db");
  std::filesystem::remove(path);
  // Each statement is its own query call, since the CLI takes one statement at a time, and
  // --create lets the first call make the file; big gets 150000 rows from the recursive CTE, and
  // ANALYZE runs after all the data is in.
  for (const char* sql : {"CREATE TABLE big (n INTEGER)",
                          "INSERT INTO big WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < "
                          "150000) SELECT i FROM s",
                          "CREATE TABLE small (n INTEGER)", "INSERT INTO small VALUES (1), (2), (3)",
                          "CREATE VIEW small_view AS SELECT n FROM small", "ANALYZE"}) {
    auto r = run_cli({"query", "--create", "--file", path.string(), sql});
    ASSERT_EQ(r.exit_code, 0) << sql << ": " << r.err;
  }
  auto catalog = run_cli({"catalog", "--file", path.string()});
  // Removed before the checks below, so a failing check does not leave the file behind.
  std::filesystem::remove(path);
  ASSERT_EQ(catalog.exit_code, 0) << catalog.err;
  // The raw-text check also fixes the key order of a table object: name, is_view, row_count,
  // row_count_estimated.
  EXPECT_NE(catalog.out.find(R"("name":"big","is_view":false,"row_count":150000,"row_count_estimated":true,)"),
            std::string::npos)
      << catalog.out;
  auto json = nlohmann::json::parse(catalog.out);
  std::map<std::string, std::pair<nlohmann::json, nlohmann::json>> counts;
  for (const auto& t : json.at(0)["tables"]) counts[t["name"]] = {t["row_count"], t["row_count_estimated"]};
  using Count = std::pair<nlohmann::json, nlohmann::json>;
  // big is reported as 150000 and estimated, small as an exact 3, and the view as null and not
  // estimated.
  EXPECT_EQ(counts["big"], (Count{150000, true}));
  EXPECT_EQ(counts["small"], (Count{3, false}));
  EXPECT_EQ(counts["small_view"], (Count{nullptr, false}));
}

// Exit 1 is a failure while running, checked against the exact error text; exit 2 is a usage
// mistake, whose standard error must contain the usage; an empty err skips the text check.
TEST(Cli, ErrorsAndUsage) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  // The parent directory does not exist, so even --create cannot open the file.
  auto missing = (std::filesystem::temp_directory_path() / "dbc-no-such-dir" / "x.db").string();
  const Case cases[] = {
      {{"query", "--file", "", "SELECT 1"}, 1, "error: SQLite connection has no file path\n"},
      {{"query", "--file", missing, "SELECT 1"}, 1,
       "error: No such file: " + missing + " — choose Create to make a new database\n"},
      {{"query", "--file", missing, "--create", "SELECT 1"}, 1, "error: unable to open database file\n"},
      {{"query", "--sample", "SELECT 1; SELECT 2"}, 1, "error: Only one SQL statement at a time is supported\n"},
      {{"query", "--sample", "SELEC 1"}, 1, "error: near \"SELEC\": syntax error\n"},
      {{"query", "--sample"}, 2, ""},
      {{"query", "--password", "x", "--sample", "SELECT 1"}, 2, ""},
      {{"frobnicate"}, 2, ""},
      {{"browse", "--sample", "main", "tracks", "--limit", "-1"}, 2, ""},
      {{"query", "--engine", "oracle", "SELECT 1"}, 2, ""},
  };
  for (const auto& c : cases) {
    auto r = run_cli(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << " " << r.err;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
    if (c.exit_code == 2) {
      EXPECT_NE(r.err.find("usage:"), std::string::npos);
    }
  }
}

// The version the build was given: the project's version in the top-level CMakeLists.txt.
std::string project_version() {
  // Reads the whole top-level CMakeLists.txt; if the file is missing, content is empty and the
  // function returns "".
  std::ifstream in(std::string(DBC_SOURCE_DIR) + "/CMakeLists.txt");
  std::stringstream text;
  text << in.rdbuf();
  std::smatch match;
  std::string content = text.str();
  // Captures the dotted number that follows project( db_client VERSION, allowing white space after
  // the parenthesis.
  if (!std::regex_search(content, match, std::regex(R"(project\(\s*db_client\s+VERSION\s+([0-9.]+))"))) return "";
  return match[1];
}

// Help on standard output with exit 0 in every form, per command too; the version from the build;
// mistakes print the same usage on standard error and exit 2.
TEST(Cli, HelpVersionAndUsageConventions) {
  // The bare --help output is the reference that every other usage check compares against.
  const auto usage = run_cli({"--help"});
  ASSERT_EQ(usage.exit_code, 0);
  ASSERT_TRUE(usage.out.starts_with("usage:\n")) << usage.out;
  EXPECT_EQ(usage.err, "");

  // Usage must equal the general help; CommandHelp must start with that command's own usage line
  // and differ from the general help; Exact compares the whole output.
  enum class Out { Usage, CommandHelp, Exact };
  struct Case {
    std::vector<std::string> args;
    Out kind;
    std::string text;  // the command's name, or the exact standard output
  };
  const std::string version = project_version();
  // Without this guard, the --version case would compare against "db-client-cli \n".
  ASSERT_FALSE(version.empty());
  const Case helps[] = {
      {{"-h"}, Out::Usage, ""},
      {{"help"}, Out::Usage, ""},
      {{"help", "browse"}, Out::CommandHelp, "browse"},
      {{"--help", "catalog"}, Out::CommandHelp, "catalog"},
      {{"query", "--help"}, Out::CommandHelp, "query"},
      {{"query", "--sample", "--format", "json", "-h"}, Out::CommandHelp, "query"},
      {{"query", "--no-such-option", "--help"}, Out::CommandHelp, "query"},
      {{"browse", "--help"}, Out::CommandHelp, "browse"},
      {{"catalog", "--help"}, Out::CommandHelp, "catalog"},
      {{"check", "--help"}, Out::CommandHelp, "check"},
      {{"workspace", "--help"}, Out::CommandHelp, "workspace"},
      {{"workspace", "add", "--help"}, Out::CommandHelp, "workspace"},
      {{"--version"}, Out::Exact, "db-client-cli " + version + "\n"},
      // After "--" it is the statement (a lone comment, which the guard asks about), not help.
      {{"check", "--", "--help"}, Out::Exact, "asks\n"},
  };
  for (const auto& c : helps) {
    // Failures are labelled with the first one or two arguments.
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    auto r = run_cli(c.args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    switch (c.kind) {
      case Out::Usage: EXPECT_EQ(r.out, usage.out); break;
      case Out::CommandHelp:
        EXPECT_TRUE(r.out.starts_with("usage: db-client-cli " + c.text + " ")) << r.out;
        EXPECT_NE(r.out, usage.out);
        break;
      case Out::Exact: EXPECT_EQ(r.out, c.text); break;
    }
  }
  // The workspace help lists its subcommands, save-query among them.
  EXPECT_NE(run_cli({"workspace", "--help"}).out.find("  workspace save-query NAME SQL\n"), std::string::npos);

  struct Mistake {
    std::vector<std::string> args;
    std::string message;
  } mistakes[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command frobnicate"},
      {{"help", "frobnicate"}, "unknown command frobnicate"},
      {{"help", "query", "browse"}, "help takes one command at the most"},
      {{"--version", "--help"}, "--version takes no arguments"},
      {{"query", "--no-such-option", "SELECT 1"}, "unknown option --no-such-option"},
      {{"check"}, "check takes exactly one SQL text"},
      {{"catalog", "--sample", "extra"}, "catalog takes no arguments"},
  };
  // Each mistake prints nothing on standard output, and exactly the one-line message followed by
  // the general usage on standard error.
  for (const auto& m : mistakes) {
    auto r = run_cli(m.args);
    EXPECT_EQ(r.exit_code, 2) << m.message;
    EXPECT_EQ(r.out, "") << m.message;
    EXPECT_EQ(r.err, "db-client-cli: " + m.message + "\n" + usage.out);
  }
  // A workspace mistake adds the workspace commands to the usage.
  auto ws = run_cli({"workspace", "--no-such-option"});
  EXPECT_EQ(ws.exit_code, 2);
  // starts_with rather than equality, because the workspace commands follow the general usage.
  EXPECT_TRUE(ws.err.starts_with("db-client-cli: unknown option --no-such-option\n" + usage.out)) << ws.err;
  EXPECT_NE(ws.err.find("  workspace save-query NAME SQL\n"), std::string::npos) << ws.err;
}

}  // namespace

namespace {

// One statement prints only its verdict; several print an overall verdict, "asks" when any
// statement asks, then one "verdict: statement" line each, with the line breaks inside a statement
// turned into spaces and no empty statement after a final semicolon.
TEST(Cli, CheckListsAScriptStatementByStatement) {
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"check", "--", "SELECT 1"}, "runs\n"},
      {{"check", "RENAME TABLE a TO b"}, "asks\n"},
      {{"check", "SELECT 1; SELECT 2;"}, "runs\nruns: SELECT 1\nruns: SELECT 2\n"},
      {{"check", "--engine", "mysql", "SELECT 1;\nDELETE\nFROM t; KILL 3"},
       "asks\nruns: SELECT 1\nasks: DELETE FROM t\nasks: KILL 3\n"},
      // PostgreSQL keeps a dollar-quoted body whole; SQLite's rules cut it at the semicolon.
      {{"check", "--engine", "postgres", "SELECT $$a;b$$; SELECT 2"}, "runs\nruns: SELECT $$a;b$$\nruns: SELECT 2\n"},
      {{"check", "SELECT $$a;b$$; SELECT 2"}, "runs\nruns: SELECT $$a\nruns: b$$\nruns: SELECT 2\n"},
      // Named, the engine's own quoting rules read the one statement too.
      {{"check", "--engine", "postgres", "SELECT $$a;b$$"}, "runs\n"},
      {{"check", "--engine", "mysql", "SELECT 'x\\'' INTO OUTFILE '/tmp/f' -- '"}, "asks\n"},
  };
  // Every case exits 0: the verdict is in the output, not in the status.
  for (const auto& c : cases) {
    auto r = run_cli(c.args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
  // An unknown engine is a usage mistake with exit 2, and the message names the three accepted
  // engines.
  auto bad = run_cli({"check", "--engine", "oracle", "SELECT 1"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_TRUE(bad.err.starts_with("db-client-cli: unknown engine oracle: use sqlite, postgres or mysql\n")) << bad.err;
}

}  // namespace
