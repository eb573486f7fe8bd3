#include "core/cloud/apply.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/cloud/apply_item.h"
#include "core/cloud/items.h"
#include "core/cloud/settled.h"
#include "core/store/log_writes.h"
#include "core/store/settings.h"

namespace cairn::cloud {
namespace {

// "BEGIN IMMEDIATE" ... "COMMIT": the apply writes, so it takes the write lock up front; another
// process writing between our first read and first write then waits out the busy timeout instead of
// failing the whole call.
class WriteTransaction {
 public:
  static Result<WriteTransaction> begin(store::DbConnection& conn) {
    CAIRN_CHECK(conn.exec("BEGIN IMMEDIATE"));
    return WriteTransaction(&conn);
  }
  WriteTransaction(WriteTransaction&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)) {}
  ~WriteTransaction() {
    if (conn_ && conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
  }
  Status commit() {
    store::DbConnection* conn = std::exchange(conn_, nullptr);
    Status status = conn->exec("COMMIT");
    if (!status.ok() && conn->in_transaction()) (void)conn->exec("ROLLBACK");
    return status;
  }

 private:
  explicit WriteTransaction(store::DbConnection* conn) : conn_(conn) {}
  store::DbConnection* conn_;
};

Result<Decoded> decode(const MasterKey& master, const ItemIds& ids, RemoteItem remote) {
  CAIRN_TRY(std::string plain, decrypt_item(master, remote.id, remote.payload));
  // Nothing reads the sealed text once it is open: given back here, on the decoding thread, so that
  // a chunk does not hold its payloads (most of its 64 MiB) until its apply ends, and the applying
  // thread does not free them all then.
  std::string().swap(remote.payload);
  std::optional<int64_t> sealed_ts;
  CAIRN_TRY(Envelope envelope, read_envelope(plain, &sealed_ts));
  // The change time the sender sealed into the envelope counts, not the service's copy of it;
  // the service's own only for senders that predate it.
  if (sealed_ts) remote.ts = *sealed_ts;
  if (ids(envelope.kind, envelope.key) != remote.id) {
    return CoreError("item id does not match its content");
  }
  std::optional<std::string> hash;
  if (envelope.data && !envelope.deleted) hash = compute_content_hash(*envelope.data);
  return Decoded{DecodedItem{std::move(remote), std::move(envelope)}, std::move(hash)};
}

constexpr std::string_view kOlderThanLocal = "the cloud sent a version older than the one here";

void count_problem(Report& report, std::string text) {
  ++report.errors;
  report.last_problem = std::move(text);
}

// Applies a taken item in a savepoint of its own: a problem with it is counted and undoes only it.
Status apply_taken(store::DbConnection& conn, const DecodedItem& item,
                   const std::optional<std::string>& profile, Report& report,
                   std::vector<AppliedItem>& applied) {
  const RemoteItem& remote = item.remote;
  const Envelope& e = item.envelope;
  CAIRN_CHECK(conn.exec("SAVEPOINT item"));
  auto result = apply_remote_item(conn, e, profile);
  if (!result.ok()) {
    CAIRN_CHECK(conn.exec("ROLLBACK TO item"));
    CAIRN_CHECK(conn.exec("RELEASE item"));
    count_problem(report, e.kind + ": " + result.error().text());
    return {};
  }
  CAIRN_CHECK(conn.exec("RELEASE item"));
  CAIRN_CHECK(record_synced_item(conn, {remote.id, e.kind, e.key, *result, std::nullopt, remote.ts},
                                 remote.rev));
  applied.push_back({remote.id, e.kind, e.key, *result, remote.ts, remote.rev, e.deleted});
  ++report.pulled;
  return {};
}

// The new memories of a unit, written together: the full-text index flushes its pending terms at
// the end of every statement that writes it, which was most of an inserted memory's cost. Any
// other write of the unit writes the waiting memories first, and together they write what one
// item at a time writes in the same order (each table's rows in the items' order), so the stored
// rows are the same. When the rows cannot go in together (a constraint one of them breaks), what
// was written is undone and the items are applied one at a time as any other, each problem
// counted and undone on its own.
class PendingMemories {
 public:
  // What a flush does with the sync_state records of the memories it writes together. Each
  // applied item's row is written again by the unit's closing records, with the hash the item has
  // then: while nothing else is written before those, the first write of the row (without a hash)
  // and the clearing of its marks only do what the closing record of the item does again, in the
  // same order. So a flush that more new memories or the closing records follow leaves the records
  // to them (kLeave), and one before any other write writes them first (kWrite), so that every row
  // still comes in the order of the items. Writing each new memory's row once instead of twice
  // saves an upsert row and a mark's deletion a memory: a third of the records' instructions, 4% of
  // a first pull's apply (bench/cloud_bench, medium data, callgrind).
  enum class Records { kWrite, kLeave };

  size_t size() const { return rows_.size(); }
  bool holds(std::string_view id) const { return ids_.contains(id); }
  void add(size_t index, NewMemory row) {
    ids_.insert(row.id);
    items_.push_back(index);
    rows_.push_back(std::move(row));
  }

  Status flush(store::DbConnection& conn, std::span<const Decoded* const> decoded,
               const std::optional<std::string>& profile, Report& report,
               std::vector<AppliedItem>& applied, ImportedCopies& copies, Records records) {
    if (!rows_.empty()) {
      std::vector<NewMemory> rows = std::exchange(rows_, {});
      std::vector<size_t> items = std::exchange(items_, {});
      ids_.clear();
      if (rows.size() > 1 && write_together(conn, rows).ok()) {
        for (size_t index : items) {
          const DecodedItem& item = decoded[index]->item;
          const Envelope& e = item.envelope;
          unrecorded_.push_back(
              {{item.remote.id, e.kind, e.key, e.key, std::nullopt, item.remote.ts},
               item.remote.rev});
          applied.push_back(
              {item.remote.id, e.kind, e.key, e.key, item.remote.ts, item.remote.rev, false});
          ++report.pulled;
        }
      } else {
        copies.clear();  // they held the rows of these memories, some of which may not go in now
        CAIRN_CHECK(record_synced_items(conn, std::exchange(unrecorded_, {})));
        for (size_t index : items) {
          CAIRN_CHECK(apply_taken(conn, decoded[index]->item, profile, report, applied));
        }
      }
    }
    if (records == Records::kWrite) {
      CAIRN_CHECK(record_synced_items(conn, std::exchange(unrecorded_, {})));
    }
    return {};
  }

 private:
  static Status write_together(store::DbConnection& conn, const std::vector<NewMemory>& rows) {
    CAIRN_TRY(sql::Savepoint together, sql::Savepoint::begin(conn, "new_memories"));
    CAIRN_CHECK(insert_new_memories(conn, rows));
    for (const NewMemory& row : rows) CAIRN_CHECK(log_memory_synced(conn, row));
    return together.release();
  }

  std::vector<SyncRecord> unrecorded_;  // of memories written together, in the items' order
  std::vector<size_t> items_;
  std::vector<NewMemory> rows_;
  std::unordered_set<std::string_view> ids_;  // the rows' ids, where their items hold them
};

// A unit takes up to this many items, and no more once it has run this long. With its statements
// kept and its new memories written together, an item costs about 0.15 ms at 50,000 ideas
// (bench/cloud_bench.cpp), so units of 64 ended after some 10 ms, long before the time: a first
// pull of 60,000 items made 950 commits, each writing to the log every page its unit touched, and
// read the projects for its two partial snapshots 950 times. At 256 most units end near the time
// (their median held the lock about 30 ms), in a quarter of the commits.
constexpr size_t kUnitItems = 256;
constexpr auto kUnitBudget = std::chrono::milliseconds(50);
std::atomic<std::chrono::steady_clock::rep> unit_budget{
    std::chrono::steady_clock::duration(kUnitBudget).count()};

// How many new memories may wait to be written together. Waiting costs next to nothing, and a
// unit reads its time only between items, so a batch's writes show only once it is written: with
// a fixed 256, a join of 400 ideas whose writes had slowed held the lock for the whole batch and
// kept another writer waiting 4.3 s of its 5 s. So a batch is as many as the last one's pace
// writes within a unit's time (at most a statement's worth), and the first of an apply, before
// any pace is known, is 64. At the usual pace that is a full statement, so the inserts stay few
// and large.
class WaitingPace {
 public:
  using Duration = std::chrono::steady_clock::duration;

  size_t most_waiting() const {
    if (per_row_ == Duration::zero()) return kFirstBatch;
    const auto fits = static_cast<size_t>(Duration(unit_budget.load()) / per_row_);
    return std::clamp<size_t>(fits, 1, kMaxMemoriesAStatement);
  }
  // A batch of `rows` took `took` to write. A batch much smaller than the one allowed is mostly
  // its savepoint, not its rows, and says little about their pace.
  void wrote(size_t rows, Duration took) {
    if (rows == 0 || 4 * rows < most_waiting()) return;
    per_row_ = std::max<Duration>(took / static_cast<Duration::rep>(rows), Duration(1));
  }

 private:
  static constexpr size_t kFirstBatch = 64;
  Duration per_row_{0};  // zero until a batch has been timed
};

// How long the write-ahead log may grow while an apply runs before it is copied back into the
// database, and how wide the page cache is meanwhile. Each of a first pull's units commits some 600
// pages of log (the random keys of the ids touch a leaf of each index per row), so SQLite's 1,000
// pages made a checkpoint every other unit: for 60,454 items at 50,000 ideas some 360 copies, each
// reading back and writing again the pages the next units change once more, and each waiting for
// the disk twice. With 10,000 pages (about 40 MiB of log) a seventh of them are left, but the pages
// then stay in the log longer, and the default 2 MiB cache read them back from it one system call
// a page; 32 MiB keeps them. Counted by strace on that pull (bench/cloud_bench): log pages read
// 213,000 -> 61,500, database pages written 178,000 -> 61,500, disk waits 731 -> 104; either
// setting alone left the reads at 180,000 or more.
constexpr int64_t kApplyCheckpointPages = 10000;
constexpr int64_t kApplyCacheKiB = int64_t{32} << 10;

// The apply's log is copied back into the database in the pauses between units, not by the commit
// that finds it long. SQLite's automatic checkpoint runs right after such a commit, on the same
// thread, and the next unit waited for it: on a large first pull (bench/cloud_bench, 238 units)
// the median commit took 7 ms, the 15 that copied the log 90 to 270 ms, 1.75 s in all, and the
// pause after each of those units was then the longest (25 ms). The write lock is free during a
// checkpoint in either place (it copies without it, and waits for nobody: PASSIVE, as SQLite's
// own), so in a pause the copy stands in for the waiting. While alive, the connection's commits
// only note the log's length; when dropped, SQLite's automatic checkpoint comes back as it was. A
// connection set to no checkpoints is left so, and one set to a longer log keeps its length.
class CheckpointsInPauses {
 public:
  static Result<CheckpointsInPauses> begin(store::DbConnection& conn, int64_t pages) {
    CAIRN_TRY(int64_t previous, conn.query_row("PRAGMA wal_autocheckpoint",
                                               [](const sql::Row& r) { return r.get_int(0); }));
    CheckpointsInPauses checkpoints(conn.handle(), previous, std::max(previous, pages));
    if (previous > 0) sqlite3_wal_hook(checkpoints.db_, &note_log_pages, checkpoints.log_.get());
    return checkpoints;
  }
  CheckpointsInPauses(CheckpointsInPauses&& o) noexcept
      : db_(std::exchange(o.db_, nullptr)),
        previous_(o.previous_),
        due_(o.due_),
        log_(std::move(o.log_)) {}
  CheckpointsInPauses& operator=(CheckpointsInPauses&&) = delete;
  ~CheckpointsInPauses() {
    if (db_ && previous_ > 0) sqlite3_wal_autocheckpoint(db_, static_cast<int>(previous_));
  }

  // As SQLite's own, a copy that fails (another connection copying) is simply tried again after
  // the next commit.
  void run_if_due() {
    if (db_ && previous_ > 0 && *log_ >= due_) {
      (void)sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      *log_ = 0;
    }
  }

 private:
  CheckpointsInPauses(sqlite3* db, int64_t previous, int64_t due)
      : db_(db), previous_(previous), due_(due), log_(std::make_unique<int64_t>(0)) {}
  static int note_log_pages(void* log, sqlite3*, const char*, int pages) {
    *static_cast<int64_t*>(log) = pages;
    return SQLITE_OK;
  }

  sqlite3* db_;
  int64_t previous_, due_;
  std::unique_ptr<int64_t> log_;  // the log's pages after the last commit; where SQLite writes it
};

// Leaves the write lock free for a while after a unit (see UnitPauses). A checkpoint that is due
// runs in the pause (see CheckpointsInPauses), which then waits only for what is left of it.
//
// Each pause also starts the disk writing the log that its unit committed. A copy of the log first
// syncs it, and with the log's pages all still in the page cache that sync wrote some 40 MiB and
// waited for it: on a large first pull (bench/cloud_bench, strace) 35 to 120 ms a copy, 18
// copies, the pulling thread off the processor the whole time. Started a unit at a time, the pages
// reach the disk while the next units run, and the copy's sync finds them written.
void pause_between_units(store::DbConnection& conn, std::chrono::steady_clock::duration held,
                         UnitPauses& pauses, CheckpointsInPauses& checkpoints) {
  auto began = std::chrono::steady_clock::now();
  auto least = pauses.least_after(held);
  (void)store::start_log_writeback(conn);
  checkpoints.run_if_due();
  std::this_thread::sleep_until(began + least);
  pauses.took(held, std::chrono::steady_clock::now() - began);
}

Result<std::optional<int64_t>> read_change_mark(store::DbConnection& conn, std::string_view kind,
                                                std::string_view ref) {
  return conn.query_optional(
      "SELECT at FROM sync_dirty WHERE kind = ?1 AND ref = ?2",
      [](const sql::Row& row) { return row.get_int(0); }, kind, ref);
}

}  // namespace

// Decoding is pure computation and was a third of a first pull's time (bench/cloud_bench,
// callgrind); on the caller it ran after a chunk's last page, while the helpers now decode each
// page as the next one is fetched. Items are decoded in slices, so that one page keeps several
// helpers busy; the slices keep the order in which they were added.
struct ItemDecoder::Work {
  struct Slice {
    std::vector<RemoteItem> items;
    std::vector<Result<Decoded>> out;
  };
  static constexpr size_t kSliceItems = 128;
  static constexpr size_t kItemsPerHelper = 256;
  static constexpr size_t kMaxHelpers = 4;

  explicit Work(const MasterKey& master) : master(master) {}

  // Decodes the next slice nobody has begun, if any; `lock` is held on entry and on return.
  bool decode_next(std::unique_lock<std::mutex>& lock, const ItemIds& ids) {
    if (begun == slices.size()) return false;
    Slice& slice = slices[begun++];  // a deque: adding slices leaves this one where it is
    lock.unlock();
    slice.out.reserve(slice.items.size());
    for (RemoteItem& item : slice.items) slice.out.push_back(decode(master, ids, std::move(item)));
    std::vector<RemoteItem>().swap(slice.items);  // emptied by the moves: freed here
    lock.lock();
    ++decoded;
    return true;
  }

  // Frees a slice of a chunk given back, if any and no slice waits to be decoded; `lock` is held
  // on entry and on return.
  bool free_next(std::unique_lock<std::mutex>& lock) {
    if (given_back.empty() || begun < slices.size()) return false;
    std::vector<Result<Decoded>> slice = std::move(given_back.back());
    given_back.pop_back();
    lock.unlock();
    slice = {};
    lock.lock();
    return true;
  }

  void help() {
    ItemIds ids(master);
    std::unique_lock lock(mutex);
    while (!stop) {
      if (decode_next(lock, ids)) {
        done.notify_all();
      } else if (!free_next(lock)) {
        more.wait(lock, [&] { return stop || begun < slices.size() || !given_back.empty(); });
      }
    }
  }

  const MasterKey& master;
  std::mutex mutex;
  std::condition_variable more;  // a slice was added, or the helpers are to stop
  std::condition_variable done;  // a slice was decoded
  std::deque<Slice> slices;      // under mutex, as are the members below
  size_t begun = 0, decoded = 0;
  bool stop = false;
  // Slices of chunks given back, to be freed; whatever is left, by the owner.
  std::vector<std::vector<Result<Decoded>>> given_back;
  std::vector<std::thread> helpers;
};

ItemDecoder::ItemDecoder(const MasterKey& master) : work_(std::make_unique<Work>(master)) {}

ItemDecoder::~ItemDecoder() {
  {
    std::lock_guard lock(work_->mutex);
    work_->stop = true;
  }
  work_->more.notify_all();
  for (std::thread& t : work_->helpers) t.join();
}

Result<Decoded>& DecodedChunk::operator[](size_t i) {
  for (auto& slice : slices_) {
    if (i < slice.size()) return slice[i];
    i -= slice.size();
  }
  std::abort();  // out of range
}

void ItemDecoder::give_back(DecodedChunk chunk) {
  if (work_->helpers.empty()) return;  // freed here, on return
  {
    std::lock_guard lock(work_->mutex);
    for (auto& slice : chunk.slices_) work_->given_back.push_back(std::move(slice));
  }
  work_->more.notify_all();
}

void ItemDecoder::add(std::vector<RemoteItem> items) {
  if (items.empty()) return;
  added_ += items.size();
  {
    std::lock_guard lock(work_->mutex);
    for (size_t first = 0; first < items.size(); first += Work::kSliceItems) {
      size_t end = std::min(items.size(), first + Work::kSliceItems);
      Work::Slice& slice = work_->slices.emplace_back();
      slice.items.assign(std::make_move_iterator(items.begin() + first),
                         std::make_move_iterator(items.begin() + end));
    }
  }
  start_helpers();
  work_->more.notify_all();
}

void ItemDecoder::start_helpers() {
  size_t wanted = std::min<size_t>(
      {Work::kMaxHelpers, std::thread::hardware_concurrency(), added_ / Work::kItemsPerHelper});
  while (work_->helpers.size() < wanted) {
    try {
      work_->helpers.emplace_back([work = work_.get()] { work->help(); });
    } catch (const std::system_error&) {
      return;  // the helpers started, or the caller in take(), do the work
    }
  }
}

DecodedChunk ItemDecoder::take() {
  DecodedChunk out;
  out.size_ = std::exchange(added_, 0);
  std::deque<Work::Slice> slices;
  {
    ItemIds ids(work_->master);
    std::unique_lock lock(work_->mutex);
    while (work_->decode_next(lock, ids)) {
    }
    work_->done.wait(lock, [&] { return work_->decoded == work_->slices.size(); });
    slices = std::exchange(work_->slices, {});
    work_->begun = work_->decoded = 0;
  }
  for (Work::Slice& slice : slices) out.slices_.push_back(std::move(slice.out));
  return out;
}

bool compare_remote_items_by_kind(const DecodedItem& a, const DecodedItem& b) {
  int ka = kind_order(a.envelope.kind), kb = kind_order(b.envelope.kind);
  if (ka != kb) return ka < kb;
  return a.remote.rev < b.remote.rev;
}

Status record_synced_item(store::DbConnection& conn, const SyncStateRow& row, int64_t rev) {
  const SyncRecord record{row, rev};
  return record_synced_items(conn, std::span(&record, 1));
}

namespace {

// Up to this many records a statement. The rows go in the order given, so the table gets them as
// one statement a row gives them. The marks are cleared one record at a time, which is cheaper than
// one statement joining them to a list of values.
constexpr size_t kMostRecordsAStatement = 64;

constexpr std::string_view kUpsertStateHead =
    "INSERT INTO sync_state (item_id, kind, natkey, local_ref, hash, ts, rev) VALUES ";
constexpr std::string_view kUpsertStateRow = "(?,?,?,?,?,?,?)";
constexpr std::string_view kUpsertStateTail =
    " ON CONFLICT(item_id) DO UPDATE SET kind=excluded.kind, natkey=excluded.natkey, "
    "local_ref=excluded.local_ref,hash=excluded.hash, ts=excluded.ts, "
    "rev=COALESCE(excluded.rev, sync_state.rev)";

Status write_records(store::DbConnection& conn, std::span<const SyncRecord> records) {
  {
    CAIRN_TRY(sql::StatementUse stmt,
              conn.use(sql::rows_statement(kUpsertStateHead, kUpsertStateRow, records.size(),
                                           kUpsertStateTail)));
    // The records outlive the statement's run, so their texts are bound where they lie.
    sql::Statement::Binder bind(*stmt);
    for (const auto& [row, rev] : records) {
      bind(sql::UnownedText{row.item_id});
      bind(sql::UnownedText{row.kind});
      bind(sql::UnownedText{row.natkey});
      bind(sql::UnownedText{row.local_ref});
      bind(row.hash ? std::optional(sql::UnownedText{*row.hash}) : std::nullopt);
      bind(row.ts);
      bind(rev);
    }
    CAIRN_CHECK(bind.status());
    CAIRN_CHECK(stmt->run());
  }
  for (const SyncRecord& record : records) {
    CAIRN_CHECK(conn.execute("DELETE FROM sync_dirty WHERE kind = ?1 AND ref = ?2 AND at <= ?3",
                             sql::UnownedText{record.row.kind},
                             sql::UnownedText{record.row.local_ref}, record.row.ts));
  }
  return {};
}

}  // namespace

Status record_synced_items(store::DbConnection& conn, std::span<const SyncRecord> records) {
  return sql::write_in_row_chunks(records, kMostRecordsAStatement,
                                  [&](auto chunk) { return write_records(conn, chunk); });
}

Result<std::vector<std::optional<int64_t>>> record_synced_items_reading_marks(
    store::DbConnection& conn, std::span<const SyncRecord> records,
    std::span<const size_t> read_after) {
  std::vector<std::optional<int64_t>> marks;
  size_t written = 0;          // records before this are written
  std::vector<size_t> unread;  // of those waiting, the ones whose marks are wanted
  // The items (kind and local reference) of the records not written yet, where the records hold
  // them: a first pull's closing records made a text of each of their 60,000 items.
  struct ItemHash {
    size_t operator()(const std::pair<std::string_view, std::string_view>& item) const {
      return std::hash<std::string_view>{}(item.first) * 31 +
             std::hash<std::string_view>{}(item.second);
    }
  };
  std::unordered_set<std::pair<std::string_view, std::string_view>, ItemHash> waiting;
  auto write_then_read = [&](size_t end) -> Status {
    CAIRN_CHECK(record_synced_items(conn, records.subspan(written, end - written)));
    written = end;
    for (size_t i : std::exchange(unread, {})) {
      CAIRN_TRY(auto mark, read_change_mark(conn, records[i].row.kind, records[i].row.local_ref));
      marks.push_back(mark);
    }
    waiting.clear();
    return {};
  };
  for (size_t i = 0, next_read = 0; i < records.size(); ++i) {
    std::pair<std::string_view, std::string_view> item(records[i].row.kind,
                                                       records[i].row.local_ref);
    if (waiting.contains(item)) CAIRN_CHECK(write_then_read(i));
    waiting.insert(item);
    if (next_read < read_after.size() && read_after[next_read] == i) {
      unread.push_back(i);
      ++next_read;
    }
  }
  CAIRN_CHECK(write_then_read(records.size()));
  return marks;
}

Status reset_local_sync_state(store::DbConnection& conn) {
  forget_settled(conn);
  CAIRN_CHECK(conn.exec("DELETE FROM sync_state;"));
  for (const char* key :
       {"cloud.cursor", "cloud.last_sync", "cloud.last_report", "cloud.last_error"}) {
    CAIRN_CHECK(conn.execute("DELETE FROM settings WHERE key = ?1", key));
  }
  return {};
}

Status apply_remote_items(store::DbConnection& conn, const MasterKey& master,
                          std::vector<RemoteItem> items, bool rejected, Report& report) {
  return apply_remote_items(conn, master, std::move(items), rejected, report, profile_dir());
}

namespace {

// What an apply keeps from unit to unit: the imported copies, as long as no other connection
// commits in between (PRAGMA data_version tells; the apply's own commits do not change it), and
// the projects' rows the units' snapshots read, as long as neither another connection's commit
// nor a write of the apply itself (its own row changes are counted) may have changed the projects
// or their topics.
class KnownRows {
 public:
  explicit KnownRows(store::DbConnection& conn) : writes_(conn, {"projects", "project_topics"}) {}

  ImportedCopies copies;

  // Inside a unit's transaction, before its first lookup.
  Status check(store::DbConnection& conn) {
    CAIRN_TRY(int64_t now, read_data_version(conn));
    if (data_version_ != now) {
      copies.clear();
      projects_.forget();
    }
    data_version_ = now;
    return {};
  }

  // The projects' rows for a snapshot of the unit: those kept, unless the apply wrote to them
  // since.
  KeptProjects& projects() {
    if (writes_.count() != seen_writes_) {
      projects_.forget();
      seen_writes_ = writes_.count();
    }
    return projects_;
  }

 private:
  std::optional<int64_t> data_version_;
  store::TableWrites writes_;
  uint64_t seen_writes_ = 0;
  KeptProjects projects_;
};

// One unit of an apply: the items from `first` on, in one write transaction that holds the lock
// briefly, so that the sibling's hooks and the page's edits wait within their busy timeout
// instead of failing. What the unit judges (the local items and their sync_state rows) is read
// inside its transaction: an edit that another process committed before the unit began is seen,
// and none can land until it commits. Only the items of the unit are built (besides the rows of the
// projects), so a unit costs about the same at 50 or 50,000 ideas. Returns where the next unit
// starts.
Result<size_t> apply_unit(store::DbConnection& conn, const MasterKey& master,
                          std::span<const Decoded* const> decoded, size_t first, bool rejected,
                          Report& report, const std::optional<std::string>& profile,
                          std::vector<UnsettledItem>& unsettled, KnownRows& known,
                          WaitingPace& pace) {
  auto started = std::chrono::steady_clock::now();
  size_t end = std::min(decoded.size(), first + kUnitItems);
  CAIRN_TRY(WriteTransaction tx, WriteTransaction::begin(conn));
  CAIRN_CHECK(known.check(conn));
  ImportedCopies& copies = known.copies;
  SnapshotScope scope;
  std::vector<std::string_view> ids;
  ids.reserve(end - first);
  for (size_t i = first; i < end; ++i) {
    add_to_scope(scope, decoded[i]->item.envelope.kind, decoded[i]->item.envelope.key);
    ids.push_back(decoded[i]->item.remote.id);
  }
  CAIRN_TRY(Snapshot snapshot,
            snapshot_local_items(conn, master, profile, scope, known.projects()));
  CAIRN_TRY(SyncState state, read_sync_state(conn, ids));

  std::vector<AppliedItem> applied;
  PendingMemories pending;
  auto write_waiting = [&](PendingMemories::Records records) -> Status {
    const size_t rows = pending.size();
    const auto began = std::chrono::steady_clock::now();
    CAIRN_CHECK(pending.flush(conn, decoded, profile, report, applied, copies, records));
    pace.wrote(rows, std::chrono::steady_clock::now() - began);
    return {};
  };
  size_t next = first;
  for (; next < end; ++next) {
    if (next > first && std::chrono::steady_clock::now() - started >
                            std::chrono::steady_clock::duration(unit_budget.load())) {
      break;
    }
    const DecodedItem& item = decoded[next]->item;
    const RemoteItem& remote = item.remote;
    const Envelope& e = item.envelope;
    const std::optional<std::string>& remote_hash = decoded[next]->hash;
    // A memory that is new here (nothing local under its id, never synced) is taken whatever the
    // rules below weigh, and applying it only inserts: it waits to be written with the next ones.
    if (pending.size() >= pace.most_waiting()) {
      CAIRN_CHECK(write_waiting(PendingMemories::Records::kLeave));
    }
    if (!rejected && e.kind == "memory" && !pending.holds(e.key) &&
        snapshot.find(remote.id) == snapshot.end() && state.find(remote.id) == state.end()) {
      CAIRN_TRY(std::optional<NewMemory> row, read_new_memory(conn, e, profile, copies));
      if (row) {
        CAIRN_CHECK(copies.add(conn, *row));
        pending.add(next, std::move(*row));
        continue;
      }
    }
    // Everything below may write: the waiting memories go first, so rows keep the items' order.
    // What it writes is not followed in the copies kept.
    CAIRN_CHECK(write_waiting(PendingMemories::Records::kWrite));
    copies.clear();
    // Another idea under the same id: the local one moves to a fresh id and this one comes in.
    CAIRN_TRY(bool moved_aside, move_aside_colliding_memory(conn, e));
    auto l = snapshot.find(remote.id);
    const LocalItem* local = l == snapshot.end() || moved_aside ? nullptr : &l->second;
    bool local_present = local && local->present;
    auto s = state.find(remote.id);
    const SyncStateRow* synced = s == state.end() ? nullptr : &s->second;
    std::optional<std::string> synced_hash = synced ? synced->hash : std::nullopt;
    std::string ref = local ? local->local_ref : synced ? synced->local_ref : "";

    bool agree = (remote_hash && local_present && local->hash == *remote_hash) ||
                 (!remote_hash && !local_present && !synced_hash);
    // Never back to a version older than the one recorded as in sync.
    if (synced && remote.ts < synced->ts) {
      if (!agree) count_problem(report, e.kind + ": " + std::string(kOlderThanLocal));
      continue;
    }
    if (agree) {
      CAIRN_CHECK(record_synced_item(conn, {remote.id, e.kind, e.key, ref, remote_hash, remote.ts},
                                     remote.rev));
      continue;
    }
    // A project made private here, and what it holds, stay as they are.
    CAIRN_TRY(bool keep_private, local_copy_is_private(conn, e, profile));
    if (keep_private) {
      ++report.kept_local;
      continue;
    }
    if (rejected && !moved_aside) {
      // The service keeps a newer version than the one pushed: one older than the push is a
      // rollback, never applied.
      CAIRN_TRY(int64_t pushed, read_local_change_time(conn, e.kind, ref, synced));
      if (remote.ts < pushed) {
        count_problem(report, e.kind + ": " + std::string(kOlderThanLocal));
        continue;
      }
    }
    bool take = rejected || moved_aside ||
                (local_present && synced_hash && *synced_hash == local->hash) ||
                (!local_present && !synced_hash);
    if (!take) {
      CAIRN_TRY(int64_t local_time, read_local_conflict_time(conn, e.kind, ref, synced));
      if (remote.ts >= local_time) {
        ++report.conflicts;
      } else {
        ++report.kept_local;
        continue;
      }
    }

    CAIRN_CHECK(apply_taken(conn, item, profile, report, applied));
  }
  // The closing records below write the rows of the memories it wrote together.
  CAIRN_CHECK(write_waiting(PendingMemories::Records::kLeave));

  // Record what the local side holds now, as the next snapshot will see it. An item that is not
  // (yet) a present item may become one through a later unit (a chat counts once one of its
  // memories is here): it is settled after the last unit.
  Snapshot fresh;
  if (!applied.empty()) {
    SnapshotScope fresh_scope;
    for (const AppliedItem& a : applied) add_to_scope(fresh_scope, a.kind, a.natkey);
    CAIRN_TRY(fresh, snapshot_local_items(conn, master, profile, fresh_scope, known.projects()));
  }
  // An item left without a hash keeps the change mark that stands right after its record.
  std::vector<SyncRecord> records;
  std::vector<size_t> without_hash;
  for (const AppliedItem& a : applied) {
    auto f = fresh.find(a.id);
    std::string ref = f != fresh.end() ? f->second.local_ref : a.local_ref;
    std::optional<std::string> hash;
    if (!a.deleted && f != fresh.end() && f->second.present) hash = f->second.hash;
    if (!a.deleted && !hash) without_hash.push_back(records.size());
    records.push_back({{a.id, a.kind, a.natkey, std::move(ref), std::move(hash), a.ts}, a.rev});
  }
  CAIRN_TRY(auto marks, record_synced_items_reading_marks(conn, records, without_hash));
  for (size_t m = 0; m < without_hash.size(); ++m) {
    size_t i = without_hash[m];
    unsettled.push_back({applied[i], records[i].row.local_ref, marks[m]});
  }
  CAIRN_CHECK(tx.commit());
  return next;
}

}  // namespace

Status apply_remote_items(store::DbConnection& conn, const MasterKey& master, ItemDecoder& decoder,
                          bool rejected, Report& report, const std::optional<std::string>& profile,
                          std::vector<UnsettledItem>& unsettled) {
  if (decoder.empty()) return {};

  DecodedChunk results = decoder.take();
  // The items are sorted by reference and stay where take() left them: moved into a list of their
  // own and sorted in place, the 51,000 items of a large pull's first chunk were moved over and
  // over (a merge sort moves each about log2(n) times), 1 to 3% of the pulling thread's time
  // (bench/cloud_bench, perf, the more the busier the machine).
  std::vector<const Decoded*> decoded;
  decoded.reserve(results.size());
  results.for_each([&](Result<Decoded>& d) {
    if (!d.ok()) {
      count_problem(report, d.error().text());
      return;
    }
    decoded.push_back(&d.value());
  });
  std::stable_sort(decoded.begin(), decoded.end(), [](const Decoded* a, const Decoded* b) {
    return compare_remote_items_by_kind(a->item, b->item);
  });
  // Freeing a chunk's items (their data's JSON trees mostly) was 2-3% of the pulling thread's time
  // on a large first pull (bench/cloud_bench, perf): a helper does it while this thread goes on.
  struct GivenBack {
    ItemDecoder& decoder;
    DecodedChunk& chunk;
    ~GivenBack() { decoder.give_back(std::move(chunk)); }
  } given_back{decoder, results};

  // Many small commits whose work the next run redoes (the caller saves the cursor after the whole
  // call): a power cut may lose the last units, never the database's consistency.
  CAIRN_TRY(store::RelaxedSync relaxed, store::RelaxedSync::begin(conn));
  CAIRN_TRY(CheckpointsInPauses checkpoints,
            CheckpointsInPauses::begin(conn, kApplyCheckpointPages));
  CAIRN_TRY(store::PragmaWhileAlive cache, store::wider_page_cache(conn, kApplyCacheKiB));
  // The log's frames written some 120 KiB a call instead of two calls a frame (see
  // core/store/log_writes.h): each unit's commit writes every page it touched, and on a large first
  // pull (bench/cloud_bench, perf) the commits were 15% of the pulling thread's time on the
  // processor, three quarters of it in those calls.
  store::LogWriteBatch gathered = store::LogWriteBatch::begin(conn);
  // Every unit runs the same few dozen statements: prepared once for the whole call, not once an
  // item (preparing them was most of an item's cost, more for the inserts whose triggers SQLite
  // compiles with them).
  sql::KeptStatements kept(conn);
  KnownRows known(conn);
  UnitPauses pauses;
  WaitingPace pace;
  for (size_t next = 0; next < decoded.size();) {
    auto began = std::chrono::steady_clock::now();
    CAIRN_TRY(next, apply_unit(conn, master, decoded, next, rejected, report, profile, unsettled,
                               known, pace));
    if (next < decoded.size()) {
      pause_between_units(conn, std::chrono::steady_clock::now() - began, pauses, checkpoints);
    }
  }
  return {};
}

Status apply_remote_items(store::DbConnection& conn, const MasterKey& master,
                          std::vector<RemoteItem> items, bool rejected, Report& report,
                          const std::optional<std::string>& profile) {
  ItemDecoder decoder(master);
  decoder.add(std::move(items));
  std::vector<UnsettledItem> unsettled;
  CAIRN_CHECK(apply_remote_items(conn, master, decoder, rejected, report, profile, unsettled));
  return settle_applied_items(conn, master, unsettled, profile);
}

Status settle_applied_items(store::DbConnection& conn, const MasterKey& master,
                            std::span<const UnsettledItem> unsettled,
                            const std::optional<std::string>& profile) {
  // As in the apply: commits that do not wait for the disk, the units' log frames gathered, and
  // the same few statements for every unit prepared once (a first pull at 50,000 ideas settles
  // some 10,000 chats in some 40 units, each of whose commits synced the log: 0.05 to 0.14 s of a
  // large first pull, bench/cloud_bench, strace and perf). What a power cut takes of them, the
  // next run pushes again as it stands; a run's last settings, written after them, sync the log.
  CAIRN_TRY(store::RelaxedSync relaxed, store::RelaxedSync::begin(conn));
  store::LogWriteBatch gathered = store::LogWriteBatch::begin(conn);
  sql::KeptStatements kept(conn);
  KnownRows known(conn);
  for (size_t first = 0; first < unsettled.size(); first += kUnitItems) {
    size_t end = std::min(unsettled.size(), first + kUnitItems);
    CAIRN_TRY(WriteTransaction tx, WriteTransaction::begin(conn));
    CAIRN_CHECK(known.check(conn));
    SnapshotScope scope;
    for (size_t i = first; i < end; ++i) {
      add_to_scope(scope, unsettled[i].item.kind, unsettled[i].item.natkey);
    }
    CAIRN_TRY(Snapshot fresh, snapshot_local_items(conn, master, profile, scope, known.projects()));
    // The records go in several a statement. A mark is read before its item's record, and a
    // record clears only its own item's marks: a record of the same item still waiting is written
    // first, so that each mark is read as one record at a time would leave it.
    std::vector<SyncRecord> records;
    std::unordered_set<std::string> waiting;  // the items of `records`
    for (size_t i = first; i < end; ++i) {
      const UnsettledItem& u = unsettled[i];
      auto f = fresh.find(u.item.id);
      if (f == fresh.end() || !f->second.present || f->second.local_ref != u.ref) continue;
      std::string item = u.item.kind + '\n' + u.ref;
      if (waiting.contains(item)) {
        CAIRN_CHECK(record_synced_items(conn, std::exchange(records, {})));
        waiting.clear();
      }
      CAIRN_TRY(auto mark, read_change_mark(conn, u.item.kind, u.ref));
      if (mark != u.mark) continue;
      const AppliedItem& a = u.item;
      records.push_back({{a.id, a.kind, a.natkey, u.ref, f->second.hash, a.ts}, a.rev});
      waiting.insert(std::move(item));
    }
    CAIRN_CHECK(record_synced_items(conn, records));
    CAIRN_CHECK(tx.commit());
  }
  return {};
}

UnitPauses::Duration UnitPauses::owed_after(Duration held) {
  return std::clamp<Duration>(held / 4, kLeast, kLongest);
}

UnitPauses::Duration UnitPauses::least_after(Duration held) const {
  return std::max<Duration>(owed_after(held) - credit_, kLeast);
}

void UnitPauses::took(Duration held, Duration taken) {
  credit_ = std::clamp<Duration>(credit_ + taken - owed_after(held), Duration::zero(), kMostCredit);
}

UnitBudgetForTests::UnitBudgetForTests(std::chrono::milliseconds budget)
    : before_(unit_budget.exchange(std::chrono::steady_clock::duration(budget).count())) {}

UnitBudgetForTests::~UnitBudgetForTests() { unit_budget.store(before_); }

}  // namespace cairn::cloud
