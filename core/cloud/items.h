// The local snapshot: every project, chat, memory, project link and share of the database as a sync
// item, keyed by its item id.
//
// An item has a natural key that names it on every machine, a local reference that names it in this
// database (the `ref` the change triggers write into sync_dirty), its item data (the JSON object
// that travels encrypted, kept as its canonical text), the content hash of that text and a present
// flag (false when the item belongs to a private project and must not be in the cloud). The data
// and natural keys are read by other machines, so their rules are a wire format: roots travel as
// portable roots ("~" for the home folder), and text that is not valid UTF-8 is repaired with
// U+FFFD, the same way everywhere, so that one bad row can never stop every sync.
//
// Each item's canonical text is written straight from its row, its keys in the fixed byte order of
// its kind, never through a JSON tree: at 50,000 memories the tree cost ten times the reading of
// the rows (cloud_bench). The text is byte for byte what canonical_json gives for the same data,
// since peers and stored sync_state compare hashes of it.
//
// The readers here only read and open no transaction; the caller decides the isolation.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/cloud/keys.h"
#include "core/cloud/strict_json.h"
#include "core/store/db.h"
#include "core/util/error.h"

namespace cairn::cloud {

struct LocalItem {
  std::string kind;
  std::string natkey;
  std::string local_ref;
  std::string hash;
  std::string text;  // the item data as canonical_json writes it
  bool present = true;
};

// Item id -> item. Iteration order carries no meaning.
using Snapshot = std::unordered_map<std::string, LocalItem>;

// The home folder as text, or none when it cannot be found.
std::optional<std::string> profile_dir();

// How a root travels: the home folder itself is "~", a root below it "~/rest"; anything else, and
// every root when the home folder is unknown, stays as stored. Exact, byte for byte.
std::string portable_root(std::string_view root, const std::optional<std::string>& profile);
// The same rule for roots stored on Windows, where a root below the profile may use "\" (turned
// into "/" after the "~/").
std::string portable_root_windows(std::string_view root, const std::optional<std::string>& profile);

// Compact JSON with every object's keys in byte order, strings escaped only where JSON must
// (control characters as \b \t \n \f \r or \u00xx), everything else written as UTF-8.
std::string canonical_json(const Json& value);
// The first 32 hex digits of SHA-256 over canonical_json(data).
std::string compute_content_hash(const Json& data);
// The same over data already in canonical text.
std::string content_hash_of_text(std::string_view canonical_text);

// Appends text that is valid UTF-8 as a JSON string exactly as util::append_json_string writes it,
// sixteen bytes a step where nothing needs escaping: the snapshot writes every stored text this
// way, and the byte-at-a-time writer was the largest cost left on the reading thread once the
// hashing moved to other threads (callgrind, small data: 27 M of the 69 M instructions of a
// pending count that were not hashing).
// Requires: util::is_valid_utf8(text).
void append_valid_json_string(std::string& out, std::string_view text);
// Appends any stored text as the snapshot writes it: as canonical_json writes the string, repaired
// with U+FFFD first when it is not valid UTF-8.
void append_wire_string(std::string& out, std::string_view text);

// Derives the id and hash and inserts the item, replacing one with the same id.
void add_local_item(Snapshot& snapshot, const ItemIds& ids, std::string kind, std::string natkey,
                    std::string local_ref, std::string canonical_text, bool present);
void add_local_item(Snapshot& snapshot, const MasterKey& master, std::string kind,
                    std::string natkey, std::string local_ref, const Json& data, bool present);

// One item as the snapshot reads it: the views hold only for the call that gives them.
struct ItemRow {
  std::string_view kind;
  std::string_view natkey;
  std::string_view local_ref;
  std::string_view text;  // canonical
  bool present = true;
};
// An item with its id and content hash computed: the id is the first 16 bytes of `id` in hex, the
// content hash the first 16 bytes of `hash` (SHA-256 of the text) in hex.
struct HashedItem {
  const ItemRow& row;
  const Digest& id;
  const Digest& hash;
};
// Every item of the database, in no set order, hashed, to a caller that keeps less than a snapshot
// (the pending count keeps ids and hashes only). Items with the same natural key are given in
// turn; the last one wins, as in the snapshot. Large reads hash their items on other threads while
// the rows are read; `visit` is always called on the calling thread, in the order of the rows.
// The first query or column error ends it.
Status for_each_local_item(store::DbConnection& conn, const std::optional<std::string>& profile,
                           const ItemIds& ids, const std::function<void(const HashedItem&)>& visit);
// The same read on several connections at once, for a caller whose own work per item would
// otherwise wait on the reading: the projects on `conn`, the rest on `helpers` (chats, links and
// shares on the first, the memories in short spans of their row numbers taken in turn by the
// others), each helper hashing what it reads. `visit` is called on the calling thread, in the order
// the read on one connection gives; it may use `conn`, which no helper touches.
// Requires: at least two helpers; every connection, `conn` included, inside a read transaction of
// one snapshot (store::ReadsTogether).
Status for_each_local_item(store::DbConnection& conn, std::span<store::DbConnection* const> helpers,
                           const std::optional<std::string>& profile, const ItemIds& ids,
                           const std::function<void(const HashedItem&)>& visit);

// Every item of the database. The first query or column error ends it; no partial snapshot.
Result<Snapshot> snapshot_local_items(store::DbConnection& conn, const MasterKey& master);
// The same with the home folder given.
Result<Snapshot> snapshot_local_items(store::DbConnection& conn, const MasterKey& master,
                                      const std::optional<std::string>& profile);

// What a partial snapshot holds: the items of these natural keys (projects and links) and the rows
// of these ids (chats, memories, and shares by their memory). The projects' rows are always read,
// since every other kind needs their roots and privacy, but only the listed ones become items.
struct SnapshotScope {
  std::unordered_set<std::string> projects;
  std::unordered_set<std::string> links;
  std::vector<std::string> chats;
  std::vector<std::string> memories;
  std::vector<std::string> share_memories;
};
// The scope that holds every item named by these (kind, natural key) pairs.
void add_to_scope(SnapshotScope& scope, std::string_view kind, std::string_view natkey);
// The items of the snapshot that the scope reaches, built exactly as the whole snapshot builds them
// (an item in scope is in the result exactly when it is in the whole snapshot).
Result<Snapshot> snapshot_local_items(store::DbConnection& conn, const MasterKey& master,
                                      const std::optional<std::string>& profile,
                                      const SnapshotScope& scope);

// The projects' rows and topics as a snapshot reads them, kept for the next partial snapshots of a
// caller that takes many in a row while the projects rarely change: an apply takes two a unit, and
// read again each time, the 220 projects of a large store and their topics were a fifth of the
// snapshots' time in a first pull (bench/cloud_bench, perf). The caller knows when the projects or
// their topics may have changed (its own writes, another connection's commit) and forgets them
// then; a snapshot reads them only when none are kept.
class KeptProjects {
 public:
  KeptProjects();
  ~KeptProjects();
  KeptProjects(const KeptProjects&) = delete;
  KeptProjects& operator=(const KeptProjects&) = delete;

  void forget();
  bool empty() const { return rows_ == nullptr; }

  struct Rows;  // defined where the snapshot is read

 private:
  friend Result<Snapshot> snapshot_local_items(store::DbConnection&, const MasterKey&,
                                               const std::optional<std::string>&,
                                               const SnapshotScope&, KeptProjects&);
  std::unique_ptr<Rows> rows_;
};

// As above, with the projects' rows taken from `kept` when it holds them (read with the same
// home folder), else read and kept there.
Result<Snapshot> snapshot_local_items(store::DbConnection& conn, const MasterKey& master,
                                      const std::optional<std::string>& profile,
                                      const SnapshotScope& scope, KeptProjects& kept);

}  // namespace cairn::cloud
