#include "core/intake/chats.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/store/settings.h"
#include "core/store/sharing.h"
#include "core/util/text.h"

namespace cairn::intake {
namespace {

// A chat is a candidate while no open memory names it. The status of a memory lies past its body
// in the row, so checking it for every memory of every chat read the table's overflow pages at
// random: most of recent_chats at 50,000 memories and 10,000 chats (bench/commands_bench). The
// archived memories are listed once from the (scope, status) index instead (the schema allows
// these three scopes only, and a status is never NULL), and each chat's memories are matched
// against that list through the origin index, without reading a row of the table. The last column
// tells whether the chat started at or after ?5 (always, without ?5): the condition that ?3 puts on
// the rows, so that one read can give the pending chats and the others.
constexpr const char* kCandidatesSql =
    "SELECT s.id, s.title, s.first_prompt, p.name, p.private,\n"
    "       COALESCE(s.last_active_at, s.started_at), s.transcript_path,\n"
    "       s.ideas_asked_at IS NOT NULL, (?5 IS NULL OR s.started_at >= ?5)\n"
    "  FROM sessions s JOIN projects p ON p.id = s.project_id\n"
    " WHERE s.transcript_path IS NOT NULL AND s.hidden_at IS NULL AND p.hidden_at IS NULL\n"
    "   AND NOT EXISTS (SELECT 1 FROM memories m WHERE m.origin_session = s.id AND m.seq NOT IN\n"
    "        (SELECT seq FROM memories WHERE scope IN ('global', 'topic', 'project')\n"
    "                                    AND status = 'archived'))\n"
    "   AND s.catch_up_tries < ?2\n"
    "   AND (?1 IS NULL OR lower(p.name) = lower(?1))\n"
    "   AND (?3 IS NULL OR s.started_at >= ?3)\n"
    "   AND (?4 = 0 OR s.ideas_asked_at IS NOT NULL)\n"
    " ORDER BY COALESCE(s.last_active_at, s.started_at) DESC";

struct CandidateRow {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> first_prompt;
  std::string project;
  bool is_private = false;
  std::string last_active_at;
  std::string transcript_path;
  bool asked = false;
  bool started_since = true;
  std::string shown_title;  // chat_title, set once the transcript was found
  uint64_t size_kb = 0;
};

Result<CandidateRow> read_candidate(const sql::Row& row) {
  CandidateRow r;
  CAIRN_TRY(r.id, row.get_text(0));
  CAIRN_TRY(r.title, row.get_opt_text(1));
  CAIRN_TRY(r.first_prompt, row.get_opt_text(2));
  CAIRN_TRY(r.project, row.get_text(3));
  CAIRN_TRY(r.is_private, row.get_bool(4));
  CAIRN_TRY(r.last_active_at, row.get_text(5));
  CAIRN_TRY(r.transcript_path, row.get_text(6));
  CAIRN_TRY(r.asked, row.get_bool(7));
  CAIRN_TRY(r.started_since, row.get_bool(8));
  return r;
}

// The "ideas_since" setting; one that cannot be read only drops the lower bound.
std::optional<std::string> ideas_since(store::DbConnection& conn) {
  auto setting = store::get_setting(conn, "ideas_since");
  if (setting.ok() && *setting && !(*setting)->empty()) return **setting;
  return std::nullopt;
}

// The candidates newest first, of those whose transcript can still be examined, with their titles
// and sizes.
Result<std::vector<CandidateRow>> read_candidates(store::DbConnection& conn,
                                                  const std::optional<std::string>& project_name,
                                                  int64_t tries_bound,
                                                  const std::optional<std::string>& since,
                                                  bool only_asked,
                                                  const std::optional<std::string>& mark_since) {
  CAIRN_TRY(std::vector<CandidateRow> rows,
            conn.query_all(kCandidatesSql, read_candidate, project_name, tries_bound, since,
                           only_asked ? 1 : 0, mark_since));
  size_t kept = 0;
  for (CandidateRow& row : rows) {
    struct stat st;
    if (::stat(row.transcript_path.c_str(), &st) != 0) continue;
    row.size_kb = static_cast<uint64_t>(st.st_size) >> 10;
    row.shown_title = chat_title(row.title, row.first_prompt, row.id);
    if (&rows[kept] != &row) rows[kept] = std::move(row);
    ++kept;
  }
  rows.resize(kept);
  return rows;
}

// An entry of the list: the row that opens it and how many later rows fold into it.
struct Entry {
  size_t row;
  uint64_t repeats;
};

// The entries of the rows `take` accepts, in the rows' order: a titled chat that was not asked for
// folds into the latest entry before it of the same project and title.
template <class Take>
std::vector<Entry> fold_repeats(const std::vector<CandidateRow>& rows, Take take) {
  std::vector<Entry> entries;
  std::map<std::pair<std::string_view, std::string_view>, size_t> position;
  for (size_t i = 0; i < rows.size(); ++i) {
    const CandidateRow& row = rows[i];
    if (!take(row)) continue;
    const auto key = std::make_pair(std::string_view(row.project), std::string_view(row.shown_title));
    auto it = position.find(key);
    if (row.title && !row.asked && it != position.end()) {
      entries[it->second].repeats += 1;
      continue;
    }
    entries.push_back(Entry{i, 0});
    position[key] = entries.size() - 1;
  }
  return entries;
}

constexpr int64_t kFewTries = 2;
constexpr int64_t kAnyTries = std::numeric_limits<int64_t>::max();

}  // namespace

Result<CatchUpCandidates> catch_up_candidates(store::DbConnection& conn,
                                              const std::optional<std::string>& project_name,
                                              uint64_t limit, CatchUpMode mode) {
  const std::optional<std::string> since =
      mode == CatchUpMode::kPending ? ideas_since(conn) : std::nullopt;
  const int64_t tries_bound = mode == CatchUpMode::kRecent ? kAnyTries : kFewTries;
  CAIRN_TRY(std::vector<CandidateRow> rows,
            read_candidates(conn, project_name, tries_bound, since,
                            mode == CatchUpMode::kAsked, std::nullopt));

  CatchUpCandidates out;
  for (const Entry& entry : fold_repeats(rows, [](const CandidateRow&) { return true; })) {
    CandidateRow& row = rows[entry.row];
    out.chats.push_back(RecentChat{
        .id = std::move(row.id),
        .title = std::move(row.shown_title),
        .project = std::move(row.project),
        .is_private = row.is_private,
        .last_active_at = std::move(row.last_active_at),
        .repeats = entry.repeats,
        .size_kb = row.size_kb,
        .asked = row.asked,
    });
  }
  out.total = out.chats.size();
  if (limit < out.chats.size()) out.chats.resize(static_cast<size_t>(limit));
  return out;
}

Result<CatchUpCounts> catch_up_counts(store::DbConnection& conn) {
  CAIRN_TRY(std::vector<CandidateRow> rows,
            read_candidates(conn, std::nullopt, kFewTries, std::nullopt, false, ideas_since(conn)));
  CatchUpCounts out;
  out.pending = fold_repeats(rows, [](const CandidateRow& r) { return r.started_since; }).size();
  out.asked = fold_repeats(rows, [](const CandidateRow& r) { return r.asked; }).size();
  return out;
}

Result<std::vector<ConnectedProject>> public_projects_with_links(store::DbConnection& conn,
                                                                 int64_t project_id) {
  struct Named {
    int64_t id;
    std::string name;
  };
  CAIRN_TRY(std::vector<Named> public_rows,
            conn.query_all("SELECT id, name FROM projects WHERE private = 0 AND hidden_at IS NULL",
                           [](const sql::Row& row) -> Result<Named> {
                             CAIRN_TRY(int64_t id, row.get_int(0));
                             CAIRN_TRY(std::string name, row.get_text(1));
                             return Named{id, std::move(name)};
                           }));
  std::unordered_map<int64_t, std::string> names;
  for (Named& n : public_rows) names.emplace(n.id, std::move(n.name));
  if (!names.count(project_id)) return std::vector<ConnectedProject>{};

  CAIRN_TRY(std::vector<store::ProjectLink> links, store::list_project_links(conn));
  std::unordered_multimap<int64_t, int64_t> neighbours;
  for (const store::ProjectLink& link : links) {
    neighbours.emplace(link.a, link.b);
    neighbours.emplace(link.b, link.a);
  }

  // A private or removed project is not in `names`, so it breaks a chain of links.
  std::unordered_set<int64_t> visited{project_id};
  std::vector<int64_t> stack{project_id};
  std::vector<ConnectedProject> out;
  while (!stack.empty()) {
    int64_t id = stack.back();
    stack.pop_back();
    auto [begin, end] = neighbours.equal_range(id);
    for (auto it = begin; it != end; ++it) {
      int64_t next = it->second;
      auto name = names.find(next);
      if (name == names.end() || !visited.insert(next).second) continue;
      stack.push_back(next);
      out.push_back({next, name->second});
    }
  }

  std::vector<std::pair<std::string, ConnectedProject>> keyed;
  keyed.reserve(out.size());
  for (ConnectedProject& p : out) keyed.emplace_back(util::to_lower(p.name), std::move(p));
  std::sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) {
    if (x.first != y.first) return x.first < y.first;
    return x.second.id < y.second.id;
  });
  out.clear();
  for (auto& [lower, p] : keyed) out.push_back(std::move(p));
  return out;
}

}  // namespace cairn::intake
