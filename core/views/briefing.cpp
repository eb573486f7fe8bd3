#include "core/views/briefing.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/intake/chats.h"
#include "core/store/settings.h"
#include "core/util/text.h"

namespace cairn::views {
namespace {

using store::Memory;

constexpr std::string_view kOpen = "<cairn-stone>\n";
constexpr std::string_view kClose = "</cairn-stone>";
constexpr std::string_view kPrivate = ". This project is PRIVATE: save only with scope \"project\"";
constexpr std::string_view kHowToRead =
    ".\nEach line is a summary; cairn_get <id> gives the full memory.\n";
constexpr std::string_view kRemoved =
    "The user removed this project from Cairnstone: don't save ideas here (cairn_save is refused) "
    "until they bring it back from the app (Settings, \"Removed from Cairnstone\").\n";
constexpr std::string_view kAutoIdeasOff =
    "Ideas are saved only on request: call cairn_save only when the user asks you to save or "
    "remember something (then with asked: true) or to generate this chat's ideas (e.g. \"Genera "
    "ideas de este chat\").\n";
constexpr std::string_view kOthersHeading = "\n## Other projects you can search (cairn_search)\n";
constexpr std::string_view kEmptyAutoOn =
    "\nThe cairn is empty so far. Save only the few things worth remembering with cairn_save; when "
    "the user asks you to remember something, save it with asked: true.\n";
constexpr std::string_view kEmptyAutoOff = "\nThe cairn is empty so far.\n";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

constexpr size_t kSummaryChars = 140;

// "+"? then one or more ASCII digits, fitting 64 bits.
std::optional<uint64_t> parse_budget(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The first 140 characters of a body, "…" when it has more, line feeds turned into blanks.
std::string body_summary(std::string_view body) {
  const std::string_view clipped = util::clip_chars(body, kSummaryChars);
  std::string out;
  out.reserve(clipped.size() + kEllipsis.size());
  out += clipped;
  if (clipped.size() < body.size()) out += kEllipsis;
  for (char& c : out) {
    if (c == '\n') c = ' ';
  }
  return out;
}

// "- {name} [{type}] ({id}): {summary}\n" is the fields plus 11 bytes.
size_t line_size(const BriefingEntry& e) {
  return e.name.size() + e.type.size() + e.id.size() + e.summary.size() + 11;
}

void append_line(std::string& out, const BriefingEntry& e) {
  out += "- ";
  out += e.name;
  out += " [";
  out += e.type;
  out += "] (";
  out += e.id;
  out += "): ";
  out += e.summary;
  out += '\n';
}

// The entries "{name} ({count})" joined by ", "; beyond 800 bytes cut back to whole entries (or to
// a character boundary when one entry is longer than that) and ended with ", …".
std::string other_projects_list(const std::vector<OtherProject>& others) {
  std::string list;
  for (const OtherProject& o : others) {
    if (!list.empty()) list += ", ";
    fmt::format_to(std::back_inserter(list), "{} ({})", o.name, o.count);
  }
  if (list.size() <= kOtherProjectsLimit) return list;
  const size_t cut = util::floor_char_boundary(list, kOtherProjectsLimit);
  const size_t sep = std::string_view(list).substr(0, cut).rfind(", ");
  list.resize(sep == std::string_view::npos ? cut : sep);
  list += ", ";
  list += kEllipsis;
  return list;
}

// ---- Gathering for build_briefing ----
//
// Read one by one, the section statements and the other-projects statement look up rows of the
// memories table at random through its indexes, and the other-projects list needs every accepted
// memory of every project; on a large file that is most of the time of a briefing. So
// build_briefing reads the table once, front to back, and sorts each section's rows itself with
// the statements' own keys (pinned first, then use count, then update time, descending). The rows
// and their order are those of query_briefing_section and other_shared_projects; only rows that
// tie on every key may come out in another order, which the statements leave to the database too.
// The body is read only when the description is empty, and only rows that belong to a section are
// copied. On the 50,000-memory database of bench/briefing_bench.cpp this took a briefing from
// 72 ms (the statements one by one) to 33 ms; one bare read of the update times takes 20 ms.

constexpr std::string_view kProjectsSql =
    "SELECT id, name, private, hidden_at IS NOT NULL FROM projects";

// Every accepted memory, in table order.
constexpr std::string_view kAcceptedSql =
    "SELECT m.id, m.name, m.type, m.description, CASE WHEN m.description = '' THEN m.body END, "
    "m.scope, m.topic, m.project_id, m.author, m.status = 'pinned', m.use_count, m.updated_at "
    "FROM memories m NOT INDEXED WHERE m.status NOT IN ('archived', 'new')";

// The memories shared into the project (?1); matched against the rows above by id, which costs
// less than the same IN clause evaluated for every row of the table.
constexpr std::string_view kSharedIdsSql =
    "SELECT memory_id FROM memory_shares WHERE project_id IS ?1";

struct ProjectRow {
  std::string name;
  bool is_private = false;
  bool hidden = false;
};

// A row that belongs to at least one section, with its sort keys.
struct SectionRow {
  BriefingEntry entry;
  bool pinned = false;
  int64_t use_count = 0;
  std::string updated_at;
};

// Per project: the accepted memories and the latest update among them.
struct Accepted {
  int64_t count = 0;
  std::string latest;
};

struct Gathered {
  std::vector<std::vector<BriefingEntry>> sections;  // in section order
  std::vector<OtherProject> others;
};

Result<std::unordered_map<int64_t, ProjectRow>> read_projects(store::DbConnection& conn) {
  std::unordered_map<int64_t, ProjectRow> out;
  CAIRN_TRY(sql::Statement stmt, conn.prepare(kProjectsSql));
  while (true) {
    CAIRN_TRY(bool has_row, stmt.step());
    if (!has_row) break;
    const sql::Row row = stmt.row();
    CAIRN_TRY(int64_t id, row.get_int(0));
    ProjectRow p;
    CAIRN_TRY(p.name, row.get_text(1));
    CAIRN_TRY(p.is_private, row.get_bool(2));
    CAIRN_TRY(p.hidden, row.get_bool(3));
    out.emplace(id, std::move(p));
  }
  return out;
}

Result<std::string_view> text_at(const sql::Row& row, int i) {
  if (row.type(i) != SQLITE_TEXT) return row.get_text(i).error();
  return row.text_view(i);
}

// Section order: global, one per topic, this project, shared, one per connected project.
Result<Gathered> gather(store::DbConnection& conn, const store::ProjectSummary& project,
                        const std::vector<intake::ConnectedProject>& connected) {
  const int64_t here = project.id;
  CAIRN_TRY(auto projects, read_projects(conn));

  const size_t kGlobal = 0;
  const size_t first_topic = 1;
  const size_t own = first_topic + project.topics.size();
  const size_t shared = own + 1;
  const size_t first_connected = shared + 1;
  std::unordered_map<std::string_view, size_t> topic_slot;
  for (size_t i = 0; i < project.topics.size(); ++i) {
    topic_slot.emplace(project.topics[i], first_topic + i);
  }
  std::unordered_map<int64_t, size_t> connected_slot;
  for (size_t i = 0; i < connected.size(); ++i) {
    connected_slot.emplace(connected[i].id, first_connected + i);
  }

  std::vector<SectionRow> rows;
  std::vector<std::vector<size_t>> members(first_connected + connected.size());
  std::unordered_map<int64_t, Accepted> accepted;

  CAIRN_TRY(auto shared_ids,
            conn.query_all(
                kSharedIdsSql, [](const sql::Row& row) { return row.get_text(0); }, here));
  const std::unordered_set<std::string_view> shared_into(shared_ids.begin(), shared_ids.end());

  CAIRN_TRY(sql::Statement stmt, conn.prepare(kAcceptedSql));
  size_t slots[4];
  while (true) {
    CAIRN_TRY(bool has_row, stmt.step());
    if (!has_row) break;
    const sql::Row row = stmt.row();
    CAIRN_TRY(std::string_view scope, text_at(row, 5));
    CAIRN_TRY(std::optional<int64_t> owner, row.get_opt_int(7));
    CAIRN_TRY(std::string_view updated_at, text_at(row, 11));
    const ProjectRow* owner_row = nullptr;
    if (owner) {
      auto it = projects.find(*owner);
      if (it != projects.end()) owner_row = &it->second;
    }

    // The other-projects list: public, not removed projects other than this one.
    if (owner_row && *owner != here && !owner_row->is_private && !owner_row->hidden) {
      Accepted& a = accepted[*owner];
      ++a.count;
      if (updated_at > a.latest) a.latest = updated_at;
    }

    // The sections never show a memory of another project that is private.
    if (owner_row && owner_row->is_private && *owner != here) continue;
    size_t n = 0;
    if (scope == "global") {
      slots[n++] = kGlobal;
    } else {
      if (scope == "topic" && !row.is_null(6)) {
        CAIRN_TRY(std::string_view topic, text_at(row, 6));
        if (auto it = topic_slot.find(topic); it != topic_slot.end()) slots[n++] = it->second;
      }
      if (scope == "project" && owner == here) {
        CAIRN_TRY(std::string_view author, text_at(row, 8));
        if (author != "import") slots[n++] = own;
      }
      if (!shared_into.empty()) {
        CAIRN_TRY(std::string_view id, text_at(row, 0));
        if (shared_into.contains(id)) slots[n++] = shared;
      }
      if (owner) {
        if (auto it = connected_slot.find(*owner); it != connected_slot.end()) {
          slots[n++] = it->second;
        }
      }
    }
    if (n == 0) continue;

    SectionRow r;
    CAIRN_TRY(r.entry.id, row.get_text(0));
    CAIRN_TRY(r.entry.name, row.get_text(1));
    CAIRN_TRY(r.entry.type, row.get_text(2));
    CAIRN_TRY(r.entry.summary, row.get_text(3));
    if (r.entry.summary.empty()) {
      CAIRN_TRY(std::string_view body, text_at(row, 4));
      r.entry.summary = body_summary(body);
    }
    CAIRN_TRY(r.pinned, row.get_bool(9));
    CAIRN_TRY(r.use_count, row.get_int(10));
    r.updated_at = updated_at;
    for (size_t k = 0; k < n; ++k) members[slots[k]].push_back(rows.size());
    rows.push_back(std::move(r));
  }

  Gathered out;
  for (std::vector<size_t>& list : members) {
    std::stable_sort(list.begin(), list.end(), [&](size_t a, size_t b) {
      const SectionRow& x = rows[a];
      const SectionRow& y = rows[b];
      if (x.pinned != y.pinned) return x.pinned;
      if (x.use_count != y.use_count) return x.use_count > y.use_count;
      return x.updated_at > y.updated_at;
    });
    std::vector<BriefingEntry>& entries = out.sections.emplace_back();
    entries.reserve(list.size());
    for (size_t i : list) entries.push_back(rows[i].entry);
  }

  std::vector<std::pair<int64_t, const Accepted*>> order;
  for (const auto& [id, a] : accepted) order.emplace_back(id, &a);
  std::sort(order.begin(), order.end(), [](const auto& x, const auto& y) {
    if (x.second->latest != y.second->latest) return x.second->latest > y.second->latest;
    return x.first < y.first;
  });
  for (const auto& [id, a] : order) out.others.push_back({projects.at(id).name, a->count});
  return out;
}

}  // namespace

uint64_t briefing_budget(store::DbConnection& conn) {
  std::optional<uint64_t> parsed;
  const char* env = std::getenv("CAIRNSTONE_BRIEFING_CHARS");
  if (env && util::is_valid_utf8(env)) {
    parsed = parse_budget(env);
  } else {
    auto setting = store::get_setting(conn, "briefing_chars");
    if (!setting.ok() || !setting->has_value()) return kDefaultBriefingBudget;
    parsed = parse_budget(**setting);
  }
  if (!parsed) return kDefaultBriefingBudget;
  return std::clamp(*parsed, kMinBriefingBudget, kMaxBriefingBudget);
}

BriefingEntry briefing_entry(const Memory& m) {
  return {m.id, m.name, m.type, m.description.empty() ? body_summary(m.body) : m.description};
}

Briefing assemble_briefing(const BriefingInputs& in) {
  const store::ProjectSummary& project = in.project;
  std::string text;
  text.reserve(in.budget + 2048);
  text += kOpen;
  text += "Cairnstone briefing. Current project: ";
  text += project.name;
  text += " (";
  text += project.root;
  text += ')';
  for (size_t i = 0; i < project.topics.size(); ++i) {
    text += i == 0 ? ". Topics: " : ", ";
    text += project.topics[i];
  }
  if (project.is_private) text += kPrivate;
  text += kHowToRead;
  if (in.removed) text += kRemoved;
  if (!in.auto_ideas) text += kAutoIdeasOff;

  // Only section texts count against the budget. The shown set points into the inputs.
  std::unordered_set<std::string_view> shown;
  uint64_t written = 0;
  uint64_t omitted = 0;
  std::string section;
  for (const BriefingSection& s : in.sections) {
    bool any_unshown = false;
    for (const BriefingEntry& e : s.entries) {
      if (!shown.contains(e.id)) {
        any_unshown = true;
        break;
      }
    }
    if (!any_unshown) continue;

    section.clear();
    section += "\n## ";
    section += s.heading;
    section += '\n';
    uint64_t left_out = 0;
    for (const BriefingEntry& e : s.entries) {
      if (shown.contains(e.id)) continue;
      if (written + section.size() + line_size(e) > in.budget) {
        ++left_out;
        continue;
      }
      append_line(section, e);
      shown.insert(e.id);
    }
    if (left_out > 0) {
      fmt::format_to(std::back_inserter(section), "- {}and {} more (cairn_search to find them)\n",
                     kEllipsis, left_out);
    }
    text += section;
    written += section.size();
    omitted += left_out;
  }

  if (!in.others.empty()) {
    text += kOthersHeading;
    text += other_projects_list(in.others);
    text += '\n';
  } else if (shown.empty()) {
    text += in.auto_ideas ? kEmptyAutoOn : kEmptyAutoOff;
  }
  text += kClose;

  Briefing out;
  out.chars = util::count_chars(text);
  out.tokens = text.size() / 4;
  out.included = shown.size();
  out.omitted = omitted;
  out.budget = in.budget;
  out.text = std::move(text);
  return out;
}

Result<std::vector<Memory>> query_briefing_section(store::DbConnection& conn,
                                                   std::string_view fragment, int64_t project_id,
                                                   const SectionArg& arg) {
  const std::string sql = fmt::format(
      "SELECT {} FROM memories m LEFT JOIN projects p ON p.id = m.project_id WHERE m.status NOT IN "
      "('archived', 'new') AND (COALESCE(p.private, 0) = 0 OR m.project_id = ?1) AND {} ORDER BY "
      "m.status = 'pinned' DESC, m.use_count DESC, m.updated_at DESC",
      store::MEMORY_COLUMNS, fragment);
  CAIRN_TRY(sql::Statement stmt, conn.prepare(sql));
  CAIRN_CHECK(stmt.bind(1, project_id));
  if (const auto* id = std::get_if<int64_t>(&arg)) {
    CAIRN_CHECK(stmt.bind(2, *id));
  } else if (const auto* text = std::get_if<std::string_view>(&arg)) {
    CAIRN_CHECK(stmt.bind(2, *text));
  }
  return store::collect_memories(stmt);
}

Result<std::vector<OtherProject>> other_shared_projects(store::DbConnection& conn,
                                                        int64_t project_id) {
  return conn.query_all(
      "SELECT p.name, COUNT(m.id) FROM projects p JOIN memories m ON m.project_id = p.id WHERE "
      "p.id != ?1 AND p.private = 0 AND p.hidden_at IS NULL AND m.status NOT IN ('archived', "
      "'new') GROUP BY p.id ORDER BY MAX(m.updated_at) DESC",
      [](const sql::Row& row) -> Result<OtherProject> {
        OtherProject o;
        CAIRN_TRY(o.name, row.get_text(0));
        CAIRN_TRY(o.count, row.get_int(1));
        return o;
      },
      project_id);
}

Result<Briefing> build_briefing(store::DbConnection& conn, const store::ProjectSummary& project) {
  BriefingInputs in;
  in.project = project;
  in.budget = briefing_budget(conn);
  const int64_t id = project.id;

  CAIRN_TRY(auto connected, intake::public_projects_with_links(conn, id));
  CAIRN_TRY(Gathered gathered, gather(conn, project, connected));
  auto section = gathered.sections.begin();
  in.sections.push_back({"Global: applies to every project", std::move(*section++)});
  for (const std::string& topic : project.topics) {
    in.sections.push_back({"Topic: " + topic, std::move(*section++)});
  }
  in.sections.push_back({"This project: " + project.name, std::move(*section++)});
  in.sections.push_back({"Shared with this project (ideas the user shared from other projects)",
                         std::move(*section++)});
  for (const intake::ConnectedProject& c : connected) {
    in.sections.push_back(
        {fmt::format("Connected project {} (the user joined it to this one)", c.name),
         std::move(*section++)});
  }

  CAIRN_TRY(in.removed, store::is_project_hidden(conn, id));
  auto auto_ideas = store::get_setting(conn, "auto_ideas");
  in.auto_ideas = !(auto_ideas.ok() && auto_ideas->has_value() && **auto_ideas == "off");
  in.others = std::move(gathered.others);
  return assemble_briefing(in);
}

}  // namespace cairn::views
