#include "core/cloud/items.h"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/util/json_writer.h"
#include "core/util/known_folders.h"
#include "core/util/packed_texts.h"
#include "core/util/text.h"
#include "core/views/row_spans.h"

namespace cairn::cloud {
namespace {

// Text as it travels: repaired when it is not valid UTF-8.
std::string wire_text(std::string text) {
  if (util::is_valid_utf8(text)) return text;
  return util::to_valid_utf8(text);
}

struct ProjectSeen {
  std::string root;  // portable
  bool is_private = false;
};

}  // namespace

std::optional<std::string> profile_dir() {
  auto folder = util::known_folder(util::KnownFolder::kProfile);
  if (!folder) return std::nullopt;
  return wire_text(folder->string());
}

std::string portable_root(std::string_view root, const std::optional<std::string>& profile) {
  if (!profile) return std::string(root);
  std::string_view home = *profile;
  if (root == home) return "~";
  if (root.size() > home.size() && root.starts_with(home) && root[home.size()] == '/') {
    return "~/" + std::string(root.substr(home.size() + 1));
  }
  return std::string(root);
}

std::string portable_root_windows(std::string_view root,
                                  const std::optional<std::string>& profile) {
  if (!profile) return std::string(root);
  std::string_view home = *profile;
  if (root == home) return "~";
  if (root.size() > home.size() && root.starts_with(home)) {
    char sep = root[home.size()];
    std::string rest(root.substr(home.size() + 1));
    if (sep == '\\') {
      for (char& c : rest) {
        if (c == '\\') c = '/';
      }
      return "~/" + rest;
    }
    if (sep == '/') return "~/" + rest;
  }
  return std::string(root);
}

std::string canonical_json(const Json& value) {
  // The library's objects keep their keys in std::string order, which is byte order; its escaping
  // is the one wanted, and "replace" repairs any invalid UTF-8 that reached the value.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string compute_content_hash(const Json& data) {
  return content_hash_of_text(canonical_json(data));
}

std::string content_hash_of_text(std::string_view canonical_text) {
  return encode_hex(sha256(canonical_text)).substr(0, 32);
}

namespace {

// The first position from `at` on that needs escaping: a control character, '"' or '\\'; with
// kStopPastAscii a byte from 0x80 on too. Without it those bytes pass, since the text is valid
// UTF-8.
template <bool kStopPastAscii>
size_t first_special(const char* p, size_t at, size_t n) {
#if defined(__SSE2__)
  const __m128i controls = _mm_set1_epi8(0x1f), quote = _mm_set1_epi8('"'),
                backslash = _mm_set1_epi8('\\');
  for (; at + 16 <= n; at += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    __m128i special =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, controls), controls),
                     _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    // The sign bit of each byte is its own mark: a byte from 0x80 on.
    if constexpr (kStopPastAscii) special = _mm_or_si128(special, v);
    if (int mask = _mm_movemask_epi8(special)) return at + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  for (; at < n; ++at) {
    auto c = static_cast<unsigned char>(p[at]);
    if (c < 0x20 || c == '"' || c == '\\' || (kStopPastAscii && c >= 0x80)) break;
  }
  return at;
}

// Each escape as the shared writer spells it, taken from it once, before any text is written (a
// function's static would be checked at every text).
const std::array<std::string, 128> kJsonEscapes = [] {
  std::array<std::string, 128> escaped;
  for (int c = 0; c < 128; ++c) {
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    std::string quoted;
    util::append_json_string(quoted, std::string(1, static_cast<char>(c)));
    escaped[c] = quoted.substr(1, quoted.size() - 2);
  }
  return escaped;
}();

// A valid UTF-8 text escaped as a JSON string's content, without the quotes.
void append_valid_json_body(std::string& out, std::string_view text) {
  const std::array<std::string, 128>& kEscaped = kJsonEscapes;
  const char* p = text.data();
  const size_t n = text.size();
  for (size_t at = 0; at < n;) {
    size_t special = first_special<false>(p, at, n);
    out.append(p + at, special - at);
    if (special == n) break;
    out += kEscaped[static_cast<unsigned char>(p[special])];
    at = special + 1;
  }
}

}  // namespace

void append_valid_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  append_valid_json_body(out, text);
  out.push_back('"');
}

void add_local_item(Snapshot& snapshot, const ItemIds& ids, std::string kind, std::string natkey,
                    std::string local_ref, std::string canonical_text, bool present) {
  std::string id = ids(kind, natkey);
  std::string hash = content_hash_of_text(canonical_text);
  LocalItem item{std::move(kind), std::move(natkey),         std::move(local_ref),
                 std::move(hash), std::move(canonical_text), present};
  snapshot.insert_or_assign(std::move(id), std::move(item));
}

void add_local_item(Snapshot& snapshot, const MasterKey& master, std::string kind,
                    std::string natkey, std::string local_ref, const Json& data, bool present) {
  add_local_item(snapshot, ItemIds(master), std::move(kind), std::move(natkey),
                 std::move(local_ref), canonical_json(data), present);
}

void append_wire_string(std::string& out, std::string_view text) {
  // One pass while the text is ASCII, as most stored text is: checked for UTF-8 in a pass of its
  // own first, the check was a tenth of a pending count's instructions on its reading thread. From
  // the first byte beyond ASCII on (a character's start, since all before it is ASCII), the rest is
  // checked once and written, repaired when not valid: repairing the whole text gives the same
  // ASCII start followed by the rest repaired.
  const std::array<std::string, 128>& kEscaped = kJsonEscapes;
  const char* p = text.data();
  const size_t n = text.size();
  out.push_back('"');
  size_t at = 0;
  while (at < n) {
    const size_t stop = first_special<true>(p, at, n);
    out.append(p + at, stop - at);
    at = stop;
    if (at == n) break;
    const auto c = static_cast<unsigned char>(p[at]);
    if (c >= 0x80) break;
    out += kEscaped[c];
    ++at;
  }
  if (at < n) {
    const std::string_view rest = text.substr(at);
    if (util::is_valid_utf8(rest)) {
      append_valid_json_body(out, rest);
    } else {
      append_valid_json_body(out, util::to_valid_utf8(rest));
    }
  }
  out.push_back('"');
}

namespace {

// One item's data object, written into a reused buffer. The caller gives the keys in byte order
// (the order canonical_json sorts them into); debug builds check it.
class ObjectText {
 public:
  explicit ObjectText(std::string& out) : out_(out) { out_.assign(1, '{'); }

  // Stored text, repaired when needed.
  ObjectText& text(std::string_view key, std::string_view value) {
    name(key);
    append_wire_string(out_, value);
    return *this;
  }
  ObjectText& opt_text(std::string_view key, std::optional<std::string_view> value) {
    if (!value) return literal(key, "null");
    return text(key, *value);
  }
  // Text already repaired (a portable root).
  ObjectText& wire(std::string_view key, std::string_view value) {
    name(key);
    append_valid_json_string(out_, value);
    return *this;
  }
  ObjectText& literal(std::string_view key, std::string_view json) {
    name(key);
    out_ += json;
    return *this;
  }
  ObjectText& wire_list(std::string_view key, const std::vector<std::string>* values) {
    name(key);
    out_.push_back('[');
    if (values) {
      for (size_t i = 0; i < values->size(); ++i) {
        if (i) out_.push_back(',');
        append_valid_json_string(out_, (*values)[i]);
      }
    }
    out_.push_back(']');
    return *this;
  }
  std::string_view close() {
    out_.push_back('}');
    return out_;
  }

 private:
  void name(std::string_view key) {
    assert(last_key_.empty() || last_key_ < key);
    // `,"key":` written in one step: four appends a key were 7% of a pending count's instructions
    // on its reading thread.
    const size_t at = out_.size();
    const size_t comma = at > 1 ? 1 : 0;
    out_.resize(at + comma + key.size() + 3);
    char* o = out_.data() + at;
    if (comma) *o++ = ',';
    *o++ = '"';
    std::memcpy(o, key.data(), key.size());
    o += key.size();
    o[0] = '"';
    o[1] = ':';
    last_key_ = key;
  }

  std::string& out_;
  std::string_view last_key_;
};

// Column readers that view the row's text instead of copying it, with the checks and errors of
// sql::Row's own readers.
Result<std::string_view> text_at(const sql::Row& row, int i) {
  if (row.type(i) != SQLITE_TEXT) return row.get_text(i).error();
  return row.text_view(i);
}

Result<std::optional<std::string_view>> opt_text_at(const sql::Row& row, int i) {
  // The column's type asked once: each call into the library takes the connection's lock.
  const int type = row.type(i);
  if (type == SQLITE_NULL) return std::optional<std::string_view>();
  if (type != SQLITE_TEXT) return row.get_text(i).error();
  return std::optional<std::string_view>(row.text_view(i));
}

// Scopes of up to this many ids are bound one id a parameter; larger ones as one JSON array.
constexpr size_t kMostIdsBound = 1024;

// With a scope, the statement's rows are limited to the listed ids: `limit_sql` ends in "IN (",
// which the ids close. A scope of up to kMostIdsBound ids is bound where its texts lie, as many
// parameters as the next power of two (those left unbound are NULL, which no id equals), so that
// few texts are kept; a larger one as one JSON array, so that a scope of any size is one
// statement. An apply's unit reads its own items this way twice, and making, writing out and
// walking the array with json_each cost about as much as the lookups it fed (bench/cloud_bench,
// callgrind). An empty scope reaches no row: no statement (none). Taken through use(): an apply
// that keeps its statements reads each of its units' items without preparing these again.
Result<std::optional<sql::StatementUse>> use_scoped(store::DbConnection& conn, std::string sql,
                                                    std::string_view limit_sql,
                                                    const std::vector<std::string>* ids) {
  if (ids && ids->empty()) return std::optional<sql::StatementUse>();
  const bool bound = ids && ids->size() <= kMostIdsBound;
  if (bound) {
    sql = sql::rows_statement(sql + std::string(limit_sql), "?", std::bit_ceil(ids->size()), ")");
  } else if (ids) {
    sql += limit_sql;
    sql += "SELECT value FROM json_each(?1))";
  }
  CAIRN_TRY(sql::StatementUse stmt, conn.use(sql));
  if (bound) {
    sql::Statement::Binder bind(*stmt);
    for (const std::string& id : *ids) bind(sql::UnownedText{id});
    CAIRN_CHECK(bind.status());
  } else if (ids) {
    CAIRN_CHECK(stmt->bind(1, Json(*ids).dump(-1, ' ', false, Json::error_handler_t::replace)));
  }
  return std::optional(std::move(stmt));
}

using Topics = std::unordered_map<int64_t, std::vector<std::string>>;
using Projects = std::unordered_map<int64_t, ProjectSeen>;
using RowVisit = std::function<void(const ItemRow&)>;

// The buffers one reader writes each item into, reused from item to item.
struct RowBuffers {
  std::string text;  // the data of the item at hand
  std::string natkey;
  std::string ref;
};

// Topics, grouped by project in topic order, repaired.
Result<Topics> read_topics(store::DbConnection& conn) {
  Topics topics;
  CAIRN_TRY(sql::StatementUse stmt,
            conn.use("SELECT project_id, topic FROM project_topics ORDER BY topic"));
  while (true) {
    CAIRN_TRY(bool has_row, stmt->step());
    if (!has_row) break;
    sql::Row row = stmt->row();
    CAIRN_TRY(int64_t project, row.get_int(0));
    CAIRN_TRY(std::string topic, row.get_text(1));
    topics[project].push_back(wire_text(std::move(topic)));
  }
  return topics;
}

// One project's row as the snapshot reads it.
struct ProjectRow {
  int64_t id = 0;
  std::string portable;  // the root as it travels
  std::string name;      // as stored
  bool is_private = false;
  bool hidden = false;
};

}  // namespace

struct KeptProjects::Rows {
  std::optional<std::string> profile;  // the home folder the roots were made portable with
  Topics topics;
  std::vector<ProjectRow> rows;  // in the order the table gives them
  Projects projects;             // every project by id, for the other kinds' roots and privacy
};

KeptProjects::KeptProjects() = default;
KeptProjects::~KeptProjects() = default;
void KeptProjects::forget() { rows_.reset(); }

namespace {

// Every project and the topics, as every kind's items need them.
Result<KeptProjects::Rows> read_project_rows(store::DbConnection& conn,
                                             const std::optional<std::string>& profile) {
  KeptProjects::Rows read;
  read.profile = profile;
  CAIRN_TRY(read.topics, read_topics(conn));
  CAIRN_TRY(sql::StatementUse stmt,
            conn.use("SELECT id, root, name, private, hidden_at IS NOT NULL FROM projects"));
  while (true) {
    CAIRN_TRY(bool has_row, stmt->step());
    if (!has_row) break;
    sql::Row row = stmt->row();
    CAIRN_TRY(int64_t id, row.get_int(0));
    CAIRN_TRY(std::string_view root, text_at(row, 1));
    CAIRN_TRY(std::string_view name, text_at(row, 2));
    CAIRN_TRY(bool is_private, row.get_bool(3));
    CAIRN_TRY(bool hidden, row.get_bool(4));
    std::string portable = wire_text(portable_root(root, profile));
    read.projects[id] = ProjectSeen{portable, is_private};
    read.rows.push_back({id, std::move(portable), std::string(name), is_private, hidden});
  }
  return read;
}

// Each project the scope reaches (every one without a scope) given as an item.
void visit_projects(const KeptProjects::Rows& read, const SnapshotScope* scope, RowBuffers& buf,
                    const RowVisit& visit) {
  if (scope && scope->projects.empty()) return;
  for (const ProjectRow& project : read.rows) {
    if (scope && !scope->projects.contains(project.portable)) continue;
    ObjectText data(buf.text);
    if (project.hidden) data.literal("hidden", "true");
    auto listed = read.topics.find(project.id);
    data.text("name", project.name)
        .wire("root", project.portable)
        .wire_list("topics", listed == read.topics.end() ? nullptr : &listed->second);
    buf.ref = std::to_string(project.id);
    visit(ItemRow{"project", project.portable, buf.ref, data.close(), !project.is_private});
  }
}

// Chats that belong to a project and gave at least one memory.
Status read_chats(store::DbConnection& conn, const Projects& projects, const SnapshotScope* scope,
                  RowBuffers& buf, const RowVisit& visit) {
  CAIRN_TRY(std::optional<sql::StatementUse> scoped,
            use_scoped(conn,
                       "SELECT s.id, s.project_id, s.title, s.first_prompt, s.started_at, "
                       "s.last_active_at, s.hidden_at IS NOT NULL FROM sessions s "
                       "WHERE s.project_id IS NOT NULL AND EXISTS (SELECT 1 FROM memories m "
                       "WHERE m.origin_session = s.id)",
                       " AND s.id IN (", scope ? &scope->chats : nullptr));
  if (!scoped) return {};
  sql::StatementUse& stmt = *scoped;
  while (true) {
    CAIRN_TRY(bool has_row, stmt->step());
    if (!has_row) break;
    sql::Row row = stmt->row();
    CAIRN_TRY(std::string_view id, text_at(row, 0));
    CAIRN_TRY(int64_t project_id, row.get_int(1));
    CAIRN_TRY(auto title, opt_text_at(row, 2));
    CAIRN_TRY(auto first_prompt, opt_text_at(row, 3));
    CAIRN_TRY(std::string_view started_at, text_at(row, 4));
    CAIRN_TRY(auto last_active_at, opt_text_at(row, 5));
    CAIRN_TRY(bool hidden, row.get_bool(6));
    auto project = projects.find(project_id);
    if (project == projects.end()) continue;
    ObjectText data(buf.text);
    data.opt_text("first_prompt", first_prompt);
    if (hidden) data.literal("hidden", "true");
    data.opt_text("last_active_at", last_active_at)
        .wire("project", project->second.root)
        .text("started_at", started_at)
        .opt_text("title", title);
    buf.natkey = wire_text(std::string(id));
    visit(ItemRow{"chat", buf.natkey, id, data.close(), !project->second.is_private});
  }
  return {};
}

constexpr const char* kMemoryColumns =
    "SELECT id, name, description, body, type, scope, topic, project_id, status, author, "
    "origin_session, created_at, updated_at, source_path, hidden_status FROM memories";

// A memory row's columns as read. The texts view the row, or a copy of it.
struct MemoryColumns {
  std::string_view id, name, description, body, type, scope;
  std::optional<std::string_view> topic;
  std::optional<int64_t> project_id;
  std::string_view status, author;
  std::optional<std::string_view> origin_session;
  std::string_view created_at, updated_at;
  std::optional<std::string_view> source_path, hidden_status;
};

Result<MemoryColumns> read_memory_columns(const sql::Row& row) {
  MemoryColumns m;
  CAIRN_TRY(m.id, text_at(row, 0));
  CAIRN_TRY(m.name, text_at(row, 1));
  CAIRN_TRY(m.description, text_at(row, 2));
  CAIRN_TRY(m.body, text_at(row, 3));
  CAIRN_TRY(m.type, text_at(row, 4));
  CAIRN_TRY(m.scope, text_at(row, 5));
  CAIRN_TRY(m.topic, opt_text_at(row, 6));
  CAIRN_TRY(m.project_id, row.get_opt_int(7));
  CAIRN_TRY(m.status, text_at(row, 8));
  CAIRN_TRY(m.author, text_at(row, 9));
  CAIRN_TRY(m.origin_session, opt_text_at(row, 10));
  CAIRN_TRY(m.created_at, text_at(row, 11));
  CAIRN_TRY(m.updated_at, text_at(row, 12));
  CAIRN_TRY(m.source_path, opt_text_at(row, 13));
  CAIRN_TRY(m.hidden_status, opt_text_at(row, 14));
  return m;
}

// One memory as its item, written into `buf`; the views hold while `buf` and the columns do.
ItemRow memory_item(const MemoryColumns& m, const Projects& projects, RowBuffers& buf) {
  bool present = true;
  const std::string* project_root = nullptr;
  if (m.project_id) {
    if (auto it = projects.find(*m.project_id); it != projects.end()) {
      project_root = &it->second.root;
      present = !it->second.is_private;
    }
  }
  std::string_view source;
  if (m.source_path) {
    size_t cut = m.source_path->find_last_of("/\\");
    source = cut == std::string_view::npos ? *m.source_path : m.source_path->substr(cut + 1);
  }
  ObjectText data(buf.text);
  data.text("author", m.author)
      .text("body", m.body)
      .text("created_at", m.created_at)
      .text("description", m.description);
  if (m.hidden_status) data.text("hidden_status", *m.hidden_status);
  data.text("name", m.name).opt_text("origin_session", m.origin_session);
  if (project_root) {
    data.wire("project", *project_root);
  } else {
    data.literal("project", "null");
  }
  data.text("scope", m.scope);
  if (!source.empty()) data.text("source", source);
  data.text("status", m.status)
      .opt_text("topic", m.topic)
      .text("type", m.type)
      .text("updated_at", m.updated_at);
  if (util::is_valid_utf8(m.id)) {
    buf.natkey.assign(m.id);
  } else {
    buf.natkey = util::to_valid_utf8(m.id);
  }
  return ItemRow{"memory", buf.natkey, m.id, data.close(), present};
}

// One memory row as its item.
Status visit_memory(const sql::Row& row, const Projects& projects, RowBuffers& buf,
                    const RowVisit& visit) {
  CAIRN_TRY(MemoryColumns m, read_memory_columns(row));
  visit(memory_item(m, projects, buf));
  return {};
}

Status visit_memory_rows(sql::Statement& stmt, const Projects& projects, RowBuffers& buf,
                         const RowVisit& visit) {
  while (true) {
    CAIRN_TRY(bool has_row, stmt.step());
    if (!has_row) return {};
    CAIRN_CHECK(visit_memory(stmt.row(), projects, buf, visit));
  }
}

using MemoryVisit = std::function<void(const MemoryColumns&)>;

// Memories, whatever their status, as their rows' columns: the caller writes their items (the
// views hold for the call that gives them).
Status read_memories(store::DbConnection& conn, const SnapshotScope* scope,
                     const MemoryVisit& visit) {
  CAIRN_TRY(std::optional<sql::StatementUse> scoped,
            use_scoped(conn, kMemoryColumns, " WHERE id IN (", scope ? &scope->memories : nullptr));
  if (!scoped) return {};
  sql::StatementUse& stmt = *scoped;
  while (true) {
    CAIRN_TRY(bool has_row, stmt->step());
    if (!has_row) return {};
    CAIRN_TRY(MemoryColumns m, read_memory_columns(stmt->row()));
    visit(m);
  }
}

// The memories of one span of row numbers, in the order the whole table's read gives them.
Status read_memory_span(store::DbConnection& conn, const Projects& projects,
                        const views::SeqSpan& span, RowBuffers& buf, const RowVisit& visit) {
  CAIRN_TRY(sql::StatementUse stmt,
            conn.use(std::string(kMemoryColumns) + " WHERE seq BETWEEN ?1 AND ?2"));
  CAIRN_CHECK(stmt->bind_all(span.first, span.last));
  return visit_memory_rows(*stmt, projects, buf, visit);
}

// Project links between two projects that were read.
Status read_links(store::DbConnection& conn, const Projects& projects, const SnapshotScope* scope,
                  RowBuffers& buf, const RowVisit& visit) {
  CAIRN_TRY(sql::StatementUse stmt, conn.use("SELECT a, b FROM project_links"));
  while (true) {
    CAIRN_TRY(bool has_row, stmt->step());
    if (!has_row) break;
    sql::Row row = stmt->row();
    CAIRN_TRY(int64_t a, row.get_int(0));
    CAIRN_TRY(int64_t b, row.get_int(1));
    auto pa = projects.find(a);
    auto pb = projects.find(b);
    if (pa == projects.end() || pb == projects.end()) continue;
    const std::string* lower = &pa->second.root;
    const std::string* higher = &pb->second.root;
    if (*higher < *lower) std::swap(lower, higher);
    buf.natkey = *lower + "\n" + *higher;
    if (scope && !scope->links.contains(buf.natkey)) continue;
    ObjectText data(buf.text);
    data.wire("a", *lower).wire("b", *higher);
    buf.ref = fmt::format("{}:{}", a, b);
    visit(ItemRow{"link", buf.natkey, buf.ref, data.close(),
                  !pa->second.is_private && !pb->second.is_private});
  }
  return {};
}

// Shares into a project that was read. A private project never leaves this machine, not even as
// the target of a share: the share is absent when its target or the memory's own project is
// private.
Status read_shares(store::DbConnection& conn, const Projects& projects, const SnapshotScope* scope,
                   RowBuffers& buf, const RowVisit& visit) {
  CAIRN_TRY(std::optional<sql::StatementUse> scoped,
            use_scoped(conn,
                       "SELECT s.memory_id, s.project_id, m.project_id FROM memory_shares s "
                       "JOIN memories m ON m.id = s.memory_id",
                       " WHERE s.memory_id IN (", scope ? &scope->share_memories : nullptr));
  if (!scoped) return {};
  sql::StatementUse& stmt = *scoped;
  while (true) {
    CAIRN_TRY(bool has_row, stmt->step());
    if (!has_row) break;
    sql::Row row = stmt->row();
    CAIRN_TRY(std::string_view memory_id, text_at(row, 0));
    CAIRN_TRY(int64_t target_id, row.get_int(1));
    CAIRN_TRY(auto own_project, row.get_opt_int(2));
    auto target = projects.find(target_id);
    if (target == projects.end()) continue;
    bool present = !target->second.is_private;
    if (own_project) {
      if (auto it = projects.find(*own_project); it != projects.end()) {
        present = present && !it->second.is_private;
      }
    }
    std::string memory = wire_text(std::string(memory_id));
    ObjectText data(buf.text);
    data.wire("memory", memory).wire("project", target->second.root);
    buf.natkey = memory + "\n" + target->second.root;
    buf.ref = fmt::format("{}:{}", memory_id, target_id);
    visit(ItemRow{"share", buf.natkey, buf.ref, data.close(), present});
  }
  return {};
}

// The first 16 bytes of a digest in hex: an item id or a content hash.
std::string hex16(const Digest& digest) { return encode_hex(std::span(digest).first<16>()); }

// Items as read, their texts kept in one buffer, then hashed together: the unit in which a reader
// hands items to the thread that visits them.
struct HashedBatch : util::PackedTexts {
  struct Entry {
    std::string_view kind;  // one of the kinds' literals
    Span natkey, ref, text;
    bool present;
    uint32_t columns = 0;  // a memory given as its columns: its place in `memories` plus one
  };
  // A memory's columns kept as read, its item written where the batch is hashed: on a read on one
  // connection, writing the memories' texts was a third of the reading thread's instructions.
  struct Columns {
    struct Text {
      Span span;
      bool null = false;
    };
    Text id, name, description, body, type, scope, topic, status, author, origin_session,
        created_at, updated_at, source_path, hidden_status;
    std::optional<int64_t> project_id;
  };
  std::vector<Entry> entries;
  std::vector<Columns> memories;
  util::PackedTexts written;           // the items written from `memories`: key, reference and text
  const Projects* projects = nullptr;  // what the memories' items are written against
  std::vector<Digest> ids, hashes;
  bool span_end = false;  // the last batch of a span of memories (HashedStream::end_span)

  void add(const ItemRow& row) {
    entries.push_back({row.kind, put(row.natkey), put(row.local_ref), put(row.text), row.present});
  }

  // Requires: `of` outlives hash().
  void add(const MemoryColumns& m, const Projects& of) {
    projects = &of;
    auto text = [&](std::string_view t) { return Columns::Text{put(t)}; };
    auto opt = [&](const std::optional<std::string_view>& t) {
      return t ? Columns::Text{put(*t)} : Columns::Text{{}, true};
    };
    memories.push_back({text(m.id), text(m.name), text(m.description), text(m.body), text(m.type),
                        text(m.scope), opt(m.topic), text(m.status), text(m.author),
                        opt(m.origin_session), text(m.created_at), text(m.updated_at),
                        opt(m.source_path), opt(m.hidden_status), m.project_id});
    entries.push_back({"memory", {}, {}, {}, true, static_cast<uint32_t>(memories.size())});
  }

  void hash(const ItemIds& of) {
    write_memories();
    ids.resize(entries.size());
    hashes.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      ids[i] = of.digest(e.kind, text_of(e, e.natkey));
      hashes[i] = sha256_digest(text_of(e, e.text));
    }
  }

  // Requires: hash().
  void deliver(const std::function<void(const HashedItem&)>& visit) const {
    for (size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      ItemRow row{e.kind, text_of(e, e.natkey), text_of(e, e.ref), text_of(e, e.text), e.present};
      visit(HashedItem{row, ids[i], hashes[i]});
    }
  }

  // Empty for reuse, its room kept.
  void clear() {
    entries.clear();
    memories.clear();
    bytes.clear();
    written.bytes.clear();
    span_end = false;
  }

 private:
  std::string_view text_of(const Entry& e, Span span) const {
    return e.columns ? written.view(span) : view(span);
  }

  void write_memories() {
    if (memories.empty()) return;
    RowBuffers buf;
    for (Entry& e : entries) {
      if (!e.columns) continue;
      const Columns& c = memories[e.columns - 1];
      auto text = [&](const Columns::Text& t) { return view(t.span); };
      auto opt = [&](const Columns::Text& t) {
        return t.null ? std::nullopt : std::optional<std::string_view>(view(t.span));
      };
      MemoryColumns m{text(c.id),         text(c.name),          text(c.description),
                      text(c.body),       text(c.type),          text(c.scope),
                      opt(c.topic),       c.project_id,          text(c.status),
                      text(c.author),     opt(c.origin_session), text(c.created_at),
                      text(c.updated_at), opt(c.source_path),    opt(c.hidden_status)};
      const ItemRow row = memory_item(m, *projects, buf);
      e.natkey = written.put(row.natkey);
      e.ref = written.put(row.local_ref);
      e.text = written.put(row.text);
      e.present = row.present;
    }
  }
};

// 512 items of about 1 KB each: a batch is half a megabyte of text.
constexpr size_t kHashedBatchItems = 512;

// Hashes the items read on up to three other threads, a batch at a time, while the rows are read
// on this one: the HMAC of the id and the SHA-256 of the text were most of a pending count's time
// beyond reading the rows (bench/cloud_bench.cpp, callgrind). A read of fewer items than a batch
// (an apply's unit) hashes them here and starts no thread.
class HashingReader {
 public:
  HashingReader(const ItemIds& ids, const std::function<void(const HashedItem&)>& visit)
      : ids_(ids), visit_(visit) {}

  void add(const ItemRow& row) {
    current_->add(row);
    if (current_->entries.size() == kHashedBatchItems) launch();
  }

  // A memory as its columns, its item written with the hashing. Requires: `projects` outlives
  // finish() and this reader.
  void add(const MemoryColumns& m, const Projects& projects) {
    current_->add(m, projects);
    if (current_->entries.size() == kHashedBatchItems) launch();
  }

  // Gives every item, in order.
  void finish() {
    while (!running_.empty()) take_oldest();
    current_->hash(ids_);
    current_->deliver(visit_);
    current_->clear();
  }

 private:
  // One thread started per half megabyte of text, and the batches in flight hold a few MB at most.
  static constexpr size_t kMaxRunning = 3;

  void launch() {
    if (running_.size() == kMaxRunning) take_oldest();
    std::shared_ptr<HashedBatch> batch = std::move(current_);
    if (spare_.empty()) {
      current_ = std::make_shared<HashedBatch>();
      current_->bytes.reserve(batch->bytes.capacity());
    } else {
      current_ = std::move(spare_.back());
      spare_.pop_back();
    }
    try {
      running_.push_back(std::async(std::launch::async, [this, batch] {
        batch->hash(ids_);
        return batch;
      }));
    } catch (const std::system_error&) {
      // No thread to be had: this batch is hashed here, after the ones already running.
      while (!running_.empty()) take_oldest();
      batch->hash(ids_);
      batch->deliver(visit_);
      batch->clear();
      spare_.push_back(std::move(batch));
    }
  }

  // The batch visited is kept for the batches after it: a batch in fresh memory each time, its
  // texts written twice over (columns and items) since the memories' texts moved to the hashing
  // threads, cost a large count about a thousand more page faults.
  void take_oldest() {
    std::shared_ptr<HashedBatch> done = running_.front().get();
    running_.pop_front();
    done->deliver(visit_);
    done->clear();
    spare_.push_back(std::move(done));
  }

  const ItemIds& ids_;
  const std::function<void(const HashedItem&)>& visit_;
  std::shared_ptr<HashedBatch> current_ = std::make_shared<HashedBatch>();
  std::vector<std::shared_ptr<HashedBatch>> spare_;
  std::deque<std::future<std::shared_ptr<HashedBatch>>> running_;
};

// The items of one part of a read made on another thread, hashed there and handed to the visiting
// thread a batch at a time in their order. The reader keeps at most a few batches ahead of the
// visitor and reuses the batches visited: read ahead without bound, a large store's texts were held
// at once (tens of megabytes), each batch in fresh memory whose page faults cost more than the
// reading gained.
class HashedStream {
 public:
  explicit HashedStream(const ItemIds& ids) : ids_(ids) {}

  // On the reading thread: adds an item.
  void add(const ItemRow& row) {
    current_->add(row);
    if (current_->entries.size() == kHashedBatchItems) publish(false);
  }

  // On the reading thread: the span of memories read since the last one ended is whole; the
  // visitor's deliver_span() stops after it.
  void end_span() { publish(true); }

  // On the reading thread: the part is read, or failed.
  void close(Status status) {
    publish(false);
    {
      std::lock_guard lock(mutex_);
      status_ = std::move(status);
      closed_ = true;
    }
    ready_.notify_all();
  }

  // On the visiting thread: every item in order as its batch comes, then the reader's failure,
  // if any.
  Status deliver(const std::function<void(const HashedItem&)>& visit) {
    return deliver_until(visit, false);
  }

  // The same up to the end of the next span (end_span), or of the part when it ends first.
  Status deliver_span(const std::function<void(const HashedItem&)>& visit) {
    return deliver_until(visit, true);
  }

  // On the visiting thread, when it stops before the end: the reader waits for room no more.
  void abandon() {
    {
      std::lock_guard lock(mutex_);
      abandoned_ = true;
    }
    room_.notify_all();
  }

  // The reader keeps whatever it reads without waiting for room: for a part read on the visiting
  // thread itself, when no thread could be had for it.
  void hold_all() {
    {
      std::lock_guard lock(mutex_);
      hold_all_ = true;
    }
    room_.notify_all();
  }

 private:
  // Batches read and not yet visited, at most: two megabytes of text.
  static constexpr size_t kAhead = 4;

  Status deliver_until(const std::function<void(const HashedItem&)>& visit, bool one_span) {
    while (true) {
      std::unique_ptr<HashedBatch> batch;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !done_.empty(); });
        if (done_.empty()) return status_;
        batch = std::move(done_.front());
        done_.pop_front();
      }
      batch->deliver(visit);
      const bool span_end = batch->span_end;
      batch->clear();
      {
        std::lock_guard lock(mutex_);
        spare_.push_back(std::move(batch));
      }
      room_.notify_one();
      if (one_span && span_end) return {};
    }
  }

  // An empty batch is handed on only to end a span.
  void publish(bool span_end) {
    if (current_->entries.empty() && !span_end) return;
    current_->span_end = span_end;
    current_->hash(ids_);
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return abandoned_ || hold_all_ || done_.size() < kAhead; });
    if (abandoned_) {
      current_->clear();
      return;
    }
    done_.push_back(std::move(current_));
    if (spare_.empty()) {
      current_ = std::make_unique<HashedBatch>();
    } else {
      current_ = std::move(spare_.back());
      spare_.pop_back();
    }
    lock.unlock();
    ready_.notify_one();
  }

  const ItemIds& ids_;
  std::unique_ptr<HashedBatch> current_ = std::make_unique<HashedBatch>();  // the reader's
  std::mutex mutex_;
  std::condition_variable ready_;                    // a batch to visit, or the end
  std::condition_variable room_;                     // room for a batch, or no visitor
  std::deque<std::unique_ptr<HashedBatch>> done_;    // under mutex_
  std::vector<std::unique_ptr<HashedBatch>> spare_;  // under mutex_
  Status status_;                                    // under mutex_
  bool closed_ = false;                              // under mutex_
  bool abandoned_ = false;                           // under mutex_
  bool hold_all_ = false;                            // under mutex_
};

// The spans of memories each row reader reads, taken in turn: reader i reads spans i, i + n,
// i + 2n, and so on. With one long span a reader, the readers ran one after the other: the visitor
// takes the spans in order, and a reader whose span was not yet visited stopped a few batches in,
// so the memories were read at one reader's pace (the last of three spans ended about 95 ms after
// the first, at 50,000 ideas). With several short spans a reader, every reader is reading a span
// the visitor will reach soon, and each still holds at most a few batches ahead.
constexpr size_t kSpansEachReader = 8;

// Reads the parts after the projects on the helpers: chats first, then links and shares, on the
// first helper, each part into a stream of its own; the memories in short spans of their row
// numbers on the others, each helper's spans into its own stream. Gives the items in the order one
// connection reads the parts.
Status read_parts_beside(std::span<store::DbConnection* const> helpers, const Projects& projects,
                         const ItemIds& ids, const std::function<void(const HashedItem&)>& visit) {
  const size_t row_readers = helpers.size() - 1;
  CAIRN_TRY(std::vector<views::SeqSpan> spans,
            views::memory_spans(*helpers.front(), row_readers * kSpansEachReader));
  // Chats, each row reader's spans, links and shares.
  std::deque<HashedStream> streams;
  for (size_t i = 0; i < row_readers + 2; ++i) streams.emplace_back(ids);
  auto read_into = [](HashedStream& stream, const std::function<Status(const RowVisit&)>& read) {
    stream.close(read([&](const ItemRow& row) { stream.add(row); }));
  };
  std::vector<std::function<void()>> readers;
  readers.push_back([&] {
    store::DbConnection& conn = *helpers[0];
    read_into(streams.front(), [&](const RowVisit& to) {
      RowBuffers buf;
      return read_chats(conn, projects, nullptr, buf, to);
    });
    read_into(streams.back(), [&](const RowVisit& to) -> Status {
      RowBuffers buf;
      CAIRN_CHECK(read_links(conn, projects, nullptr, buf, to));
      return read_shares(conn, projects, nullptr, buf, to);
    });
  });
  for (size_t r = 0; r < row_readers; ++r) {
    readers.push_back([&, r] {
      HashedStream& stream = streams[r + 1];
      read_into(stream, [&](const RowVisit& to) -> Status {
        RowBuffers buf;
        for (size_t i = r; i < spans.size(); i += row_readers) {
          CAIRN_CHECK(read_memory_span(*helpers[r + 1], projects, spans[i], buf, to));
          stream.end_span();
        }
        return {};
      });
    });
  }
  std::vector<std::jthread> threads;
  for (auto& reader : readers) {
    try {
      threads.emplace_back(reader);
    } catch (const std::system_error&) {
      // No thread to be had: read here, every stream keeping what is read meanwhile.
      for (HashedStream& stream : streams) stream.hold_all();
      reader();
    }
  }
  auto stop = [&](Status given) {
    // The readers finish their parts without waiting for room, and are joined on the way out.
    for (HashedStream& each : streams) each.abandon();
    return given;
  };
  if (Status given = streams.front().deliver(visit); !given.ok()) return stop(std::move(given));
  for (size_t i = 0; i < spans.size(); ++i) {
    Status given = streams[i % row_readers + 1].deliver_span(visit);
    if (!given.ok()) return stop(std::move(given));
  }
  // A row reader's end: its failure after its last span, if any.
  for (size_t r = 0; r < row_readers; ++r) {
    if (Status given = streams[r + 1].deliver(visit); !given.ok()) return stop(std::move(given));
  }
  if (Status given = streams.back().deliver(visit); !given.ok()) return stop(std::move(given));
  return {};
}

// Reads every item (or those the scope reaches) and gives each to visit, by kind: projects, chats,
// memories in the order of their rows, links, shares. The projects' rows are read already.
Status read_hashed_items(store::DbConnection& conn, const KeptProjects::Rows& read,
                         const SnapshotScope* scope, const ItemIds& ids,
                         const std::function<void(const HashedItem&)>& visit) {
  const Projects& projects = read.projects;  // its threads write memories against it until it goes
  HashingReader reader(ids, visit);
  const RowVisit add = [&](const ItemRow& item) { reader.add(item); };
  RowBuffers buf;
  visit_projects(read, scope, buf, add);
  CAIRN_CHECK(read_chats(conn, projects, scope, buf, add));
  CAIRN_CHECK(read_memories(conn, scope, [&](const MemoryColumns& m) { reader.add(m, projects); }));
  CAIRN_CHECK(read_links(conn, projects, scope, buf, add));
  CAIRN_CHECK(read_shares(conn, projects, scope, buf, add));
  reader.finish();
  return {};
}

Result<Snapshot> snapshot_rows(store::DbConnection& conn, const MasterKey& master,
                               const KeptProjects::Rows& read, const SnapshotScope* scope) {
  Snapshot snapshot;
  ItemIds ids(master);
  CAIRN_CHECK(read_hashed_items(conn, read, scope, ids, [&](const HashedItem& item) {
    const ItemRow& row = item.row;
    LocalItem local{std::string(row.kind), std::string(row.natkey), std::string(row.local_ref),
                    hex16(item.hash),      std::string(row.text),   row.present};
    snapshot.insert_or_assign(hex16(item.id), std::move(local));
  }));
  return snapshot;
}

}  // namespace

Result<Snapshot> snapshot_local_items(store::DbConnection& conn, const MasterKey& master) {
  return snapshot_local_items(conn, master, profile_dir());
}

Status for_each_local_item(store::DbConnection& conn, const std::optional<std::string>& profile,
                           const ItemIds& ids,
                           const std::function<void(const HashedItem&)>& visit) {
  CAIRN_TRY(KeptProjects::Rows read, read_project_rows(conn, profile));
  return read_hashed_items(conn, read, nullptr, ids, visit);
}

Status for_each_local_item(store::DbConnection& conn, std::span<store::DbConnection* const> helpers,
                           const std::optional<std::string>& profile, const ItemIds& ids,
                           const std::function<void(const HashedItem&)>& visit) {
  if (helpers.size() < 2) return CoreError("a read beside this one needs two helpers");
  CAIRN_TRY(KeptProjects::Rows read, read_project_rows(conn, profile));
  {
    HashingReader reader(ids, visit);
    RowBuffers buf;
    visit_projects(read, nullptr, buf, [&](const ItemRow& row) { reader.add(row); });
    reader.finish();
  }
  return read_parts_beside(helpers, read.projects, ids, visit);
}

Result<Snapshot> snapshot_local_items(store::DbConnection& conn, const MasterKey& master,
                                      const std::optional<std::string>& profile) {
  CAIRN_TRY(KeptProjects::Rows read, read_project_rows(conn, profile));
  return snapshot_rows(conn, master, read, nullptr);
}

void add_to_scope(SnapshotScope& scope, std::string_view kind, std::string_view natkey) {
  if (kind == "project") {
    scope.projects.emplace(natkey);
  } else if (kind == "link") {
    scope.links.emplace(natkey);
  } else if (kind == "chat") {
    scope.chats.emplace_back(natkey);
  } else if (kind == "memory") {
    scope.memories.emplace_back(natkey);
  } else if (kind == "share") {
    scope.share_memories.emplace_back(natkey.substr(0, natkey.find('\n')));
  }
}

Result<Snapshot> snapshot_local_items(store::DbConnection& conn, const MasterKey& master,
                                      const std::optional<std::string>& profile,
                                      const SnapshotScope& scope) {
  CAIRN_TRY(KeptProjects::Rows read, read_project_rows(conn, profile));
  return snapshot_rows(conn, master, read, &scope);
}

Result<Snapshot> snapshot_local_items(store::DbConnection& conn, const MasterKey& master,
                                      const std::optional<std::string>& profile,
                                      const SnapshotScope& scope, KeptProjects& kept) {
  if (kept.rows_ && kept.rows_->profile != profile) kept.forget();
  if (!kept.rows_) {
    CAIRN_TRY(KeptProjects::Rows read, read_project_rows(conn, profile));
    kept.rows_ = std::make_unique<KeptProjects::Rows>(std::move(read));
  }
  return snapshot_rows(conn, master, *kept.rows_, &scope);
}

}  // namespace cairn::cloud
