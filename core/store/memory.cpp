#include "core/store/memory.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "core/util/clock.h"

namespace cairn::store {

namespace {

// A UUID version 7 (RFC 9562): 48 bits of Unix milliseconds, the version nibble 7, 12 random bits,
// the variant bits 10 and 62 random bits. Only its last 32 bits end up in a memory id; the rest is
// built anyway so the id is what its description says, a fresh v7 UUID's tail.
Result<std::array<uint8_t, 16>> new_uuid_v7(const RandomSource& random) {
  std::array<uint8_t, 10> rand{};
  CAIRN_CHECK(random(rand.data(), rand.size()));
  const auto ms = static_cast<uint64_t>(now_millis());
  std::array<uint8_t, 16> uuid{};
  for (int i = 0; i < 6; ++i) uuid[i] = static_cast<uint8_t>(ms >> (8 * (5 - i)));
  uuid[6] = static_cast<uint8_t>(0x70 | (rand[0] & 0x0F));
  uuid[7] = rand[1];
  uuid[8] = static_cast<uint8_t>(0x80 | (rand[2] & 0x3F));
  for (int i = 9; i < 16; ++i) uuid[i] = rand[i - 6];
  return uuid;
}

}  // namespace

Result<Memory> map_memory_row(const sql::Row& row) {
  Memory m;
  CAIRN_TRY(m.id, row.get_text(0));
  CAIRN_TRY(m.name, row.get_text(1));
  CAIRN_TRY(m.description, row.get_text(2));
  CAIRN_TRY(m.body, row.get_text(3));
  CAIRN_TRY(m.type, row.get_text(4));
  CAIRN_TRY(m.scope, row.get_text(5));
  CAIRN_TRY(m.topic, row.get_opt_text(6));
  CAIRN_TRY(m.project_id, row.get_opt_int(7));
  CAIRN_TRY(m.project_name, row.get_opt_text(8));
  CAIRN_TRY(m.status, row.get_text(9));
  CAIRN_TRY(m.author, row.get_text(10));
  CAIRN_TRY(m.origin_session, row.get_opt_text(11));
  CAIRN_TRY(m.source_path, row.get_opt_text(12));
  CAIRN_TRY(m.created_at, row.get_text(13));
  CAIRN_TRY(m.updated_at, row.get_text(14));
  CAIRN_TRY(m.use_count, row.get_int(15));
  return m;
}

Result<std::vector<Memory>> collect_memories(sql::Statement& stmt) {
  return sql::Connection::collect(stmt, map_memory_row);
}

MemoryStates::MemoryStates(int64_t dense_size)
    : dense_(static_cast<size_t>(std::max<int64_t>(dense_size, 0))) {}

void MemoryStates::add(int64_t seq, MemoryState state) {
  state.known = true;
  if (seq >= 0 && static_cast<uint64_t>(seq) < dense_.size()) {
    dense_[static_cast<size_t>(seq)] = state;
  } else {
    sparse_[seq] = state;
  }
}

const MemoryState* MemoryStates::find(int64_t seq) const {
  if (seq >= 0 && static_cast<uint64_t>(seq) < dense_.size()) {
    const MemoryState& state = dense_[static_cast<size_t>(seq)];
    return state.known ? &state : nullptr;
  }
  auto it = sparse_.find(seq);
  return it == sparse_.end() ? nullptr : &it->second;
}

Result<MemoryStates> read_memory_states(DbConnection& conn) {
  // At most 4 Mi row numbers in the vector (12 MiB); a file whose numbers run higher is mapped.
  constexpr int64_t kMaxDense = int64_t{1} << 22;
  CAIRN_TRY(std::optional<int64_t> last,
            conn.query_row("SELECT MAX(seq) FROM memories",
                           [](const sql::Row& r) { return r.get_opt_int(0); }));
  MemoryStates out(last && *last < kMaxDense ? *last + 1 : 0);
  // Every column named is in the (scope, status) index, so SQLite reads the index, not the table.
  CAIRN_TRY(sql::Statement stmt, conn.prepare("SELECT seq, scope, status FROM memories"));
  while (true) {
    CAIRN_TRY(bool has_row, stmt.step());
    if (!has_row) break;
    const sql::Row row = stmt.row();
    CAIRN_TRY(int64_t seq, row.get_int(0));
    if (row.type(1) != SQLITE_TEXT) return row.get_text(1).error();
    if (row.type(2) != SQLITE_TEXT) return row.get_text(2).error();
    const std::string_view scope = row.text_view(1);
    const std::string_view status = row.text_view(2);
    MemoryState state;
    state.scope = scope == "global"    ? MemoryScope::kGlobal
                  : scope == "topic"   ? MemoryScope::kTopic
                  : scope == "project" ? MemoryScope::kProject
                                       : MemoryScope::kOther;
    state.status = status == "new"        ? MemoryStatus::kNew
                   : status == "reviewed" ? MemoryStatus::kReviewed
                   : status == "pinned"   ? MemoryStatus::kPinned
                   : status == "archived" ? MemoryStatus::kArchived
                                          : MemoryStatus::kOther;
    out.add(seq, state);
  }
  return out;
}

Result<std::optional<Memory>> get_memory(DbConnection& conn, std::string_view id) {
  const std::string sql =
      fmt::format("SELECT {} FROM {} WHERE m.id = ?1", MEMORY_COLUMNS, MEMORY_FROM);
  return conn.query_optional(sql, map_memory_row, id);
}

const RandomSource& os_random() {
  static const RandomSource source = [](uint8_t* out, size_t len) -> Status {
    size_t done = 0;
    while (done < len) {
      const ssize_t n = getrandom(out + done, len - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return CoreError(
            fmt::format("reading the system's random source: {}", std::strerror(errno)));
      }
      done += static_cast<size_t>(n);
    }
    return {};
  };
  return source;
}

Result<std::string> new_memory_id(DbConnection& conn) { return new_memory_id(conn, os_random()); }

// The id space is 32 bits shared by every synced machine, so collisions are rare but real; the
// EXISTS check below redraws, and the UNIQUE constraint on memories.id guards the race between this
// check and the caller's INSERT.
Result<std::string> new_memory_id(DbConnection& conn, const RandomSource& random) {
  // Kept prepared when the caller keeps statements: an import draws an id for each of thousands
  // of new memories, and compiling the check each time was half the cost of a draw.
  CAIRN_TRY(sql::StatementUse exists,
            conn.use("SELECT EXISTS(SELECT 1 FROM memories WHERE id = ?1)"));
  while (true) {
    CAIRN_TRY(auto uuid, new_uuid_v7(random));
    const std::string id =
        fmt::format("m{:02x}{:02x}{:02x}{:02x}", uuid[12], uuid[13], uuid[14], uuid[15]);
    CAIRN_CHECK(exists->reset());
    CAIRN_CHECK(exists->bind(1, id));
    CAIRN_TRY(bool has_row, exists->step());
    if (!has_row) return sql::Connection::no_rows_error();
    CAIRN_TRY(bool taken, exists->row().get_bool(0));
    if (!taken) return id;
  }
}

Status add_memory_version(DbConnection& conn, const Memory& before, std::string_view changed_by) {
  CAIRN_CHECK(conn.execute(
      "INSERT INTO memory_versions (memory_id, version, name, description, body, changed_at, "
      "changed_by) VALUES (?1, (SELECT COALESCE(MAX(version), 0) + 1 FROM memory_versions WHERE "
      "memory_id = ?1), ?2, ?3, ?4, ?5, ?6)",
      before.id, before.name, before.description, before.body, now_text(), changed_by));
  return {};
}

Status log_event(DbConnection& conn, std::string_view kind, const EventRefs& refs) {
  CAIRN_CHECK(conn.execute(
      "INSERT INTO events (at, kind, memory_id, project_id, session_id, detail) "
      "VALUES (?1,?2,?3,?4,?5,?6)",
      now_text(), kind, refs.memory_id, refs.project_id, refs.session_id, refs.detail));
  return {};
}

}  // namespace cairn::store
