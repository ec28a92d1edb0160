// Turning "the editor now holds this text" into small text edits, so that collaborators'
// concurrent typing elsewhere in the same text survives a merge. Same thread rule as the
// Document it writes to.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "vesk_doc/document.h"

namespace vesk_doc {

// Replaces the content of `text` with `new_text` by deleting and inserting only what differs:
// common prefix and suffix are kept, and the middle is diffed per Unicode scalar value (Myers).
// When the middle differs too much for the diff budget it is replaced as one block, which is
// still correct, only coarser. Errors: `text` is not a text object, `new_text` is not UTF-8.
std::expected<void, std::string> splice_text_diffed(Document& doc, const ObjId& text,
                                                    std::string_view new_text);

}  // namespace vesk_doc
