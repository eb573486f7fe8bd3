#include "core/cloud/push.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "core/store/reads_together.h"
#include "core/util/clock.h"
#include "core/util/json_writer.h"
#include "core/util/packed_texts.h"
#include "core/util/rfc3339.h"
#include "core/util/text.h"
#include "core/views/row_spans.h"

namespace cairn::cloud {
namespace {

constexpr int64_t kMaxTime = std::numeric_limits<int64_t>::max();

// A string as canonical_json writes it: escaped where JSON must, repaired when not valid UTF-8. The
// snapshot's writer, one pass over an ASCII text: checked for UTF-8 first and then escaped a byte
// at a time, the kind and key were a seventh of a first push's instructions on the calling thread.
void append_json_text(std::string& out, std::string_view s) { append_wire_string(out, s); }

// An RFC 3339 time text in Unix milliseconds; none when it does not read.
std::optional<int64_t> text_millis(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto instant = util::parse_rfc3339(*text);
  if (!instant) return std::nullopt;
  return instant->time_since_epoch().count();
}

// The local reference "{first}:{second}" of a link or share, split at its last ":".
std::pair<std::string_view, std::string_view> split_ref(std::string_view ref) {
  size_t colon = ref.rfind(':');
  if (colon == std::string_view::npos) return {ref, {}};
  return {ref.substr(0, colon), ref.substr(colon + 1)};
}

// Texts kept for the life of their owner in a few large blocks: no allocation a text, and views
// that never move.
class TextBlocks {
 public:
  std::string_view keep(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > room_) {
      size_t size = std::max(kBlock, text.size());
      blocks_.emplace_back(new char[size]);  // left unset: every byte handed out is written
      at_ = blocks_.back().get();
      room_ = size;
    }
    std::memcpy(at_, text.data(), text.size());
    std::string_view kept(at_, text.size());
    at_ += text.size();
    room_ -= text.size();
    return kept;
  }

 private:
  static constexpr size_t kBlock = size_t{1} << 20;

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* at_ = nullptr;
  size_t room_ = 0;
};

// The change marks of one build, keyed by "kind\0ref", in one open-addressed table over a list in
// the order read: a first push looks each item up, and the node-based map's lookups (a bucket, a
// node, its key: a cache miss each) were 4% of a build's samples (perf, 50,000 ideas). The first
// mark of a key wins, as an insert into that map kept it.
class MarkTable {
 public:
  // Requires: index() not yet called.
  void add(std::string_view key, int64_t at) {
    entries_.push_back({std::hash<std::string_view>()(key), keys_.keep(key), at});
  }

  // Makes the table for the marks added; find() needs it.
  void index() {
    size_t size = 16;
    while (size < entries_.size() * 2) size *= 2;
    mask_ = size - 1;
    slots_.assign(size, Slot{});
    for (uint32_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      size_t at = e.hash & mask_;
      bool seen = false;
      for (; slots_[at].entry != 0; at = (at + 1) & mask_) {
        const Entry& other = entries_[slots_[at].entry - 1];
        if (other.hash == e.hash && other.key == e.key) {
          seen = true;
          break;
        }
      }
      if (!seen) slots_[at] = {tag(e.hash), i + 1};
    }
  }

  std::optional<int64_t> find(std::string_view key) const {
    if (slots_.empty()) return std::nullopt;
    const size_t hash = std::hash<std::string_view>()(key);
    for (size_t at = hash & mask_; slots_[at].entry != 0; at = (at + 1) & mask_) {
      if (slots_[at].tag != tag(hash)) continue;
      const Entry& e = entries_[slots_[at].entry - 1];
      if (e.hash == hash && e.key == key) return e.at;
    }
    return std::nullopt;
  }

 private:
  struct Entry {
    size_t hash;
    std::string_view key;  // into keys_
    int64_t at;
  };
  // A slot holds its entry's place plus one (0: empty) and the hash's high bits, so that a probe
  // past another key rarely reads its entry.
  struct Slot {
    uint32_t tag = 0;
    uint32_t entry = 0;
  };
  static uint32_t tag(size_t hash) { return static_cast<uint32_t>(hash >> 32); }

  TextBlocks keys_;
  std::vector<Entry> entries_;
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

enum class NoMark { kOwnTime, kOldest };

// From this many pending items on, a build reads all change marks in one pass instead of one
// lookup an item; below it, the lookups touch less than a scan of a large mark table would.
constexpr size_t kManyPending = 256;

// The change-time reader of one build or apply: the mark query prepared once, the item's own
// times read only for items without a mark.
class ChangeTimes {
 public:
  static Result<ChangeTimes> prepare(store::DbConnection& conn) {
    CAIRN_TRY(sql::Statement stmt,
              conn.prepare("SELECT at FROM sync_dirty WHERE kind = ?1 AND ref = ?2"));
    return ChangeTimes(conn, std::move(stmt));
  }

  // Every change mark, read in one pass, keyed as read() looks them up.
  using Marks = MarkTable;
  static Result<Marks> read_marks(store::DbConnection& conn) {
    CAIRN_TRY(sql::Statement stmt, conn.prepare("SELECT kind, ref, at FROM sync_dirty"));
    Marks marks;
    std::string key;
    while (true) {
      CAIRN_TRY(bool has_row, stmt.step());
      if (!has_row) break;
      sql::Row row = stmt.row();
      CAIRN_TRY(std::string_view kind, text_of(row, 0));
      CAIRN_TRY(std::string_view ref, text_of(row, 1));
      CAIRN_TRY(int64_t at, row.get_int(2));
      set_mark_key(key, kind, ref);
      marks.add(key, at);
    }
    marks.index();
    return marks;
  }

  // Reads every change mark in one pass, for a reader that will ask for many items: a first push
  // asks for every item, and each has a mark (the change triggers mark every insert), so one scan
  // replaces tens of thousands of lookups. Nothing changes on failure.
  Status load_marks() {
    CAIRN_TRY(Marks marks, read_marks(*conn_));
    use_marks(std::move(marks));
    return {};
  }

  // Marks read elsewhere, in the snapshot this reader reads.
  void use_marks(Marks marks) { marks_ = std::move(marks); }

  bool has_marks() const { return marks_.has_value(); }

  Result<int64_t> read(std::string_view kind, std::string_view local_ref, const SyncStateRow* state,
                       NoMark no_mark) {
    std::optional<int64_t> mark;
    if (marks_) {
      set_mark_key(key_, kind, local_ref);
      mark = marks_->find(key_);
    } else {
      CAIRN_CHECK(stmt_.reset());
      CAIRN_CHECK(stmt_.bind_all(kind, local_ref));
      CAIRN_TRY(bool has_row, stmt_.step());
      if (has_row) {
        CAIRN_TRY(mark, stmt_.row().get_int(0));
      }
      CAIRN_CHECK(stmt_.reset());
    }
    int64_t at;
    if (mark) {
      at = *mark;
    } else if (no_mark == NoMark::kOwnTime) {
      CAIRN_TRY(at, own_time(kind, local_ref));
    } else {
      at = std::numeric_limits<int64_t>::min();
    }
    // Saturating: a state row may carry the largest time a service can send.
    if (state) at = std::max(at, state->ts == kMaxTime ? kMaxTime : state->ts + 1);
    return at;
  }

 private:
  using Text = std::optional<std::string>;
  ChangeTimes(store::DbConnection& conn, sql::Statement stmt)
      : conn_(&conn), stmt_(std::move(stmt)) {}

  // The first row's text columns of a query prepared once per reader: a push of every item reads
  // tens of thousands of them, and preparing each was most of the build's time after the snapshot.
  Result<std::optional<std::vector<Text>>> own_row(std::optional<sql::Statement>& slot,
                                                   const char* sql, int columns,
                                                   std::string_view first,
                                                   std::optional<std::string_view> second) {
    if (!slot) {
      CAIRN_TRY(sql::Statement stmt, conn_->prepare(sql));
      slot.emplace(std::move(stmt));
    }
    sql::Statement& stmt = *slot;
    CAIRN_CHECK(stmt.reset());
    if (second) {
      CAIRN_CHECK(stmt.bind_all(first, *second));
    } else {
      CAIRN_CHECK(stmt.bind_all(first));
    }
    CAIRN_TRY(bool has_row, stmt.step());
    std::optional<std::vector<Text>> out;
    if (has_row) {
      out.emplace(columns);
      for (int i = 0; i < columns; ++i) {
        CAIRN_TRY((*out)[i], stmt.row().get_opt_text(i));
      }
    }
    CAIRN_CHECK(stmt.reset());
    return out;
  }

  // The latest time the item's own rows (and, for a project, the event log) record; 0 when they
  // record none.
  Result<int64_t> own_time(std::string_view kind, std::string_view ref) {
    std::vector<Text> times;
    if (kind == "memory") {
      CAIRN_TRY(auto row, own_row(memory_, "SELECT updated_at FROM memories WHERE id = ?1", 1, ref,
                                  std::nullopt));
      if (row) times = std::move(*row);
    } else if (kind == "chat") {
      CAIRN_TRY(auto row, own_row(chat_,
                                  "SELECT started_at, last_active_at, hidden_at FROM sessions "
                                  "WHERE id = ?1",
                                  3, ref, std::nullopt));
      if (row) times = std::move(*row);
    } else if (kind == "project") {
      CAIRN_TRY(auto row,
                own_row(project_, "SELECT created_at, hidden_at FROM projects WHERE id = ?1", 2,
                        ref, std::nullopt));
      if (row) times = std::move(*row);
      CAIRN_CHECK(load_project_events());
      if (auto it = project_events_->find(std::string(ref)); it != project_events_->end()) {
        times.push_back(it->second);
      }
    } else if (kind == "link" || kind == "share") {
      auto [first, second] = split_ref(ref);
      CAIRN_TRY(auto row,
                kind == "link"
                    ? own_row(link_, "SELECT created_at FROM project_links WHERE a = ?1 AND b = ?2",
                              1, first, second)
                    : own_row(share_,
                              "SELECT created_at FROM memory_shares WHERE memory_id = ?1 AND "
                              "project_id = ?2",
                              1, first, second));
      if (row) times = std::move(*row);
    }
    int64_t latest = 0;
    for (const Text& t : times) {
      if (auto ms = text_millis(t)) latest = std::max(latest, *ms);
    }
    return latest;
  }

  // The latest event of every project, read in one pass the first time a project needs it.
  Status load_project_events() {
    if (project_events_) return {};
    project_events_.emplace();
    CAIRN_TRY(sql::Statement stmt,
              conn_->prepare("SELECT project_id, MAX(at) FROM events WHERE project_id IS NOT NULL "
                             "GROUP BY project_id"));
    while (true) {
      CAIRN_TRY(bool has_row, stmt.step());
      if (!has_row) break;
      sql::Row row = stmt.row();
      CAIRN_TRY(int64_t id, row.get_int(0));
      CAIRN_TRY(std::optional<std::string> at, row.get_opt_text(1));
      if (at) project_events_->emplace(std::to_string(id), std::move(*at));
    }
    return {};
  }

  // The marks' key "kind\0ref", written into one buffer: a first push looks up every item.
  static void set_mark_key(std::string& key, std::string_view kind, std::string_view ref) {
    key.assign(kind).push_back('\0');
    key.append(ref);
  }

  // A text column viewed, with the checks of the row's own reader.
  static Result<std::string_view> text_of(const sql::Row& row, int i) {
    if (row.type(i) != SQLITE_TEXT) return row.get_text(i).error();
    return row.text_view(i);
  }

  store::DbConnection* conn_;
  sql::Statement stmt_;
  std::optional<Marks> marks_;
  std::string key_;
  std::optional<sql::Statement> memory_, chat_, project_, link_, share_;
  std::optional<std::unordered_map<std::string, std::string>> project_events_;
};

// The first 16 bytes of a digest: what an item id or a content hash spells in 32 hex digits.
using Half = std::array<uint8_t, 16>;

Half half(const Digest& digest) {
  Half out;
  std::copy_n(digest.begin(), out.size(), out.begin());
  return out;
}

// Orders 16 bytes as two machine words. Any fixed order serves for sorting ids and finding them;
// std::array's own order calls memcmp for every comparison, these two compares are inlined.
bool half_less(const Half& a, const Half& b) {
  uint64_t a0, a1, b0, b1;
  std::memcpy(&a0, a.data(), 8);
  std::memcpy(&b0, b.data(), 8);
  if (a0 != b0) return a0 < b0;
  std::memcpy(&a1, a.data() + 8, 8);
  std::memcpy(&b1, b.data() + 8, 8);
  return a1 < b1;
}

// 32 lower-case hex digits as bytes; none for any other text, which names no local item and
// matches no local hash (the snapshot writes only that form).
std::optional<Half> read_half(std::string_view hex) {
  if (hex.size() != 32) return std::nullopt;
  Half out;
  for (size_t i = 0; i < out.size(); ++i) {
    int byte = 0;
    for (char c : hex.substr(2 * i, 2)) {
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return std::nullopt;
      byte = byte * 16 + digit;
    }
    out[i] = static_cast<uint8_t>(byte);
  }
  return out;
}

// The ids of every local item of one build, in the order of their rows: all the build keeps of an
// item once its difference, if any, is handed on. Items under one id are settled as the snapshot
// settles them: the last row wins.
class LocalIds {
 public:
  // The item's place among the rows.
  uint32_t add(const Half& id) {
    ids_.push_back(id);
    return static_cast<uint32_t>(ids_.size() - 1);
  }

  // Requires: every id added.
  void settle() {
    by_id_.clear();
    by_id_.reserve(ids_.size());
    for (size_t i = 0; i < ids_.size(); ++i) {
      by_id_.push_back({first_word(ids_[i]), static_cast<uint32_t>(i)});
    }
    // By the ids' first eight bytes, and by whole ids only where those tie (random ids rarely do):
    // one inlined compare, where the arrays' own order calls memcmp.
    std::sort(by_id_.begin(), by_id_.end(), [&](const Entry& a, const Entry& b) {
      if (a.first != b.first) return a.first < b.first;
      const Half& x = ids_[a.row];
      const Half& y = ids_[b.row];
      return x != y ? half_less(x, y) : a.row < b.row;
    });
    replaced_.assign(ids_.size(), false);
    for (size_t i = 0; i + 1 < by_id_.size(); ++i) {
      if (ids_[by_id_[i].row] == ids_[by_id_[i + 1].row]) replaced_[by_id_[i].row] = true;
    }
  }

  // Whether a later row has the same id. Requires: settle().
  bool replaced(uint32_t row) const { return replaced_[row]; }

  // Requires: settle().
  bool contains(const Half& id) const {
    const uint64_t first = first_word(id);
    auto it = std::lower_bound(by_id_.begin(), by_id_.end(), first,
                               [](const Entry& e, uint64_t w) { return e.first < w; });
    for (; it != by_id_.end() && it->first == first; ++it) {
      if (ids_[it->row] == id) return true;
    }
    return false;
  }

 private:
  struct Entry {
    uint64_t first;
    uint32_t row;
  };

  static uint64_t first_word(const Half& id) {
    uint64_t word;
    std::memcpy(&word, id.data(), sizeof word);
    return word;
  }

  std::vector<Half> ids_;
  std::vector<Entry> by_id_;
  std::vector<bool> replaced_;
};

// The state rows by id as bytes, for the local items to find theirs without a hex text each.
class StateById {
 public:
  struct Found {
    const SyncStateRow* row;
    std::optional<Half> hash;  // the row's hash as bytes, when it has one of the snapshot's form
  };

  explicit StateById(const SyncState& state) {
    rows_.reserve(state.size());
    for (const auto& [id, row] : state) {
      if (auto bytes = read_half(id)) {
        rows_.push_back({*bytes, {&row, row.hash ? read_half(*row.hash) : std::nullopt}});
      }
    }
    std::sort(rows_.begin(), rows_.end(),
              [](const auto& a, const auto& b) { return half_less(a.first, b.first); });
  }

  const Found* find(const Half& id) const {
    auto it = std::lower_bound(
        rows_.begin(), rows_.end(), id,
        [](const auto& entry, const Half& h) { return half_less(entry.first, h); });
    return it != rows_.end() && it->first == id ? &it->second : nullptr;
  }

 private:
  std::vector<std::pair<Half, Found>> rows_;
};

// One item the cloud copy lacks, before its change time is known: a changed local item, a local
// item now private (deleted there, kept here) or a synced item gone from here. The views hold
// while the row that gave it is at hand.
struct Difference {
  std::string_view kind, natkey, local_ref;
  // A changed item's canonical text; none: a delete.
  std::optional<std::string_view> data = std::nullopt;
  const Half* id = nullptr;    // a local item's id; none: the state row's own id text
  const Half* hash = nullptr;  // with data
  const SyncStateRow* state = nullptr;
  bool keep_local = false;
};

// The difference of one local item against its state row, if there is one.
std::optional<Difference> local_difference(const ItemRow& item, const Half& id, const Half& hash,
                                           const StateById& synced) {
  const StateById::Found* found = synced.find(id);
  const SyncStateRow* row = found ? found->row : nullptr;
  if (item.present) {
    if (row && row->hash && found->hash == hash) return std::nullopt;
    return Difference{.kind = item.kind,
                      .natkey = item.natkey,
                      .local_ref = item.local_ref,
                      .data = item.text,
                      .id = &id,
                      .hash = &hash,
                      .state = row};
  }
  if (row && row->hash) {
    return Difference{.kind = item.kind,
                      .natkey = item.natkey,
                      .local_ref = item.local_ref,
                      .id = &id,
                      .state = row,
                      .keep_local = true};
  }
  return std::nullopt;
}

// Appends the envelope with its data object given as canonical text.
void append_envelope(std::string& out, std::string_view kind, std::string_view key,
                     std::optional<std::string_view> data, bool deleted, bool keep_local,
                     std::optional<int64_t> ts) {
  out += "{\"kind\":";
  append_json_text(out, kind);
  out += ",\"key\":";
  append_json_text(out, key);
  if (data) {
    out += ",\"data\":";
    out += *data;
  }
  out += deleted ? ",\"deleted\":true" : ",\"deleted\":false";
  out += keep_local ? ",\"keep_local\":true" : ",\"keep_local\":false";
  // The change time, inside the encryption too: the service cannot pass an older version off as
  // newer. Readers that predate it ignore the key.
  if (ts) {
    out += ",\"ts\":";
    out += std::to_string(*ts);
  }
  out += "}";
}

// Makes the push items of one build as their differences come, in the order given: each item's
// texts and envelope written and sealed a batch at a time on up to eight threads while the calling
// thread still reads rows. Sealing is pure computation over about a kilobyte an item, done for
// every item of a first push; made after the last row, it added its whole time to the build's.
// A build of fewer items than a batch starts no thread.
//
// The threads write each item straight into its place in one list, in the order added: made in a
// list of its batch and moved into the returned list after the last row, every item's memory was
// written twice, both times fresh; writing it once cut a first push's page faults by 13% (50,000
// ideas). The list is reserved for the items expected at once, since room not yet written costs no
// memory; when more come, it grows while no batch is being made.
class ItemMaker {
 public:
  ItemMaker(const MasterKey& master, size_t expected) : seal_(master) {
    items_.reserve(expected);
    batches_.push_back(new_batch());
  }
  ~ItemMaker() { stop(); }
  ItemMaker(const ItemMaker&) = delete;
  ItemMaker& operator=(const ItemMaker&) = delete;

  // Adds an item to make; its texts are copied, the views need not last. Its envelope is written
  // here, once, between room for the nonce and the tag, and sealed where it lies.
  void add(const Difference& d, int64_t ts) {
    Batch& b = *batches_.back();
    const Batch::Span natkey = b.put(d.natkey), ref = b.put(d.local_ref);
    const size_t at = b.bytes.size();
    b.bytes.append(ItemSealer::kSealHead, '\0');
    append_envelope(b.bytes, d.kind, d.natkey, d.data, !d.data, d.keep_local, ts);
    b.bytes.append(ItemSealer::kSealTail, '\0');
    b.entries.push_back({d.id ? *d.id : Half{}, d.hash ? *d.hash : Half{}, d.id ? nullptr : d.state,
                         d.kind, natkey, ref, Batch::Span{at, b.bytes.size() - at},
                         d.data.has_value(), ts});
    if (b.entries.size() == kBatchItems) hand_over();
  }

  // Makes what is left and waits for every item.
  void finish() {
    place(*batches_.back());
    make(*batches_.back());
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
    work();  // this thread helps with what is still queued
    join();
  }

  // Every item, in the order added. Requires: finish().
  std::vector<PushItem>& items() { return items_; }

 private:
  // 256 items of about a kilobyte each: the first batch is handed over after a few hundred
  // microseconds of reading, and a batch waiting holds a quarter megabyte.
  static constexpr size_t kBatchItems = 256;
  static constexpr size_t kMaxThreads = 8;

  struct Batch : util::PackedTexts {
    struct Entry {
      Half id, hash;
      const SyncStateRow* gone;  // a synced item gone from here: its id is the row's text
      std::string_view kind;     // a kind's literal or a state row's, both outlive the build
      Span natkey, ref;
      Span sealed;  // the envelope between the sealer's head and tail room
      bool send_data;
      int64_t ts;
    };
    std::vector<Entry> entries;
    PushItem* out = nullptr;  // the entries' places in the list, in their order
  };

  std::unique_ptr<Batch> new_batch() const {
    auto b = std::make_unique<Batch>();
    b->entries.reserve(kBatchItems);
    b->bytes.reserve(bytes_hint_);
    return b;
  }

  // Gives the batch its places at the end of the list, growing the list first, with no batch
  // being made, when it is full.
  void place(Batch& b) {
    const size_t at = items_.size(), end = at + b.entries.size();
    if (end > items_.capacity()) {
      {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return busy_ == 0; });
      }
      items_.reserve(std::max(end, items_.capacity() * 2));
    }
    items_.resize(end);
    b.out = items_.data() + at;
  }

  // Makes the batch's items in their places, then lets go of its texts.
  void make(Batch& b) const {
    std::vector<Nonce> nonces = draw_nonces(b.entries.size());
    for (size_t i = 0; i < b.entries.size(); ++i) {
      const Batch::Entry& e = b.entries[i];
      PushItem& item = b.out[i];
      item.id = e.gone ? e.gone->item_id : encode_hex(e.id);
      item.kind = e.kind;
      item.natkey = b.view(e.natkey);
      item.local_ref = b.view(e.ref);
      item.deleted = !e.send_data;
      if (e.send_data) item.hash = encode_hex(e.hash);
      item.ts = item.recorded_ts = e.ts;
      item.payload = seal_.seal_in_place(
          item.id, std::span(b.bytes.data() + e.sealed.at, e.sealed.size), nonces[i]);
    }
    std::string().swap(b.bytes);
    std::vector<Batch::Entry>().swap(b.entries);
  }

  // Queues the full batch for the threads, started with the first one; made here when none starts.
  void hand_over() {
    if (!started_) start_threads();
    Batch* full = batches_.back().get();
    bytes_hint_ = full->bytes.capacity();
    place(*full);
    if (threads_.empty()) {
      make(*full);
    } else {
      {
        std::lock_guard lock(mutex_);
        queue_.push_back(full);
        ++busy_;
      }
      ready_.notify_one();
    }
    batches_.push_back(new_batch());
  }

  void start_threads() {
    started_ = true;
    size_t wanted =
        std::min<size_t>(kMaxThreads, std::max(1u, std::thread::hardware_concurrency()));
    for (size_t i = 0; i < wanted; ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // the threads started, or this one, make the batches
      }
    }
  }

  // Makes queued batches until the queue is closed and empty.
  void work() {
    while (true) {
      Batch* batch;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        if (queue_.empty()) return;
        batch = queue_.front();
        queue_.pop_front();
      }
      make(*batch);
      bool idle;
      {
        std::lock_guard lock(mutex_);
        idle = --busy_ == 0;
      }
      if (idle) idle_.notify_all();
    }
  }

  // Drops what is still queued (a build that failed) and joins the threads.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      queue_.clear();
    }
    ready_.notify_all();
    join();
  }

  void join() {
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  const ItemSealer seal_;
  // Only this thread changes the list's length; the threads write the items of the batches they
  // make, whose places stay put until the list grows, which waits for every batch handed over.
  std::vector<PushItem> items_;
  // Every batch in order, the last one filling; only this thread adds to it, and a batch never
  // moves, so the threads can make one while more are added.
  std::vector<std::unique_ptr<Batch>> batches_;
  size_t bytes_hint_ = 0;  // the texts' size of the last full batch
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable idle_;  // busy_ fell to none
  std::deque<Batch*> queue_;      // under mutex_
  size_t busy_ = 0;               // batches queued or being made, under mutex_
  bool closed_ = false;           // under mutex_
  std::vector<std::thread> threads_;
};

// Connections beside the build's own that read in its snapshot: one for the change marks, the
// others for the rows. A first push of a large store reads every mark and every row; on one
// connection the calling thread did both before it could hand an item on to be sealed.
class BuildReaders {
 public:
  // None when the build reads on `conn` alone: inside the caller's transaction (the build reads in
  // its snapshot), for a small store, for a database that is not its folder's "cairn.db", or when
  // the connections or their common snapshot cannot be had.
  static std::unique_ptr<BuildReaders> open(store::DbConnection& conn, const BuildSpread& spread) {
    if (conn.in_transaction() || spread.row_readers < 2) return nullptr;
    const std::string file = conn.filename();
    const std::filesystem::path dir = store::data_dir_of(conn);
    if (file.empty() || dir / "cairn.db" != std::filesystem::path(file)) return nullptr;
    auto ends = views::memory_spans(conn, 1);
    if (!ends.ok() || ends->empty() || !covers(ends->front(), spread.from_rows)) return nullptr;
    std::unique_ptr<BuildReaders> readers(new BuildReaders);
    for (size_t i = 0; i < spread.row_readers + 2; ++i) {
      auto opened = store::open_database(dir);
      if (!opened.ok()) return nullptr;
      readers->owned_.push_back(std::move(opened).value());
      // Read through SQLite's page cache, not a map of the file: a new connection's map faults in
      // every page it reads, which cost more than the reading on other threads saved.
      if (!readers->owned_.back().exec("PRAGMA mmap_size=0").ok()) return nullptr;
    }
    std::vector<store::DbConnection*> all{&conn};
    for (size_t i = 1; i < readers->owned_.size(); ++i) all.push_back(&readers->owned_[i]);
    readers->rows_.assign(all.begin() + 2, all.end());
    auto together = store::ReadsTogether::begin(&readers->owned_.front(), std::move(all));
    if (!together.ok()) return nullptr;
    readers->reads_.emplace(std::move(together).value());
    return readers;
  }

  store::DbConnection& marks() { return owned_[1]; }
  std::span<store::DbConnection* const> rows() const { return rows_; }
  // Ends the read transactions, the build's own among them.
  Status end() { return reads_->end(); }

 private:
  BuildReaders() = default;

  // Whether the span holds at least `rows` row numbers, counted without overflow.
  static bool covers(const views::SeqSpan& span, int64_t rows) {
    const uint64_t more = static_cast<uint64_t>(span.last) - static_cast<uint64_t>(span.first);
    return rows <= 1 || more >= static_cast<uint64_t>(rows - 1);
  }

  std::vector<store::DbConnection> owned_;  // the locker, the marks' reader, the rows' readers
  std::vector<store::DbConnection*> rows_;
  std::optional<store::ReadsTogether> reads_;  // last: its transactions end before the connections
};

// The change marks read on their own connection while the rows are read, taken by the build's
// change-time reader once read; until then it looks each item's time up on its own connection, in
// the same snapshot, so that the items flow on while the marks are read.
class MarksBeside {
 public:
  explicit MarksBeside(store::DbConnection& conn) : conn_(conn) {
    try {
      read_ = std::async(std::launch::async, [&conn] { return ChangeTimes::read_marks(conn); });
    } catch (const std::system_error&) {
      // No thread to be had: the marks are read when first wanted.
    }
  }

  Status give_when_read(ChangeTimes& times) {
    if (times.has_marks()) return {};
    if (read_.valid() && read_.wait_for(std::chrono::seconds::zero()) != std::future_status::ready)
      return {};
    CAIRN_TRY(ChangeTimes::Marks marks,
              read_.valid() ? read_.get() : ChangeTimes::read_marks(conn_));
    times.use_marks(std::move(marks));
    return {};
  }

 private:
  store::DbConnection& conn_;
  std::future<Result<ChangeTimes::Marks>> read_;
};

}  // namespace

Result<std::string> envelope_to_json(const Envelope& envelope, std::optional<int64_t> ts) {
  std::optional<std::string> data;
  if (envelope.data) {
    if (!envelope.data->is_object()) return CoreError("envelope data must be an object");
    data = canonical_json(*envelope.data);
  }
  std::string out;
  append_envelope(out, envelope.kind, envelope.key, data, envelope.deleted, envelope.keep_local,
                  ts);
  return out;
}

Result<Envelope> read_envelope(std::string_view text, std::optional<int64_t>* ts) {
  CAIRN_TRY(Json value, parse_strict(text));
  RecordReader reader(value, "Envelope");
  Envelope envelope;
  CAIRN_TRY(envelope.kind, reader.text("kind"));
  CAIRN_TRY(envelope.key, reader.text("key"));
  CAIRN_TRY(const Json* data, reader.opt_object("data"));
  if (data) envelope.data = *data;
  CAIRN_TRY(auto deleted, reader.opt_bool("deleted"));
  CAIRN_TRY(auto keep_local, reader.opt_bool("keep_local"));
  envelope.deleted = deleted.value_or(false);
  envelope.keep_local = keep_local.value_or(false);
  if (ts) {
    CAIRN_TRY(*ts, reader.opt_i64("ts"));
  }
  return envelope;
}

int kind_order(std::string_view kind) {
  for (size_t i = 0; i < std::size(KIND_ORDER); ++i) {
    if (KIND_ORDER[i] == kind) return static_cast<int>(i);
  }
  return -1;
}

namespace {

constexpr size_t kMostIdsAStateRead = 256;

Status read_state_rows(sql::Statement& stmt, SyncState& state) {
  while (true) {
    CAIRN_TRY(bool has_row, stmt.step());
    if (!has_row) break;
    sql::Row row = stmt.row();
    SyncStateRow r;
    CAIRN_TRY(r.item_id, row.get_text(0));
    CAIRN_TRY(r.kind, row.get_text(1));
    CAIRN_TRY(r.natkey, row.get_text(2));
    CAIRN_TRY(r.local_ref, row.get_text(3));
    CAIRN_TRY(r.hash, row.get_opt_text(4));
    CAIRN_TRY(r.ts, row.get_int(5));
    std::string id = r.item_id;
    state.insert_or_assign(std::move(id), std::move(r));
  }
  return {};
}

}  // namespace

Result<SyncState> read_sync_state(store::DbConnection& conn) {
  CAIRN_TRY(sql::Statement stmt,
            conn.prepare("SELECT item_id, kind, natkey, local_ref, hash, ts FROM sync_state"));
  SyncState state;
  CAIRN_CHECK(read_state_rows(stmt, state));
  return state;
}

Result<SyncState> read_sync_state(store::DbConnection& conn,
                                  std::span<const std::string_view> ids) {
  // The ids bound where they lie, up to 256 a statement, rather than one JSON array that SQLite
  // parses again: a unit of a first pull reads the rows of its 256 items this way, and the array
  // (made, written out, then walked by json_each a row at a time) cost about as much as the
  // lookups themselves (bench/cloud_bench, callgrind).
  SyncState state;
  CAIRN_CHECK(sql::write_in_row_chunks(ids, kMostIdsAStateRead, [&](auto chunk) -> Status {
    CAIRN_TRY(sql::StatementUse stmt,
              conn.use(sql::rows_statement("SELECT item_id, kind, natkey, local_ref, hash, ts "
                                           "FROM sync_state WHERE item_id IN (",
                                           "?", chunk.size(), ")")));
    sql::Statement::Binder bind(*stmt);
    for (std::string_view id : chunk) bind(sql::UnownedText{id});
    CAIRN_CHECK(bind.status());
    return read_state_rows(*stmt, state);
  }));
  return state;
}

Result<int64_t> read_local_change_time(store::DbConnection& conn, std::string_view kind,
                                       std::string_view local_ref, const SyncStateRow* state) {
  CAIRN_TRY(ChangeTimes times, ChangeTimes::prepare(conn));
  return times.read(kind, local_ref, state, NoMark::kOwnTime);
}

Result<int64_t> read_local_conflict_time(store::DbConnection& conn, std::string_view kind,
                                         std::string_view local_ref, const SyncStateRow* state) {
  CAIRN_TRY(ChangeTimes times, ChangeTimes::prepare(conn));
  return times.read(kind, local_ref, state, NoMark::kOldest);
}

namespace {

// About how many items a first push of this store makes, for reserving the list: the synced items,
// and twice the memories' row numbers for the memories and what comes with them (their chats, at
// most one a memory; the projects, links and shares), bounded so that a store whose row numbers
// lie far apart reserves no more than a large one needs. A build that makes more grows its list.
size_t expected_items(store::DbConnection& conn, const SyncState& state) {
  constexpr uint64_t kMost = uint64_t{1} << 20;
  uint64_t memories = 0;
  if (auto ends = views::memory_spans(conn, 1); ends.ok() && !ends->empty()) {
    const uint64_t apart =
        static_cast<uint64_t>(ends->front().last) - static_cast<uint64_t>(ends->front().first);
    memories = std::min(kMost, apart) + 1;
  }
  return static_cast<size_t>(std::min<uint64_t>(kMost, state.size() + 2 * memories + 256));
}

// The list on `conn` alone, or with the readers beside it when there are.
Result<std::vector<PushItem>> build_items(store::DbConnection& conn, const MasterKey& master,
                                          const std::optional<std::string>& profile,
                                          BuildReaders* beside) {
  CAIRN_TRY(SyncState state, read_sync_state(conn));
  const StateById synced(state);
  CAIRN_TRY(ChangeTimes times, ChangeTimes::prepare(conn));
  ItemMaker maker(master, expected_items(conn, state));
  // What the maker was given, in its order: each item's place among the rows (kGone for a synced
  // item gone from here) and its kind's order.
  constexpr uint32_t kGone = std::numeric_limits<uint32_t>::max();
  struct Slot {
    uint32_t row;
    int order;
  };
  std::vector<Slot> slots;
  // The change time comes from this connection, on this thread; the rest of the item is made on
  // the maker's threads.
  auto push = [&](const Difference& d, uint32_t row) -> Status {
    CAIRN_TRY(int64_t ts, times.read(d.kind, d.local_ref, d.state, NoMark::kOwnTime));
    maker.add(d, ts);
    slots.push_back({row, kind_order(d.kind)});
    return {};
  };
  // Read beside the rows, and used from the first item after they are read; else read here once
  // many are pending.
  std::optional<MarksBeside> marks_beside;
  if (beside) marks_beside.emplace(beside->marks());
  auto marks_when_many = [&]() -> Status {
    if (marks_beside) return marks_beside->give_when_read(times);
    if (slots.size() < kManyPending || times.has_marks()) return {};
    return times.load_marks();
  };
  LocalIds local;
  Status failed;  // the first failure ends the build once the rows are read
  {
    ItemIds ids(master);
    auto visit = [&](const HashedItem& hashed) {
      const Half id = half(hashed.id), hash = half(hashed.hash);
      uint32_t row = local.add(id);
      auto d = local_difference(hashed.row, id, hash, synced);
      if (!d || !failed.ok()) return;
      failed = marks_when_many();
      if (failed.ok()) failed = push(*d, row);
    };
    CAIRN_CHECK(beside ? for_each_local_item(conn, beside->rows(), profile, ids, visit)
                       : for_each_local_item(conn, profile, ids, visit));
  }
  CAIRN_CHECK(std::move(failed));
  local.settle();
  for (const auto& [id, row] : state) {
    if (!row.hash) continue;
    if (auto bytes = read_half(id); bytes && local.contains(*bytes)) continue;
    CAIRN_CHECK(marks_when_many());
    Difference gone{
        .kind = row.kind, .natkey = row.natkey, .local_ref = row.local_ref, .state = &row};
    CAIRN_CHECK(push(gone, kGone));
  }
  maker.finish();
  // In KIND_ORDER; within a kind, the local items in the order of their rows, then the synced
  // items gone from here. An item that a later row replaced is not sent.
  std::vector<uint32_t> order;
  order.reserve(slots.size());
  for (uint32_t i = 0; i < slots.size(); ++i) {
    if (slots[i].row == kGone || !local.replaced(slots[i].row)) order.push_back(i);
  }
  auto by_kind = [&](uint32_t a, uint32_t b) { return slots[a].order < slots[b].order; };
  std::vector<PushItem>& made = maker.items();
  if (std::is_sorted(order.begin(), order.end(), by_kind)) {
    // Already in kind order (a first push: the rows come in kind order and no synced item is
    // gone): the list is the items made, less those replaced, closed up where they lie.
    size_t kept = 0;
    for (uint32_t i : order) {
      if (i != kept) made[kept] = std::move(made[i]);
      ++kept;
    }
    made.resize(kept);
    return std::move(made);
  }
  std::stable_sort(order.begin(), order.end(), by_kind);
  std::vector<PushItem> items;
  items.reserve(order.size());
  for (uint32_t i : order) items.push_back(std::move(made[i]));
  return items;
}

}  // namespace

Result<std::vector<PushItem>> build_push_items(store::DbConnection& conn, const MasterKey& master) {
  return build_push_items(conn, master, profile_dir());
}

Result<std::vector<PushItem>> build_push_items(store::DbConnection& conn, const MasterKey& master,
                                               const std::optional<std::string>& profile) {
  return build_push_items(conn, master, profile, BuildSpread{});
}

Result<std::vector<PushItem>> build_push_items(store::DbConnection& conn, const MasterKey& master,
                                               const std::optional<std::string>& profile,
                                               const BuildSpread& spread) {
  std::unique_ptr<BuildReaders> beside = BuildReaders::open(conn, spread);
  auto built = build_items(conn, master, profile, beside.get());
  if (!beside) return built;
  Status ended = beside->end();
  if (built.ok() && !ended.ok()) return std::move(ended).error();
  return built;
}

Result<size_t> count_push_items(store::DbConnection& conn, const MasterKey& master) {
  return count_push_items(conn, master, profile_dir());
}

Result<size_t> count_push_items(store::DbConnection& conn, const MasterKey& master,
                                const std::optional<std::string>& profile) {
  // The differences counted from each item's id, hash and presence alone, as bytes in one sorted
  // list: no snapshot, no text per item (the status read counts on every poll).
  struct Seen {
    Half id;
    Half hash;
    uint32_t row;  // the order given
    bool present;
    bool synced_row = false;
  };
  std::vector<Seen> seen;
  ItemIds ids(master);
  CAIRN_CHECK(for_each_local_item(conn, profile, ids, [&](const HashedItem& item) {
    seen.push_back(
        {half(item.id), half(item.hash), static_cast<uint32_t>(seen.size()), item.row.present});
  }));
  // Items with the same id: the last one given wins, as in the snapshot. Ordered by id and then by
  // the order given, which a plain sort does with fewer moves than a stable one (a tenth of a large
  // count's instructions on its reading thread beyond the rows' texts).
  std::sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) {
    uint64_t a0, b0;
    std::memcpy(&a0, a.id.data(), 8);
    std::memcpy(&b0, b.id.data(), 8);
    if (a0 != b0) return a0 < b0;
    return a.id != b.id ? half_less(a.id, b.id) : a.row < b.row;
  });
  size_t kept = 0;
  for (size_t i = 0; i < seen.size(); ++i) {
    if (i + 1 < seen.size() && seen[i + 1].id == seen[i].id) continue;
    seen[kept++] = seen[i];
  }
  seen.resize(kept);

  size_t count = 0;
  CAIRN_TRY(sql::StatementUse stmt, conn.use("SELECT item_id, hash FROM sync_state"));
  while (true) {
    CAIRN_TRY(bool has_row, stmt->step());
    if (!has_row) break;
    sql::Row row = stmt->row();
    // Viewed, not copied, with the checks of the row's own readers.
    if (row.type(0) != SQLITE_TEXT) return row.get_text(0).error();
    std::string_view item_id = row.text_view(0);
    const bool synced = !row.is_null(1);
    std::optional<Half> hash;
    if (synced) {
      if (row.type(1) != SQLITE_TEXT) return row.get_text(1).error();
      hash = read_half(row.text_view(1));
    }
    std::optional<Half> id = read_half(item_id);
    auto found =
        id ? std::lower_bound(seen.begin(), seen.end(), *id,
                              [](const Seen& s, const Half& h) { return half_less(s.id, h); })
           : seen.end();
    if (found == seen.end() || found->id != *id) {
      if (synced) ++count;  // deleted here
      continue;
    }
    found->synced_row = true;
    if (found->present ? !(synced && hash == found->hash) : synced) ++count;
  }
  for (const Seen& item : seen) {
    if (!item.synced_row && item.present) ++count;  // new here
  }
  return count;
}

}  // namespace cairn::cloud
