// Write units: the many small writes of an import run or a usage scan grouped into a few
// transactions, each kept short in time.
//
// Every commit writes the log frames of the pages it touched and, now and then, a checkpoint; one
// commit per transcript was most of a first import and of a first usage scan
// (bench/import_bench, bench/usage_scan_bench). WriteUnits opens a unit with "BEGIN IMMEDIATE"
// before the first write of an item (the write lock taken at the start, as another process writes
// the same file), lets further items join it, and commits it at the first boundary after kMaxTime
// or kMaxItems items, so another writer (the sibling's hooks) waits at most about that long plus
// one item. A kill loses at most the open unit, whose marks and hashes go with it, so the next run
// simply does that work again. An item of several statements runs either in a savepoint of its own
// (sql::Savepoint nests in the open unit: a failing item is undone alone and the items before it
// are committed, as when each was its own transaction) or, where the savepoint's journal costs
// too much (the usage scan), bare, its failure rolling the whole unit back (roll_back) for the
// next run to redo. Reads made while a unit is open join it.
// Requires: no transaction is open on the connection when the first unit begins; one thread.
#pragma once

#include <chrono>
#include <cstddef>

#include "core/store/db.h"
#include "core/util/error.h"

namespace cairn::intake {

class WriteUnits {
 public:
  // Chosen, not yet tuned: 50 ms keeps another writer's wait far under its 5 s busy timeout while
  // a unit still holds hundreds of small items on the large tree of bench/usage_scan_bench.
  static constexpr std::chrono::milliseconds kMaxTime{50};
  static constexpr size_t kMaxItems = 500;

  struct Limits {
    std::chrono::steady_clock::duration time = kMaxTime;
    size_t items = kMaxItems;
  };

  explicit WriteUnits(store::DbConnection& conn) : WriteUnits(conn, Limits{}) {}
  WriteUnits(store::DbConnection& conn, Limits limits) : conn_(conn), limits_(limits) {}
  WriteUnits(const WriteUnits&) = delete;
  WriteUnits& operator=(const WriteUnits&) = delete;
  // Commits the open unit: on an early return the failed item has already been undone (by its
  // savepoint, or by SQLite for a single statement), so what the unit holds is whole.
  ~WriteUnits() { (void)commit(); }

  // Before an item's first write: opens a unit when none is open.
  Status enter();
  // After an item, and at any point where a long read may follow: commits the open unit once it
  // has run its time or holds its items.
  Status boundary() {
    return boundary([] { return Status{}; });
  }
  // The same, running `before_commit` just before the unit commits: for writes an item leaves
  // for its unit's end. When it fails, the unit is rolled back and its failure returned.
  template <class F>
  Status boundary(F&& before_commit) {
    if (!open_) return {};
    ++items_;
    if (items_ < limits_.items && std::chrono::steady_clock::now() - started_ < limits_.time) {
      return {};
    }
    Status written = before_commit();
    if (!written.ok()) {
      roll_back();
      return written;
    }
    return commit();
  }
  // Commits the open unit, if any. A failed COMMIT is rolled back.
  Status commit();
  // Rolls the open unit back, if any: for items written without a savepoint of their own, whose
  // failure leaves the unit half-written.
  void roll_back();

  bool open() const { return open_; }

 private:
  store::DbConnection& conn_;
  Limits limits_;
  bool open_ = false;
  size_t items_ = 0;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace cairn::intake
