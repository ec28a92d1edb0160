/*
 * Builds completion lists for SQL text from an index prepared once per catalogue. The
 * CompletionCatalogue constructor lower-cases and sorts the relation names, and it merges the
 * common keyword and function lists with those of one dialect. complete() finds the statement
 * holding the cursor and scans its tokens, giving no items inside a comment or quotes. It then
 * gathers the relations the statement names and, from the token before the word, picks what to
 * offer. A Collector keeps the lower-cased prefix and takes at most kCompletionLimit items in call
 * order, so the order of its calls sets the ranking.
 */
#include "completion/completion.h"

#include <algorithm>
#include <array>
#include <optional>

#include "engine/statement_split.h"

namespace db_client {
namespace {

// Keywords every dialect reads, then each one's own; functions likewise.
constexpr std::array<std::string_view, 96> kCommonKeywords = {
    "ADD", "ALL", "ALTER", "AND", "AS", "ASC", "BEGIN", "BETWEEN", "BY", "CASCADE", "CASE", "CAST", "CHECK",
    "COLUMN", "COMMIT", "CONSTRAINT", "CREATE", "CROSS", "CURRENT_DATE", "CURRENT_TIMESTAMP", "DEFAULT",
    "DELETE", "DESC", "DISTINCT", "DROP", "ELSE", "END", "EXCEPT", "EXISTS", "EXPLAIN", "FALSE", "FOREIGN", "FROM",
    "FULL", "GROUP", "HAVING", "IF", "IN", "INDEX", "INNER", "INSERT", "INTERSECT", "INTO", "IS", "JOIN", "KEY",
    "LEFT", "LIKE", "LIMIT", "NATURAL", "NOT", "NULL", "OFFSET", "ON", "OR", "ORDER", "OUTER", "OVER",
    "PARTITION", "PRIMARY", "REFERENCES", "RENAME", "REPLACE", "RETURNING", "RIGHT", "ROLLBACK", "ROW",
    "SAVEPOINT", "SELECT", "SET", "TABLE", "TEMPORARY", "THEN", "TO", "TRANSACTION", "TRIGGER", "TRUE",
    "TRUNCATE", "UNION", "UNIQUE", "UPDATE", "USING", "VALUES", "VIEW", "WHEN", "WHERE", "WINDOW", "WITH",
    "RECURSIVE", "COLLATE", "DATABASE", "GRANT", "REVOKE", "PROCEDURE", "FUNCTION", "ANALYZE",
};
// Each catalogue adds just one dialect list to the common one, and sort_unique drops any word the
// two lists share.
constexpr std::array<std::string_view, 22> kPgKeywords = {
    "ILIKE", "SIMILAR", "LATERAL", "RETURNS", "LANGUAGE", "SCHEMA", "SEQUENCE", "MATERIALIZED", "REFRESH",
    "VACUUM", "COPY", "DO", "NOTIFY", "LISTEN", "EXTENSION", "FETCH", "FIRST", "ONLY", "ROWS", "CONFLICT",
    "NOTHING", "TABLESAMPLE",
};
constexpr std::array<std::string_view, 20> kMysqlKeywords = {
    "SHOW", "DESCRIBE", "DATABASES", "TABLES", "COLUMNS", "ENGINE", "AUTO_INCREMENT", "STRAIGHT_JOIN", "IGNORE",
    "DUPLICATE", "REGEXP", "DELIMITER", "CALL", "USE", "PROCESSLIST", "STATUS", "VARIABLES", "UNSIGNED",
    "ZEROFILL", "LOCK",
};
constexpr std::array<std::string_view, 14> kSqliteKeywords = {
    "PRAGMA", "ATTACH", "DETACH", "VACUUM", "AUTOINCREMENT", "GLOB", "REGEXP", "WITHOUT", "ROWID", "CONFLICT",
    "ABORT", "FAIL", "IGNORE", "INDEXED",
};
constexpr std::array<std::string_view, 28> kCommonFunctions = {
    "abs", "avg", "coalesce", "count", "lower", "max", "min", "nullif", "round", "sum", "upper", "length",
    "replace", "substr", "trim", "ltrim", "rtrim", "cast", "row_number", "rank", "dense_rank", "lag", "lead",
    "first_value", "last_value", "ntile", "floor", "ceil",
};
constexpr std::array<std::string_view, 22> kPgFunctions = {
    "now", "date_trunc", "extract", "to_char", "to_date", "string_agg", "array_agg", "jsonb_build_object",
    "json_agg", "jsonb_agg", "generate_series", "unnest", "concat", "regexp_replace", "split_part", "age",
    "current_setting", "pg_size_pretty", "greatest", "least", "random", "gen_random_uuid",
};
constexpr std::array<std::string_view, 20> kMysqlFunctions = {
    "now", "concat", "concat_ws", "group_concat", "date_format", "date_add", "date_sub", "datediff", "ifnull",
    "if", "json_extract", "json_object", "json_arrayagg", "str_to_date", "unix_timestamp", "from_unixtime",
    "greatest", "least", "rand", "uuid",
};
constexpr std::array<std::string_view, 16> kSqliteFunctions = {
    "date", "datetime", "julianday", "strftime", "time", "ifnull", "iif", "instr", "group_concat",
    "json_extract", "json_object", "json_group_array", "printf", "random", "typeof", "total",
};

// Folds ASCII letters only; bytes of multi-byte characters pass through unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return out;
}

// Bytes of 0x80 and above count as word bytes, so a name with non-ASCII letters is kept as one
// word.
bool is_word_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         u >= 0x80;
}

// Both arguments must already be lower-case; an empty prefix matches every key, and a prefix
// longer than the key never matches.
bool starts_with_ci(std::string_view key_lower, std::string_view prefix_lower) {
  return key_lower.substr(0, prefix_lower.size()) == prefix_lower;
}

template <std::size_t N>
void add_all(std::vector<std::string>& out, const std::array<std::string_view, N>& list) {
  for (auto word : list) out.emplace_back(word);
}

// std::unique drops only neighbours that are equal, so the sort must come first.
void sort_unique(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Words that end a table reference instead of naming its alias.
bool clause_word(std::string_view w) {
  static constexpr std::array<std::string_view, 34> kWords = {
      "WHERE", "JOIN", "ON", "LEFT", "RIGHT", "INNER", "OUTER", "CROSS", "FULL", "NATURAL", "GROUP", "ORDER",
      "LIMIT", "SET", "VALUES", "USING", "UNION", "HAVING", "WINDOW", "OFFSET", "FETCH", "FOR", "RETURNING",
      "SELECT", "LATERAL", "EXCEPT", "INTERSECT", "STRAIGHT_JOIN", "DEFAULT", "FROM", "AS", "WITH", "INTO", "LOCK",
  };
  return std::find(kWords.begin(), kWords.end(), w) != kWords.end();
}

// A name as the server needs it written: quoted unless it reads back as itself bare.
std::string identifier_text(std::string_view name, SqlDialect dialect, const std::vector<std::string>& keywords) {
  // A leading digit, or no name at all, forces quoting.
  bool plain = !name.empty() && !(name.front() >= '0' && name.front() <= '9');
  for (char c : name) {
    const bool lower_ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    const bool upper_ok = c >= 'A' && c <= 'Z' && dialect != SqlDialect::PostgreSQL;  // PostgreSQL folds bare names
    if (!lower_ok && !upper_ok) plain = false;
  }
  if (plain) {
    std::string upper(name);
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    // Needs `keywords` sorted and upper-case, as the catalogue's keywords_ are; a column called
    // order is quoted because ORDER is a keyword.
    if (std::binary_search(keywords.begin(), keywords.end(), upper)) plain = false;
  }
  if (plain) return std::string(name);
  // A quote inside the name is doubled: a"b becomes "a""b" outside MySQL.
  const char quote = dialect == SqlDialect::MySQL ? '`' : '"';
  std::string out(1, quote);
  for (char c : name) {
    out.push_back(c);
    if (c == quote) out.push_back(quote);
  }
  out.push_back(quote);
  return out;
}

// A token's name as written: a bare word's own letters, a quoted name without its quotes.
std::optional<std::string> token_name(std::string_view text, const SqlToken& t) {
  // Sliced from the source text, so the name keeps the case it was written in.
  if (t.kind == SqlToken::Kind::Word) return std::string(text.substr(t.begin, t.end - t.begin));
  // A quoted token needs at least its opening and closing characters.
  if (t.kind != SqlToken::Kind::Quoted || t.end - t.begin < 2) return std::nullopt;
  const char quote = text[t.begin];
  const char close = quote == '[' ? ']' : quote;
  std::string out;
  // Stops before the closing character and folds each doubled close into one, so "a""b" gives a"b.
  for (std::size_t i = t.begin + 1; i + 1 < t.end; ++i) {
    out.push_back(text[i]);
    if (text[i] == close && text[i + 1] == close) ++i;
  }
  return out;
}

bool is_punct(const SqlToken& t, std::string_view p) { return t.kind == SqlToken::Kind::Punct && t.text == p; }

struct TableRef {
  std::string schema;
  std::string name;
  std::string alias;
};

// The relations the statement names after FROM, JOIN, UPDATE, INTO and TABLE, with their aliases.
std::vector<TableRef> table_refs(std::string_view text, const std::vector<SqlToken>& toks) {
  std::vector<TableRef> refs;
  for (std::size_t i = 0; i < toks.size(); ++i) {
    const auto& t = toks[i];
    if (t.kind != SqlToken::Kind::Word) continue;
    const bool from = t.text == "FROM";
    if (!from && t.text != "JOIN" && t.text != "UPDATE" && t.text != "INTO" && t.text != "TABLE") continue;
    // Each keyword starts a list of references; only FROM goes on past commas. For instance, FROM
    // public.orders AS o, items i WHERE gives {public, orders, o} and {"", items, i}, and the list
    // stops at WHERE.
    std::size_t j = i + 1;
    for (;;) {
      if (j >= toks.size() || (toks[j].kind == SqlToken::Kind::Word && clause_word(toks[j].text))) break;
      auto first = token_name(text, toks[j]);
      if (!first) break;
      TableRef ref;
      ref.name = *first;
      ++j;
      // schema.name is read only when a name follows the dot; otherwise the dot stays in place and
      // becomes the alias check's token.
      if (j + 1 < toks.size() && is_punct(toks[j], ".")) {
        if (auto second = token_name(text, toks[j + 1])) {
          ref.schema = std::move(ref.name);
          ref.name = *second;
          j += 2;
        }
      }
      if (j < toks.size() && toks[j].kind == SqlToken::Kind::Word && toks[j].text == "AS") ++j;
      // Any name token that is not a clause word is taken as the alias, so FROM orders o gives the
      // alias o.
      if (j < toks.size() && !(toks[j].kind == SqlToken::Kind::Word && clause_word(toks[j].text))) {
        if (auto alias = token_name(text, toks[j])) {
          ref.alias = *alias;
          ++j;
        }
      }
      refs.push_back(std::move(ref));
      if (!from || j >= toks.size() || !is_punct(toks[j], ",")) break;
      ++j;
    }
  }
  return refs;
}

// Whether the cursor stands in a comment among the whitespace and comments from `i` on.
bool inside_comment(std::string_view text, std::size_t i, std::size_t cursor, SqlDialect dialect) {
  // Walks the gap between the end of the previous token and the cursor, comment by comment;
  // sql_comment_end returns `i` unchanged when no comment starts there.
  while (i < cursor) {
    const std::size_t end = sql_comment_end(text, i, dialect);
    if (end == i) {
      const char c = text[i];
      // Any other byte means a token starts before the cursor, so the cursor is not in this gap.
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
      ++i;
      continue;
    }
    if (end > cursor) return true;
    if (end == cursor && end == text.size()) {
      // At the very end: a line comment without its line feed, or a block comment left open.
      const bool block = text.substr(i, 2) == "/*";
      if (!block && text[end - 1] != '\n') return true;
      if (block && (end - i < 4 || text.substr(end - 2) != "*/")) return true;
    }
    i = end;
  }
  return false;
}

// Whether the cursor stands between the quotes of a literal or a quoted name.
bool inside_quotes(std::string_view text, const SqlToken& t, std::size_t cursor) {
  if (t.kind != SqlToken::Kind::Literal && t.kind != SqlToken::Kind::Quoted) return false;
  std::size_t open = t.begin;
  // Skips the prefix so that the quote character itself is checked.
  if (text[open] == 'E' || text[open] == 'e') ++open;  // PostgreSQL's E'...'
  const char quote = text[open];
  if (quote != '\'' && quote != '"' && quote != '`' && quote != '[' && quote != '$') return false;
  // A cursor at or before the opening quote is outside.
  if (cursor <= t.begin) return false;
  if (cursor < t.end) return true;
  const char close = quote == '[' ? ']' : quote;
  // A cursor just after the token counts only at the end of the text with the literal unclosed:
  // 'abc holds it, 'abc' does not.
  const bool closed = t.end - open >= 2 && text[t.end - 1] == close;
  return cursor == t.end && t.end == text.size() && !closed;
}

enum class Place { Start, Relation, Column, Other };

Place place_of(const std::vector<SqlToken>& before) {
  // Decided only by the last whole token before the word.
  if (before.empty()) return Place::Start;
  const SqlToken& p = before.back();
  if (p.kind == SqlToken::Kind::Word) {
    static constexpr std::array<std::string_view, 6> kRelation = {"FROM", "JOIN", "UPDATE", "INTO", "TABLE", "DESCRIBE"};
    if (std::find(kRelation.begin(), kRelation.end(), p.text) != kRelation.end()) return Place::Relation;
    static constexpr std::array<std::string_view, 18> kColumn = {
        "SELECT", "WHERE", "ON", "AND", "OR", "BY", "SET", "HAVING", "WHEN", "THEN", "ELSE", "CASE", "NOT",
        "DISTINCT", "RETURNING", "USING", "IN", "BETWEEN",
    };
    if (std::find(kColumn.begin(), kColumn.end(), p.text) != kColumn.end()) return Place::Column;
    return Place::Other;
  }
  // Punctuation such as "(" or "=" asks for a column. After a comma the latest listing keyword
  // decides: in SELECT a FROM t1, the walk back passes t1 and meets FROM, giving Relation.
  if (p.kind == SqlToken::Kind::Punct && p.text != ")" && p.text != ";") {
    if (p.text == ",") {
      // A list after FROM names relations; any other list, columns.
      for (auto it = before.rbegin(); it != before.rend(); ++it) {
        if (it->kind != SqlToken::Kind::Word) continue;
        if (it->text == "FROM") return Place::Relation;
        if (it->text == "SELECT" || it->text == "WHERE" || it->text == "BY" || it->text == "SET" ||
            it->text == "ON" || it->text == "VALUES" || it->text == "RETURNING")
          return Place::Column;
      }
    }
    // A comma with no listing keyword before it also gives Column.
    return Place::Column;
  }
  return Place::Other;
}

class Collector {
 public:
  // Keywords are inserted lower-case only when the typed prefix is non-empty and has no upper-case
  // letter: sel gives select, while Sel or nothing gives SELECT.
  Collector(std::string_view prefix) : prefix_(lower(prefix)), keyword_lower_(!prefix.empty()) {
    for (char c : prefix)
      if (c >= 'A' && c <= 'Z') keyword_lower_ = false;
  }
  // Once full, every add is ignored, so items from earlier calls take the places first.
  bool full() const { return items_.size() >= kCompletionLimit; }
  const std::string& prefix() const { return prefix_; }
  void add(CompletionKind kind, std::string label, std::string insert, std::string detail) {
    if (!full()) items_.push_back({kind, std::move(label), std::move(insert), std::move(detail)});
  }
  void keywords(const CompletionCatalogue& c) {
    for (const auto& k : c.keywords()) {
      if (full()) return;
      const std::string key = lower(k);
      // Scans every keyword and skips one that is already typed out in full, so SELECT is not
      // offered for select.
      if (starts_with_ci(key, prefix_) && key != prefix_) add(CompletionKind::Keyword, k, keyword_lower_ ? key : k, "");
    }
  }
  void functions(const CompletionCatalogue& c) {
    const auto& f = c.functions();
    // functions_ is lower-case and sorted, so lower_bound reaches the first match and the loop
    // stops at the first name that does not match.
    for (auto it = std::lower_bound(f.begin(), f.end(), prefix_); it != f.end() && !full(); ++it) {
      if (!starts_with_ci(*it, prefix_)) break;
      add(CompletionKind::Function, *it, *it, "function");
    }
  }
  // Relations, all schemas or one, in name order.
  void relations(const CompletionCatalogue& c, std::optional<std::uint32_t> schema) {
    const auto& r = c.relations();
    // relations_ is sorted by key, so matches form one run that starts here.
    const auto from = std::lower_bound(r.begin(), r.end(), prefix_,
                                       [](const CompletionCatalogue::Entry& e, const std::string& p) { return e.key < p; });
    for (auto it = from; it != r.end() && !full(); ++it) {
      if (!starts_with_ci(it->key, prefix_)) break;
      // Skipped rather than ended, because names in other schemas sit among the run.
      if (schema && it->schema != *schema) continue;
      const auto& table = c.table(*it);
      const std::string& schema_name = c.catalog().schemas[it->schema].name;
      std::string insert = identifier_text(table.name, c.dialect(), c.keywords());
      // PostgreSQL finds only its search path's relations by bare name; others are qualified.
      if (!schema && c.dialect() == SqlDialect::PostgreSQL && schema_name != "public")
        insert = identifier_text(schema_name, c.dialect(), c.keywords()) + "." + insert;
      add(table.is_view ? CompletionKind::View : CompletionKind::Table, table.name, std::move(insert), schema_name);
    }
  }
  void schemas(const CompletionCatalogue& c) {
    for (const auto& s : c.schemas()) {
      if (full()) return;
      // schemas_ is in catalogue order, not sorted, so every entry is checked.
      if (!starts_with_ci(s.key, prefix_)) continue;
      const std::string& name = c.catalog().schemas[s.schema].name;
      add(CompletionKind::Schema, name, identifier_text(name, c.dialect(), c.keywords()), "schema");
    }
  }
  void columns(const CompletionCatalogue& c, const TableStructure& table, std::string_view shown_as) {
    for (const auto& column : table.columns) {
      if (full()) return;
      // Columns come in the table's own order, not by name.
      if (!starts_with_ci(lower(column.name), prefix_)) continue;
      add(CompletionKind::Column, column.name, identifier_text(column.name, c.dialect(), c.keywords()),
          std::string(shown_as));
    }
  }
  // Moves the items out; the Collector is not used afterwards.
  std::vector<CompletionItem> take() { return std::move(items_); }

 private:
  std::string prefix_;
  bool keyword_lower_;
  std::vector<CompletionItem> items_;
};

// The relation a reference names: in its schema when it gives one, else the first of that name.
const TableStructure* resolve(const CompletionCatalogue& c, const TableRef& ref) {
  // Compares names and schemas case-insensitively.
  const std::string key = lower(ref.name);
  const auto& r = c.relations();
  auto it = std::lower_bound(r.begin(), r.end(), key,
                             [](const CompletionCatalogue::Entry& e, const std::string& k) { return e.key < k; });
  // Without a schema the first match wins; the stable sort keeps equal names in catalogue order,
  // so that is the earliest schema.
  for (; it != r.end() && it->key == key; ++it) {
    if (ref.schema.empty() || lower(c.catalog().schemas[it->schema].name) == lower(ref.schema)) return &c.table(*it);
  }
  return nullptr;
}

}  // namespace

CompletionCatalogue::CompletionCatalogue(Catalog catalog, SqlDialect dialect, std::vector<std::string> functions)
    : catalog_(std::move(catalog)), dialect_(dialect) {
  // Each entry stores the schema and table positions, which table() uses to find the structure
  // again.
  for (std::uint32_t s = 0; s < catalog_.schemas.size(); ++s) {
    schemas_.push_back({lower(catalog_.schemas[s].name), s, 0});
    const auto& tables = catalog_.schemas[s].tables;
    for (std::uint32_t t = 0; t < tables.size(); ++t) relations_.push_back({lower(tables[t].name), s, t});
  }
  // Stable, so relations with the same name keep catalogue order, which resolve() depends on.
  std::stable_sort(relations_.begin(), relations_.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  add_all(keywords_, kCommonKeywords);
  switch (dialect) {
    case SqlDialect::PostgreSQL: add_all(keywords_, kPgKeywords); break;
    case SqlDialect::MySQL: add_all(keywords_, kMysqlKeywords); break;
    case SqlDialect::SQLite: add_all(keywords_, kSqliteKeywords); break;
  }
  sort_unique(keywords_);
  add_all(functions_, kCommonFunctions);
  switch (dialect) {
    case SqlDialect::PostgreSQL: add_all(functions_, kPgFunctions); break;
    case SqlDialect::MySQL: add_all(functions_, kMysqlFunctions); break;
    case SqlDialect::SQLite: add_all(functions_, kSqliteFunctions); break;
  }
  // Lower-cased so that they sort and prefix-match with the built-ins.
  for (auto& f : functions) functions_.push_back(lower(f));
  sort_unique(functions_);
}

// Splits the whole text on every call.
Completion complete(std::string_view text, std::size_t cursor, const CompletionCatalogue& catalogue) {
  return complete(text, cursor, catalogue, split_statements(text, catalogue.dialect()));
}

Completion complete(std::string_view text, std::size_t cursor, const CompletionCatalogue& catalogue,
                    const std::vector<SqlStatement>& statements) {
  Completion out;
  // A cursor past the end is treated as the end.
  cursor = std::min(cursor, text.size());
  const SqlDialect dialect = catalogue.dialect();
  // The word runs across the cursor: in SELECT na|me the prefix is na, while replace_begin to
  // replace_end covers name.
  std::size_t word_begin = cursor;
  while (word_begin > 0 && is_word_byte(text[word_begin - 1])) --word_begin;
  std::size_t word_end = cursor;
  while (word_end < text.size() && is_word_byte(text[word_end])) ++word_end;
  out.replace_begin = word_begin;
  out.replace_end = word_end;

  // The statement the cursor is in; after a statement's delimiter a new one starts (it reads up
  // to the end of the statement that follows, which the word may be joining).
  std::size_t from = 0;
  std::size_t to = text.size();
  if (!statements.empty()) {
    const auto next = std::upper_bound(statements.begin(), statements.end(), cursor,
                                       [](std::size_t c, const SqlStatement& s) { return c < s.begin; });
    // The first statement that begins after the cursor decides the range. Before the first
    // statement the range runs from 0 to its delimiter. After a statement's delimiter it runs from
    // there to the end of the next statement. Otherwise it is the statement holding the cursor.
    if (next == statements.begin()) {
      to = next->delimiter_end;
    } else if (const auto& at = *(next - 1); cursor >= at.delimiter_end && at.delimiter_end > at.end) {
      from = at.delimiter_end;
      to = next != statements.end() ? next->delimiter_end : text.size();
    } else {
      from = at.begin;
      to = at.delimiter_end;
    }
  }
  std::vector<SqlToken> toks;
  std::vector<SqlToken> before;  // tokens that end before the word at the cursor
  SqlScanner scanner(text, dialect);
  // Scanning starts at the statement, not at the start of the text.
  scanner.seek(from);
  std::size_t gap = from;  // where the whitespace and comments before the next token begin
  for (;;) {
    // Each gap before a token is checked, so a cursor in a comment returns the word range with no
    // items.
    if (inside_comment(text, gap, cursor, dialect)) return out;
    auto token = scanner.next();
    // Tokens that begin at or past the end of the statement are not read.
    if (!token || token->begin >= to) break;
    if (inside_quotes(text, *token, cursor)) return out;
    gap = token->end;
    // A token that ends at or before the start of the word counts as before it; the word itself
    // does not.
    if (token->end <= word_begin) before.push_back(*token);
    // Tokens after the cursor count too: they may name the relations (SELECT o.| FROM orders o).
    toks.push_back(std::move(*token));
  }
  // The prefix is only the part of the word left of the cursor.
  Collector collect(text.substr(word_begin, cursor - word_begin));
  const auto refs = table_refs(text, toks);

  // "x." before the word: the columns of the relation x names, or the relations of schema x.
  if (before.size() >= 2 && is_punct(before.back(), ".") && before.back().end == word_begin) {
    // The dot must touch the word. In o.na the qualifier is o, which is checked first as a
    // reference, then as a schema, then as a relation name anywhere.
    const auto qualifier = token_name(text, before[before.size() - 2]);
    if (!qualifier) return out;
    const std::string q = lower(*qualifier);
    for (const auto& ref : refs) {
      // A reference with an alias is known only by that alias; one without is known by its name.
      if (lower(ref.alias) == q || (ref.alias.empty() && lower(ref.name) == q)) {
        const auto* table = resolve(catalogue, ref);
        if (!table) continue;  // "FROM audit.|" names no relation yet
        collect.columns(catalogue, *table, table->name);
        out.items = collect.take();
        return out;
      }
    }
    // Offers the relations of that schema only.
    for (const auto& s : catalogue.schemas()) {
      if (s.key == q) {
        collect.relations(catalogue, s.schema);
        out.items = collect.take();
        return out;
      }
    }
    // The last fallback is a relation of that name in any schema, even one the statement does not
    // name.
    if (const auto* table = resolve(catalogue, TableRef{"", *qualifier, ""})) collect.columns(catalogue, *table, table->name);
    out.items = collect.take();
    return out;
  }

  // The detail names the relation, with the alias after it when there is one, for example orders
  // o.
  const auto named_columns = [&] {
    for (const auto& ref : refs) {
      if (const auto* table = resolve(catalogue, ref))
        collect.columns(catalogue, *table, ref.alias.empty() ? table->name : table->name + " " + ref.alias);
    }
  };
  // The order of calls in each case is the ranking. At the start only keywords are offered; at a
  // relation place relations come before schemas; at a column place columns come first, then
  // functions and keywords.
  switch (place_of(before)) {
    case Place::Start: collect.keywords(catalogue); break;
    case Place::Relation:
      collect.relations(catalogue, std::nullopt);
      collect.schemas(catalogue);
      break;
    case Place::Column:
      named_columns();
      collect.functions(catalogue);
      collect.keywords(catalogue);
      // Relations are added only for a typed prefix, since an empty one would match every relation
      // and crowd the list.
      if (!collect.prefix().empty()) collect.relations(catalogue, std::nullopt);
      break;
    case Place::Other:
      collect.keywords(catalogue);
      named_columns();
      collect.functions(catalogue);
      break;
  }
  out.items = collect.take();
  return out;
}

}  // namespace db_client
