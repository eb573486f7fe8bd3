#include "core/cloud/push.h"

#include <algorithm>
#include <limits>

#include "core/util/clock.h"

namespace cairn::cloud {
namespace {

constexpr int64_t kMaxTime = std::numeric_limits<int64_t>::max();

std::string json_text(std::string_view s) {
  return Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The prepared change-time query, reused for every item of one build.
class ChangeTimes {
 public:
  static Result<ChangeTimes> prepare(store::DbConnection& conn) {
    CAIRN_TRY(sql::Statement stmt,
              conn.prepare("SELECT at FROM sync_dirty WHERE kind = ?1 AND ref = ?2"));
    return ChangeTimes(std::move(stmt));
  }

  Result<int64_t> read(std::string_view kind, std::string_view local_ref,
                       const SyncStateRow* state) {
    CAIRN_CHECK(stmt_.reset());
    CAIRN_CHECK(stmt_.bind_all(kind, local_ref));
    CAIRN_TRY(bool has_row, stmt_.step());
    int64_t at;
    if (has_row) {
      CAIRN_TRY(at, stmt_.row().get_int(0));
    } else {
      at = now_millis();
    }
    CAIRN_CHECK(stmt_.reset());
    // Saturating: a state row may carry the largest time a service can send.
    if (state) at = std::max(at, state->ts == kMaxTime ? kMaxTime : state->ts + 1);
    return at;
  }

 private:
  explicit ChangeTimes(sql::Statement stmt) : stmt_(std::move(stmt)) {}
  sql::Statement stmt_;
};

// One difference between the snapshot and the state, before its time and payload are known.
struct Pending {
  std::string id;
  const std::string* kind;
  const std::string* natkey;
  const std::string* local_ref;
  const Json* data;  // null for a delete
  const std::string* hash;
  bool keep_local;
  const SyncStateRow* state;
};

std::vector<Pending> differences(const Snapshot& snapshot, const SyncState& state) {
  std::vector<Pending> out;
  for (const auto& [id, item] : snapshot) {
    auto found = state.find(id);
    const SyncStateRow* row = found == state.end() ? nullptr : &found->second;
    if (item.present) {
      if (row && row->hash && *row->hash == item.hash) continue;
      out.push_back(
          {id, &item.kind, &item.natkey, &item.local_ref, &item.data, &item.hash, false, row});
    } else if (row && row->hash) {
      out.push_back({id, &item.kind, &item.natkey, &item.local_ref, nullptr, nullptr, true, row});
    }
  }
  for (const auto& [id, row] : state) {
    if (!row.hash || snapshot.contains(id)) continue;
    out.push_back({id, &row.kind, &row.natkey, &row.local_ref, nullptr, nullptr, false, &row});
  }
  return out;
}

Result<std::string> envelope_text(std::string_view kind, std::string_view key, const Json* data,
                                  bool deleted, bool keep_local) {
  std::string out = "{\"kind\":";
  out += json_text(kind);
  out += ",\"key\":";
  out += json_text(key);
  if (data) {
    if (!data->is_object()) return CoreError("envelope data must be an object");
    out += ",\"data\":";
    out += canonical_json(*data);
  }
  out += deleted ? ",\"deleted\":true" : ",\"deleted\":false";
  out += keep_local ? ",\"keep_local\":true}" : ",\"keep_local\":false}";
  return out;
}

}  // namespace

Result<std::string> envelope_to_json(const Envelope& envelope) {
  return envelope_text(envelope.kind, envelope.key, envelope.data ? &*envelope.data : nullptr,
                       envelope.deleted, envelope.keep_local);
}

Result<Envelope> read_envelope(std::string_view text) {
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
  return envelope;
}

int kind_order(std::string_view kind) {
  for (size_t i = 0; i < std::size(KIND_ORDER); ++i) {
    if (KIND_ORDER[i] == kind) return static_cast<int>(i);
  }
  return -1;
}

bool compare_push_items_by_kind(const PushItem& a, const PushItem& b) {
  return kind_order(a.kind) < kind_order(b.kind);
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
  CAIRN_TRY(sql::Statement stmt,
            conn.prepare("SELECT item_id, kind, natkey, local_ref, hash, ts FROM sync_state "
                         "WHERE item_id IN (SELECT value FROM json_each(?1))"));
  CAIRN_CHECK(stmt.bind(1, Json(ids).dump(-1, ' ', false, Json::error_handler_t::replace)));
  return read_state_rows(stmt);
}

Result<int64_t> read_local_change_time(store::DbConnection& conn, std::string_view kind,
                                       std::string_view local_ref, const SyncStateRow* state) {
  CAIRN_TRY(ChangeTimes times, ChangeTimes::prepare(conn));
  return times.read(kind, local_ref, state);
}

Result<std::vector<PushItem>> build_push_items(store::DbConnection& conn, const MasterKey& master) {
  return build_push_items(conn, master, profile_dir());
}

Result<std::vector<PushItem>> build_push_items(store::DbConnection& conn, const MasterKey& master,
                                               const std::optional<std::string>& profile) {
  CAIRN_TRY(Snapshot snapshot, snapshot_local_items(conn, master, profile));
  CAIRN_TRY(SyncState state, read_sync_state(conn));
  CAIRN_TRY(ChangeTimes times, ChangeTimes::prepare(conn));
  std::vector<Pending> pending = differences(snapshot, state);
  std::vector<PushItem> items;
  items.reserve(pending.size());
  for (const Pending& p : pending) {
    PushItem item;
    item.id = p.id;
    item.kind = *p.kind;
    item.natkey = *p.natkey;
    item.local_ref = *p.local_ref;
    item.deleted = p.data == nullptr;
    if (p.hash) item.hash = *p.hash;
    CAIRN_TRY(item.ts, times.read(item.kind, item.local_ref, p.state));
    item.recorded_ts = item.ts;
    CAIRN_TRY(std::string text,
              envelope_text(item.kind, item.natkey, p.data, item.deleted, p.keep_local));
    item.payload = encrypt_item(master, item.id, text);
    items.push_back(std::move(item));
  }
  std::stable_sort(items.begin(), items.end(), compare_push_items_by_kind);
  return items;
}

Result<size_t> count_push_items(store::DbConnection& conn, const MasterKey& master) {
  return count_push_items(conn, master, profile_dir());
}

Result<size_t> count_push_items(store::DbConnection& conn, const MasterKey& master,
                                const std::optional<std::string>& profile) {
  CAIRN_TRY(Snapshot snapshot, snapshot_local_items(conn, master, profile));
  CAIRN_TRY(SyncState state, read_sync_state(conn));
  return differences(snapshot, state).size();
}

}  // namespace cairn::cloud
