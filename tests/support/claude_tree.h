// A fake Claude Code configuration folder made in code, for tests and benchmarks.
//
// TranscriptBuilder writes session transcripts line by line (user, meta, assistant, title lines,
// CRLF, raw bytes); ClaudeTree lays out the `projects` folder (one folder per working directory,
// transcripts, subagent transcripts, memory files, links). build_sample_tree makes the one
// hand-written tree that the intake tests share and names every interesting file in its result;
// generate_tree makes large trees for the usage and benchmark code, entirely determined by its
// seed. Nothing here depends on GoogleTest or on the code under test (the folder-name encoding is
// written out again on purpose); failures to write abort, since a half-made fixture would only
// produce confusing test failures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cairn::testing {

namespace fs = std::filesystem;

// Claude Code's folder name for a working directory: every character other than an ASCII letter or
// digit becomes one "-" (a multi-byte character counts once).
std::string claude_folder_name(std::string_view cwd);

// "YYYY-MM-DDTHH:MM:SSZ" for Unix seconds.
std::string utc_text(int64_t unix_seconds);

// The token counts of one assistant message.
struct AssistantUsage {
  std::string message_id;  // empty: no message.id member
  std::string model = "claude-sonnet-4-5";
  int64_t input = 0;
  int64_t output = 0;
  int64_t cache_write = 0;
  int64_t cache_read = 0;
};

// Builds one transcript as JSON lines. Settings (cwd, time stamp, sidechain, line end) apply to the
// lines appended after them.
class TranscriptBuilder {
 public:
  explicit TranscriptBuilder(std::string session_id);

  TranscriptBuilder& cwd(std::optional<std::string> cwd);
  TranscriptBuilder& at(std::optional<std::string> timestamp);
  TranscriptBuilder& sidechain(bool on = true);
  TranscriptBuilder& crlf(bool on = true);

  // A user message whose content is the text.
  TranscriptBuilder& user(std::string_view text);
  // A user message whose content is an array of items, as given.
  TranscriptBuilder& user_items(nlohmann::json items);
  // A user message marked isMeta.
  TranscriptBuilder& meta(std::string_view text);
  // An assistant message; usage.message_id empty leaves message.id out.
  TranscriptBuilder& assistant(std::string_view text, const AssistantUsage& usage = {});
  // Title lines: {"type":"summary","summary":...}, "ai-title"/aiTitle, "custom-title"/customTitle.
  TranscriptBuilder& summary(std::string_view text);
  TranscriptBuilder& ai_title(std::string_view text);
  TranscriptBuilder& custom_title(std::string_view text);
  // Any JSON value as one line, stamped with nothing.
  TranscriptBuilder& json(const nlohmann::json& value);
  // Bytes as one line (not JSON, invalid UTF-8, anything); the line end is added.
  TranscriptBuilder& raw(std::string_view bytes);
  // Assistant lines of about 1 KiB each until the text holds at least `bytes` bytes.
  TranscriptBuilder& pad_to(size_t bytes);

  const std::string& session_id() const { return session_id_; }
  const std::string& text() const { return text_; }
  size_t size() const { return text_.size(); }
  size_t line_count() const { return lines_; }

 private:
  nlohmann::json stamped(std::string_view type) const;
  void add(const nlohmann::json& line);

  std::string session_id_;
  std::optional<std::string> cwd_;
  std::optional<std::string> timestamp_;
  bool sidechain_ = false;
  bool crlf_ = false;
  std::string text_;
  size_t lines_ = 0;
  uint64_t pad_counter_ = 0;
};

// A memory file: "---", the front-matter lines, "---", an empty line, the body.
std::string memory_file_text(const std::vector<std::string>& front_matter, std::string_view body);

// The folders and files of a fake Claude Code configuration folder (what CLAUDE_CONFIG_DIR names).
class ClaudeTree {
 public:
  // Creates config_dir/projects.
  explicit ClaudeTree(fs::path config_dir);

  const fs::path& config_dir() const { return config_dir_; }
  const fs::path& projects_dir() const { return projects_dir_; }

  // The folder for a working directory (created when missing).
  fs::path folder(std::string_view cwd) const;
  // A folder with exactly this name (created when missing).
  fs::path folder_named(std::string_view name) const;
  // folder/<session id>.jsonl, or folder/<file_name> when given.
  fs::path write_transcript(const fs::path& folder, const TranscriptBuilder& t,
                            std::string_view file_name = {}) const;
  // folder/<session id>/subagents/agent-<agent>.jsonl
  fs::path write_subagent(const fs::path& folder, std::string_view session_id,
                          std::string_view agent, const TranscriptBuilder& t) const;
  // folder/memory/<file_name>
  fs::path write_memory(const fs::path& folder, std::string_view file_name,
                        std::string_view bytes) const;
  // A symbolic link projects/<name> to target.
  fs::path link_folder(std::string_view name, const fs::path& target) const;

  // Writes bytes to a path, creating its parents.
  static fs::path write_file(const fs::path& path, std::string_view bytes);
  // Sets a file's last-write (and access) time, in whole Unix seconds.
  static void set_mtime(const fs::path& path, int64_t unix_seconds);

 private:
  fs::path config_dir_;
  fs::path projects_dir_;
};

// ---- The shared sample tree ------------------------------------------------------------------

struct SampleTreeOptions {
  // Working directory of the main folder; it need not exist.
  std::string alpha_cwd = "/nonexistent-cairn/alpha";
  // Working directory of the linked folder.
  std::string linked_cwd = "/nonexistent-cairn/linked";
  // Working directory of the scratch folder.
  std::string scratch_cwd = "/tmp/scratch-cairn/work";
  // When set, an existing folder under which "my.app" is created: the "decoded" folder has no
  // transcript naming its cwd, so only decoding its name against the disk finds it.
  std::optional<fs::path> disk_root;
};

// One chat transcript written by the sample, with what a reader should make of it.
struct SampleChat {
  std::string id;
  fs::path path;
  std::optional<std::string> started_at;
  std::optional<std::string> title;
  std::optional<std::string> first_prompt;
  std::optional<std::string> cwd;
};

// One memory file written by the sample, with what a reader should make of it.
struct SampleMemory {
  std::string file_name;
  fs::path path;
  std::string name;
  std::string description;
  std::string body;
  std::string type;
  std::optional<std::string> origin_session;
  std::optional<std::string> modified;
};

struct SampleTree {
  fs::path config_dir;
  fs::path projects_dir;

  // Main folder, mapped through the cwd its transcripts name (alpha_cwd).
  fs::path alpha;
  std::vector<SampleChat> alpha_chats;       // the transcripts that are chats, file order
  std::vector<SampleMemory> alpha_memories;  // the memory files that import
  fs::path sidechain_transcript;             // first line isSidechain: never a chat
  fs::path non_uuid_transcript;              // notes.jsonl: a chat by content, not by name
  fs::path promptless_transcript;            // only "<" and "Caveat:" prompts, no title
  std::vector<fs::path> subagent_transcripts;
  fs::path memory_index;                         // memory/MEMORY.md
  fs::path invalid_utf8_memory;                  // memory/broken.md
  std::vector<fs::path> skipped_memory_entries;  // notes.txt, a folder named x.md, ".md"

  // Folder mapped by decoding its name (only with disk_root): the real folder and its one chat.
  std::optional<fs::path> decoded;
  std::optional<fs::path> decoded_dir;
  std::vector<SampleChat> decoded_chats;

  // Folder whose cwd is a scratch path: holds a transcript and a memory file that must not import.
  fs::path scratch;
  // A link in the projects folder to a folder kept elsewhere in config_dir.
  fs::path linked;
  std::vector<SampleChat> linked_chats;
  // A plain file in the projects folder.
  fs::path stray_file;

  // Every folder that maps to a project in a run: alpha, linked and (with disk_root) decoded.
  size_t mapped_folders() const { return decoded ? 3 : 2; }
  size_t chat_count() const {
    return alpha_chats.size() + decoded_chats.size() + linked_chats.size();
  }
};

// Writes the sample tree into config_dir (created when missing).
SampleTree build_sample_tree(const fs::path& config_dir, const SampleTreeOptions& options = {});

// ---- Generated trees --------------------------------------------------------------------------

struct TreeSpec {
  uint64_t seed = 1;
  size_t folders = 4;
  size_t sessions_per_folder = 3;
  // Lines of each transcript: a user line, then assistant and user lines alternating.
  size_t lines_per_session = 40;
  // Bytes of text in each message (the JSON around it comes on top).
  size_t text_bytes = 200;
  size_t subagents_per_session = 0;
  size_t lines_per_subagent = 10;
  size_t memories_per_folder = 2;
  size_t memory_body_bytes = 300;
  // Working directories are cwd_base + "/p<n>".
  std::string cwd_base = "/nonexistent-cairn/gen";
  // First message time; later messages move forward by whole minutes.
  int64_t start_unix = 1735732800;  // 2025-01-01T12:00:00Z
  std::vector<std::string> models = {"claude-sonnet-4-5", "claude-opus-4-1"};
};

struct GeneratedTree {
  std::vector<fs::path> folders;
  std::vector<std::string> cwds;      // by folder
  std::vector<fs::path> transcripts;  // top-level session transcripts
  std::vector<fs::path> subagent_transcripts;
  std::vector<fs::path> memory_files;
  uint64_t transcript_bytes = 0;  // top-level and subagent transcripts
  uint64_t lines = 0;
  // Sums over every assistant message written (each has its own message id).
  uint64_t assistant_messages = 0;
  uint64_t input_tokens = 0;
  uint64_t output_tokens = 0;
  uint64_t cache_write_tokens = 0;
  uint64_t cache_read_tokens = 0;
};

// Adds folders, transcripts and memory files to the tree; the same spec gives the same bytes and
// the same file times.
GeneratedTree generate_tree(const ClaudeTree& tree, const TreeSpec& spec);

}  // namespace cairn::testing
