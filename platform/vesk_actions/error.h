// Why the platform could not carry out an encoded action: no decoder for its kind, a payload
// the kind's decoder refused, or a document write the behaviour's apply step refused.
// Plain value; any thread.
#pragma once

#include <string>

namespace vesk_actions {

struct ActionError {
  enum class Code { UnknownKind, Decode, Apply };

  Code code = Code::Decode;
  std::string kind;     // the action kind the error belongs to
  std::string message;  // the decoder's or the document's own text, unchanged

  static ActionError unknown_kind(std::string kind);
  static ActionError decode(std::string kind, std::string message);
  static ActionError apply(std::string kind, std::string message);

  // One line for logs and status texts, e.g. "cannot decode db_client.action: missing field ...".
  std::string display() const;
};

}  // namespace vesk_actions
