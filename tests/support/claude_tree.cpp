/*
 * Writes fake transcript and memory trees on disk for tests. TranscriptBuilder collects JSON lines
 * in one string, each user or assistant line carrying the session id, sidechain flag and, when
 * set, a cwd and timestamp. ClaudeTree maps working directories to folder names under
 * config_dir/projects and writes transcripts, subagent transcripts and memory files there,
 * aborting on any filesystem error. build_sample_tree lays out a fixed tree of edge cases and
 * returns their paths with the values a reader is expected to derive. generate_tree builds a
 * seeded, repeatable tree of any size and totals its tokens, lines and bytes. Builder settings
 * stick and apply to every line added after them, so call order decides each line's members.
 */
#include "tests/support/claude_tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

namespace cairn::testing {
namespace {

// Aborts instead of throwing, so a broken fixture stops the run at once with its message on
// stderr; none of the helpers below return a failure.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "claude_tree: %s\n", what.c_str());
  std::abort();
}

// SplitMix64: small, fast and the same on every platform, unlike the standard distributions.
class Random {
 public:
  // The same seed always gives the same sequence, which is what makes generate_tree's output
  // repeatable byte for byte.
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Plain modulo of one draw, e.g. below(24) yields an index from 0 to 23; n == 0 returns 0
  // without drawing, so the state does not advance.
  uint64_t below(uint64_t n) { return n == 0 ? 0 : next() % n; }

 private:
  uint64_t state_;
};

// Takes two draws: hi fills the first three groups (its top 32 bits, next 16, low 16) and lo the
// last two (top 16 bits, then low 48). Each call advances the shared Random, so it shifts every
// value generated after it.
std::string uuid_text(Random& random) {
  uint64_t hi = random.next();
  uint64_t lo = random.next();
  hi = (hi & ~0xF000ULL) | 0x4000ULL;                         // version 4
  lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // RFC variant
  // The 36 characters of the formatted text plus the terminator fit in 40 bytes.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08llx-%04llx-%04llx-%04llx-%012llx",
                static_cast<unsigned long long>(hi >> 32),
                static_cast<unsigned long long>((hi >> 16) & 0xFFFF),
                static_cast<unsigned long long>(hi & 0xFFFF),
                static_cast<unsigned long long>(lo >> 48),
                static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
  return buf;
}

constexpr const char* kWords[] = {
    "build",  "cache",   "linker", "parser", "review", "deploy",  "branch", "schema",
    "query",  "index",   "thread", "socket", "buffer", "config",  "window", "render",
    "module", "package", "commit", "merge",  "shader", "runtime", "signal", "memory",
};

// Appends space-separated words until the text is at least `bytes` long, so it can overrun by up
// to one word: with bytes 10, "cache linker" (12 bytes) is possible. bytes 0 returns an empty
// string and draws nothing.
std::string words(Random& random, size_t bytes) {
  std::string out;
  while (out.size() < bytes) {
    if (!out.empty()) out += ' ';
    out += kWords[random.below(std::size(kWords))];
  }
  return out;
}

}  // namespace

// ASCII letters and digits are kept, every other ASCII byte becomes '-', and each multi-byte
// character becomes one '-'. "/home/a.b" gives "-home-a-b" and "/x/é" gives "-x--". Different
// paths can share a name: "/a.b" and "/a-b" both give "-a-b".
std::string claude_folder_name(std::string_view cwd) {
  std::string out;
  for (size_t i = 0; i < cwd.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(cwd[i]);
    if (c >= 0x80) {
      // One "-" per character: skip the continuation bytes of a multi-byte sequence.
      while (i + 1 < cwd.size() && (static_cast<unsigned char>(cwd[i + 1]) & 0xC0) == 0x80) ++i;
      out += '-';
    } else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      out += static_cast<char>(c);
    } else {
      out += '-';
    }
  }
  return out;
}

// Uses gmtime_r, so the text never depends on the local time zone; the format yields 20 characters
// with whole seconds and a trailing Z, which fits the 32-byte buffer.
std::string utc_text(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// ---- TranscriptBuilder -------------------------------------------------------------------------

TranscriptBuilder::TranscriptBuilder(std::string session_id) : session_id_(std::move(session_id)) {}

// Sticky: every later user or assistant line gets this cwd until it is changed again; nullopt
// drops the member from later lines, and lines already added keep theirs.
TranscriptBuilder& TranscriptBuilder::cwd(std::optional<std::string> cwd) {
  cwd_ = std::move(cwd);
  return *this;
}
// Sticky like cwd; the text is written as given and never parsed, so it need not be a valid time.
TranscriptBuilder& TranscriptBuilder::at(std::optional<std::string> timestamp) {
  timestamp_ = std::move(timestamp);
  return *this;
}
// Marks every later user or assistant line as a sidechain.
TranscriptBuilder& TranscriptBuilder::sidechain(bool on) {
  sidechain_ = on;
  return *this;
}
// Applies only to lines added afterwards, because raw picks the terminator at append time.
TranscriptBuilder& TranscriptBuilder::crlf(bool on) {
  crlf_ = on;
  return *this;
}

// The members shared by user and assistant lines, taken from the current settings; summary and
// title lines build their own objects and carry none of them.
nlohmann::json TranscriptBuilder::stamped(std::string_view type) const {
  nlohmann::json line = nlohmann::json::object();
  line["isSidechain"] = sidechain_;
  line["sessionId"] = session_id_;
  line["type"] = type;
  if (cwd_) line["cwd"] = *cwd_;
  if (timestamp_) line["timestamp"] = *timestamp_;
  return line;
}

// dump() escapes newlines inside strings, so text with "\n" still takes exactly one line of the
// file.
void TranscriptBuilder::add(const nlohmann::json& line) { raw(line.dump()); }

// Every line passes through here, so text_ and lines_ stay in step. The bytes are not checked,
// which lets a test write a line that is not valid JSON or UTF-8.
TranscriptBuilder& TranscriptBuilder::raw(std::string_view bytes) {
  text_.append(bytes);
  text_ += crlf_ ? "\r\n" : "\n";
  ++lines_;
  return *this;
}

TranscriptBuilder& TranscriptBuilder::json(const nlohmann::json& value) {
  add(value);
  return *this;
}

// The content is a plain string; user_items stores an array of content items instead.
TranscriptBuilder& TranscriptBuilder::user(std::string_view text) {
  nlohmann::json line = stamped("user");
  line["message"] = {{"role", "user"}, {"content", text}};
  add(line);
  return *this;
}

// The items are stored as given, e.g. an image item next to a text item.
TranscriptBuilder& TranscriptBuilder::user_items(nlohmann::json items) {
  nlohmann::json line = stamped("user");
  line["message"] = {{"role", "user"}, {"content", std::move(items)}};
  add(line);
  return *this;
}

// A meta line is a user line with isMeta set to true.
TranscriptBuilder& TranscriptBuilder::meta(std::string_view text) {
  nlohmann::json line = stamped("user");
  line["isMeta"] = true;
  line["message"] = {{"role", "user"}, {"content", text}};
  add(line);
  return *this;
}

// The content is a single text item; the usage numbers are copied into the four usage members.
TranscriptBuilder& TranscriptBuilder::assistant(std::string_view text,
                                                const AssistantUsage& usage) {
  nlohmann::json line = stamped("assistant");
  nlohmann::json message = {
      {"role", "assistant"},
      {"model", usage.model},
      {"content", nlohmann::json::array({{{"type", "text"}, {"text", text}}})},
      {"usage",
       {{"input_tokens", usage.input},
        {"output_tokens", usage.output},
        {"cache_creation_input_tokens", usage.cache_write},
        {"cache_read_input_tokens", usage.cache_read}}}};
  // With an empty message_id the line has no id member at all.
  if (!usage.message_id.empty()) message["id"] = usage.message_id;
  line["message"] = std::move(message);
  add(line);
  return *this;
}

// Uses the session id as leafUuid and carries no stamped members.
TranscriptBuilder& TranscriptBuilder::summary(std::string_view text) {
  add({{"type", "summary"}, {"summary", text}, {"leafUuid", session_id_}});
  return *this;
}
// Carries only the type, the title and the session id.
TranscriptBuilder& TranscriptBuilder::ai_title(std::string_view text) {
  add({{"type", "ai-title"}, {"aiTitle", text}, {"sessionId", session_id_}});
  return *this;
}
TranscriptBuilder& TranscriptBuilder::custom_title(std::string_view text) {
  add({{"type", "custom-title"}, {"customTitle", text}, {"sessionId", session_id_}});
  return *this;
}

// Adds assistant lines of 900 'x' characters until the text is at least `bytes` long, so it can
// overshoot by almost one line; nothing is added if it is long enough already. pad_counter_ gives
// each line its own message id, e.g. "msg_pad_1", then "msg_pad_2".
TranscriptBuilder& TranscriptBuilder::pad_to(size_t bytes) {
  // Filler text without the markers a title scan looks for.
  const std::string filler(900, 'x');
  while (text_.size() < bytes) {
    AssistantUsage usage;
    usage.message_id = "msg_pad_" + std::to_string(++pad_counter_);
    usage.input = 10;
    usage.output = 20;
    assistant(filler, usage);
  }
  return *this;
}

// ({"name: a"}, "b") gives "---\nname: a\n---\n\nb\n"; lines are written verbatim, with no quoting
// or escaping.
std::string memory_file_text(const std::vector<std::string>& front_matter, std::string_view body) {
  std::string out = "---\n";
  for (const std::string& line : front_matter) out += line + "\n";
  out += "---\n\n";
  out.append(body);
  out += "\n";
  return out;
}

// ---- ClaudeTree --------------------------------------------------------------------------------

ClaudeTree::ClaudeTree(fs::path config_dir)
    : config_dir_(std::move(config_dir)), projects_dir_(config_dir_ / "projects") {
  // Creates the projects folder up front, so later writers can rely on it existing.
  std::error_code ec;
  fs::create_directories(projects_dir_, ec);
  if (ec) fail("creating " + projects_dir_.string() + ": " + ec.message());
}

// Has the side effect of creating the folder, even when nothing is written into it.
fs::path ClaudeTree::folder(std::string_view cwd) const {
  return folder_named(claude_folder_name(cwd));
}

// create_directories accepts a folder that already exists, so calling this twice for one name is
// fine.
fs::path ClaudeTree::folder_named(std::string_view name) const {
  fs::path p = projects_dir_ / std::string(name);
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) fail("creating " + p.string() + ": " + ec.message());
  return p;
}

fs::path ClaudeTree::write_transcript(const fs::path& folder, const TranscriptBuilder& t,
                                      std::string_view file_name) const {
  // With no file name given, the file is named after the session id, e.g. "<id>.jsonl".
  std::string name = file_name.empty() ? t.session_id() + ".jsonl" : std::string(file_name);
  return write_file(folder / name, t.text());
}

fs::path ClaudeTree::write_subagent(const fs::path& folder, std::string_view session_id,
                                    std::string_view agent, const TranscriptBuilder& t) const {
  // The layout is folder/<session id>/subagents/agent-<agent>.jsonl, and write_file creates the
  // middle folders.
  return write_file(
      folder / std::string(session_id) / "subagents" / ("agent-" + std::string(agent) + ".jsonl"),
      t.text());
}

fs::path ClaudeTree::write_memory(const fs::path& folder, std::string_view file_name,
                                  std::string_view bytes) const {
  // Memory files go into a "memory" subfolder; a file name containing '/' creates further folders
  // below it.
  return write_file(folder / "memory" / std::string(file_name), bytes);
}

fs::path ClaudeTree::link_folder(std::string_view name, const fs::path& target) const {
  fs::path p = projects_dir_ / std::string(name);
  std::error_code ec;
  // Creates a link named `name` in the projects folder pointing at `target`; an existing entry of
  // that name makes it abort.
  fs::create_directory_symlink(target, p, ec);
  if (ec) fail("linking " + p.string() + ": " + ec.message());
  return p;
}

// Static, so it can also write outside any projects folder. It creates the parent folders,
// truncates any old file and checks the stream after close, so a failed flush also aborts.
fs::path ClaudeTree::write_file(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) fail("creating " + path.parent_path().string() + ": " + ec.message());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) fail("writing " + path.string());
  return path;
}

// Access and modification times are set to the same whole second; the flag 0 means a symbolic link
// is followed.
void ClaudeTree::set_mtime(const fs::path& path, int64_t unix_seconds) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(unix_seconds);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    fail("setting the time of " + path.string());
}

// ---- The sample tree ---------------------------------------------------------------------------

SampleTree build_sample_tree(const fs::path& config_dir, const SampleTreeOptions& options) {
  // Each block below writes one case and records the values a reader of it is expected to produce.
  ClaudeTree tree(config_dir);
  SampleTree s;
  s.config_dir = tree.config_dir();
  s.projects_dir = tree.projects_dir();
  s.alpha = tree.folder(options.alpha_cwd);

  // A full chat with CRLF line ends: prompts that do not count come first, then a prompt inside
  // an item array; three kinds of title line, of which the custom title wins.
  {
    SampleChat chat;
    chat.id = "6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b";
    TranscriptBuilder t(chat.id);
    // The meta line gets a timestamp that is not a time, and the later setters change the
    // timestamp for the lines that follow.
    t.crlf().cwd(options.alpha_cwd).at("not a time").meta("Session started by a hook");
    t.at("2025-03-01T10:00:00.500+02:00").user("<command-name>/clear</command-name>");
    t.at("2025-03-01T08:00:05Z").user("Caveat: The messages below were generated locally.");
    t.user_items(nlohmann::json::array(
        {{{"type", "image"}, {"source", {{"type", "base64"}, {"data", "AAAA"}}}},
         {{"type", "text"}, {"text", "  Fix the flaky build\nthen run the suite again  "}}}));
    AssistantUsage usage{"msg_alpha_1", "claude-sonnet-4-5", 1200, 340, 5000, 800};
    t.at("2025-03-01T08:01:00Z").assistant("Looking at the build log now.", usage);
    t.summary("Build log summary");
    t.custom_title("Flaky build fix");
    t.ai_title("Investigating CI flakiness");
    t.at("2025-03-01T08:05:00Z").user("Also update the changelog");
    // The expected start is the /clear line's offset time converted to UTC with the fraction
    // dropped, and the expected first prompt is the text item's first line, trimmed.
    chat.path = tree.write_transcript(s.alpha, t);
    chat.started_at = "2025-03-01T08:00:00Z";
    chat.title = "Flaky build fix";
    chat.first_prompt = "Fix the flaky build";
    chat.cwd = options.alpha_cwd;
    s.alpha_chats.push_back(chat);

    // Subagent transcripts in the session's own folder.
    for (const char* agent : {"a1b2", "c3d4"}) {
      // Subagent lines reuse the parent session id and are all marked sidechain.
      TranscriptBuilder sub(chat.id);
      sub.sidechain().cwd(options.alpha_cwd).at("2025-03-01T08:02:00Z").user("Run the tests");
      AssistantUsage sub_usage{
          std::string("msg_sub_") + agent, "claude-haiku-4-5", 300, 90, 0, 1500};
      sub.assistant("All green.", sub_usage);
      s.subagent_transcripts.push_back(tree.write_subagent(s.alpha, chat.id, agent, sub));
    }
  }

  // Larger than 512 KiB, its only title far beyond line 400, in the last 512 KiB.
  {
    SampleChat chat;
    chat.id = "0b9e8d7c-6a5f-4e3d-9c2b-1a0f9e8d7c6b";
    TranscriptBuilder t(chat.id);
    t.cwd(options.alpha_cwd).at("2025-03-02T09:00:00Z").user("Summarise the server logs");
    // Padding to 600 KiB puts the custom title after more than 512 KiB of filler lines.
    t.pad_to(600 * 1024);
    t.custom_title("Server log digest");
    chat.path = tree.write_transcript(s.alpha, t);
    chat.started_at = "2025-03-02T09:00:00Z";
    chat.title = "Server log digest";
    chat.first_prompt = "Summarise the server logs";
    chat.cwd = options.alpha_cwd;
    s.alpha_chats.push_back(chat);
  }

  // Titled only: two AI titles (the later wins), no prompt that counts, no cwd member.
  {
    SampleChat chat;
    chat.id = "c0ffee00-1234-4abc-8def-0123456789ab";
    TranscriptBuilder t(chat.id);
    t.at("2025-03-03T07:30:00Z").meta("Hook output");
    // The second AI title is the one expected.
    t.ai_title("Early draft title").ai_title("Refined title");
    chat.path = tree.write_transcript(s.alpha, t);
    chat.started_at = "2025-03-03T07:30:00Z";
    chat.title = "Refined title";
    s.alpha_chats.push_back(chat);
  }

  // An invalid UTF-8 line ends the first pass: the title after it is never seen.
  {
    SampleChat chat;
    chat.id = "deadbeef-0000-4000-8000-000000000001";
    TranscriptBuilder t(chat.id);
    t.cwd(options.alpha_cwd).at("2025-03-04T12:00:00Z").user("Deploy the site");
    t.raw("{\"type\":\"user\",\"message\":{\"content\":\"caf\xff\"}}");
    t.custom_title("Hidden behind bad bytes");
    chat.path = tree.write_transcript(s.alpha, t);
    chat.started_at = "2025-03-04T12:00:00Z";
    chat.first_prompt = "Deploy the site";
    chat.cwd = options.alpha_cwd;
    s.alpha_chats.push_back(chat);
  }

  // Not chats.
  {
    // A sidechain transcript; it has a title and a prompt but is expected not to count as a chat.
    TranscriptBuilder t("11111111-2222-4333-8444-555555555555");
    t.sidechain().cwd(options.alpha_cwd).at("2025-03-05T00:00:00Z").user("Side task");
    t.custom_title("Side title");
    s.sidechain_transcript = tree.write_transcript(s.alpha, t);
  }
  {
    // The file is named "notes.jsonl", which is not a session id.
    TranscriptBuilder t("notes");
    t.cwd(options.alpha_cwd).at("2025-03-05T00:00:00Z").user("Notes that are not a session");
    s.non_uuid_transcript = tree.write_transcript(s.alpha, t);
  }
  {
    // All three user lines are of kinds that do not count as a prompt, the last being only spaces.
    TranscriptBuilder t("99999999-8888-4777-8666-555555555555");
    t.cwd(options.alpha_cwd).at("2025-03-06T00:00:00Z").user("<local-command-stdout>ok");
    t.user("Caveat: generated while running local commands.");
    t.user("   ");
    s.promptless_transcript = tree.write_transcript(s.alpha, t);
  }

  // Memory files with front-matter variants.
  auto memory = [&](std::string file_name, std::string bytes, std::string name, std::string type,
                    std::string body) -> SampleMemory& {
    // The returned reference points into s.alpha_memories and is valid only until the next call,
    // since emplace_back may reallocate; nested is filled in before the next call for that reason.
    SampleMemory m;
    m.file_name = file_name;
    m.path = tree.write_memory(s.alpha, file_name, bytes);
    m.name = std::move(name);
    m.type = std::move(type);
    m.body = std::move(body);
    return s.alpha_memories.emplace_back(std::move(m));
  };
  // No front matter, so the expected name is the file name without ".md" and the expected type is
  // "project".
  memory("plain.md", "\n  Run the linter before pushing.\n\n", "plain", "project",
         "Run the linter before pushing.");
  // The expected name is the first name line unescaped, without its trailing spaces; the second
  // name and the unknown key are expected to be ignored.
  memory(
      "quoted.md",
      memory_file_text({"name: \"Build \\\"fast\\\" caf\\u00e9\"  ", "description: 'single quoted'",
                        "type: feedback", "name: second name ignored", "unknown: dropped"},
                       "Use ccache for every local build."),
      "Build \"fast\" caf\xC3\xA9", "feedback", "Use ccache for every local build.")
      .description = "single quoted";
  // The type sits under "metadata:" as an indented key, and originSessionId is expected to become
  // origin_session.
  SampleMemory& nested = memory(
      "nested.md",
      memory_file_text({"name: nested-type", "description: \"half \"quoted", "metadata:",
                        "  type: user", "originSessionId: 6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b"},
                       "Prefers short answers."),
      "nested-type", "user", "Prefers short answers.");
  nested.description = "half \"quoted";
  nested.origin_session = "6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b";
  // Two byte order marks, CRLF line ends and a five-dash closing line; the expected type is
  // "project", not the value written.
  memory("bom.md",
         "\xEF\xBB\xBF\xEF\xBB\xBF---\r\nname: bom-file\r\ntype: Reference\r\n-----\r\n\r\n"
         "Body after two byte order marks.\r\n",
         "bom-file", "project", "Body after two byte order marks.");
  // The expected name drops both ".md" parts, and the modified key is expected to be kept.
  memory("dated.md.md",
         memory_file_text({"type: reference", "modified: 2025-01-02T03:04:05Z"},
                          "Docs live in the wiki."),
         "dated", "reference", "Docs live in the wiki.")
      .modified = "2025-01-02T03:04:05Z";
  // The index file is written but is not recorded as a memory.
  s.memory_index = tree.write_memory(s.alpha, "MEMORY.md", "- [plain](plain.md)\n");
  s.invalid_utf8_memory =
      tree.write_memory(s.alpha, "broken.md", "---\nname: broken\n---\n\nbad \xC3\x28 bytes\n");
  s.skipped_memory_entries.push_back(tree.write_memory(s.alpha, "notes.txt", "not markdown\n"));
  s.skipped_memory_entries.push_back(tree.write_memory(s.alpha, "upper.MD", "wrong case\n"));
  // Records the folder "folder.md", not the file inside it, as the skipped entry.
  s.skipped_memory_entries.push_back(
      tree.write_memory(s.alpha, "folder.md/inside.md", "inside a folder\n").parent_path());

  // A folder found only by decoding its name against the disk.
  if (options.disk_root) {
    // The '.' in "my.app" becomes '-' in the folder name, and the transcript has no cwd member, so
    // the folder maps back to its path only by checking the disk.
    fs::path dir = *options.disk_root / "my.app";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) fail("creating " + dir.string() + ": " + ec.message());
    s.decoded_dir = dir;
    s.decoded = tree.folder(dir.string());
    SampleChat chat;
    chat.id = "abcdef01-2345-4678-9abc-def012345678";
    TranscriptBuilder t(chat.id);
    t.at("2025-03-07T15:00:00Z").user("Ship the release");
    chat.path = tree.write_transcript(*s.decoded, t);
    chat.started_at = "2025-03-07T15:00:00Z";
    chat.first_prompt = "Ship the release";
    s.decoded_chats.push_back(chat);
    tree.write_memory(*s.decoded, "release.md",
                      memory_file_text({"name: release", "type: project"}, "Tag before pushing."));
  }

  // A scratch folder: a chat and a memory that must not import.
  {
    // The scratch chat and memory are written but nothing is recorded for them.
    s.scratch = tree.folder(options.scratch_cwd);
    TranscriptBuilder t("5c5c5c5c-1111-4222-8333-444444444444");
    t.cwd(options.scratch_cwd).at("2025-03-08T00:00:00Z").user("Try something quickly");
    tree.write_transcript(s.scratch, t);
    tree.write_memory(s.scratch, "scratch.md", "A throwaway note.\n");
  }

  // A folder reached through a link in the projects folder.
  {
    // The real files live under config_dir/elsewhere; only a link sits in the projects folder.
    fs::path target = s.config_dir / "elsewhere" / claude_folder_name(options.linked_cwd);
    SampleChat chat;
    chat.id = "12345678-9abc-4def-8123-456789abcdef";
    TranscriptBuilder t(chat.id);
    // The first user line has no cwd member, since cwd is set only afterwards, so "Hello" is the
    // expected first prompt.
    t.at("2025-03-09T10:00:00Z").user("Hello").cwd(options.linked_cwd).user("Linked work");
    chat.path = ClaudeTree::write_file(target / (chat.id + ".jsonl"), t.text());
    chat.started_at = "2025-03-09T10:00:00Z";
    chat.first_prompt = "Hello";
    chat.cwd = options.linked_cwd;
    s.linked = tree.link_folder(claude_folder_name(options.linked_cwd), target);
    // The recorded path goes through the link rather than to the file's real location.
    chat.path = s.linked / (chat.id + ".jsonl");
    s.linked_chats.push_back(chat);
  }

  // A plain file in the projects folder, recorded as a stray entry.
  s.stray_file = ClaudeTree::write_file(s.projects_dir / "stray.txt", "not a folder\n");
  return s;
}

// ---- Generated trees ---------------------------------------------------------------------------

GeneratedTree generate_tree(const ClaudeTree& tree, const TreeSpec& spec) {
  // All randomness comes from this one generator, so moving, adding or removing any draw changes
  // every value generated after it.
  Random random(spec.seed);
  GeneratedTree out;
  // The clock moves 60 seconds per line and is never reset, so times keep rising across folders
  // and sessions.
  int64_t clock = spec.start_unix;
  uint64_t message_counter = 0;

  // Besides building the usage, it adds the numbers to the totals in out, so each assistant line
  // is counted once; output is at least 1.
  auto assistant_usage = [&](const std::string& model) {
    AssistantUsage usage;
    usage.message_id = "msg_" + std::to_string(spec.seed) + "_" + std::to_string(++message_counter);
    usage.model = model;
    usage.input = static_cast<int64_t>(random.below(4000));
    usage.output = static_cast<int64_t>(1 + random.below(2000));
    usage.cache_write = static_cast<int64_t>(random.below(8000));
    usage.cache_read = static_cast<int64_t>(random.below(50000));
    out.assistant_messages += 1;
    out.input_tokens += static_cast<uint64_t>(usage.input);
    out.output_tokens += static_cast<uint64_t>(usage.output);
    out.cache_write_tokens += static_cast<uint64_t>(usage.cache_write);
    out.cache_read_tokens += static_cast<uint64_t>(usage.cache_read);
    return usage;
  };
  // With no models listed it draws nothing and returns a fixed model name.
  auto model = [&]() -> std::string {
    return spec.models.empty() ? "claude-sonnet-4-5"
                               : spec.models[random.below(spec.models.size())];
  };
  // Even lines are user lines and odd lines assistant lines, so 3 lines give user, assistant,
  // user; each line is stamped with the current clock.
  auto fill = [&](TranscriptBuilder& t, size_t lines) {
    for (size_t i = 0; i < lines; ++i) {
      t.at(utc_text(clock));
      clock += 60;
      // One draw per statement: argument evaluation order would make the bytes compiler-dependent.
      std::string text = words(random, spec.text_bytes);
      if (i % 2 == 0) {
        t.user(text);
      } else {
        // Drawn in its own statement, before assistant_usage draws its numbers, for the same
        // reason as the text.
        std::string m = model();
        t.assistant(text, assistant_usage(m));
      }
    }
  };

  for (size_t f = 0; f < spec.folders; ++f) {
    // Folder f uses cwd_base + "/p" + f, e.g. "/work/p0" for a base of "/work".
    std::string cwd = spec.cwd_base + "/p" + std::to_string(f);
    fs::path folder = tree.folder(cwd);
    out.folders.push_back(folder);
    out.cwds.push_back(cwd);

    for (size_t s = 0; s < spec.sessions_per_folder; ++s) {
      std::string id = uuid_text(random);
      TranscriptBuilder t(id);
      t.cwd(cwd);
      fill(t, spec.lines_per_session);
      // The coin is drawn for every session, and a title of at least 24 bytes is added on 0.
      if (random.below(2) == 0) t.custom_title(words(random, 24));
      fs::path path = tree.write_transcript(folder, t);
      // The modification time is the clock after the session's last line.
      ClaudeTree::set_mtime(path, clock);
      out.transcripts.push_back(path);
      // Totals use the builder's own size and line counts, which match the bytes just written.
      out.transcript_bytes += t.size();
      out.lines += t.line_count();

      for (size_t a = 0; a < spec.subagents_per_session; ++a) {
        TranscriptBuilder sub(id);
        sub.sidechain().cwd(cwd);
        fill(sub, spec.lines_per_subagent);
        // Subagents are named g0, g1, ... and share the parent session id.
        fs::path sub_path = tree.write_subagent(folder, id, "g" + std::to_string(a), sub);
        ClaudeTree::set_mtime(sub_path, clock);
        out.subagent_transcripts.push_back(sub_path);
        out.transcript_bytes += sub.size();
        out.lines += sub.line_count();
      }
    }

    for (size_t m = 0; m < spec.memories_per_folder; ++m) {
      // The four types match below(4), so each index is in range.
      static constexpr const char* kTypes[] = {"user", "feedback", "project", "reference"};
      std::string name = "note-" + std::to_string(f) + "-" + std::to_string(m);
      // The description is wrapped in double quotes; the random words never contain one.
      fs::path path = tree.write_memory(
          folder, name + ".md",
          memory_file_text({"name: " + name, "description: \"" + words(random, 40) + "\"",
                            std::string("type: ") + kTypes[random.below(4)]},
                           words(random, spec.memory_body_bytes)));
      ClaudeTree::set_mtime(path, clock);
      out.memory_files.push_back(path);
    }
  }
  return out;
}

}  // namespace cairn::testing
