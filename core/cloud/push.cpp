#include "core/cloud/push.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "core/util/clock.h"
#include "core/util/json_writer.h"
#include "core/util/rfc3339.h"
#include "core/util/text.h"

namespace cairn::cloud {
namespace {

constexpr int64_t kMaxTime = std::numeric_limits<int64_t>::max();

// A string as canonical_json writes it: escaped where JSON must, repaired when not valid UTF-8.
void append_json_text(std::string& out, std::string_view s) {
  if (util::is_valid_utf8(s)) {
    util::append_json_string(out, s);
  } else {
    util::append_json_string(out, util::to_valid_utf8(s));
  }
}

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

  // Reads every change mark in one pass, for a reader that will ask for many items: a first push
  // asks for every item, and each has a mark (the change triggers mark every insert), so one scan
  // replaces tens of thousands of lookups.
  Status load_marks() {
    marks_.emplace();
    CAIRN_TRY(sql::Statement stmt, conn_->prepare("SELECT kind, ref, at FROM sync_dirty"));
    while (true) {
      CAIRN_TRY(bool has_row, stmt.step());
      if (!has_row) break;
      sql::Row row = stmt.row();
      CAIRN_TRY(std::string_view kind, text_of(row, 0));
      CAIRN_TRY(std::string_view ref, text_of(row, 1));
      CAIRN_TRY(int64_t at, row.get_int(2));
      set_mark_key(kind, ref);
      marks_->emplace(key_, at);
    }
    return {};
  }

  Result<int64_t> read(std::string_view kind, std::string_view local_ref, const SyncStateRow* state,
                       NoMark no_mark) {
    std::optional<int64_t> mark;
    if (marks_) {
      set_mark_key(kind, local_ref);
      if (auto it = marks_->find(key_); it != marks_->end()) mark = it->second;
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
  void set_mark_key(std::string_view kind, std::string_view ref) {
    key_.assign(kind).push_back('\0');
    key_.append(ref);
  }

  // A text column viewed, with the checks of the row's own reader.
  static Result<std::string_view> text_of(const sql::Row& row, int i) {
    if (row.type(i) != SQLITE_TEXT) return row.get_text(i).error();
    return row.text_view(i);
  }

  store::DbConnection* conn_;
  sql::Statement stmt_;
  std::optional<std::unordered_map<std::string, int64_t>> marks_;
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

// Every local item of one build, with no string and no map node per item: the texts copied into a
// few large blocks, ids and hashes kept as bytes. The snapshot's five strings an item in a hash
// map cost more than reading the rows did (cloud_bench, 50,000 memories: 186 ms against a 61 ms
// floor), and the build needs no item by its hex id.
class LocalItems {
 public:
  struct Item {
    Half id, hash;
    std::string_view kind;  // one of the kinds' literals
    std::string_view natkey, local_ref, text;
    bool present;
  };

  void add(const HashedItem& hashed) {
    const ItemRow& row = hashed.row;
    items_.push_back({half(hashed.id), half(hashed.hash), row.kind, keep(row.natkey),
                      keep(row.local_ref), keep(row.text), row.present});
  }

  // Drops each item that a later one with the same id replaces, as the snapshot does; the others
  // keep their order. Requires: every item added.
  void settle() {
    by_id_.clear();
    by_id_.reserve(items_.size());
    for (size_t i = 0; i < items_.size(); ++i) {
      by_id_.push_back({items_[i].id, static_cast<uint32_t>(i)});
    }
    std::sort(by_id_.begin(), by_id_.end());
    std::vector<bool> replaced(items_.size());
    bool any = false;
    for (size_t i = 0; i + 1 < by_id_.size(); ++i) {
      if (by_id_[i].first == by_id_[i + 1].first) replaced[by_id_[i].second] = any = true;
    }
    if (!any) return;
    std::vector<uint32_t> moved(items_.size());
    size_t kept = 0;
    for (size_t i = 0; i < items_.size(); ++i) {
      moved[i] = static_cast<uint32_t>(kept);
      if (!replaced[i]) items_[kept++] = items_[i];
    }
    items_.resize(kept);
    std::erase_if(by_id_, [&](const auto& entry) { return replaced[entry.second]; });
    for (auto& entry : by_id_) entry.second = moved[entry.second];
  }

  const std::vector<Item>& items() const { return items_; }

  bool contains(const Half& id) const {
    auto it = std::lower_bound(by_id_.begin(), by_id_.end(), std::make_pair(id, uint32_t{0}));
    return it != by_id_.end() && it->first == id;
  }

 private:
  // 1 MiB blocks: a thousand items of text each at 50,000 memories, so blocks are few and never move.
  static constexpr size_t kBlock = size_t{1} << 20;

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

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* at_ = nullptr;
  size_t room_ = 0;
  std::vector<Item> items_;
  std::vector<std::pair<Half, uint32_t>> by_id_;
};

// The state rows by id as bytes, for the local items to find theirs without a hex text each.
class StateById {
 public:
  explicit StateById(const SyncState& state) {
    rows_.reserve(state.size());
    for (const auto& [id, row] : state) {
      if (auto bytes = read_half(id)) rows_.push_back({*bytes, &row});
    }
    std::sort(rows_.begin(), rows_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  const SyncStateRow* find(const Half& id) const {
    auto it = std::lower_bound(rows_.begin(), rows_.end(), id,
                               [](const auto& entry, const Half& h) { return entry.first < h; });
    return it != rows_.end() && it->first == id ? it->second : nullptr;
  }

 private:
  std::vector<std::pair<Half, const SyncStateRow*>> rows_;
};

// One difference between the local items and the state, before its time and payload are known.
struct Pending {
  const LocalItems::Item* item;  // null for a synced item gone from here
  const SyncStateRow* state;
  bool send_data;   // a changed item; otherwise a delete
  bool keep_local;  // a delete of an item that stays here, private now
  int order;        // kind_order of its kind

  std::string_view kind() const { return item ? item->kind : std::string_view(state->kind); }
  std::string_view natkey() const { return item ? item->natkey : std::string_view(state->natkey); }
  std::string_view local_ref() const {
    return item ? item->local_ref : std::string_view(state->local_ref);
  }
};

// The differences in KIND_ORDER; within a kind, the local items in the order of their rows, then
// the synced items gone from here.
std::vector<Pending> differences(const LocalItems& local, const SyncState& state) {
  StateById synced(state);
  std::vector<Pending> out;
  for (const LocalItems::Item& item : local.items()) {
    const SyncStateRow* row = state.empty() ? nullptr : synced.find(item.id);
    if (item.present) {
      if (row && row->hash && read_half(*row->hash) == item.hash) continue;
      out.push_back({&item, row, true, false, kind_order(item.kind)});
    } else if (row && row->hash) {
      out.push_back({&item, row, false, true, kind_order(item.kind)});
    }
  }
  for (const auto& [id, row] : state) {
    if (!row.hash) continue;
    if (auto bytes = read_half(id); bytes && local.contains(*bytes)) continue;
    out.push_back({nullptr, &row, false, false, kind_order(row.kind)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Pending& a, const Pending& b) { return a.order < b.order; });
  return out;
}

// The envelope with its data object given as canonical text, written into a reused buffer.
void envelope_into(std::string& out, std::string_view kind, std::string_view key,
                   std::optional<std::string_view> data, bool deleted, bool keep_local,
                   std::optional<int64_t> ts) {
  out.assign("{\"kind\":");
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

// Makes every item from its difference and change time: its texts, and its envelope written and
// encrypted. On up to eight threads when there are many: sealing is pure computation over about a
// kilobyte an item, done for every item of a first push, and the texts are a handful of copies an item.
std::vector<PushItem> make_items(const std::vector<Pending>& pending,
                                 const std::vector<int64_t>& times, const MasterKey& master) {
  constexpr size_t kItemsPerThread = 256;
  constexpr size_t kMaxThreads = 8;
  std::vector<PushItem> items(pending.size());
  const ItemSealer seal(master);
  auto work = [&](size_t first, size_t end) {
    std::string text;
    std::vector<Nonce> nonces = draw_nonces(end - first);
    for (size_t i = first; i < end; ++i) {
      const Pending& p = pending[i];
      PushItem& item = items[i];
      item.id = p.item ? encode_hex(p.item->id) : p.state->item_id;
      item.kind = p.kind();
      item.natkey = p.natkey();
      item.local_ref = p.local_ref();
      item.deleted = !p.send_data;
      if (p.send_data) item.hash = encode_hex(p.item->hash);
      item.ts = item.recorded_ts = times[i];
      envelope_into(text, item.kind, item.natkey,
                    p.send_data ? std::optional(p.item->text) : std::nullopt, item.deleted,
                    p.keep_local, item.ts);
      item.payload = seal(item.id, text, nonces[i - first]);
    }
  };
  size_t threads = std::min<size_t>({kMaxThreads, std::max(1u, std::thread::hardware_concurrency()),
                                     (items.size() + kItemsPerThread - 1) / kItemsPerThread});
  if (threads <= 1) {
    work(0, items.size());
    return items;
  }
  size_t per = (items.size() + threads - 1) / threads;
  std::vector<std::thread> pool;
  size_t first = per;
  try {
    for (; first < items.size(); first += per) {
      pool.emplace_back(work, first, std::min(items.size(), first + per));
    }
  } catch (const std::system_error&) {
    work(first, items.size());  // no more threads to be had: the rest is made here
  }
  work(0, std::min(items.size(), per));
  for (std::thread& t : pool) t.join();
  return items;
}

}  // namespace

Result<std::string> envelope_to_json(const Envelope& envelope, std::optional<int64_t> ts) {
  std::optional<std::string> data;
  if (envelope.data) {
    if (!envelope.data->is_object()) return CoreError("envelope data must be an object");
    data = canonical_json(*envelope.data);
  }
  std::string out;
  envelope_into(out, envelope.kind, envelope.key, data, envelope.deleted, envelope.keep_local,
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

Result<SyncState> read_state_rows(sql::Statement& stmt) {
  SyncState state;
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
  return state;
}

}  // namespace

Result<SyncState> read_sync_state(store::DbConnection& conn) {
  CAIRN_TRY(sql::Statement stmt,
            conn.prepare("SELECT item_id, kind, natkey, local_ref, hash, ts FROM sync_state"));
  return read_state_rows(stmt);
}

Result<SyncState> read_sync_state(store::DbConnection& conn, const std::vector<std::string>& ids) {
  CAIRN_TRY(sql::StatementUse stmt,
            conn.use("SELECT item_id, kind, natkey, local_ref, hash, ts FROM sync_state "
                     "WHERE item_id IN (SELECT value FROM json_each(?1))"));
  CAIRN_CHECK(stmt->bind(1, Json(ids).dump(-1, ' ', false, Json::error_handler_t::replace)));
  return read_state_rows(*stmt);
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

Result<std::vector<PushItem>> build_push_items(store::DbConnection& conn, const MasterKey& master) {
  return build_push_items(conn, master, profile_dir());
}

Result<std::vector<PushItem>> build_push_items(store::DbConnection& conn, const MasterKey& master,
                                               const std::optional<std::string>& profile) {
  LocalItems local;
  {
    ItemIds ids(master);
    CAIRN_CHECK(for_each_local_item(conn, profile, ids,
                                    [&](const HashedItem& item) { local.add(item); }));
  }
  local.settle();
  CAIRN_TRY(SyncState state, read_sync_state(conn));
  CAIRN_TRY(ChangeTimes times, ChangeTimes::prepare(conn));
  std::vector<Pending> pending = differences(local, state);
  if (pending.size() > kManyPending) CAIRN_CHECK(times.load_marks());
  // The change times come from this connection, one item after another; the rest of each item
  // is made on several threads.
  std::vector<int64_t> change_times(pending.size());
  for (size_t i = 0; i < pending.size(); ++i) {
    const Pending& p = pending[i];
    CAIRN_TRY(change_times[i], times.read(p.kind(), p.local_ref(), p.state, NoMark::kOwnTime));
  }
  return make_items(pending, change_times, master);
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
    bool present;
    bool synced_row = false;
  };
  std::vector<Seen> seen;
  ItemIds ids(master);
  CAIRN_CHECK(for_each_local_item(conn, profile, ids, [&](const HashedItem& item) {
    seen.push_back({half(item.id), half(item.hash), item.row.present});
  }));
  // Items with the same id: the last one given wins, as in the snapshot.
  std::stable_sort(seen.begin(), seen.end(),
                   [](const Seen& a, const Seen& b) { return a.id < b.id; });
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
    auto found = id ? std::lower_bound(seen.begin(), seen.end(), *id,
                                       [](const Seen& s, const Half& h) { return s.id < h; })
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
