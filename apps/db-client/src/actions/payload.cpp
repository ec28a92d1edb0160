/*
 * Writes each DbAction and DbClientOperation as compact, externally tagged JSON and reads such
 * JSON back. Both directions walk the same constexpr descriptor tables, which pair each variant's
 * name with its fields' names and member pointers. Writing picks the descriptor at the union's
 * index and appends the fields in table order. Reading builds a Node tree through the JSON
 * library's SAX interface, matches the single outer member name against the names table, and fills
 * the record from an object or array body. The static_asserts tie each table's order to its
 * union's alternatives, so a reordered or added alternative fails the build until its table
 * follows.
 */
#include "actions/payload.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <exception>
#include <iterator>
#include <limits>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vesk_base/json.h"

namespace db_client {
namespace {

// ---------------------------------------------------------------------------------------------
// What each variant looks like on the wire: its name and its fields, each a name and the member
// that holds it, in the order they are written. The writer and the reader both walk these
// descriptors, so a field exists in one place and is never matched up by position.

template <class Record, class T>
struct Field {
  // The wire name, which is also the key the reader matches against object members.
  std::string_view name;
  // Pointer to the record member, so writer and reader reach the same storage through
  // `record.*member`.
  T Record::*member;
};

// One descriptor per alternative; `Ts...` are the member types, which select the write_value and
// read_value overloads.
template <class Record, class... Ts>
struct Variant {
  using record_type = Record;
  std::string_view name;
  // Tuple order is the field order on the wire and the positional order of the array form.
  std::tuple<Field<Record, Ts>...> fields;
};

// Deduces Record and T from the member pointer, so the tables need no explicit template arguments
// on fields.
template <class Record, class T>
constexpr Field<Record, T> field(std::string_view name, T Record::*member) {
  return {name, member};
}

// Record must be named explicitly at each call, since it fixes `record_type` for the order check.
template <class Record, class... Ts>
constexpr Variant<Record, Ts...> variant(std::string_view name, Field<Record, Ts>... fields) {
  return {name, {fields...}};
}

using namespace db_action;
using namespace db_operation;

// Moving a field here changes the written order and the meaning of the array form, and renaming
// one changes the accepted key.
constexpr auto kActionVariants = std::make_tuple(
    variant<AddConnection>("AddConnection", field("id", &AddConnection::id), field("name", &AddConnection::name),
                           field("engine", &AddConnection::engine), field("host", &AddConnection::host),
                           field("port", &AddConnection::port), field("database", &AddConnection::database),
                           field("user", &AddConnection::user), field("file_path", &AddConnection::file_path)),
    variant<RemoveConnection>("RemoveConnection", field("id", &RemoveConnection::id)),
    variant<RenameConnection>("RenameConnection", field("id", &RenameConnection::id),
                              field("name", &RenameConnection::name)),
    variant<SaveQuery>("SaveQuery", field("id", &SaveQuery::id), field("name", &SaveQuery::name),
                       field("sql", &SaveQuery::sql)),
    variant<RemoveQuery>("RemoveQuery", field("id", &RemoveQuery::id)));

// The tuple position must match DbClientOperation's alternative index, as checked below.
constexpr auto kOperationVariants = std::make_tuple(
    variant<FocusCatalog>("FocusCatalog", field("connection_id", &FocusCatalog::connection_id),
                          field("schema", &FocusCatalog::schema)),
    variant<ShowResult>("ShowResult", field("connection_id", &ShowResult::connection_id),
                        field("result_generation", &ShowResult::result_generation)),
    variant<RunHistory>("RunHistory", field("connection_id", &RunHistory::connection_id),
                        field("generation", &RunHistory::generation)),
    variant<RunQuery>("RunQuery", field("connection_id", &RunQuery::connection_id), field("sql", &RunQuery::sql)),
    variant<Connect>("Connect", field("connection_id", &Connect::connection_id)),
    variant<BrowseTable>("BrowseTable", field("connection_id", &BrowseTable::connection_id),
                         field("schema", &BrowseTable::schema), field("table", &BrowseTable::table)),
    variant<ExportCsv>("ExportCsv", field("connection_id", &ExportCsv::connection_id),
                       field("result_generation", &ExportCsv::result_generation)));

// The descriptors stand in the order of the union's alternatives, so an alternative's index is
// its descriptor's index.
template <class Union, class Table, std::size_t... I>
constexpr bool same_order(std::index_sequence<I...>) {
  // The size test comes first so a table shorter or longer than the union fails even when the
  // indexed prefix matches.
  return std::tuple_size_v<Table> == std::variant_size_v<Union> &&
         (std::is_same_v<std::variant_alternative_t<I, Union>, typename std::tuple_element_t<I, Table>::record_type> &&
          ...);
}
template <class Union, class Table>
constexpr bool same_order() {
  // Indexes up to the union's size; the size equality inside covers a table with extra trailing
  // descriptors.
  return same_order<Union, Table>(std::make_index_sequence<std::variant_size_v<Union>>());
}
static_assert(same_order<DbAction, std::remove_const_t<decltype(kActionVariants)>>());
static_assert(same_order<DbClientOperation, std::remove_const_t<decltype(kOperationVariants)>>());

template <class Table>
constexpr auto variant_names(const Table& table) {
  // Collects the names in table order, so `kActionNames[i]` is the name of alternative i.
  return std::apply([](const auto&... v) { return std::array<std::string_view, sizeof...(v)>{v.name...}; }, table);
}

constexpr auto kActionNames = variant_names(kActionVariants);
constexpr auto kOperationNames = variant_names(kOperationVariants);

// Calls `f(descriptor)` with the descriptor at the run-time index `index` (< the table's size).
template <class Table, class F, std::size_t... I>
decltype(auto) call_at(const Table& table, std::size_t index, F&& f, std::index_sequence<I...>) {
  using Result = decltype(f(std::get<0>(table)));
  using Call = Result (*)(const Table&, F&);
  // One function pointer per index, each calling `g` with `std::get<I>`; the result type comes
  // from descriptor 0, so every instantiation must return the same type. The index is not
  // range-checked.
  static constexpr Call calls[] = {[](const Table& t, F& g) -> Result { return g(std::get<I>(t)); }...};
  return calls[index](table, f);
}
template <class Table, class F>
decltype(auto) with_variant(const Table& table, std::size_t index, F&& f) {
  // Turns a run-time union index into a call with the matching compile-time descriptor.
  return call_at(table, index, f, std::make_index_sequence<std::tuple_size_v<Table>>());
}

// ---------------------------------------------------------------------------------------------
// Writing.

void write_value(std::string& out, const std::string& value) { vesk_base::json::append_string(out, value); }

// An empty optional is written as `null`, which the optional reader accepts back.
void write_value(std::string& out, const std::optional<std::string>& value) {
  if (value) {
    vesk_base::json::append_string(out, *value);
  } else {
    out += "null";
  }
}

template <class T>
  requires std::is_unsigned_v<T>
void write_value(std::string& out, T value) {
  // `digits10 + 1` covers the widest value: 10 chars for 4294967295 with 32 bits, 20 for
  // 18446744073709551615 with 64 bits. `to_chars` writes no terminator, so `ptr` marks the end.
  char digits[std::numeric_limits<T>::digits10 + 1];
  out.append(digits, std::to_chars(std::begin(digits), std::end(digits), value).ptr);
}

template <class Union, class Table>
std::string write_payload(const Union& value, const Table& table) {
  // For RunQuery this yields `{"RunQuery":{"connection_id":…,"sql":…}}`, fields in table order.
  return with_variant(table, value.index(), [&](const auto& variant) {
    using Record = typename std::decay_t<decltype(variant)>::record_type;
    // Cannot throw: the descriptor was chosen by `value.index()`, and same_order guarantees its
    // record_type is that alternative.
    const Record& record = std::get<Record>(value);
    std::string out;
    out.reserve(128);
    out.push_back('{');
    vesk_base::json::append_string(out, variant.name);
    out += ":{";
    bool first = true;
    auto write_member = [&](const auto& field) {
      if (!first) out.push_back(',');
      first = false;
      vesk_base::json::append_string(out, field.name);
      out.push_back(':');
      write_value(out, record.*field.member);
    };
    // The comma fold runs the fields left to right, which fixes their output order.
    std::apply([&](const auto&... fields) { (write_member(fields), ...); }, variant.fields);
    out += "}}";
    return out;
  });
}

// ---------------------------------------------------------------------------------------------
// Reading: a small tree of the payload, built by the JSON library's SAX reader so that member
// order and duplicate members survive and nesting is bounded.

constexpr std::size_t kMaxDepth = 128;

// Holds only what the readers need: booleans and floats keep their kind for error messages but no
// value.
struct Node {
  enum class Kind { Null, Boolean, Signed, Unsigned, Float, String, Object, Array };
  Kind kind = Kind::Null;
  std::int64_t signed_value = 0;
  std::uint64_t unsigned_value = 0;
  // String contents; moved out by read_value, so a node is read at most once.
  std::string text;
  // Objects: member names and values side by side, in order, duplicates kept. Arrays: items.
  std::vector<std::string> names;
  // For objects, `items[k]` is the value of `names[k]`; both vectors grow together in add.
  std::vector<Node> items;
};

Node node_of(Node::Kind kind) {
  Node n;
  n.kind = kind;
  return n;
}

// Keeps a stack of open containers; scalars and finished containers are appended to the top frame,
// or become `root` when the stack is empty.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<Node> root;
  std::string error;

  bool null() override { return add(Node{}); }
  // The boolean's value is dropped since no field takes one.
  bool boolean(bool) override { return add(node_of(Node::Kind::Boolean)); }
  bool number_integer(number_integer_t value) override {
    Node n = node_of(Node::Kind::Signed);
    n.signed_value = value;
    return add(std::move(n));
  }
  bool number_unsigned(number_unsigned_t value) override {
    Node n = node_of(Node::Kind::Unsigned);
    n.unsigned_value = value;
    return add(std::move(n));
  }
  // The float is dropped; only its kind remains to reject it with a type error.
  bool number_float(number_float_t, const string_t&) override { return add(node_of(Node::Kind::Float)); }
  bool string(string_t& value) override {
    Node n = node_of(Node::Kind::String);
    n.text = std::move(value);
    return add(std::move(n));
  }
  bool binary(binary_t&) override { return add(Node{}); }
  bool start_object(std::size_t) override { return open(Node::Kind::Object); }
  bool key(string_t& name) override {
    // Held in the current object's frame until its value arrives through add.
    stack_.back().pending_key = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Node::Kind::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  struct Frame {
    Node node;
    std::string pending_key;
  };

  bool open(Node::Kind kind) {
    // At most 128 containers may be open; opening the 129th stops the parse with this message.
    if (stack_.size() >= kMaxDepth) {
      error = "recursion limit exceeded: nesting is deeper than 128 levels";
      return false;
    }
    stack_.push_back(Frame{node_of(kind), {}});
    return true;
  }
  bool close() {
    // Moved out before the pop, which would otherwise destroy it.
    Node done = std::move(stack_.back().node);
    stack_.pop_back();
    return add(std::move(done));
  }
  bool add(Node node) {
    if (stack_.empty()) {
      root = std::move(node);
      return true;
    }
    Frame& parent = stack_.back();
    // The pending key is moved into `names` only for objects, keeping `names` and `items` the same
    // length.
    if (parent.node.kind == Node::Kind::Object) parent.node.names.push_back(std::move(parent.pending_key));
    parent.node.items.push_back(std::move(node));
    return true;
  }

  std::vector<Frame> stack_;
};

std::expected<Node, std::string> parse_tree(std::string_view payload) {
  TreeBuilder builder;
  bool ok = false;
  try {
    // The final `true` asks for a strict parse, so anything but whitespace after the value is an
    // error.
    ok = nlohmann::json::sax_parse(payload, &builder, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    // Exceptions from inside the parse are turned into the returned message.
    return std::unexpected(std::string(e.what()));
  }
  // Uses the SAX error text when parse_error recorded one, else a generic message.
  if (!ok || !builder.root) return std::unexpected(builder.error.empty() ? "invalid JSON payload" : builder.error);
  return std::move(*builder.root);
}

std::string json_quoted(std::string_view s) {
  std::string out;
  vesk_base::json::append_string(out, s);
  return out;
}

std::string_view kind_name(Node::Kind kind) {
  switch (kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Boolean: return "a boolean";
    // Signed nodes are described as negative; the unsigned reader still accepts a non-negative
    // Signed value.
    case Node::Kind::Signed: return "a negative integer";
    case Node::Kind::Unsigned: return "an integer";
    case Node::Kind::Float: return "a floating-point number";
    case Node::Kind::String: return "a string";
    case Node::Kind::Object: return "an object";
    case Node::Kind::Array: return "an array";
  }
  return "a value";
}

// Where a field's message comes from: the field and its variant.
struct FieldPlace {
  std::string_view field;
  std::string_view variant;

  // Builds e.g. `invalid type for field "sql" of RunQuery: an array, expected a string`.
  std::unexpected<std::string> type_error(const Node& node, std::string_view expected) const {
    return std::unexpected("invalid type for field " + json_quoted(field) + " of " + std::string(variant) + ": " +
                           std::string(kind_name(node.kind)) + ", expected " + std::string(expected));
  }
  std::unexpected<std::string> value_error(const std::string& problem) const {
    return std::unexpected("invalid value for field " + json_quoted(field) + " of " + std::string(variant) + ": " +
                           problem);
  }
};

// Each reads `node` into a member of its type, or says why it cannot.
std::expected<void, std::string> read_value(Node& node, const FieldPlace& place, std::string& out) {
  // The node's text is moved out, so the body tree is consumed while reading.
  if (node.kind != Node::Kind::String) return place.type_error(node, "a string");
  out = std::move(node.text);
  return {};
}

std::expected<void, std::string> read_value(Node& node, const FieldPlace& place, std::optional<std::string>& out) {
  // JSON null clears the optional; an absent member leaves the value-initialised empty optional.
  if (node.kind == Node::Kind::Null) {
    out.reset();
    return {};
  }
  if (node.kind != Node::Kind::String) return place.type_error(node, "a string or null");
  out = std::move(node.text);
  return {};
}

template <class T>
  requires std::is_unsigned_v<T>
std::expected<void, std::string> read_value(Node& node, const FieldPlace& place, T& out) {
  // Picks the label by bit width, so only 32- and 64-bit unsigned members get a precise message.
  constexpr std::string_view kWidth =
      std::numeric_limits<T>::digits == 32 ? "an unsigned 32-bit integer" : "an unsigned 64-bit integer";
  std::uint64_t value = 0;
  if (node.kind == Node::Kind::Unsigned) {
    value = node.unsigned_value;
  } else if (node.kind == Node::Kind::Signed && node.signed_value >= 0) {
    value = static_cast<std::uint64_t>(node.signed_value);
  } else if (node.kind == Node::Kind::Signed) {
    // E.g. -1 gives `-1 is negative, expected a non-negative integer`.
    return place.value_error(std::to_string(node.signed_value) + " is negative, expected a non-negative integer");
  } else {
    return place.type_error(node, kWidth);
  }
  // E.g. 4294967296 into a 32-bit member gives `4294967296 is out of range for an unsigned 32-bit
  // integer`.
  if (value > std::numeric_limits<T>::max())
    return place.value_error(std::to_string(value) + " is out of range for " + std::string(kWidth));
  out = static_cast<T>(value);
  return {};
}

// Marks optional members as allowed to be missing from the object form.
template <class T>
constexpr bool kMayBeAbsent = false;
template <class T>
constexpr bool kMayBeAbsent<std::optional<T>> = true;

// The fields of one variant from its member's value: an object keyed by field name (other
// members ignored, each field once, optional ones may be missing) or an array in field order.
template <class Record, class... Ts>
std::expected<Record, std::string> read_record(Node& body, const Variant<Record, Ts...>& variant) {
  constexpr std::size_t kCount = sizeof...(Ts);
  const std::string_view name = variant.name;
  // Value-initialised, so optional members left unread stay empty.
  Record record{};
  // Reads `node` into the field at the run-time position `index`.
  auto read_field = [&](std::size_t index, Node& node) {
    // Starts as success; the fold overwrites it only for the field at `index`.
    std::expected<void, std::string> done;
    std::apply(
        [&](const auto&... fields) {
          // The counter walks descriptor positions, and only the position equal to `index` calls
          // read_value with that field's type.
          std::size_t i = 0;
          ((i++ == index ? (void)(done = read_value(node, FieldPlace{fields.name, name}, record.*fields.member))
                         : void()),
           ...);
        },
        variant.fields);
    return done;
  };

  if (body.kind == Node::Kind::Array) {
    // The array form must have exactly one item per field, optional ones included, e.g. `[…]` with
    // one item for RenameConnection fails with length 1, expected 2.
    if (body.items.size() != kCount)
      return std::unexpected("invalid length " + std::to_string(body.items.size()) + " for " + std::string(name) +
                             ", expected " + std::to_string(kCount) + " fields");
    for (std::size_t i = 0; i < kCount; ++i)
      if (auto done = read_field(i, body.items[i]); !done) return std::unexpected(std::move(done.error()));
    return record;
  }
  if (body.kind != Node::Kind::Object)
    return std::unexpected("invalid type for " + std::string(name) + ": " + std::string(kind_name(body.kind)) +
                           ", expected an object or an array of fields");

  const auto field_names =
      std::apply([](const auto&... fields) { return std::array<std::string_view, kCount>{fields.name...}; },
                 variant.fields);
  // Tracks which fields were already filled, so a repeated known member is rejected rather than
  // overwriting.
  std::array<bool, kCount> seen{};
  for (std::size_t m = 0; m < body.names.size(); ++m) {
    const std::string& member = body.names[m];
    std::size_t i = 0;
    while (i < kCount && field_names[i] != member) ++i;
    // Unknown member names are skipped.
    if (i == kCount) continue;
    // E.g. `{"name":…,"id":…,"id":…}` for SaveQuery stops at the second `id`.
    if (seen[i]) return std::unexpected("duplicate field " + json_quoted(member) + " in " + std::string(name));
    seen[i] = true;
    if (auto done = read_field(i, body.items[m]); !done) return std::unexpected(std::move(done.error()));
  }
  // The first missing non-optional field in table order is reported.
  constexpr std::array<bool, kCount> kOptional{kMayBeAbsent<Ts>...};
  for (std::size_t i = 0; i < kCount; ++i)
    if (!seen[i] && !kOptional[i])
      return std::unexpected("missing field " + json_quoted(field_names[i]) + " in " + std::string(name));
  return record;
}

template <class Union, class Table, std::size_t N>
std::expected<Union, std::string> read_payload(std::string_view payload, const Table& table,
                                               const std::array<std::string_view, N>& names, std::string_view what) {
  auto root = parse_tree(payload);
  if (!root) return std::unexpected(std::move(root.error()));
  // The root must be an object whose one member names the variant.
  if (root->kind != Node::Kind::Object)
    return std::unexpected("invalid type for " + std::string(what) + ": " + std::string(kind_name(root->kind)) +
                           ", expected an object with one member naming the variant");
  // Zero members or several members both fail here, before any name is looked up.
  if (root->names.size() != 1)
    return std::unexpected("invalid " + std::string(what) + ": expected an object with exactly one member, found " +
                           std::to_string(root->names.size()));
  const std::string& name = root->names.front();
  // Linear search over the names table; the resulting index is also the descriptor index.
  std::size_t index = 0;
  while (index < N && names[index] != name) ++index;
  if (index == N) {
    // E.g. `{"Bogus":{}}` lists AddConnection, RemoveConnection, RenameConnection, SaveQuery,
    // RemoveQuery.
    std::string error = "unknown variant " + json_quoted(name) + " of " + std::string(what) + ", expected one of ";
    for (std::size_t i = 0; i < N; ++i) error += (i ? ", " : "") + std::string(names[i]);
    return std::unexpected(std::move(error));
  }
  // `items.front()` is the value of the single member checked above.
  Node& body = root->items.front();
  // The explicit return type gives every descriptor's call the same result, which call_at
  // requires; each record converts to the union.
  return with_variant(table, index, [&](const auto& variant) -> std::expected<Union, std::string> {
    return read_record(body, variant);
  });
}

}  // namespace

// The union's index selects the name at the same position, as the static_assert guarantees.
std::string_view action_variant_name(const DbAction& action) { return kActionNames[action.index()]; }

std::string_view operation_variant_name(const DbClientOperation& operation) {
  return kOperationNames[operation.index()];
}

std::string action_payload(const DbAction& action) { return write_payload(action, kActionVariants); }

std::string operation_payload(const DbClientOperation& operation) {
  return write_payload(operation, kOperationVariants);
}

std::expected<DbAction, std::string> parse_action_payload(std::string_view payload) {
  // The last argument only names the union in error messages.
  return read_payload<DbAction>(payload, kActionVariants, kActionNames, "DbAction");
}

std::expected<DbClientOperation, std::string> parse_operation_payload(std::string_view payload) {
  return read_payload<DbClientOperation>(payload, kOperationVariants, kOperationNames, "DbClientOperation");
}

}  // namespace db_client
