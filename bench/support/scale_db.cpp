// The populated cairn.db: what a year of daily use leaves behind. Projects of very different sizes
// (a Zipf share of the chats and memories), a third of the memories discarded, proposals waiting,
// near copies that the suggestions find, topics, links and shares, and an event log in which the
// hooks' "used" and "searched" rows outnumber the app's own edits several times over.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <numeric>
#include <set>
#include <unordered_set>

#include "bench/support/scale_data.h"
#include "bench/support/scale_text.h"
#include "core/store/db.h"
#include "tests/support/claude_tree.h"

namespace cairn::bench {
namespace {

// Seconds in a day; every timestamp is an offset back from anchor_unix in these units.
constexpr int64_t kDay = 86400;

// Aborts rather than returning, so no caller ever continues with a partly written data set.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "scale data: %s\n", what.c_str());
  std::abort();
}

void check(const Status& s, std::string_view what) {
  if (!s.ok()) fail(fmt::format("{}: {}", what, s.error().text()));
}

// Resets before binding, so one prepared statement serves every row; any failing step aborts,
// naming that step.
template <class... A>
void insert(sql::Statement& stmt, const A&... args) {
  check(stmt.reset(), "reset");
  check(stmt.bind_all(args...), "bind");
  check(stmt.run(), "insert");
}

// Aborts with the SQL text, so a mismatch with the program's layout shows which statement failed.
sql::Statement prepare(store::DbConnection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt.ok()) fail(fmt::format("{}: {}", sql, stmt.error().text()));
  return std::move(stmt).value();
}

// Rounds the current time down to the start of the UTC day: 1,000,000 minus its remainder 49,600
// gives 950,400.
int64_t anchor_unix() {
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  return now - now % kDay;
}

// Age in seconds, most of it recent: squares of uniform draws crowd toward zero.
int64_t recent_age(Rng& rng, double days) {
  return static_cast<int64_t>(std::pow(rng.unit(), 2.0) * days * kDay);
}

// `cumulative` must not be empty. x falls in [0, total) and upper_bound finds the first entry
// above it: with [1, 1.5, 1.83], x = 1.2 picks index 1. The min keeps a draw equal to the total in
// range.
size_t zipf_pick(Rng& rng, const std::vector<double>& cumulative) {
  double x = rng.unit() * cumulative.back();
  size_t i = std::upper_bound(cumulative.begin(), cumulative.end(), x) - cumulative.begin();
  return std::min(i, cumulative.size() - 1);
}

// Entry i sums the weights 1/(k+1)^exponent for k up to i; with exponent 1 and n = 3 that gives 1,
// 1.5, 1.83, so low indexes are picked most.
std::vector<double> zipf_cumulative(size_t n, double exponent) {
  std::vector<double> c(n);
  double sum = 0;
  for (size_t i = 0; i < n; ++i) c[i] = sum += 1.0 / std::pow(static_cast<double>(i + 1), exponent);
  return c;
}

// `chats` holds indexes into the chat vector and is filled while the chats are made.
struct ProjectRow {
  int64_t id;
  std::string root, name, folder;
  bool is_private, hidden;
  std::vector<std::string> topics;
  std::vector<size_t> chats;  // indexes into the chat rows
};

// `project` is an index into the project vector, not a database id.
struct ChatRow {
  std::string id;
  size_t project;
  int64_t started, last_active;
  bool hidden;
};

// `project` and `chat` are vector indexes turned into ids at insert time; `hidden_status` holds
// the status a memory had before its project or chat was hidden.
struct MemoryRow {
  std::string id, name, description, body, type, scope;
  std::optional<std::string> topic;
  std::optional<size_t> project;
  std::string status;
  std::optional<std::string> hidden_status;
  std::string author;
  std::optional<size_t> chat;
  std::optional<std::string> source_path, source_hash;
  int64_t created, updated;
  int64_t use_count;
};

// Events are gathered from every step, then sorted by `at` before any is inserted.
struct EventRow {
  int64_t at;
  std::string kind;
  std::optional<std::string> memory_id;
  std::optional<int64_t> project_id;
  std::optional<std::string> session_id;
  std::optional<std::string> detail;
};

// Shares: 8% new, 52% reviewed, 4% pinned and 36% archived.
const char* pick_status(Rng& rng) {
  double u = rng.unit();
  return u < 0.08 ? "new" : u < 0.60 ? "reviewed" : u < 0.64 ? "pinned" : "archived";
}

// Shares: 45% project, 25% feedback, 15% user and 15% reference.
const char* pick_type(Rng& rng) {
  double u = rng.unit();
  return u < 0.45 ? "project" : u < 0.70 ? "feedback" : u < 0.85 ? "user" : "reference";
}

// ftruncate gives the file its full size without writing data, so large transcripts cost no disk
// space. Errors making the folders surface when the open fails.
void sparse_file(const fs::path& path, uint64_t size, int64_t mtime) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) fail("writing " + path.string());
  ::close(fd);
  testing::ClaudeTree::set_mtime(path, mtime);
}

}  // namespace

// Builds every row in memory from one generator, writes them in one transaction and returns counts
// plus command arguments. Rows are inserted in order of creation and events in order of time.
DbFacts populate_database(const fs::path& data_dir, const fs::path& transcripts_dir,
                          const Scale& scale) {
  if (fs::exists(data_dir / "cairn.db")) fail((data_dir / "cairn.db").string() + " exists");
  // populate_database refuses an existing cairn.db first, so the counts in DbFacts describe the
  // whole file.
  auto opened = store::open_database(data_dir);
  if (!opened.ok()) fail("opening the database: " + opened.error().text());
  store::DbConnection conn = std::move(opened).value();
  // Generation only: the figures are taken on connections that the program opens itself.
  check(conn.exec("PRAGMA synchronous=OFF"), "synchronous");

  const Vocabulary& vocab = Vocabulary::shared();
  const int64_t anchor = anchor_unix();
  // All draws come from this one generator, seeded from the scale's seed, so the order of the
  // draws below fixes the data.
  Rng rng(derive_seed(scale.seed, 10, 0));
  DbFacts facts;
  facts.data_dir = data_dir;

  // ---- Projects, topics and Claude Code folders.
  static constexpr const char* kTopics[] = {
      "rust",    "web-ui", "infra", "testing", "release",  "database", "auth",   "payments",
      "android", "ios",    "docs",  "ci",      "security", "perf",     "design", "api",
      "ml",      "data",   "cli",   "desktop", "cloud",    "billing",  "search", "onboarding"};
  std::vector<ProjectRow> projects;
  for (size_t p = 0; p < scale.db_projects; ++p) {
    ProjectRow r;
    r.id = static_cast<int64_t>(p + 1);
    // The first word comes from the vocabulary's first 150 words and the second from the 3000
    // after them; for p = 1 that is word_at(1) and word_at(2069).
    r.name = fmt::format("{}-{}", vocab.word_at(p % 150), vocab.word_at(150 + (p * 7919) % 3000));
    r.root = "/home/dev/src/" + r.name;
    r.folder = testing::claude_folder_name(r.root);
    // Project 0 is never private, and projects 0 to 2 are never hidden.
    r.is_private = p > 0 && rng.chance(0.05);
    r.hidden = p > 2 && rng.chance(0.02);
    // 60% of projects get 1 to 3 topics; the set removes repeats and sorts them.
    if (!rng.chance(0.4)) {
      size_t n = 1 + rng.below(3);
      std::set<std::string> t;
      while (t.size() < n) t.insert(kTopics[rng.below(std::size(kTopics))]);
      r.topics.assign(t.begin(), t.end());
    }
    projects.push_back(std::move(r));
  }
  // With exponent 0.9, low project indexes get most chats, memories and shares.
  std::vector<double> project_weight = zipf_cumulative(projects.size(), 0.9);

  // One transaction covers every insert up to the COMMIT below.
  check(conn.exec("BEGIN"), "begin");
  {
    auto add_project = prepare(conn,
                               "INSERT INTO projects (id, root, name, private, created_at, "
                               "last_seen_at, hidden_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    auto add_topic =
        prepare(conn, "INSERT INTO project_topics (project_id, topic) VALUES (?1, ?2)");
    auto add_dir =
        prepare(conn, "INSERT INTO native_dirs (dir, cwd, project_id) VALUES (?1, ?2, ?3)");
    for (const ProjectRow& r : projects) {
      // One hour per id keeps creation times in id order.
      int64_t created = anchor - 400 * kDay + r.id * 3600;
      std::optional<std::string> hidden;
      if (r.hidden) hidden = utc_seconds_text(anchor - recent_age(rng, 60));
      insert(add_project, r.id, r.root, r.name, r.is_private, utc_seconds_text(created),
             utc_seconds_text(anchor - recent_age(rng, 90)), hidden);
      for (const std::string& t : r.topics) insert(add_topic, r.id, t);
      insert(add_dir, "/home/dev/.claude/projects/" + r.folder, r.root, r.id);
    }
  }

  // ---- Chats, each with a transcript file of its recorded size.
  std::vector<ChatRow> chats;
  {
    auto add_chat = prepare(
        conn,
        "INSERT INTO sessions (id, project_id, started_at, title, first_prompt, cwd, "
        "last_active_at, transcript_path, transcript_mark, turns, catch_up_tries, ideas_asked_at, "
        "hidden_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    for (size_t c = 0; c < scale.chats; ++c) {
      ChatRow r;
      r.id = uuid_text(rng);
      r.project = zipf_pick(rng, project_weight);
      // Starts at least an hour before the anchor and stays active for 5 minutes to 6 hours.
      r.started = anchor - recent_age(rng, 365) - 3600;
      r.last_active = r.started + static_cast<int64_t>(rng.between(300, 6 * 3600));
      r.hidden = rng.chance(0.02);
      std::optional<std::string> title;
      if (rng.chance(0.75)) {
        title.emplace();
        append_words(rng, *title, 3 + rng.below(5));
      }
      std::string prompt;
      append_prose(rng, prompt, 6 + rng.below(30));
      // The transcript mark is "size:last_active", matching the sparse file's size and mtime
      // written just below.
      uint64_t size = rng.log_between(2 << 10, 4 << 20);
      fs::path path = transcripts_dir / projects[r.project].folder / (r.id + ".jsonl");
      sparse_file(path, size, r.last_active);
      std::optional<std::string> asked;
      if (rng.chance(0.002)) asked = utc_seconds_text(anchor - 3600);
      std::optional<std::string> hidden;
      if (r.hidden) hidden = utc_seconds_text(r.last_active + kDay);
      insert(add_chat, r.id, projects[r.project].id, utc_seconds_text(r.started), title, prompt,
             projects[r.project].root, utc_seconds_text(r.last_active), path.string(),
             fmt::format("{}:{}", size, r.last_active), static_cast<int64_t>(rng.between(1, 80)),
             static_cast<int64_t>(rng.chance(0.1) ? rng.between(1, 3) : 0), asked, hidden);
      // Recorded before the push, so chats.size() is this chat's index.
      projects[r.project].chats.push_back(chats.size());
      chats.push_back(std::move(r));
    }
  }

  // ---- Memories.
  std::vector<MemoryRow> memories;
  std::unordered_set<std::string> ids;
  for (size_t i = 0; i < scale.memories; ++i) {
    MemoryRow m;
    // Redraws until the id is new; ids are "m" plus 8 hex digits.
    do {
      m.id = fmt::format("m{:08x}", static_cast<uint32_t>(rng.next()));
    } while (!ids.insert(m.id).second);
    // 3% of memories have no project.
    if (!rng.chance(0.03)) m.project = zipf_pick(rng, project_weight);
    double a = rng.unit();
    // Authors split 70/18/12; an import needs a project, so a projectless import becomes a user
    // memory.
    m.author = a < 0.70 ? "claude" : a < 0.88 ? "user" : "import";
    if (!m.project && m.author == "import") m.author = "user";
    // 90% of Claude's memories in a project that has chats are tied to one of that project's
    // chats.
    if (m.author == "claude" && m.project && !projects[*m.project].chats.empty() &&
        rng.chance(0.9)) {
      const auto& own = projects[*m.project].chats;
      m.chat = own[rng.below(own.size())];
    }
    m.status = pick_status(rng);
    m.type = pick_type(rng);
    double s = rng.unit();
    m.scope = "project";
    // 8% global, then up to 14% topic when the project has topics; imports always keep project
    // scope.
    if (m.author != "import" && s < 0.08) {
      m.scope = "global";
    } else if (m.author != "import" && s < 0.22 && m.project &&
               !projects[*m.project].topics.empty()) {
      const auto& t = projects[*m.project].topics;
      m.scope = "topic";
      m.topic = t[rng.below(t.size())];
    }
    if (memories.size() > 10 && rng.chance(0.05)) {
      // A near copy of a recent memory: what the merge and promote suggestions are for.
      const MemoryRow& src =
          memories[memories.size() - 1 - rng.below(std::min<size_t>(memories.size(), 2000))];
      m.name = src.name + " " + std::string(vocab.word(rng));
      m.description = src.description;
    } else {
      append_words(rng, m.name, 3 + rng.below(6));
      append_prose(rng, m.description, 6 + rng.below(11));
    }
    append_prose(rng, m.body, 30 + rng.below(120));
    // Only imports carry a source file, in their project's memory folder; `i` keeps the paths
    // distinct.
    if (m.project && m.author == "import") {
      m.source_path = fmt::format("/home/dev/.claude/projects/{}/memory/note_{}.md",
                                  projects[*m.project].folder, i);
      m.source_hash = fmt::format("{:016x}", rng.next());
    }
    // A memory of a hidden project or chat is archived, and its earlier status is kept in
    // hidden_status (archived is kept as reviewed). New proposals stay as they are.
    bool gone = (m.project && projects[*m.project].hidden) || (m.chat && chats[*m.chat].hidden);
    if (gone && m.status != "new") {
      m.hidden_status = m.status == "archived" ? std::string("reviewed") : m.status;
      m.status = "archived";
    }
    // A chat's memory comes within an hour of the chat's start; others come up to a year back.
    m.created = m.chat ? chats[*m.chat].started + static_cast<int64_t>(rng.below(3600))
                       : anchor - recent_age(rng, 365) - 60;
    // Capped at one second before the anchor.
    m.updated = std::min(anchor - 1, m.created + static_cast<int64_t>(rng.below(30 * kDay)));
    // u^4 * 60 is mostly small: u = 0.5 gives 3, and about 36% of draws (u below 0.36) give 0.
    m.use_count = static_cast<int64_t>(std::pow(rng.unit(), 4.0) * 60);
    memories.push_back(std::move(m));
  }
  // Stable sort by creation time; chat indexes still point into `chats`, and all later memory
  // indexes refer to this sorted order.
  std::stable_sort(memories.begin(), memories.end(),
                   [](const MemoryRow& a, const MemoryRow& b) { return a.created < b.created; });
  {
    auto add_memory = prepare(
        conn,
        "INSERT INTO memories (id, name, description, body, type, scope, topic, project_id, "
        "status, author, origin_session, source_path, source_hash, created_at, updated_at, "
        "use_count, last_used_at, hidden_status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
        "?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)");
    for (const MemoryRow& m : memories) {
      std::optional<int64_t> project;
      if (m.project) project = projects[*m.project].id;
      std::optional<std::string> chat;
      if (m.chat) chat = chats[*m.chat].id;
      std::optional<std::string> last_used;
      // Only used memories get a last-used time.
      if (m.use_count > 0) last_used = utc_seconds_text(m.updated);
      insert(add_memory, m.id, m.name, m.description, m.body, m.type, m.scope, m.topic, project,
             m.status, m.author, chat, m.source_path, m.source_hash, utc_seconds_text(m.created),
             utc_seconds_text(m.updated), m.use_count, last_used, m.hidden_status);
      if (m.status != "archived") ++facts.open_memories;
      if (m.status == "new") ++facts.proposals;
    }
  }

  // ---- Versions, links, shares and the event log.
  std::vector<EventRow> events;
  auto project_id_of = [&](const MemoryRow& m) -> std::optional<int64_t> {
    if (!m.project) return std::nullopt;
    return projects[*m.project].id;
  };
  {
    auto add_version = prepare(conn,
                               "INSERT INTO memory_versions (memory_id, version, name, "
                               "description, body, changed_at, changed_by) VALUES "
                               "(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    for (const MemoryRow& m : memories) {
      std::optional<std::string> chat;
      if (m.chat) chat = chats[*m.chat].id;
      // Each memory gets one creation event: "imported" for imports, otherwise "created", with
      // detail "user" when a user wrote it.
      if (m.author == "import") {
        events.push_back(
            {m.created, "imported", m.id, project_id_of(m), std::nullopt, std::nullopt});
      } else {
        events.push_back({m.created, "created", m.id, project_id_of(m), chat,
                          m.author == "user" ? std::optional<std::string>("user") : std::nullopt});
      }
      // At least one second after creation, so a status event never ties with its memory's
      // creation.
      int64_t later = std::max(m.created + 1, m.updated);
      if (m.status == "reviewed" && m.author == "claude") {
        events.push_back({later, "approved", m.id, project_id_of(m), std::nullopt, "user"});
      } else if (m.status == "pinned") {
        events.push_back({later, "pinned", m.id, project_id_of(m), std::nullopt, "user"});
      } else if (m.status == "archived" && !m.hidden_status) {
        events.push_back({later, "archived", m.id, project_id_of(m), std::nullopt, "user"});
      }
      // 10% of memories get 1 to 3 versions, 10 minutes apart; odd versions are by "user" and even
      // ones by "import".
      if (rng.chance(0.1)) {
        size_t n = 1 + rng.below(3);
        for (size_t v = 1; v <= n; ++v) {
          std::string body;
          append_prose(rng, body, 20 + rng.below(60));
          insert(add_version, m.id, static_cast<int64_t>(v), m.name, m.description, body,
                 utc_seconds_text(m.created + static_cast<int64_t>(v) * 600),
                 std::string(v % 2 ? "user" : "import"));
          events.push_back({m.created + static_cast<int64_t>(v) * 600, "edited", m.id,
                            project_id_of(m), std::nullopt, std::nullopt});
          ++facts.versions;
        }
      }
    }
  }
  {
    auto add_link =
        prepare(conn, "INSERT INTO project_links (a, b, created_at) VALUES (?1, ?2, ?3)");
    std::set<std::pair<int64_t, int64_t>> pairs;
    // Aims for a third as many links as projects; tries are capped at 20 times that. b is 1 to 8
    // places after a and clipped to the last project, so a == b only when a is the last one.
    size_t want = projects.size() / 3;
    for (size_t tries = 0; pairs.size() < want && tries < want * 20; ++tries) {
      size_t a = rng.below(projects.size());
      size_t b = std::min(projects.size() - 1, a + 1 + rng.below(8));
      if (a == b) continue;
      auto key = std::make_pair(projects[a].id, projects[b].id);
      if (!pairs.insert(key).second) continue;
      int64_t at = anchor - recent_age(rng, 200);
      insert(add_link, key.first, key.second, utc_seconds_text(at));
      events.push_back({at, "linked", std::nullopt, key.first, std::nullopt,
                        fmt::format("{},{}", key.first, key.second)});
    }
    facts.links = pairs.size();
  }
  {
    auto add_share = prepare(
        conn, "INSERT INTO memory_shares (memory_id, project_id, created_at) VALUES (?1, ?2, ?3)");
    std::set<std::pair<std::string, int64_t>> shared;
    // Aims for one share per 25 memories, taking only reviewed or pinned project memories that are
    // not global. A share to the memory's own project or a repeated pair is skipped.
    size_t want = memories.size() / 25;
    for (size_t tries = 0; shared.size() < want && tries < want * 20; ++tries) {
      const MemoryRow& m = memories[rng.below(memories.size())];
      if (!m.project || m.scope == "global" || (m.status != "reviewed" && m.status != "pinned")) {
        continue;
      }
      int64_t to = projects[zipf_pick(rng, project_weight)].id;
      if (to == projects[*m.project].id || !shared.insert({m.id, to}).second) continue;
      // Up to 20 days after the memory's last update, capped before the anchor.
      int64_t at = std::min(anchor - 1, m.updated + static_cast<int64_t>(rng.below(20 * kDay)));
      insert(add_share, m.id, to, utc_seconds_text(at));
      events.push_back({at, "shared", m.id, to, std::nullopt, std::nullopt});
    }
    facts.shares = shared.size();
  }

  // Uses and searches by the hooks: popular memories again and again, from their own project
  // mostly and from others now and then.
  std::vector<size_t> popularity(memories.size());
  // A Fisher–Yates shuffle, so a memory's popularity rank is independent of its creation time;
  // popularity[0] has the highest weight.
  std::iota(popularity.begin(), popularity.end(), 0);
  for (size_t i = popularity.size(); i > 1; --i)
    std::swap(popularity[i - 1], popularity[rng.below(i)]);
  std::vector<double> popular = zipf_cumulative(memories.size(), 0.8);
  // Exponent 0.3 spreads hook activity over many chats. The size is at least 1 because zipf_pick
  // needs a non-empty table; some_chat returns nothing when there are no chats.
  std::vector<double> chat_weight = zipf_cumulative(std::max<size_t>(chats.size(), 1), 0.3);
  auto some_chat = [&]() -> std::optional<std::string> {
    if (chats.empty()) return std::nullopt;
    return chats[zipf_pick(rng, chat_weight)].id;
  };
  // 70% of uses come from the memory's own project; the rest, and every projectless memory, get a
  // Zipf-picked project.
  auto user_project = [&](const MemoryRow& m) -> std::optional<int64_t> {
    if (m.project && rng.chance(0.7)) return projects[*m.project].id;
    return projects[zipf_pick(rng, project_weight)].id;
  };
  // Three "used" events per memory, never dated before the memory's creation.
  for (size_t u = 0; u < 3 * memories.size(); ++u) {
    const MemoryRow& m = memories[popularity[zipf_pick(rng, popular)]];
    int64_t at = std::max(m.created, anchor - recent_age(rng, 365));
    events.push_back({at, "used", m.id, user_project(m), some_chat(), std::nullopt});
  }
  // Half as many searches as memories, each listing 2 to 8 ids; the project is taken from the
  // first id listed.
  for (size_t s = 0; s < memories.size() / 2; ++s) {
    size_t n = 2 + rng.below(7);
    std::string detail;
    const MemoryRow* first = nullptr;
    for (size_t k = 0; k < n; ++k) {
      const MemoryRow& m = memories[popularity[zipf_pick(rng, popular)]];
      if (!first) first = &m;
      if (k > 0) detail += ',';
      detail += m.id;
    }
    int64_t at = anchor - recent_age(rng, 365);
    events.push_back({at, "searched", std::nullopt, user_project(*first), some_chat(), detail});
  }
  // Stable, so equal times keep generation order and event ids follow time.
  std::stable_sort(events.begin(), events.end(),
                   [](const EventRow& a, const EventRow& b) { return a.at < b.at; });
  {
    auto add_event = prepare(conn,
                             "INSERT INTO events (at, kind, memory_id, project_id, session_id, "
                             "detail) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    for (const EventRow& e : events) {
      insert(add_event, utc_seconds_text(e.at), e.kind, e.memory_id, e.project_id, e.session_id,
             e.detail);
    }
  }
  check(conn.exec("COMMIT"), "commit");
  // Moves everything into the main file and empties the WAL, so file_bytes measures the whole
  // database.
  check(conn.exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");

  facts.projects = projects.size();
  facts.chats = chats.size();
  facts.memories = memories.size();
  facts.events = events.size();
  std::error_code ec;
  facts.file_bytes = fs::file_size(data_dir / "cairn.db", ec);

  // Arguments for the commands: the project with the most open memories, the most used memory,
  // and a word of the vocabulary's head that many memories hold.
  std::map<size_t, size_t> open_per_project;
  // Counts only open memories of projects that are not hidden.
  for (const MemoryRow& m : memories) {
    if (m.project && m.status != "archived" && !projects[*m.project].hidden)
      ++open_per_project[*m.project];
  }
  size_t best = 0, best_count = 0;
  for (auto [p, n] : open_per_project) {
    // Strict >, so ties go to the lowest index; with no open memories at all, index 0 is chosen.
    if (n > best_count) best = p, best_count = n;
  }
  facts.busiest_project = projects.empty() ? 0 : projects[best].id;
  // The memory with the highest Zipf weight among uses and searches.
  facts.busiest_memory = memories.empty() ? "" : memories[popularity[0]].id;
  // A word near the head of the vocabulary, which the generated text draws often.
  facts.common_word = std::string(vocab.word_at(3));
  return facts;
}

}  // namespace cairn::bench
