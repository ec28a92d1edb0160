#include "actions/payload.h"

#include <cstdint>
#include <exception>
#include <span>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vesk_base/json.h"

namespace db_client {

std::string_view action_variant_name(const DbAction& action) {
  static constexpr std::string_view names[] = {"AddConnection", "RemoveConnection", "RenameConnection", "SaveQuery",
                                               "RemoveQuery"};
  return names[action.index()];
}

std::string_view operation_variant_name(const DbClientOperation& operation) {
  static constexpr std::string_view names[] = {"FocusCatalog", "ShowResult",  "RunHistory", "RunQuery",
                                               "Connect",      "BrowseTable", "ExportCsv"};
  return names[operation.index()];
}

namespace {

// ---------------------------------------------------------------------------------------------
// Writing.


class PayloadWriter {
 public:
  explicit PayloadWriter(std::string_view variant) {
    out_.reserve(128);
    out_.push_back('{');
    vesk_base::json::append_string(out_, variant);
    out_ += ":{";
  }
  PayloadWriter& text(std::string_view name, std::string_view value) {
    name_(name);
    vesk_base::json::append_string(out_, value);
    return *this;
  }
  PayloadWriter& optional_text(std::string_view name, const std::optional<std::string>& value) {
    name_(name);
    if (value) {
      vesk_base::json::append_string(out_, *value);
    } else {
      out_ += "null";
    }
    return *this;
  }
  PayloadWriter& number(std::string_view name, std::uint64_t value) {
    name_(name);
    out_ += std::to_string(value);
    return *this;
  }
  std::string finish() {
    out_ += "}}";
    return std::move(out_);
  }

 private:
  void name_(std::string_view name) {
    if (!first_) out_.push_back(',');
    first_ = false;
    vesk_base::json::append_string(out_, name);
    out_.push_back(':');
  }
  std::string out_;
  bool first_ = true;
};

// ---------------------------------------------------------------------------------------------
// Reading: a small tree of the payload, built by the JSON library's SAX reader so that member
// order and duplicate members survive and nesting is bounded.

constexpr std::size_t kMaxDepth = 128;

struct Node {
  enum class Kind { Null, Boolean, Signed, Unsigned, Float, String, Object, Array };
  Kind kind = Kind::Null;
  std::int64_t signed_value = 0;
  std::uint64_t unsigned_value = 0;
  std::string text;
  // Objects: member names and values side by side, in order, duplicates kept. Arrays: items.
  std::vector<std::string> names;
  std::vector<Node> items;
};

Node node_of(Node::Kind kind) {
  Node n;
  n.kind = kind;
  return n;
}

class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<Node> root;
  std::string error;

  bool null() override { return add(Node{}); }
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
  bool number_float(number_float_t, const string_t&) override { return add(node_of(Node::Kind::Float)); }
  bool string(string_t& value) override {
    Node n = node_of(Node::Kind::String);
    n.text = std::move(value);
    return add(std::move(n));
  }
  bool binary(binary_t&) override { return add(Node{}); }
  bool start_object(std::size_t) override { return open(Node::Kind::Object); }
  bool key(string_t& name) override {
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
    if (stack_.size() >= kMaxDepth) {
      error = "recursion limit exceeded: nesting is deeper than 128 levels";
      return false;
    }
    stack_.push_back(Frame{node_of(kind), {}});
    return true;
  }
  bool close() {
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
    if (parent.node.kind == Node::Kind::Object) parent.node.names.push_back(std::move(parent.pending_key));
    parent.node.items.push_back(std::move(node));
    return true;
  }

  std::vector<Frame> stack_;
};

std::optional<Node> parse_tree(std::string_view payload, std::string& error) {
  TreeBuilder builder;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(payload, &builder, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    error = e.what();
    return std::nullopt;
  }
  if (!ok || !builder.root) {
    error = builder.error.empty() ? "invalid JSON payload" : builder.error;
    return std::nullopt;
  }
  return std::move(builder.root);
}

enum class FieldType { Text, OptionalText, U32, U64 };

struct FieldSpec {
  std::string_view name;
  FieldType type;
};

// Decoded field values, in declaration order: text, absent optional text, or number.
using FieldValue = std::variant<std::monostate, std::string, std::uint64_t>;

std::string json_quoted(std::string_view s) {
  std::string out;
  vesk_base::json::append_string(out, s);
  return out;
}

std::string_view kind_name(Node::Kind kind) {
  switch (kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Boolean: return "a boolean";
    case Node::Kind::Signed: return "a negative integer";
    case Node::Kind::Unsigned: return "an integer";
    case Node::Kind::Float: return "a floating-point number";
    case Node::Kind::String: return "a string";
    case Node::Kind::Object: return "an object";
    case Node::Kind::Array: return "an array";
  }
  return "a value";
}

bool convert(Node& node, const FieldSpec& spec, std::string_view variant, FieldValue& out, std::string& error) {
  auto type_error = [&](std::string_view expected) {
    error = std::string("invalid type for field ") + json_quoted(spec.name) + " of " + std::string(variant) + ": " +
            std::string(kind_name(node.kind)) + ", expected " + std::string(expected);
    return false;
  };
  switch (spec.type) {
    case FieldType::Text:
      if (node.kind != Node::Kind::String) return type_error("a string");
      out = std::move(node.text);
      return true;
    case FieldType::OptionalText:
      if (node.kind == Node::Kind::Null) {
        out = std::monostate{};
        return true;
      }
      if (node.kind != Node::Kind::String) return type_error("a string or null");
      out = std::move(node.text);
      return true;
    case FieldType::U32:
    case FieldType::U64: {
      std::uint64_t value = 0;
      if (node.kind == Node::Kind::Unsigned) {
        value = node.unsigned_value;
      } else if (node.kind == Node::Kind::Signed && node.signed_value >= 0) {
        value = static_cast<std::uint64_t>(node.signed_value);
      } else if (node.kind == Node::Kind::Signed) {
        error = std::string("invalid value for field ") + json_quoted(spec.name) + " of " + std::string(variant) + ": " +
                std::to_string(node.signed_value) + " is negative, expected a non-negative integer";
        return false;
      } else {
        return type_error(spec.type == FieldType::U32 ? "an unsigned 32-bit integer" : "an unsigned 64-bit integer");
      }
      if (spec.type == FieldType::U32 && value > 0xFFFFFFFFull) {
        error = std::string("invalid value for field ") + json_quoted(spec.name) + " of " + std::string(variant) + ": " +
                std::to_string(value) + " is out of range for an unsigned 32-bit integer";
        return false;
      }
      out = value;
      return true;
    }
  }
  return false;
}

bool read_fields(Node& body, std::string_view variant, std::span<const FieldSpec> specs, std::vector<FieldValue>& out,
                 std::string& error) {
  out.assign(specs.size(), FieldValue{});
  if (body.kind == Node::Kind::Array) {
    if (body.items.size() != specs.size()) {
      error = "invalid length " + std::to_string(body.items.size()) + " for " + std::string(variant) + ", expected " +
              std::to_string(specs.size()) + " fields";
      return false;
    }
    for (std::size_t i = 0; i < specs.size(); ++i)
      if (!convert(body.items[i], specs[i], variant, out[i], error)) return false;
    return true;
  }
  if (body.kind != Node::Kind::Object) {
    error = "invalid type for " + std::string(variant) + ": " + std::string(kind_name(body.kind)) +
            ", expected an object or an array of fields";
    return false;
  }
  std::vector<bool> seen(specs.size(), false);
  for (std::size_t m = 0; m < body.names.size(); ++m) {
    const std::string& name = body.names[m];
    Node& value = body.items[m];
    std::size_t i = 0;
    while (i < specs.size() && specs[i].name != name) ++i;
    if (i == specs.size()) continue;  // other members are ignored
    if (seen[i]) {
      error = "duplicate field " + json_quoted(name) + " in " + std::string(variant);
      return false;
    }
    seen[i] = true;
    if (!convert(value, specs[i], variant, out[i], error)) return false;
  }
  for (std::size_t i = 0; i < specs.size(); ++i) {
    if (!seen[i] && specs[i].type != FieldType::OptionalText) {
      error = "missing field " + json_quoted(specs[i].name) + " in " + std::string(variant);
      return false;
    }
  }
  return true;
}

std::string take_text(std::vector<FieldValue>& values, std::size_t i) {
  return std::move(std::get<std::string>(values[i]));
}
std::optional<std::string> take_optional(std::vector<FieldValue>& values, std::size_t i) {
  if (auto* s = std::get_if<std::string>(&values[i])) return std::move(*s);
  return std::nullopt;
}
std::uint64_t take_number(std::vector<FieldValue>& values, std::size_t i) { return std::get<std::uint64_t>(values[i]); }

// One variant of a union: its name, its fields, and how to build it from decoded fields.
template <class Union>
struct VariantSpec {
  std::string_view name;
  std::span<const FieldSpec> fields;
  Union (*build)(std::vector<FieldValue>&);
};

template <class Union, std::size_t N>
std::optional<Union> parse_union(std::string_view payload, const VariantSpec<Union> (&variants)[N], std::string_view what,
                                 std::string& error) {
  auto root = parse_tree(payload, error);
  if (!root) return std::nullopt;
  if (root->kind != Node::Kind::Object || root->names.size() != 1) {
    if (root->kind == Node::Kind::Object) {
      error = "invalid " + std::string(what) + ": expected an object with exactly one member, found " +
              std::to_string(root->names.size());
    } else {
      error = "invalid type for " + std::string(what) + ": " + std::string(kind_name(root->kind)) +
              ", expected an object with one member naming the variant";
    }
    return std::nullopt;
  }
  const std::string& name = root->names.front();
  Node& body = root->items.front();
  for (const auto& variant : variants) {
    if (variant.name != name) continue;
    std::vector<FieldValue> values;
    if (!read_fields(body, variant.name, variant.fields, values, error)) return std::nullopt;
    return variant.build(values);
  }
  error = "unknown variant " + json_quoted(name) + " of " + std::string(what) + ", expected one of ";
  for (std::size_t i = 0; i < N; ++i) error += (i ? ", " : "") + std::string(variants[i].name);
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The two unions.

constexpr FieldSpec kAddConnectionFields[] = {{"id", FieldType::Text},       {"name", FieldType::Text},
                                              {"engine", FieldType::Text},   {"host", FieldType::Text},
                                              {"port", FieldType::U32},      {"database", FieldType::Text},
                                              {"user", FieldType::Text},     {"file_path", FieldType::Text}};
constexpr FieldSpec kIdFields[] = {{"id", FieldType::Text}};
constexpr FieldSpec kRenameFields[] = {{"id", FieldType::Text}, {"name", FieldType::Text}};
constexpr FieldSpec kSaveQueryFields[] = {{"id", FieldType::Text}, {"name", FieldType::Text}, {"sql", FieldType::Text}};

const VariantSpec<DbAction> kActionVariants[] = {
    {"AddConnection", kAddConnectionFields,
     [](std::vector<FieldValue>& v) -> DbAction {
       return db_action::AddConnection{take_text(v, 0), take_text(v, 1),
                                       take_text(v, 2), take_text(v, 3),
                                       static_cast<std::uint32_t>(take_number(v, 4)), take_text(v, 5),
                                       take_text(v, 6), take_text(v, 7)};
     }},
    {"RemoveConnection", kIdFields,
     [](std::vector<FieldValue>& v) -> DbAction { return db_action::RemoveConnection{take_text(v, 0)}; }},
    {"RenameConnection", kRenameFields,
     [](std::vector<FieldValue>& v) -> DbAction {
       return db_action::RenameConnection{take_text(v, 0), take_text(v, 1)};
     }},
    {"SaveQuery", kSaveQueryFields,
     [](std::vector<FieldValue>& v) -> DbAction {
       return db_action::SaveQuery{take_text(v, 0), take_text(v, 1), take_text(v, 2)};
     }},
    {"RemoveQuery", kIdFields,
     [](std::vector<FieldValue>& v) -> DbAction { return db_action::RemoveQuery{take_text(v, 0)}; }},
};

constexpr FieldSpec kFocusFields[] = {{"connection_id", FieldType::Text}, {"schema", FieldType::OptionalText}};
constexpr FieldSpec kResultFields[] = {{"connection_id", FieldType::Text}, {"result_generation", FieldType::U64}};
constexpr FieldSpec kHistoryFields[] = {{"connection_id", FieldType::Text}, {"generation", FieldType::U64}};
constexpr FieldSpec kRunQueryFields[] = {{"connection_id", FieldType::Text}, {"sql", FieldType::Text}};
constexpr FieldSpec kConnectFields[] = {{"connection_id", FieldType::Text}};
constexpr FieldSpec kBrowseFields[] = {
    {"connection_id", FieldType::Text}, {"schema", FieldType::Text}, {"table", FieldType::Text}};

const VariantSpec<DbClientOperation> kOperationVariants[] = {
    {"FocusCatalog", kFocusFields,
     [](std::vector<FieldValue>& v) -> DbClientOperation {
       return db_operation::FocusCatalog{take_text(v, 0), take_optional(v, 1)};
     }},
    {"ShowResult", kResultFields,
     [](std::vector<FieldValue>& v) -> DbClientOperation {
       return db_operation::ShowResult{take_text(v, 0), take_number(v, 1)};
     }},
    {"RunHistory", kHistoryFields,
     [](std::vector<FieldValue>& v) -> DbClientOperation {
       return db_operation::RunHistory{take_text(v, 0), take_number(v, 1)};
     }},
    {"RunQuery", kRunQueryFields,
     [](std::vector<FieldValue>& v) -> DbClientOperation {
       return db_operation::RunQuery{take_text(v, 0), take_text(v, 1)};
     }},
    {"Connect", kConnectFields,
     [](std::vector<FieldValue>& v) -> DbClientOperation { return db_operation::Connect{take_text(v, 0)}; }},
    {"BrowseTable", kBrowseFields,
     [](std::vector<FieldValue>& v) -> DbClientOperation {
       return db_operation::BrowseTable{take_text(v, 0), take_text(v, 1), take_text(v, 2)};
     }},
    {"ExportCsv", kResultFields,
     [](std::vector<FieldValue>& v) -> DbClientOperation {
       return db_operation::ExportCsv{take_text(v, 0), take_number(v, 1)};
     }},
};

struct ActionWriter {
  std::string operator()(const db_action::AddConnection& a) const {
    return PayloadWriter("AddConnection")
        .text("id", a.id)
        .text("name", a.name)
        .text("engine", a.engine)
        .text("host", a.host)
        .number("port", a.port)
        .text("database", a.database)
        .text("user", a.user)
        .text("file_path", a.file_path)
        .finish();
  }
  std::string operator()(const db_action::RemoveConnection& a) const {
    return PayloadWriter("RemoveConnection").text("id", a.id).finish();
  }
  std::string operator()(const db_action::RenameConnection& a) const {
    return PayloadWriter("RenameConnection").text("id", a.id).text("name", a.name).finish();
  }
  std::string operator()(const db_action::SaveQuery& a) const {
    return PayloadWriter("SaveQuery").text("id", a.id).text("name", a.name).text("sql", a.sql).finish();
  }
  std::string operator()(const db_action::RemoveQuery& a) const {
    return PayloadWriter("RemoveQuery").text("id", a.id).finish();
  }
};

struct OperationWriter {
  std::string operator()(const db_operation::FocusCatalog& o) const {
    return PayloadWriter("FocusCatalog").text("connection_id", o.connection_id).optional_text("schema", o.schema).finish();
  }
  std::string operator()(const db_operation::ShowResult& o) const {
    return PayloadWriter("ShowResult")
        .text("connection_id", o.connection_id)
        .number("result_generation", o.result_generation)
        .finish();
  }
  std::string operator()(const db_operation::RunHistory& o) const {
    return PayloadWriter("RunHistory").text("connection_id", o.connection_id).number("generation", o.generation).finish();
  }
  std::string operator()(const db_operation::RunQuery& o) const {
    return PayloadWriter("RunQuery").text("connection_id", o.connection_id).text("sql", o.sql).finish();
  }
  std::string operator()(const db_operation::Connect& o) const {
    return PayloadWriter("Connect").text("connection_id", o.connection_id).finish();
  }
  std::string operator()(const db_operation::BrowseTable& o) const {
    return PayloadWriter("BrowseTable")
        .text("connection_id", o.connection_id)
        .text("schema", o.schema)
        .text("table", o.table)
        .finish();
  }
  std::string operator()(const db_operation::ExportCsv& o) const {
    return PayloadWriter("ExportCsv")
        .text("connection_id", o.connection_id)
        .number("result_generation", o.result_generation)
        .finish();
  }
};

}  // namespace

std::string action_payload(const DbAction& action) { return std::visit(ActionWriter{}, action); }

std::string operation_payload(const DbClientOperation& operation) { return std::visit(OperationWriter{}, operation); }

std::optional<DbAction> parse_action_payload(std::string_view payload, std::string& error) {
  return parse_union(payload, kActionVariants, "DbAction", error);
}

std::optional<DbClientOperation> parse_operation_payload(std::string_view payload, std::string& error) {
  return parse_union(payload, kOperationVariants, "DbClientOperation", error);
}

}  // namespace db_client
