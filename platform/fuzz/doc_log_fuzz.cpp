// libFuzzer target: arbitrary bytes as a workspace log. Loading must never crash or hit
// undefined behaviour, whatever the records hold; the decoded changes are applied and the
// resulting document is read back in full.
#include <cstddef>
#include <cstdint>
#include <span>

#include "vesk_doc/change.h"
#include "vesk_doc/document.h"
#include "vesk_doc/log_format.h"

namespace {

void read_all(const vesk_doc::Document& doc, const vesk_doc::ObjId& id, int depth) {
  if (depth > 64) return;
  auto type = doc.object_type(id);
  if (!type) return;
  auto visit = [&](const std::optional<vesk_doc::Value>& v) {
    if (!v) return;
    if (const auto* o = std::get_if<vesk_doc::ObjRef>(&*v)) read_all(doc, o->id, depth + 1);
  };
  switch (*type) {
    case vesk_doc::ObjType::Map:
      for (const auto& k : doc.keys(id)) visit(doc.get(id, k));
      break;
    case vesk_doc::ObjType::List:
      for (std::size_t i = 0; i < doc.length(id); ++i) visit(doc.get(id, i));
      break;
    case vesk_doc::ObjType::Text:
      (void)doc.text(id);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto whole = vesk_doc::log::read_records(bytes, 0);
  auto tail = vesk_doc::log::read_tail(bytes);
  vesk_doc::Document doc;
  // The checksum turns most mutations away before decoding, so the decoder and the apply path
  // also get the raw bytes as one change payload.
  if (auto direct = vesk_doc::decode_change(bytes)) {
    std::vector<vesk_doc::Change> one{*direct};
    one[0].seq = 1;  // let it apply rather than wait for predecessors
    one[0].deps.clear();
    doc.apply_changes(std::move(one));
  }
  doc.apply_changes(std::move(whole.changes));
  doc.apply_changes(std::move(tail.changes));
  read_all(doc, vesk_doc::ROOT, 0);
  // Local edits on top of whatever was loaded, then a save/load round trip.
  if (auto t = doc.put_object(vesk_doc::ROOT, "t", vesk_doc::ObjType::Text))
    (void)doc.splice_text(*t, 0, 0, "x");
  auto saved = doc.save();
  auto again = vesk_doc::Document::load(
      {reinterpret_cast<const std::uint8_t*>(saved.data()), saved.size()});
  if (!again) __builtin_trap();  // what we save must load
  return 0;
}
