#include "app/commands/map_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include "app/commands/records.h"
#include "core/intake/chats.h"
#include "core/store/memory.h"
#include "core/views/row_spans.h"

namespace cairn::commands {
namespace {

constexpr std::array<std::string_view, 2> kFilterFields = {"days", "include_empty"};

// The instants whose text has a four-digit year: 0000-01-01T00:00:00Z to 9999-12-31T23:59:59Z.
constexpr int64_t kFirstSecond = -62167219200;
constexpr int64_t kLastSecond = 253402300799;

constexpr const char* kChatNodes =
    "SELECT s.id, s.project_id, s.title, s.first_prompt, s.started_at, "
    "COALESCE(s.last_active_at, s.started_at)\n"
    "FROM sessions s WHERE s.project_id IS NOT NULL AND s.hidden_at IS NULL\n"
    "ORDER BY COALESCE(s.last_active_at, s.started_at) DESC";

// The memories that name a chat, for the three idea counts of every chat, from the origin index
// joined here with store::read_memory_states: no row of the table is read. Three counts per chat
// through the origin index took 100 ms of a 310 ms map at 50,000 memories and 10,000 chats, a
// grouped statement 61 to 71 ms, one pass over the table 30 ms, most of it reading the long
// bodies' overflow pages for the status and scope behind them (bench/commands_bench). A count
// compares chat ids as SQLite's "=" does: the same bytes.
constexpr const char* kChatMemories =
    "SELECT seq, origin_session FROM memories WHERE origin_session IS NOT NULL";

// What list_shared_into returns for every project at once, counted: the accepted, non-global
// memories of public projects (or of none) shared into each project. A call per shown project took
// 27 ms of a 240 ms map over 220 projects (bench/commands_bench). A share row is one memory and
// one project, so each memory counts once per project, as in the per-project list.
constexpr const char* kSharedIntoCounts =
    "SELECT s.project_id, COUNT(*) FROM memory_shares s JOIN memories m ON m.id = s.memory_id\n"
    "LEFT JOIN projects p ON p.id = m.project_id\n"
    "WHERE m.status IN ('reviewed', 'pinned') AND m.scope != 'global'\n"
    "AND COALESCE(p.private, 0) = 0\n"
    "GROUP BY s.project_id";

constexpr const char* kShareEdges =
    "SELECT m.origin_session, s.project_id, COUNT(*), group_concat(m.id) FROM memory_shares s\n"
    "JOIN memories m ON m.id = s.memory_id\n"
    "JOIN projects src ON src.id = m.project_id\n"
    "WHERE m.status IN ('reviewed', 'pinned') AND m.scope != 'global' AND src.private = 0\n"
    "AND m.origin_session IS NOT NULL\n"
    "GROUP BY m.origin_session, s.project_id";

constexpr const char* kProposedCount = "SELECT COUNT(*) FROM memories WHERE status = 'new'";
constexpr const char* kGlobalCount =
    "SELECT COUNT(*) FROM memories WHERE status NOT IN ('archived', 'new') AND scope = 'global'";

Result<MapChat> map_chat_node_row(const sql::Row& row) {
  MapChat c;
  CAIRN_TRY(c.id, row.get_text(0));
  CAIRN_TRY(c.project_id, row.get_int(1));
  CAIRN_TRY(auto title, row.get_opt_text(2));
  CAIRN_TRY(auto first_prompt, row.get_opt_text(3));
  c.title = intake::chat_title(title, first_prompt, c.id);
  CAIRN_TRY(c.started_at, row.get_text(4));
  CAIRN_TRY(c.last_active_at, row.get_text(5));
  return c;
}

struct IdeaCounts {
  int64_t ideas = 0, proposed = 0, global_ideas = 0;
};

// Chat id -> its idea counts. A chat id that is not text (never written so) equals no chat's id.
struct TextKeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};
using IdeaCountMap = std::unordered_map<std::string, IdeaCounts, TextKeyHash, std::equal_to<>>;

Result<IdeaCountMap> chat_idea_counts(store::DbConnection& conn) {
  using store::MemoryScope;
  using store::MemoryStatus;
  CAIRN_TRY(store::MemoryStates states, store::read_memory_states(conn));
  IdeaCountMap out;
  CAIRN_TRY(sql::Statement stmt, conn.prepare(kChatMemories));
  while (true) {
    CAIRN_TRY(bool has_row, stmt.step());
    if (!has_row) break;
    sql::Row row = stmt.row();
    if (row.type(1) != SQLITE_TEXT) continue;
    CAIRN_TRY(int64_t seq, row.get_int(0));
    const store::MemoryState* state = states.find(seq);
    if (!state) continue;  // written after the states were read
    const std::string_view chat = row.text_view(1);
    auto it = out.find(chat);
    if (it == out.end()) it = out.emplace(std::string(chat), IdeaCounts{}).first;
    const MemoryStatus status = state->status;
    const bool accepted = status == MemoryStatus::kReviewed || status == MemoryStatus::kPinned;
    if (accepted) ++it->second.ideas;
    if (status == MemoryStatus::kNew) ++it->second.proposed;
    if (status != MemoryStatus::kArchived && status != MemoryStatus::kNew &&
        state->scope == MemoryScope::kGlobal) {
      ++it->second.global_ideas;
    }
  }
  return out;
}

// The id list is split at every comma, pieces kept as they are.
std::vector<std::string> split_ids(std::string_view joined) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t comma = joined.find(',', start);
    out.emplace_back(joined.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

Result<MapShare> map_share_edge_row(const sql::Row& row) {
  MapShare s;
  CAIRN_TRY(s.chat, row.get_text(0));
  CAIRN_TRY(s.to, row.get_int(1));
  CAIRN_TRY(s.ideas, row.get_int(2));
  CAIRN_TRY(std::string joined, row.get_text(3));
  s.memories = split_ids(joined);
  return s;
}

Result<int64_t> count(store::DbConnection& conn, const char* sql) {
  return conn.query_row(sql, [](const sql::Row& r) { return r.get_int(0); });
}

// What the map is drawn from, before its filter: each field read by one share of the reads below.
struct MapReads {
  std::vector<store::ProjectOverview> listed;
  std::vector<store::ProjectLink> links;
  int64_t proposed = 0;
  int64_t global = 0;
  std::vector<MapChat> chats;  // their idea counts not yet set
  IdeaCountMap idea_counts;
  // Ideas shared into each project; none when the counts could not be read.
  std::optional<std::unordered_map<int64_t, int64_t>> shared_in;
  std::vector<MapShare> shares;
  intake::CatchUpCounts catch_up;
};

Result<std::unordered_map<int64_t, int64_t>> shared_into_counts(store::DbConnection& conn) {
  CAIRN_TRY(auto counts,
            conn.query_all(kSharedIntoCounts,
                           [](const sql::Row& r) -> Result<std::pair<int64_t, int64_t>> {
                             CAIRN_TRY(int64_t project, r.get_int(0));
                             CAIRN_TRY(int64_t count, r.get_int(1));
                             return std::pair(project, count);
                           }));
  return std::unordered_map<int64_t, int64_t>(counts.begin(), counts.end());
}

// The map's reads in three shares of about equal work, none reading what another gives. On the
// large generated store (50,000 memories, 10,000 chats, 263 projects) after a commit: the project
// overviews about 150 M instructions, the chats and their idea counts 220 M, the shares and the
// catch-up counts 270 M (bench/README.md, "The map's reads side by side").
constexpr size_t kMapShares = 3;

Status read_map_share(size_t share, store::DbConnection& conn, MapReads& out) {
  switch (share) {
    case 0: {
      CAIRN_TRY(out.listed, store::list_project_overviews(conn));
      CAIRN_TRY(out.links, store::list_project_links(conn));
      CAIRN_TRY(out.proposed, count(conn, kProposedCount));
      CAIRN_TRY(out.global, count(conn, kGlobalCount));
      return {};
    }
    case 1: {
      CAIRN_TRY(sql::Statement chat_stmt, conn.prepare(kChatNodes));
      CAIRN_TRY(out.chats, sql::Connection::collect(chat_stmt, map_chat_node_row));
      CAIRN_TRY(out.idea_counts, chat_idea_counts(conn));
      return {};
    }
    default: {
      auto shared_in = shared_into_counts(conn);
      if (shared_in.ok()) out.shared_in = std::move(shared_in).value();
      CAIRN_TRY(out.shares, conn.query_all(kShareEdges, map_share_edge_row));
      CAIRN_TRY(out.catch_up, intake::catch_up_counts(conn));
      return {};
    }
  }
}

// The shares side by side, one thread a connection (several shares in turn on a connection when
// there are fewer connections than shares).
Result<MapReads> read_map(std::span<store::DbConnection* const> conns) {
  MapReads reads;
  const size_t threads = std::min(conns.size(), kMapShares);
  CAIRN_CHECK(views::side_by_side(threads, [&](size_t i) -> Status {
    for (size_t share = i; share < kMapShares; share += threads)
      CAIRN_CHECK(read_map_share(share, *conns[i], reads));
    return {};
  }));
  return reads;
}

Result<std::string> cairn_map(AppState& state, const Args& args) {
  CAIRN_TRY(MapFilter filter, args.record("filter", read_map_filter));
  // Refuse a window that cannot be written as a time stamp before taking the lock.
  if (filter.days) {
    auto cutoff = map_cutoff(current_clock().now(), *filter.days);
    if (!cutoff.ok()) return args.invalid("filter", cutoff.error().text());
  }
  auto build = [&](store::DbConnection& db) {
    return state.readers.together(kScanParts, [&](std::span<store::DbConnection* const> readers) {
      return build_cairn_map(db, readers, filter);
    });
  };
  return answer_from_cairn(state, build, write_cairn_map);
}

}  // namespace

Result<MapFilter> read_map_filter(const ArgValue& value) {
  CAIRN_TRY(RecordFields f, RecordFields::open(value, kFilterFields, "MapFilter"));
  MapFilter filter;
  CAIRN_TRY(filter.days, f.opt_integer(0));
  CAIRN_TRY(auto include_empty, f.opt_boolean(1));
  filter.include_empty = include_empty.value_or(false);
  return filter;
}

Result<std::string> map_cutoff(TimePoint now, int64_t days) {
  const int64_t now_s = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  int64_t span = 0;
  int64_t cutoff = 0;
  if (__builtin_mul_overflow(days, int64_t{86400}, &span) ||
      __builtin_sub_overflow(now_s, span, &cutoff) || cutoff < kFirstSecond ||
      cutoff > kLastSecond) {
    return CoreError(fmt::format("days {} puts the cutoff outside the years 0000 to 9999", days));
  }
  // Formatted from the second count itself: a system_clock time point counts nanoseconds and
  // cannot hold instants this far out.
  const std::time_t t = static_cast<std::time_t>(cutoff);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

Result<CairnMap> build_cairn_map(store::DbConnection& conn,
                                 std::span<store::DbConnection* const> readers,
                                 const MapFilter& filter) {
  CairnMap map;
  std::optional<std::string> cutoff;
  if (filter.days) {
    CAIRN_TRY(cutoff, map_cutoff(current_clock().now(), *filter.days));
  }
  CAIRN_TRY(MapReads reads, read_map(readers));
  std::vector<MapChat>& rows = reads.chats;
  for (MapChat& chat : rows) {
    auto found = reads.idea_counts.find(chat.id);
    if (found == reads.idea_counts.end()) continue;
    chat.ideas = found->second.ideas;
    chat.proposed = found->second.proposed;
    chat.global_ideas = found->second.global_ideas;
  }

  std::unordered_map<int64_t, int64_t> chats_per_project;  // the fetched chats
  for (const auto& p : reads.listed) chats_per_project.emplace(p.id, 0);
  std::unordered_set<std::string> shown_chats;
  int64_t fetched = 0;
  for (MapChat& chat : rows) {
    auto it = chats_per_project.find(chat.project_id);
    if (it == chats_per_project.end())
      continue;  // a removed project, or one inside the data folder
    ++it->second;
    ++fetched;
    bool shown =
        (filter.include_empty || chat.ideas >= 1) && (!cutoff || chat.last_active_at >= *cutoff);
    if (!shown) continue;
    shown_chats.insert(chat.id);
    map.chats.push_back(std::move(chat));
  }
  map.hidden = fetched - static_cast<int64_t>(map.chats.size());

  std::unordered_set<int64_t> shown_projects;
  for (store::ProjectOverview& p : reads.listed) {
    const int64_t chats = chats_per_project[p.id];
    if (chats == 0 && p.memories == 0) continue;
    MapProject mp;
    mp.chats = chats;
    mp.proposed = p.new_memories;
    mp.accepted = p.memories - p.new_memories;
    mp.project = std::move(static_cast<store::ProjectSummary&>(p));
    shown_projects.insert(mp.project.id);
    map.projects.push_back(std::move(mp));
  }
  if (reads.shared_in) {
    for (MapProject& mp : map.projects) {
      auto found = reads.shared_in->find(mp.project.id);
      mp.shared_in = found == reads.shared_in->end() ? 0 : found->second;
    }
  } else {
    for (MapProject& mp : map.projects) {
      // A project whose shared ideas cannot be read still belongs on the map.
      auto shared = store::list_shared_into(*readers.front(), mp.project.id);
      mp.shared_in = shared.ok() ? static_cast<int64_t>(shared->size()) : 0;
    }
  }

  for (const store::ProjectLink& link : reads.links) {
    if (shown_projects.count(link.a) && shown_projects.count(link.b)) map.links.push_back(link);
  }
  for (MapShare& share : reads.shares) {
    if (shown_chats.count(share.chat) && shown_projects.count(share.to)) {
      map.shares.push_back(std::move(share));
    }
  }

  CAIRN_TRY(map.groups, store::recompute_project_groups(conn));
  map.pending = reads.catch_up.pending;
  map.asked = reads.catch_up.asked;
  map.proposed = reads.proposed;
  map.global = reads.global;
  return map;
}

void write_cairn_map(JsonWriter& w, const CairnMap& map) {
  w.begin_object().key("projects").begin_array();
  for (const MapProject& mp : map.projects) {
    const store::ProjectSummary& p = mp.project;
    w.begin_object()
        .field("id", p.id)
        .field("root", p.root)
        .field("name", p.name)
        .field("private", p.is_private);
    w.key("topics").array(p.topics);
    w.field("chats", mp.chats)
        .field("proposed", mp.proposed)
        .field("accepted", mp.accepted)
        .field("shared_in", mp.shared_in)
        .end_object();
  }
  w.end_array().key("chats").begin_array();
  for (const MapChat& c : map.chats) {
    w.begin_object()
        .field("id", c.id)
        .field("project_id", c.project_id)
        .field("title", c.title)
        .field("started_at", c.started_at)
        .field("last_active_at", c.last_active_at)
        .field("ideas", c.ideas)
        .field("proposed", c.proposed)
        .field("global_ideas", c.global_ideas)
        .end_object();
  }
  w.end_array().key("links").begin_array();
  for (const store::ProjectLink& l : map.links) {
    w.begin_object().field("a", l.a).field("b", l.b).end_object();
  }
  w.end_array().key("shares").begin_array();
  for (const MapShare& s : map.shares) {
    w.begin_object().field("chat", s.chat).field("to", s.to).field("ideas", s.ideas);
    w.key("memories").array(s.memories);
    w.end_object();
  }
  w.end_array().key("groups").begin_array();
  for (const store::ProjectGroup& g : map.groups) serialize_project_group(w, g);
  w.end_array()
      .field("hidden", map.hidden)
      .field("pending", map.pending)
      .field("asked", map.asked)
      .field("proposed", map.proposed)
      .field("global", map.global)
      .end_object();
}

void add_map_commands(CommandTable& table) { table.add("cairn_map", Where::kCairn, cairn_map); }

}  // namespace cairn::commands
