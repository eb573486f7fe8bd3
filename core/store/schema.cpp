/*
 * Keeps the SQL migration scripts for the store's schema in a list ordered from version 1 to
 * version 13, returned by migration_scripts. Most entries are fixed texts. Versions 8, 9 and 13
 * are assembled from the ChangeTrigger tables by create_trigger, which writes each sync trigger
 * either in the INSERT OR REPLACE form of version 8 or in the upsert form used from version 9 on.
 * Every trigger marks a (kind, ref) row in sync_dirty with a millisecond time computed by SQLite.
 * The list is built once, on the first call, and kept in a function-local static.
 */
#include "core/store/schema.h"

#include <fmt/format.h>

#include <span>
#include <string_view>

namespace cairn::store {
namespace {

// ---- Version 1: projects, memories, chats, the event log and the full-text index ----
constexpr std::string_view kScript1 = R"sql(
CREATE TABLE projects (
  id INTEGER PRIMARY KEY,
  root TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  private INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  last_seen_at TEXT
);
CREATE TABLE project_topics (
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  topic TEXT NOT NULL,
  PRIMARY KEY (project_id, topic)
);
CREATE TABLE native_dirs (
  dir TEXT PRIMARY KEY,
  cwd TEXT,
  project_id INTEGER REFERENCES projects(id) ON DELETE SET NULL
);
CREATE TABLE memories (
  seq INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  body TEXT NOT NULL DEFAULT '',
  type TEXT NOT NULL CHECK (type IN ('user','feedback','project','reference')),
  scope TEXT NOT NULL CHECK (scope IN ('global','topic','project')),
  topic TEXT,
  project_id INTEGER REFERENCES projects(id) ON DELETE SET NULL,
  status TEXT NOT NULL DEFAULT 'new' CHECK (status IN ('new','reviewed','pinned','archived')),
  author TEXT NOT NULL CHECK (author IN ('claude','user','import')),
  origin_session TEXT,
  source_path TEXT UNIQUE,
  source_hash TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  use_count INTEGER NOT NULL DEFAULT 0,
  last_used_at TEXT
);
CREATE INDEX memories_project ON memories(project_id);
CREATE INDEX memories_scope ON memories(scope, status);
CREATE TABLE memory_versions (
  memory_id TEXT NOT NULL REFERENCES memories(id) ON DELETE CASCADE,
  version INTEGER NOT NULL,
  name TEXT NOT NULL,
  description TEXT NOT NULL,
  body TEXT NOT NULL,
  changed_at TEXT NOT NULL,
  changed_by TEXT NOT NULL,
  PRIMARY KEY (memory_id, version)
);
CREATE TABLE sessions (
  id TEXT PRIMARY KEY,
  project_id INTEGER REFERENCES projects(id) ON DELETE SET NULL,
  started_at TEXT NOT NULL,
  ended_at TEXT,
  end_reason TEXT,
  briefing_tokens INTEGER
);
CREATE TABLE events (
  id INTEGER PRIMARY KEY,
  at TEXT NOT NULL,
  kind TEXT NOT NULL,
  memory_id TEXT,
  project_id INTEGER,
  session_id TEXT,
  detail TEXT
);
CREATE VIRTUAL TABLE memories_fts USING fts5(
  name, description, body,
  content='memories', content_rowid='seq',
  tokenize='unicode61 remove_diacritics 2'
);
CREATE TRIGGER memories_ai AFTER INSERT ON memories BEGIN
  INSERT INTO memories_fts(rowid, name, description, body)
  VALUES (new.seq, new.name, new.description, new.body);
END;
CREATE TRIGGER memories_ad AFTER DELETE ON memories BEGIN
  INSERT INTO memories_fts(memories_fts, rowid, name, description, body)
  VALUES ('delete', old.seq, old.name, old.description, old.body);
END;
CREATE TRIGGER memories_au AFTER UPDATE OF name, description, body ON memories BEGIN
  INSERT INTO memories_fts(memories_fts, rowid, name, description, body)
  VALUES ('delete', old.seq, old.name, old.description, old.body);
  INSERT INTO memories_fts(rowid, name, description, body)
  VALUES (new.seq, new.name, new.description, new.body);
END;
)sql";

// ---- Version 2: settings and dismissed suggestions ----
constexpr std::string_view kScript2 = R"sql(
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE dismissed_suggestions (
  key TEXT PRIMARY KEY,
  dismissed_at TEXT NOT NULL
);
)sql";

// ---- Version 3: chat details and chat links ----
constexpr std::string_view kScript3 = R"sql(
ALTER TABLE sessions ADD COLUMN title TEXT;
ALTER TABLE sessions ADD COLUMN first_prompt TEXT;
ALTER TABLE sessions ADD COLUMN cwd TEXT;
ALTER TABLE sessions ADD COLUMN last_active_at TEXT;
ALTER TABLE sessions ADD COLUMN transcript_path TEXT;
ALTER TABLE sessions ADD COLUMN transcript_mark TEXT;
ALTER TABLE sessions ADD COLUMN claude_pid INTEGER;
CREATE INDEX sessions_project ON sessions(project_id);
CREATE INDEX memories_origin ON memories(origin_session);
CREATE TABLE session_links (
  a TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  b TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL,
  PRIMARY KEY (a, b),
  CHECK (a < b)
);
CREATE INDEX session_links_b ON session_links(b);
)sql";

// ---- Version 4: the Stop hook's turn counting ----
constexpr std::string_view kScript4 = R"sql(
ALTER TABLE sessions ADD COLUMN turns INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sessions ADD COLUMN ideas_nudged_turn INTEGER;
)sql";

// ---- Version 5: links move from chats to their projects ----
// A chat link becomes a link of the two chats' projects when both have one and they differ; several
// chat links between the same projects give one project link.
constexpr std::string_view kScript5 = R"sql(
CREATE TABLE project_links (
  a INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  b INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL,
  PRIMARY KEY (a, b),
  CHECK (a < b)
);
CREATE INDEX project_links_b ON project_links(b);
INSERT OR IGNORE INTO project_links (a, b, created_at)
  SELECT MIN(sa.project_id, sb.project_id), MAX(sa.project_id, sb.project_id), l.created_at
  FROM session_links l
  JOIN sessions sa ON sa.id = l.a
  JOIN sessions sb ON sb.id = l.b
  WHERE sa.project_id IS NOT NULL AND sb.project_id IS NOT NULL
    AND sa.project_id <> sb.project_id;
DROP TABLE session_links;
)sql";

// ---- Version 6: catch-up bookkeeping ----
constexpr std::string_view kScript6 = R"sql(
ALTER TABLE sessions ADD COLUMN catch_up_at TEXT;
ALTER TABLE sessions ADD COLUMN catch_up_tries INTEGER NOT NULL DEFAULT 0;
)sql";

// ---- Version 7: one-way shares of single ideas ----
constexpr std::string_view kScript7 = R"sql(
CREATE TABLE memory_shares (
  memory_id TEXT NOT NULL REFERENCES memories(id) ON DELETE CASCADE,
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL,
  PRIMARY KEY (memory_id, project_id)
);
CREATE INDEX memory_shares_project ON memory_shares(project_id);
)sql";

// ---- Version 8 onwards: the cloud sync's tables and change triggers ----
constexpr std::string_view kSyncTables = R"sql(
CREATE TABLE sync_state (
  item_id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  natkey TEXT NOT NULL,
  local_ref TEXT NOT NULL,
  hash TEXT,
  ts INTEGER NOT NULL,
  rev INTEGER
);
CREATE TABLE sync_dirty (
  kind TEXT NOT NULL,
  ref TEXT NOT NULL,
  at INTEGER NOT NULL,
  PRIMARY KEY (kind, ref)
);
)sql";

// Unix time in milliseconds, computed by SQLite so that every process writing the file agrees.
constexpr std::string_view kAtExpression =
    "CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)";

// One change trigger: it marks (kind, ref) in sync_dirty when it fires.
struct ChangeTrigger {
  // The trigger's name, which versions 9 and 13 use again to drop it.
  std::string_view name;
  // Pasted verbatim after the name, for example "AFTER INSERT ON memories".
  std::string_view fires;
  // Written into the generated INSERT as a quoted text literal.
  std::string_view kind;
  // An SQL expression over new or old, pasted unquoted. For example, "new.a || ':' || new.b" marks
  // a link of projects 3 and 7 as "3:7".
  std::string_view ref;
};

// The triggers as versions 8 and 9 have them. Version 13 widens the three update triggers.
constexpr ChangeTrigger kChangeTriggers[] = {
    {"sync_mem_ai", "AFTER INSERT ON memories", "memory", "new.id"},
    {"sync_mem_au",
     "AFTER UPDATE OF name, description, body, type, scope, topic, project_id, status, "
     "origin_session ON memories",
     "memory", "new.id"},
    {"sync_mem_ad", "AFTER DELETE ON memories", "memory", "old.id"},
    {"sync_proj_ai", "AFTER INSERT ON projects", "project", "CAST(new.id AS TEXT)"},
    {"sync_proj_au", "AFTER UPDATE OF root, name, private ON projects", "project",
     "CAST(new.id AS TEXT)"},
    {"sync_topic_ai", "AFTER INSERT ON project_topics", "project", "CAST(new.project_id AS TEXT)"},
    {"sync_topic_ad", "AFTER DELETE ON project_topics", "project", "CAST(old.project_id AS TEXT)"},
    {"sync_chat_ai", "AFTER INSERT ON sessions", "chat", "new.id"},
    {"sync_chat_au", "AFTER UPDATE OF title, project_id ON sessions", "chat", "new.id"},
    {"sync_link_ai", "AFTER INSERT ON project_links", "link", "new.a || ':' || new.b"},
    {"sync_link_ad", "AFTER DELETE ON project_links", "link", "old.a || ':' || old.b"},
    {"sync_share_ai", "AFTER INSERT ON memory_shares", "share",
     "new.memory_id || ':' || new.project_id"},
    {"sync_share_ad", "AFTER DELETE ON memory_shares", "share",
     "old.memory_id || ':' || old.project_id"},
};

// The same names as three entries in kChangeTriggers, with hidden_status or hidden_at added to the
// watched columns, so that removing or restoring marks the row dirty. script13 drops and recreates
// exactly these.
constexpr ChangeTrigger kWidenedTriggers[] = {
    {"sync_mem_au",
     "AFTER UPDATE OF name, description, body, type, scope, topic, project_id, status, "
     "origin_session, hidden_status ON memories",
     "memory", "new.id"},
    {"sync_proj_au", "AFTER UPDATE OF root, name, private, hidden_at ON projects", "project",
     "CAST(new.id AS TEXT)"},
    {"sync_chat_au", "AFTER UPDATE OF title, project_id, hidden_at ON sessions", "chat", "new.id"},
};

// Version 8 wrote the marks with INSERT OR REPLACE. Inside a trigger SQLite applies the outer
// statement's conflict policy, so under an outer upsert the REPLACE became ABORT and an already
// marked record failed the whole statement; from version 9 on the triggers upsert, which has no
// conflict left for the outer policy to override.
enum class MarkForm { kReplace, kUpsert };

// The VALUES order follows sync_dirty's columns kind, ref, at. For sync_link_ad in upsert form,
// the output inserts ('link', old.a || ':' || old.b, <time>) with ON CONFLICT(kind, ref).
std::string create_trigger(const ChangeTrigger& t, MarkForm form) {
  if (form == MarkForm::kReplace) {
    return fmt::format(
        "CREATE TRIGGER {} {} BEGIN\n"
        "  INSERT OR REPLACE INTO sync_dirty VALUES ('{}', {}, {});\n"
        "END;\n",
        t.name, t.fires, t.kind, t.ref, kAtExpression);
  }
  // A repeated change of the same record updates only at, so sync_dirty keeps one row per (kind,
  // ref) holding the latest time.
  return fmt::format(
      "CREATE TRIGGER {} {} BEGIN\n"
      "  INSERT INTO sync_dirty VALUES ('{}', {}, {})\n"
      "    ON CONFLICT(kind, ref) DO UPDATE SET at = excluded.at;\n"
      "END;\n",
      t.name, t.fires, t.kind, t.ref, kAtExpression);
}

// Version 8: the two sync tables, followed by every trigger in the replace form.
std::string script8() {
  std::string out(kSyncTables);
  for (const auto& t : kChangeTriggers) out += create_trigger(t, MarkForm::kReplace);
  return out;
}

// A database built from scratch runs script 8 and then script 9, so it also ends up with the
// upsert triggers. The triggers are dropped before being recreated because CREATE TRIGGER fails on
// a name that already exists.
std::string script9() {
  std::string out = "\n";
  for (const auto& t : kChangeTriggers) out += fmt::format("DROP TRIGGER IF EXISTS {};\n", t.name);
  for (const auto& t : kChangeTriggers) out += create_trigger(t, MarkForm::kUpsert);
  return out;
}

// ---- Version 10: token usage per transcript, day and model ----
constexpr std::string_view kScript10 = R"sql(
CREATE TABLE usage_files (
  path TEXT PRIMARY KEY,
  dir TEXT NOT NULL,
  session_id TEXT NOT NULL,
  is_sub INTEGER NOT NULL DEFAULT 0,
  mark TEXT NOT NULL,
  scanned_at TEXT NOT NULL
);
CREATE INDEX usage_files_session ON usage_files(session_id);
CREATE TABLE usage_daily (
  path TEXT NOT NULL REFERENCES usage_files(path) ON DELETE CASCADE,
  day TEXT NOT NULL,
  model TEXT NOT NULL,
  input INTEGER NOT NULL,
  output INTEGER NOT NULL,
  cache_write INTEGER NOT NULL,
  cache_read INTEGER NOT NULL,
  calls INTEGER NOT NULL,
  PRIMARY KEY (path, day, model)
);
CREATE INDEX usage_daily_day ON usage_daily(day);
)sql";

// ---- Version 11: numbered and named project groups ----
constexpr std::string_view kScript11 = R"sql(
CREATE TABLE project_groups (
  anchor INTEGER PRIMARY KEY,
  number INTEGER NOT NULL,
  name TEXT,
  projects TEXT NOT NULL DEFAULT ''
);
)sql";

// ---- Version 12: chats the user picked for ideas ----
constexpr std::string_view kScript12 = R"sql(
ALTER TABLE sessions ADD COLUMN ideas_asked_at TEXT;
)sql";

// ---- Version 13: removal and restore of projects and chats ----
constexpr std::string_view kScript13Columns = R"sql(
ALTER TABLE sessions ADD COLUMN hidden_at TEXT;
ALTER TABLE projects ADD COLUMN hidden_at TEXT;
ALTER TABLE memories ADD COLUMN hidden_status TEXT;
)sql";

// Appends to the new columns a drop and a recreate for each widened trigger.
std::string script13() {
  std::string out(kScript13Columns);
  for (const auto& t : kWidenedTriggers) {
    // No IF EXISTS here: versions 8 and 9 have already created these three triggers under the same
    // names.
    out += fmt::format("DROP TRIGGER {};\n", t.name);
    out += create_trigger(t, MarkForm::kUpsert);
  }
  return out;
}

// A script's position in the list is its version, so new versions are appended at the end and
// existing entries keep their place and text.
std::vector<std::string> build_scripts() {
  return {
      std::string(kScript1),
      std::string(kScript2),
      std::string(kScript3),
      std::string(kScript4),
      std::string(kScript5),
      std::string(kScript6),
      std::string(kScript7),
      script8(),
      script9(),
      std::string(kScript10),
      std::string(kScript11),
      std::string(kScript12),
      script13(),
  };
}

}  // namespace

const std::vector<std::string>& migration_scripts() {
  // A function-local static is initialized once, even when the first calls happen concurrently,
  // and later calls return the same vector.
  static const std::vector<std::string> scripts = build_scripts();
  return scripts;
}

}  // namespace cairn::store
