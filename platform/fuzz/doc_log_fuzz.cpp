// libFuzzer target: arbitrary bytes as a workspace log, as a document state and as one change.
// Loading must never crash, hit undefined behaviour or allocate beyond the run's memory limit,
// whatever the records hold; what loads is applied and read back in full. The bytes also go
// through the store's own reader, as a log file in a workspace folder.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>

#include "vesk_doc/change.h"
#include "vesk_doc/document.h"
#include "vesk_doc/log_format.h"
#include "vesk_doc/persist.h"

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
      for (const auto& k : doc.keys(id))
        for (const auto& v : doc.get_all(id, k)) visit(v);
      break;
    case vesk_doc::ObjType::List:
      for (std::size_t i = 0; i < doc.length(id); ++i) visit(doc.get(id, i));
      break;
    case vesk_doc::ObjType::Text:
      (void)doc.text(id);
      break;
  }
}

// Local edits on top of whatever was loaded, then a save and load round trip, which must work.
void edit_and_round_trip(vesk_doc::Document& doc) {
  read_all(doc, vesk_doc::ROOT, 0);
  if (auto t = doc.put_object(vesk_doc::ROOT, "t", vesk_doc::ObjType::Text)) (void)doc.splice_text(*t, 0, 0, "x");
  auto saved = doc.save();
  auto again = vesk_doc::Document::load({reinterpret_cast<const std::uint8_t*>(saved.data()), saved.size()});
  if (!again) __builtin_trap();
  read_all(*again, vesk_doc::ROOT, 0);
}

const std::filesystem::path& workspace() {
  static const std::filesystem::path dir = [] {
    char tmpl[] = "/tmp/doc-log-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl)) __builtin_trap();
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);

  // As a whole saved document: a change log or a state.
  if (auto loaded = vesk_doc::Document::load(bytes)) edit_and_round_trip(*loaded);

  // As records, damaged or not, applied whatever they say.
  auto whole = vesk_doc::log::read_records(bytes, 0);
  auto tail = vesk_doc::log::read_tail(bytes);
  vesk_doc::Document doc;
  // The checksum turns most mutations away before decoding, so the decoder and the judging of
  // changes also get the raw bytes as one change payload, made to look like a first change.
  if (auto direct = vesk_doc::decode_change(bytes)) {
    std::vector<vesk_doc::Change> one{*direct};
    one[0].seq = 1;
    one[0].deps.clear();
    doc.apply_changes(std::move(one));
  }
  doc.apply_changes(std::move(whole.changes));
  doc.apply_changes(std::move(tail.changes));
  (void)doc.take_refusals();
  edit_and_round_trip(doc);

  // Through the store, as the log of one actor in a workspace folder: for inputs that start like
  // a log, since the file system costs more than everything above.
  if (size == 0 || data[0] != 'V') return 0;
  const auto& dir = workspace();
  const auto log = dir / (std::string(32, 'a') + ".log");
  std::ofstream(log, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                               static_cast<std::streamsize>(size));
  vesk_doc::OpenOptions options;
  options.device_state = false;
  options.watch = false;
  if (auto store = vesk_doc::persist::open(dir, options)) {
    read_all((*store)->doc(), vesk_doc::ROOT, 0);
    for (const auto& p : (*store)->problems()) (void)p.message();
  }
  std::filesystem::remove(log);
  return 0;
}
