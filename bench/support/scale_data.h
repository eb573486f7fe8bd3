// Generated data at the scale real users reach, for the benchmarks: a Claude Code configuration
// folder (projects, session transcripts with the line mix Claude Code writes, subagent transcripts,
// memory files) and a populated cairn.db (projects, chats, memories with versions, links, shares
// and the event log).
//
// Everything is determined by the scale's seed: the same scale gives the same bytes, file times
// and rows on every machine and with any number of threads. The tree is written with the fixture
// builders of tests/support/claude_tree.h; the database through open_database and plain SQL, so it
// has exactly the program's layout. Failures to write abort: a half-made data set would only give
// misleading figures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace cairn::bench {

namespace fs = std::filesystem;

struct Scale {
  std::string name;
  uint64_t seed = 14;

  // The Claude Code tree.
  size_t projects = 0;         // folders of working directories that map to projects
  size_t scratch_folders = 0;  // folders of /tmp working directories, never imported
  size_t transcripts = 0;      // top-level session transcripts over all folders
  uint64_t tree_bytes = 0;     // bytes of all transcripts, subagent transcripts included
  size_t memory_files = 0;     // memory files over all folders

  // cairn.db
  size_t db_projects = 0;
  size_t chats = 0;
  size_t memories = 0;
};

// "small" (a check that runs in seconds), "medium" (5,000 memories), "large" (at least 200
// projects, 10,000 transcripts, 2 GiB, 50,000 memories). Aborts on another name.
Scale scale_named(std::string_view name);

// ---- The Claude Code tree ---------------------------------------------------------------------

struct TreeTranscript {
  std::string session_id;
  fs::path path;
  size_t folder = 0;
  uint64_t bytes = 0;
};

struct TreeFacts {
  fs::path config_dir;            // what CLAUDE_CONFIG_DIR names
  fs::path projects_dir;          // config_dir/projects
  std::vector<std::string> cwds;  // per folder; the scratch folders come last
  std::vector<fs::path> folders;
  std::vector<TreeTranscript> transcripts;  // top-level transcripts
  std::vector<fs::path> memory_files;
  size_t subagent_files = 0;
  uint64_t transcript_bytes = 0;  // top-level transcripts
  uint64_t subagent_bytes = 0;
  uint64_t memory_bytes = 0;
  uint64_t lines = 0;
  size_t large_transcripts = 0;  // over 512 KiB: the import reads their tail for a title
  size_t chats_expected = 0;     // transcripts in mapped folders that an import takes as chats
};

// Writes the tree into config_dir (created; must not hold an earlier tree). Uses `threads`
// threads; 0 means all processors.
TreeFacts generate_claude_tree(const fs::path& config_dir, const Scale& scale,
                               unsigned threads = 0);

// ---- cairn.db ---------------------------------------------------------------------------------

struct DbFacts {
  fs::path data_dir;  // holds cairn.db
  size_t projects = 0;
  size_t chats = 0;
  size_t memories = 0;       // every status
  size_t open_memories = 0;  // not archived
  size_t proposals = 0;      // status "new"
  size_t versions = 0;
  size_t links = 0;
  size_t shares = 0;
  size_t events = 0;
  uint64_t file_bytes = 0;

  // Good arguments for the commands that take one: the project with the most memories, a memory
  // with a long history, a word that many memories hold.
  int64_t busiest_project = 0;
  std::string busiest_memory;
  std::string common_word;
};

// Creates data_dir/cairn.db (which must not exist yet) and fills it. The chats' transcripts are
// written as empty sparse files of their recorded size under transcripts_dir, so that the
// commands that look at transcript files find them.
DbFacts populate_database(const fs::path& data_dir, const fs::path& transcripts_dir,
                          const Scale& scale);

// Free bytes on the file system holding `path` (or its nearest existing parent).
uint64_t free_bytes(const fs::path& path);

// A new folder dir/cairn-<name>-XXXXXX for one run's data; ends the program with a message when
// it cannot be made.
fs::path make_run_folder(const fs::path& dir, std::string_view name);

}  // namespace cairn::bench
