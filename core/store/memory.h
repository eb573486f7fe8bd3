// The memory record, its one column list and row mapper, memory ids, version rows and the event
// log.
//
// Every query in the program that returns memories selects MEMORY_COLUMNS from MEMORY_FROM, so that
// map_memory_row serves all of them. All functions run on the caller's connection and thread;
// SQLite errors pass through unchanged. The event log is append-only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/store/db.h"

namespace cairn::store {

// One memory with its project's name. Field order is the column order and the JSON order.
struct Memory {
  std::string id;
  std::string name;
  std::string description;
  std::string body;
  std::string type;   // "user", "feedback", "project", "reference"
  std::string scope;  // "project", "global", "topic"
  std::optional<std::string> topic;
  std::optional<int64_t> project_id;
  std::optional<std::string> project_name;
  std::string status;  // "new", "reviewed", "pinned", "archived"
  std::string author;  // "claude", "user", "import"
  std::optional<std::string> origin_session;
  std::optional<std::string> source_path;
  std::string created_at;
  std::string updated_at;
  int64_t use_count = 0;

  bool operator==(const Memory&) const = default;
};

inline constexpr const char* MEMORY_COLUMNS =
    "m.id, m.name, m.description, m.body, m.type, m.scope, m.topic, m.project_id, p.name, "
    "m.status, m.author, m.origin_session, m.source_path, m.created_at, m.updated_at, m.use_count";
inline constexpr const char* MEMORY_FROM = "memories m LEFT JOIN projects p ON p.id = m.project_id";

// Reads columns 0..15 of a row selected with MEMORY_COLUMNS.
Result<Memory> map_memory_row(const sql::Row& row);
// Steps a bound statement to the end, mapping every row.
Result<std::vector<Memory>> collect_memories(sql::Statement& stmt);
// The status and scope of every memory, by row number (seq), read from the (scope, status) index
// alone. Both columns lie past the body in the table's rows, so a pass over the table that reads
// them reads every long body's overflow pages too; the counting views read them here and join
// them in memory with another index (project, origin chat). A status or scope that is not text
// is an error, as reading it as text would be.
enum class MemoryStatus : uint8_t { kNew, kReviewed, kPinned, kArchived, kOther };
enum class MemoryScope : uint8_t { kGlobal, kTopic, kProject, kOther };
struct MemoryState {
  MemoryStatus status = MemoryStatus::kOther;
  MemoryScope scope = MemoryScope::kOther;
  bool known = false;
};
// Row numbers are mostly dense from 1, so they index a vector; any beyond it go to a map.
class MemoryStates {
 public:
  explicit MemoryStates(int64_t dense_size);
  void add(int64_t seq, MemoryState state);
  // None for a memory not read (written after the states were read).
  const MemoryState* find(int64_t seq) const;

 private:
  std::vector<MemoryState> dense_;
  std::unordered_map<int64_t, MemoryState> sparse_;
};
Result<MemoryStates> read_memory_states(DbConnection& conn);

// The memory with this id (hidden and archived ones too), or none.
Result<std::optional<Memory>> get_memory(DbConnection& conn, std::string_view id);

// Fills a buffer with random bytes; the operating system's source in production.
using RandomSource = std::function<Status(uint8_t* out, size_t len)>;
const RandomSource& os_random();
// "m" + the last 8 hex digits of a fresh UUID v7, drawn again while taken.
Result<std::string> new_memory_id(DbConnection& conn);
Result<std::string> new_memory_id(DbConnection& conn, const RandomSource& random);

// Keeps a memory's name, description and body as a version row numbered after the last one.
Status add_memory_version(DbConnection& conn, const Memory& before, std::string_view changed_by);

// One event-log row.
struct ChangeEvent {
  int64_t id = 0;
  std::string at;
  std::string kind;
  std::optional<std::string> memory_id;
  std::optional<int64_t> project_id;
  std::optional<std::string> session_id;
  std::optional<std::string> detail;
};

struct EventRefs {
  std::optional<std::string> memory_id;
  std::optional<int64_t> project_id;
  std::optional<std::string> session_id;
  std::optional<std::string> detail;
};

// Appends one event stamped now_text().
Status log_event(DbConnection& conn, std::string_view kind, const EventRefs& refs = {});

}  // namespace cairn::store
