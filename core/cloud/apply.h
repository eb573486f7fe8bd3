// Turning a list of stored items from the service (pulled, or returned as rejected by a push) into
// local changes: decode and check every item, weigh it against the local side, apply the taken
// ones in kind order and record what is now in sync.
//
// A call applies its items in short units, each one "BEGIN IMMEDIATE" transaction that reads the
// local items and sync_state rows it judges inside itself, so another process's edit is never
// judged by an older read, and the write lock is held briefly enough for other writers to wait for
// it. Each applied item is a savepoint of its own inside its unit: a problem with one item is
// counted in the Report and rolls back only that item; an error of the call rolls back the unit it
// happened in, and the units before it stay (they hold what a rerun would apply again: the caller
// saves the cursor only after the whole call).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/cloud/keys.h"
#include "core/cloud/push.h"
#include "core/cloud/records.h"
#include "core/store/db.h"
#include "core/util/error.h"

namespace cairn::cloud {

struct DecodedItem {
  RemoteItem remote;
  Envelope envelope;
};

// A remote item decoded and checked, with the content hash of its data (none for a deletion or an
// item without data).
struct Decoded {
  DecodedItem item;
  std::optional<std::string> hash;
};

// Decodes remote items (decryption, reading the envelope, checking its id and hashing its data) on
// up to four helper threads while the caller goes on: a pull hands it each page as it comes and
// fetches the next one meanwhile, instead of decoding the whole chunk after its last page. take()
// waits for everything added so far and hands it back in the order added, so problems are counted
// as a single thread would count them; the caller decodes what no helper has begun. Fewer than 256
// items start no helper. Destroying it stops the helpers after their current slice and joins them.
// The items of one take(), in the slices the helpers decoded them into: handing them over is not a
// move of each item into one list (on a large first pull, that list's 51,000 items and its fresh
// pages were 3-4% of the pulling thread's time: bench/cloud_bench, perf).
class DecodedChunk {
 public:
  size_t size() const { return size_; }
  // The i-th item added; a walk over the slices, for tests and lookups, not loops.
  Result<Decoded>& operator[](size_t i);
  template <class F>
  void for_each(F&& f) {
    for (auto& slice : slices_) {
      for (Result<Decoded>& d : slice) f(d);
    }
  }

 private:
  friend class ItemDecoder;
  std::deque<std::vector<Result<Decoded>>> slices_;
  size_t size_ = 0;
};

class ItemDecoder {
 public:
  explicit ItemDecoder(const MasterKey& master);
  ~ItemDecoder();
  ItemDecoder(const ItemDecoder&) = delete;
  ItemDecoder& operator=(const ItemDecoder&) = delete;

  void add(std::vector<RemoteItem> items);
  bool empty() const { return added_ == 0; }
  DecodedChunk take();
  // A taken chunk that is done with: a helper frees it once no page waits to be decoded, so that
  // the caller goes on meanwhile (the caller frees it itself when no helper runs).
  void give_back(DecodedChunk chunk);

 private:
  struct Work;
  void start_helpers();
  std::unique_ptr<Work> work_;
  size_t added_ = 0;  // items added since the last take
};

// Kind rank first (unknown kinds first), then the smaller rev.
bool compare_remote_items_by_kind(const DecodedItem& a, const DecodedItem& b);

// Upserts the row with its rev and clears the item's change marks at or before the row's ts.
Status record_synced_item(store::DbConnection& conn, const SyncStateRow& row, int64_t rev);

// A sync_state row to record, with its rev.
struct SyncRecord {
  SyncStateRow row;
  int64_t rev = 0;
};
// Records the rows as record_synced_item one after the other would (the same rows, in the same
// order), several rows a statement.
Status record_synced_items(store::DbConnection& conn, std::span<const SyncRecord> records);

// Records the rows as record_synced_items does, and reads the change mark of each record at the
// positions `read_after` lists (ascending) as it stands right after that record: the marks that
// record_synced_item and read_change_mark one record at a time give, in the order of those
// records. A record clears only the marks of its own item (kind and local reference) and
// sync_state has no trigger, so a mark read once later records of other items are written is the
// same; only a later record of the same item writes what waits and reads the marks first. The
// unsettled chats of a first pull, each recorded and its mark read, then go in several a
// statement instead of one.
Result<std::vector<std::optional<int64_t>>> record_synced_items_reading_marks(
    store::DbConnection& conn, std::span<const SyncRecord> records,
    std::span<const size_t> read_after);

// Forgets everything the engine knew of the cloud copy: sync_state and the four run settings.
Status reset_local_sync_state(store::DbConnection& conn);

Status apply_remote_items(store::DbConnection& conn, const MasterKey& master,
                          std::vector<RemoteItem> items, bool rejected, Report& report);
Status apply_remote_items(store::DbConnection& conn, const MasterKey& master,
                          std::vector<RemoteItem> items, bool rejected, Report& report,
                          const std::optional<std::string>& profile);

struct AppliedItem {
  std::string id, kind, natkey, local_ref;
  int64_t ts = 0, rev = 0;
  bool deleted = false;
};

// An applied item that was no present item when its unit ended, with the change mark its unit
// left: a chat counts once one of its memories is here, and they may come in a later unit, or in a
// later chunk of the same pull.
struct UnsettledItem {
  AppliedItem item;
  std::string ref;
  std::optional<int64_t> mark;
};

// As above, for the items added to `decoder` (taken from it), and leaves the unsettled items in
// `unsettled` for settle_applied_items, so that a pull applied in several chunks settles them once
// its last chunk is in (the calls above settle their own at their end).
Status apply_remote_items(store::DbConnection& conn, const MasterKey& master, ItemDecoder& decoder,
                          bool rejected, Report& report, const std::optional<std::string>& profile,
                          std::vector<UnsettledItem>& unsettled);

// How long an apply leaves the write lock free after each of its units. Another writer waiting
// with SQLite's busy handler polls only every 100 ms once it has waited a little: with units back
// to back it would almost never find the lock free and fail after its 5 s timeout. Free for a fifth
// of the time, it misses all of its ~47 polls with a chance of 0.8^47, about 3 in 100,000, for 25%
// more time. So each unit owes a pause of a quarter of the time it held the lock (at least 0.5 ms:
// a floor of 2 ms alone added 1.9 s to a first pull of 945 units; at most 25 ms).
//
// What counts is the share of time the lock is free, so a pause that ran longer than it owed (a
// log copy in it, which leaves the lock free throughout) is counted toward the next pauses, which
// are then shorter, never below the floor. Such copies took 90 to 270 ms against pauses owed of at
// most 25 ms, and on a first pull of 60,000 items (bench/cloud_bench) made the pauses half again as
// long as owed. The credit stops at 100 ms, the busy handler's longest sleep: a waiting writer is
// sure to find a free stretch that long, and the units whose pauses the credit shortens hold the
// lock about four times as long in all (some 400 ms) before their pauses are a quarter again.
class UnitPauses {
 public:
  using Duration = std::chrono::steady_clock::duration;
  static constexpr Duration kLeast = std::chrono::microseconds(500);
  static constexpr Duration kLongest = std::chrono::milliseconds(25);
  static constexpr Duration kMostCredit = std::chrono::milliseconds(100);

  // The pause a unit that held the lock `held` owes.
  static Duration owed_after(Duration held);
  // How long to leave the lock free after that unit at least.
  Duration least_after(Duration held) const;
  // The pause after that unit left the lock free `taken` in all.
  void took(Duration held, Duration taken);

 private:
  Duration credit_{0};  // time left free beyond what the pauses so far owed
};

// Sets how long a unit may run before it ends (50 ms) while it lives. Only for tests whose checks
// count the statements of one unit, so that a slow build (the sanitizers') does not split it.
class UnitBudgetForTests {
 public:
  explicit UnitBudgetForTests(std::chrono::milliseconds budget);
  ~UnitBudgetForTests();
  UnitBudgetForTests(const UnitBudgetForTests&) = delete;
  UnitBudgetForTests& operator=(const UnitBudgetForTests&) = delete;

 private:
  std::chrono::steady_clock::rep before_;
};

// Gives the unsettled items the hash they have now, in units of their own. An item that something
// else changed since its unit (its change mark moved) keeps its row without a hash, so the next
// push sends it as it is.
Status settle_applied_items(store::DbConnection& conn, const MasterKey& master,
                            std::span<const UnsettledItem> unsettled,
                            const std::optional<std::string>& profile);

}  // namespace cairn::cloud
