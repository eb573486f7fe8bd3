// Making the local database agree with one decrypted item from another machine: an upsert, a plain
// deletion, or a deletion that keeps the local copy (the item's project became private there).
//
// Runs inside the caller's transaction and per-item savepoint; an error leaves the savepoint to be
// rolled back. Projects are found by their portable root made local again. A memory that Claude
// Code's memory file brought in on two machines under two ids ends up under one id. Memory
// changes write events and, when the text changed, go back into the Claude Code memory file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/cloud/push.h"
#include "core/store/db.h"
#include "core/util/error.h"

namespace cairn::cloud {

// "~" and "~/rest" under the home folder; every other key, and every key when the home folder is
// unknown, unchanged.
std::string expand_portable_root(std::string_view key, const std::optional<std::string>& profile);

Result<std::optional<int64_t>> find_project_by_portable_root(
    store::DbConnection& conn, std::string_view key, const std::optional<std::string>& profile);
Result<int64_t> ensure_project_for_root(store::DbConnection& conn, std::string_view key,
                                        const std::optional<std::string>& profile);
// The local reference of a natural key, or none when its projects are not here.
Result<std::optional<std::string>> resolve_local_ref(store::DbConnection& conn,
                                                     std::string_view kind, std::string_view key,
                                                     const std::optional<std::string>& profile);
// A member of an item's data that must be a JSON text: "item without {field}" otherwise.
Result<std::string> require_field(const Json& data, std::string_view name);
// Moves a memory and its versions, shares and events to a new id; foreign keys are checked at
// commit.
Status rekey_memory(store::DbConnection& conn, std::string_view old_id, std::string_view new_id);

// Whether the item's local copy belongs to a project that is private by this machine's own choice
// (the user's privacy switch, not a keep-local deletion from another machine): a project upsert
// for such a project, or an upsert or plain deletion of a memory or chat in one. Such a copy is
// never overwritten from another machine.
Result<bool> local_copy_is_private(store::DbConnection& conn, const Envelope& envelope,
                                   const std::optional<std::string>& profile);

// A memory upsert whose id names a different local memory (another creation time: ids are random
// per machine and can collide): the local memory moves to a fresh id with its versions, shares,
// events and change marks, and true is returned; the item then applies as a new memory. False,
// with nothing changed, for every other item.
Result<bool> move_aside_colliding_memory(store::DbConnection& conn, const Envelope& envelope);

// A memory that is new here, as a memory upsert inserts it.
// Its texts are those of the received item, where they lie in its envelope: the row is good for as
// long as that envelope is. Only what the item does not hold as it is stored is kept here.
struct NewMemory {
  std::string_view id, name, description, body, type, scope;
  std::optional<std::string_view> topic;
  std::optional<int64_t> project_id;
  std::string_view status, author;
  std::optional<std::string_view> origin_session;
  std::string_view created_at;
  std::optional<std::string_view> updated_at;  // none: `written_at` stands in
  std::string written_at;                      // the time it was read, when it has no updated_at
  std::optional<std::string_view> hidden_status;
  std::optional<std::string> source_path;
};

// The memories imported from Claude Code's files, by project and file name, as the memory upsert
// looks for a copy of an imported memory: author "import", not archived, with a source path; the
// first by seq for each file name. A project's rows are read on its first lookup and kept, with
// the rows added since, so that a pull of thousands of memories reads each project once instead of
// once a memory (that scan was over a quarter of a pull at 50,000 ideas: bench/cloud_bench, perf).
// It also keeps the projects the new memories were looked up in, by the portable root they name
// (or that none is here), which was a query, a copy and a path made a memory.
// The caller clears it whenever memories may have changed otherwise: a write it did not add here,
// another connection's commit.
class ImportedCopies {
 public:
  // The id of the first copy of `file` in the project, or none.
  Result<std::optional<std::string>> find(store::DbConnection& conn, int64_t project_id,
                                          std::string_view file);
  // A memory written since (or about to be, before any other lookup can see the database).
  Status add(store::DbConnection& conn, const NewMemory& row);
  // The project at the portable root `key`, as ensure_project_for_root finds it, or none.
  Result<std::optional<int64_t>> project(store::DbConnection& conn, std::string_view key,
                                         const std::optional<std::string>& profile);
  void clear() {
    projects_.clear();
    roots_.clear();
  }

 private:
  using Files = std::unordered_map<std::string, std::string>;
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  Result<Files*> load(store::DbConnection& conn, int64_t project_id);
  std::unordered_map<int64_t, Files> projects_;
  std::unordered_map<std::string, std::optional<int64_t>, TextHash, std::equal_to<>> roots_;
};

// The row a memory upsert would insert when applying the envelope only inserts: no memory under
// its id, its project already here, no copy imported from the same Claude Code file (looked up in
// `copies`, which must hold the rows of the memories not yet written), every field readable. None
// for every other item (the single way then applies it). Reads only.
Result<std::optional<NewMemory>> read_new_memory(store::DbConnection& conn, const Envelope& e,
                                                 const std::optional<std::string>& profile,
                                                 ImportedCopies& copies);

// Memories inserted together, up to this many a statement (as many as an apply's unit takes). Each
// statement that writes the full-text index within a transaction ends by flushing the index's
// pending terms into a new segment: one insert per memory spent about half of its cost there, and
// the fewer and larger the segments, the less the index merges them afterwards (bench/cloud_bench,
// callgrind: the flushes 593 M instructions for 6,772 items at 64 a statement, 453 M at 256).
inline constexpr size_t kMaxMemoriesAStatement = 256;

// Inserts the rows in order (their seq follows it), as few statements as their count allows. A
// failing statement is undone by SQLite; the caller undoes those before it.
Status insert_new_memories(store::DbConnection& conn, std::span<const NewMemory> rows);
// The event of a memory applied from another machine.
Status log_memory_synced(store::DbConnection& conn, const NewMemory& row);

// Applies the envelope; returns the item's local reference ("" for a deletion that found nothing).
Result<std::string> apply_remote_item(store::DbConnection& conn, const Envelope& envelope,
                                      const std::optional<std::string>& profile);

}  // namespace cairn::cloud
