/*
 * Finds, in a document's applied history, renames and removals that ran concurrently on the same
 * connection or saved-query record, and turns each losing edit into a WorkspaceConflict.
 * find_conflicts first collects the records touched by the incoming changes. It then replays the
 * whole history to gather every rename and removal of those records with their operation ids, and
 * walks the record lists to pair edits that neither precedes. The text functions phrase a conflict
 * for the losing device or for a log, and lost_edits keeps only the conflicts this device lost to
 * another.
 */
#include "doc/workspace_conflicts.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "doc/workspace_doc.h"

namespace db_client {

using vesk_doc::Change;
using vesk_doc::Document;
using vesk_doc::ObjId;
using vesk_doc::ObjType;
using vesk_doc::OpId;
using vesk_doc::OpKind;

namespace {

const std::string* as_text(const vesk_doc::Value& v) { return std::get_if<std::string>(&v); }

// The name a rename replaced: the value its operation superseded, when the history holds it.
std::string replaced_name(const Document& doc, const OpId& rename) {
  // Empty when the rename's operation is not in the document; otherwise the first predecessor
  // holding a string value supplies the name, and absent or non-string predecessors are passed
  // over.
  const vesk_doc::Op* op = doc.op_at(rename);
  if (!op) return {};
  for (const auto& pred : op->pred) {
    const vesk_doc::Op* before = doc.op_at(pred);
    if (const auto* name = before ? std::get_if<std::string>(&before->value) : nullptr) return *name;
  }
  return {};
}

std::string device(const OpId& id) { return id.actor.hex().substr(0, 8); }

std::string thing(const WorkspaceConflict& c) { return c.query ? "A saved query" : "A connection"; }

}  // namespace

std::string WorkspaceConflict::key() const {
  // Built only from the kind and the losing operation's actor and counter, so the same lost edit
  // always yields the same key, such as "renamed:<actor hex>:17".
  return fmt::format("{}:{}:{}", kind == Kind::Renamed ? "renamed" : "removed", loser.actor.hex(), loser.counter);
}

std::vector<WorkspaceConflict> find_conflicts(const Document& doc, std::span<const Change> changes) {
  // The records that a rename or a removal in these changes touched.
  std::set<ObjId> touched;
  // Only Put operations on a non-null object's "name" or "removed" key mark a record; other keys
  // of the same record do not make it a candidate.
  for (const auto& c : changes)
    for (const auto& op : c.ops)
      if (op.kind == OpKind::Put && !op.obj.is_null() && (op.key == "name" || op.key == "removed"))
        touched.insert(op.obj);
  std::vector<WorkspaceConflict> out;
  if (touched.empty()) return out;

  // Their renames and removals in the history, each with its operation's id.
  struct Edit {
    OpId id;
    std::string name;  // a rename's name; empty for a removal
  };
  std::map<ObjId, std::pair<std::vector<Edit>, std::vector<Edit>>> edits;  // renames, removals
  for (const auto& c : doc.applied_changes()) {
    // Ops carry no id of their own: each op's counter is the change's start_op plus the widths of
    // the ops before it in that change.
    std::uint64_t counter = c.start_op;
    for (const auto& op : c.ops) {
      const OpId id{counter, c.actor};
      // Advanced before any skip so that later ops in the change keep their correct ids.
      counter += op.width();
      if (op.kind != OpKind::Put || !touched.contains(op.obj)) continue;
      // A rename must put a string on "name" and a removal must put true on "removed"; other
      // values at those keys are ignored.
      if (const auto* name = std::get_if<std::string>(&op.value); name && op.key == "name")
        edits[op.obj].first.push_back({id, *name});
      else if (const auto* flag = std::get_if<bool>(&op.value); flag && *flag && op.key == "removed")
        edits[op.obj].second.push_back({id, {}});
    }
  }
  // Neither edit's history includes the other, so each was made without seeing the other.
  auto concurrent = [&](const OpId& a, const OpId& b) {
    return doc.precedes(a, b) == false && doc.precedes(b, a) == false;
  };

  for (std::string_view list_key : {kConnectionsKey, kSavedQueriesKey}) {
    for (const ObjId& list : record_lists(doc, list_key)) {
      // Records are reached by walking the lists, so conflicts come out in list order, and a
      // record no longer held by any list yields none.
      for (std::size_t i = 0, n = doc.length(list); i < n; ++i) {
        auto record = doc.get_object(list, i, ObjType::Map);
        if (!record) continue;
        auto found = edits.find(*record);
        if (found == edits.end()) continue;
        const auto& [renames, removals] = found->second;
        WorkspaceConflict base;
        base.query = list_key == kSavedQueriesKey;
        if (auto id = doc.get(*record, "id"); id && as_text(*id)) base.record = *as_text(*id);
        // Renamed both ways at once: the greater edit's name is the one every replica shows.
        for (std::size_t a = 0; a < renames.size(); ++a) {
          for (std::size_t b = 0; b < renames.size(); ++b) {
            const Edit& lost = renames[a];
            const Edit& kept = renames[b];
            // Each unordered pair is taken once, with the greater id as kept, and equal names are
            // no conflict. Three concurrent renames A<B<C with different names give three
            // conflicts: A lost to B, A lost to C, B lost to C.
            if (!(lost.id < kept.id) || lost.name == kept.name || !concurrent(lost.id, kept.id)) continue;
            WorkspaceConflict c = base;
            c.kind = WorkspaceConflict::Kind::Renamed;
            c.kept_name = kept.name;
            c.lost_name = lost.name;
            c.winner = kept.id;
            c.loser = lost.id;
            // When the loser's predecessors give no name, the winner's are tried.
            c.old_name = replaced_name(doc, c.loser);
            if (c.old_name.empty()) c.old_name = replaced_name(doc, c.winner);
            out.push_back(std::move(c));
          }
        }
        // Removed on one device while renamed on another: the removal stands.
        for (const Edit& removal : removals) {
          for (const Edit& rename : renames) {
            // A rename and a removal by the same actor are skipped, as are ones where either edit
            // saw the other.
            if (rename.id.actor == removal.id.actor || !concurrent(rename.id, removal.id)) continue;
            WorkspaceConflict c = base;
            c.kind = WorkspaceConflict::Kind::Removed;
            c.lost_name = rename.name;
            c.winner = removal.id;
            c.loser = rename.id;
            c.old_name = replaced_name(doc, c.loser);
            out.push_back(std::move(c));
          }
        }
      }
    }
  }
  return out;
}

std::string lost_edit_text(const WorkspaceConflict& c) {
  const std::string what = c.old_name.empty() ? thing(c) : c.old_name;
  if (c.kind == WorkspaceConflict::Kind::Renamed)
    return fmt::format("{} was renamed to {} by another device; your name {} was not kept", what, c.kept_name,
                       c.lost_name);
  return fmt::format("{} was removed by another device; your name {} was not kept", what, c.lost_name);
}

std::string conflict_log_text(const WorkspaceConflict& c) {
  const std::string what = c.old_name.empty() ? thing(c) : fmt::format("{} {}", c.query ? "Saved query" : "Connection", c.old_name);
  if (c.kind == WorkspaceConflict::Kind::Renamed)
    return fmt::format("{} was renamed to {} by device {}; the name {} from device {} was not kept", what, c.kept_name,
                       device(c.winner), c.lost_name, device(c.loser));
  return fmt::format("{} was removed by device {}; the name {} from device {} was not kept", what, device(c.winner),
                     c.lost_name, device(c.loser));
}

std::vector<vesk_doc::LostEdit> lost_edits(const Document& doc, std::span<const Change> arrived,
                                           std::span<const vesk_doc::ActorId> mine) {
  auto is_mine = [&](const vesk_doc::ActorId& a) { return std::find(mine.begin(), mine.end(), a) != mine.end(); };
  std::vector<vesk_doc::LostEdit> out;
  for (const auto& c : find_conflicts(doc, arrived))
    if (is_mine(c.loser.actor) && !is_mine(c.winner.actor)) out.push_back({c.key(), lost_edit_text(c)});
  return out;
}

}  // namespace db_client
