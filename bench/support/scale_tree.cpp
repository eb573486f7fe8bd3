// The generated Claude Code tree. Transcripts follow what Claude Code writes: every line stamped
// with parentUuid, cwd, sessionId, version, gitBranch, uuid and a millisecond time stamp; assistant
// messages streamed as several lines that share one message id and carry usage; tool results
// written twice (the message content and toolUseResult), which makes them the bulk of the bytes;
// summary lines at the start of continued sessions, meta and local-command lines, ai-title lines
// near the start and, in files over 512 KiB, custom titles and summaries in the tail. Longer
// sessions are resumed over days or weeks (the user comes back to the same chat) and switch models
// on the way, as users with long sessions do: that spread is what the usage report's rows count.
#include <fcntl.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <thread>

#include "bench/support/scale_data.h"
#include "bench/support/scale_text.h"
#include "tests/support/claude_tree.h"

namespace cairn::bench {
namespace {

using nlohmann::json;
using testing::ClaudeTree;
using testing::TranscriptBuilder;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "scale data: %s\n", what.c_str());
  std::abort();
}

constexpr uint64_t kTitleTail = 512 * 1024;  // the import looks for titles in this many last bytes
constexpr int64_t kDay = 86400;

// Midnight UTC of today: times are laid out backwards from it, so "the last seven days" of the
// views always hold recent activity while a day's runs see the same data.
int64_t anchor_unix() {
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  return now - now % kDay;
}

enum class Kind { kChat, kSidechain, kPromptless };

struct PlannedTranscript {
  size_t folder = 0;
  uint64_t seed = 0;
  uint64_t bytes = 0;
  int64_t start = 0;  // Unix seconds
  Kind kind = Kind::kChat;
  int64_t span_days = 0;  // the days over which the session is resumed; 0: one sitting
  std::vector<uint64_t> subagent_bytes;
  std::vector<int64_t> subagent_starts;  // Unix seconds, within the session's span
};

// The models sessions use, with the share of sessions that start on each.
struct ModelShare {
  const char* id;
  double share;
};
constexpr ModelShare kModels[] = {
    {"claude-sonnet-4-5-20250929", 0.45}, {"claude-opus-4-1-20250805", 0.20},
    {"claude-opus-4-5-20251101", 0.15},   {"claude-sonnet-4-20250514", 0.12},
    {"claude-haiku-4-5-20251001", 0.08},
};

const char* draw_model(Rng& rng) {
  double u = rng.unit();
  for (const ModelShare& m : kModels) {
    if ((u -= m.share) < 0) return m.id;
  }
  return kModels[0].id;
}

// Over how many days a session of `bytes` (before scaling) is resumed: short ones are one sitting,
// a good part of the middling ones come back over a few days, and the long ones run for weeks.
int64_t draw_span_days(Rng& rng, uint64_t bytes) {
  if (bytes < (48u << 10)) return rng.chance(0.4) ? static_cast<int64_t>(rng.between(1, 4)) : 0;
  if (bytes < (400u << 10)) return rng.chance(0.85) ? static_cast<int64_t>(rng.between(3, 30)) : 0;
  return static_cast<int64_t>(rng.between(20, 120));
}

// Folder shares follow a Zipf shape: a few projects hold most sessions, every project holds one.
std::vector<size_t> zipf_counts(size_t total, size_t buckets, double exponent) {
  std::vector<size_t> counts(buckets, buckets <= total ? 1 : 0);
  if (buckets == 0 || total <= buckets) {
    for (size_t i = 0; i < total && i < buckets; ++i) counts[i] = 1;
    return counts;
  }
  double sum = 0;
  std::vector<double> w(buckets);
  for (size_t i = 0; i < buckets; ++i)
    sum += w[i] = 1.0 / std::pow(static_cast<double>(i + 1), exponent);
  size_t spread = total - buckets;
  size_t given = 0;
  for (size_t i = 0; i < buckets; ++i) {
    size_t n = static_cast<size_t>(std::floor(w[i] / sum * static_cast<double>(spread)));
    counts[i] += n;
    given += n;
  }
  for (size_t i = 0; given < spread; i = (i + 1) % buckets, ++given) counts[i] += 1;
  return counts;
}

// One transcript's size before scaling: most sessions are short, a tenth pass 512 KiB and a few
// reach many MiB.
uint64_t raw_transcript_size(Rng& rng) {
  double u = rng.unit();
  if (u < 0.50) return rng.log_between(2 << 10, 48 << 10);
  if (u < 0.85) return rng.log_between(48 << 10, 400 << 10);
  if (u < 0.985) return rng.log_between(512 << 10, 2 << 20);
  return rng.log_between(2 << 20, 12 << 20);
}

std::string project_cwd(size_t f, Rng& rng) {
  const Vocabulary& v = Vocabulary::shared();
  static constexpr const char* kParents[] = {"src", "work", "code", "src/clients", "oss"};
  std::string name(v.word_at(f % 150));
  name += '-';
  name += v.word_at(150 + (f * 7919) % 3000);
  return "/home/dev/" + std::string(kParents[rng.below(std::size(kParents))]) + "/" + name;
}

// Writes the lines of one session into a TranscriptBuilder.
class SessionWriter {
 public:
  SessionWriter(const std::string& id, const std::string& cwd, int64_t start_unix, uint64_t seed,
                bool sidechain)
      : t_(id),
        id_(id),
        cwd_(cwd),
        rng_(seed),
        millis_(start_unix * 1000),
        start_millis_(millis_),
        sidechain_(sidechain),
        model_(draw_model(rng_)) {}

  // Spreads the session's prompts over `days` days: a prompt that comes early for its share of the
  // bytes written so far waits until then (the user came back to the chat later).
  void resume_over(int64_t days, uint64_t bytes) {
    span_millis_ = days * kDay * 1000;
    planned_bytes_ = bytes;
  }

  TranscriptBuilder& builder() { return t_; }
  int64_t last_unix() const { return millis_ / 1000; }

  void summary_line() {
    std::string text;
    append_words(rng_, text, 3 + rng_.below(6));
    t_.json({{"type", "summary"}, {"summary", text}, {"leafUuid", uuid_text(rng_)}});
  }
  void ai_title() {
    std::string text;
    append_words(rng_, text, 3 + rng_.below(5));
    t_.json({{"type", "ai-title"}, {"aiTitle", text}, {"sessionId", id_}});
  }
  void custom_title() {
    std::string text;
    append_words(rng_, text, 2 + rng_.below(4));
    t_.json({{"type", "custom-title"}, {"customTitle", text}, {"sessionId", id_}});
  }

  void local_command() {
    json meta = stamped("user");
    meta["isMeta"] = true;
    meta["message"] = {{"role", "user"},
                       {"content",
                        "Caveat: The messages below were generated by the user while running "
                        "local commands. DO NOT respond to these messages or otherwise consider "
                        "them in your response unless the user explicitly asks you to."}};
    t_.json(meta);
    json cmd = stamped("user");
    cmd["message"] = {{"role", "user"},
                      {"content",
                       "<command-name>/clear</command-name>\n<command-message>clear</"
                       "command-message>\n<command-args></command-args>"}};
    t_.json(cmd);
    json out = stamped("user");
    out["message"] = {{"role", "user"},
                      {"content", "<local-command-stdout></local-command-stdout>"}};
    t_.json(out);
  }

  // Moves the clock on when the session is behind its share of the span: the user came back to the
  // chat later, with a new prompt or by answering a question the chat had been waiting on.
  bool catch_up() {
    if (span_millis_ <= 0 || planned_bytes_ == 0) return false;
    const double done = std::min(1.0, static_cast<double>(t_.size()) / planned_bytes_);
    const int64_t due = start_millis_ + static_cast<int64_t>(done * span_millis_);
    if (millis_ >= due) return false;
    millis_ = due + static_cast<int64_t>(rng_.below(3 * 3600)) * 1000;
    return true;
  }

  void prompt() {
    // Back on another day the user may pick another model, or switch in the middle of a sitting.
    if ((catch_up() && rng_.chance(0.35)) || rng_.chance(0.12)) model_ = draw_model(rng_);
    std::string text;
    append_prose(rng_, text, 8 + rng_.below(60));
    if (rng_.chance(0.2)) {
      text += "\n\n";
      append_code(rng_, text, 80 + rng_.below(400));
    }
    json line = stamped("user");
    if (rng_.chance(0.15)) {
      line["message"] = {{"role", "user"},
                         {"content", json::array({{{"type", "text"}, {"text", text}}})}};
    } else {
      line["message"] = {{"role", "user"}, {"content", text}};
    }
    t_.json(line);
  }

  void system_line() {
    json line = stamped("system");
    std::string text = "Running PostToolUse hook: ";
    append_words(rng_, text, 4);
    line["content"] = text;
    line["level"] = "info";
    t_.json(line);
  }

  // One assistant turn: thinking, text and a tool call streamed as lines of one message, then the
  // tool's result.
  void exchange() {
    catch_up();
    std::string message_id = "msg_01" + uuid_text(rng_).substr(0, 22);
    std::string request_id = "req_011" + uuid_text(rng_).substr(0, 20);
    int64_t input = static_cast<int64_t>(rng_.between(3, 40));
    int64_t cache_write = static_cast<int64_t>(rng_.below(12000));
    int64_t cache_read = static_cast<int64_t>(rng_.between(8000, 160000));
    int64_t output = 0;
    // Mostly the session's model; now and then a small task on the fast one.
    const std::string model = rng_.chance(0.08) ? "claude-haiku-4-5-20251001" : model_;
    auto assistant_line = [&](json block, bool last) {
      output += static_cast<int64_t>(rng_.between(20, 700));
      json line = stamped("assistant");
      line["requestId"] = request_id;
      line["message"] = {{"id", message_id},
                         {"type", "message"},
                         {"role", "assistant"},
                         {"model", model},
                         {"content", json::array({std::move(block)})},
                         {"stop_reason", last ? json("tool_use") : json(nullptr)},
                         {"stop_sequence", nullptr},
                         {"usage",
                          {{"input_tokens", input},
                           {"cache_creation_input_tokens", cache_write},
                           {"cache_read_input_tokens", cache_read},
                           {"output_tokens", output},
                           {"service_tier", "standard"}}}};
      t_.json(line);
    };
    if (rng_.chance(0.5)) {
      std::string thinking;
      append_prose(rng_, thinking, 20 + rng_.below(200));
      std::string signature(64 + rng_.below(300), 'E');
      assistant_line({{"type", "thinking"}, {"thinking", thinking}, {"signature", signature}},
                     false);
    }
    std::string text;
    append_prose(rng_, text, 10 + rng_.below(rng_.chance(0.1) ? 900 : 120));
    bool tool = rng_.chance(0.7);
    assistant_line({{"type", "text"}, {"text", text}}, !tool);
    if (!tool) return;

    static constexpr const char* kTools[] = {"Read", "Bash", "Edit", "Grep", "Glob", "Write"};
    std::string tool_id = "toolu_01" + uuid_text(rng_).substr(0, 22);
    std::string name = kTools[rng_.below(std::size(kTools))];
    std::string file = cwd_ + "/src/" + std::string(Vocabulary::shared().word(rng_)) + ".ts";
    assistant_line({{"type", "tool_use"},
                    {"id", tool_id},
                    {"name", name},
                    {"input", name == "Bash" ? json{{"command", "npm test -- --runInBand"},
                                                    {"description", "Run the tests"}}
                                             : json{{"file_path", file}}}},
                   true);

    double u = rng_.unit();
    size_t result_bytes = u < 0.6   ? rng_.log_between(200, 2000)
                          : u < 0.9 ? rng_.log_between(2000, 12000)
                                    : rng_.log_between(12000, 60000);
    std::string output_text;
    append_code(rng_, output_text, result_bytes);
    json result = stamped("user");
    result["message"] = {
        {"role", "user"},
        {"content",
         json::array(
             {{{"tool_use_id", tool_id}, {"type", "tool_result"}, {"content", output_text}}})}};
    if (name == "Bash") {
      result["toolUseResult"] = {{"stdout", output_text}, {"stderr", ""}, {"interrupted", false}};
    } else {
      result["toolUseResult"] = {
          {"type", "text"},
          {"file", {{"filePath", file}, {"content", output_text}, {"numLines", 40}}}};
    }
    t_.json(result);
  }

  // A session of about `bytes` bytes.
  void chat(uint64_t bytes) {
    // A continued session opens with its summary line; a sidechain's first line must be its own.
    if (rng_.chance(0.25) && !sidechain_) summary_line();
    if (rng_.chance(0.3)) local_command();
    prompt();
    bool big = bytes > kTitleTail;
    bool tail_title = big && rng_.chance(0.5);
    bool tail_summary = big && rng_.chance(0.25);
    size_t exchanges = 0;
    while (t_.size() < bytes) {
      exchange();
      if (++exchanges == 1 && rng_.chance(0.5)) ai_title();
      if (rng_.chance(0.25)) prompt();
      if (rng_.chance(0.05)) system_line();
      if (big && t_.size() + 160 * 1024 > bytes) {
        if (tail_title) custom_title();
        if (tail_summary) summary_line();
        tail_title = tail_summary = false;
      }
    }
  }

  // Only local commands: no prompt and no title, so the import keeps reading it.
  void promptless() { local_command(); }

  // A subagent's own transcript.
  void subagent(uint64_t bytes) {
    agent_ = uuid_text(rng_).substr(0, 8);
    prompt();
    while (t_.size() < bytes) exchange();
  }

 private:
  json stamped(const char* type) {
    json line = json::object();
    line["parentUuid"] = parent_.empty() ? json(nullptr) : json(parent_);
    line["isSidechain"] = sidechain_;
    line["userType"] = "external";
    line["cwd"] = cwd_;
    line["sessionId"] = id_;
    line["version"] = "1.0.98";
    line["gitBranch"] = "main";
    if (!agent_.empty()) line["agentId"] = agent_;
    line["type"] = type;
    parent_ = uuid_text(rng_);
    line["uuid"] = parent_;
    millis_ += static_cast<int64_t>(rng_.between(800, 90000));
    line["timestamp"] = utc_millis_text(millis_);
    return line;
  }

  TranscriptBuilder t_;
  std::string id_;
  std::string cwd_;
  Rng rng_;
  int64_t millis_;
  int64_t start_millis_;
  int64_t span_millis_ = 0;
  uint64_t planned_bytes_ = 0;
  bool sidechain_;
  std::string model_;
  std::string parent_;
  std::string agent_;
};

std::string memory_file(Rng& rng, const std::vector<std::string>& sessions, std::string& name) {
  static constexpr const char* kTypes[] = {"user", "feedback", "project", "reference"};
  const char* type = kTypes[rng.below(4)];
  name.clear();
  append_words(rng, name, 2 + rng.below(4));
  std::string description;
  append_prose(rng, description, 6 + rng.below(14));
  std::vector<std::string> front = {"name: " + name, "description: \"" + description + "\""};
  if (rng.chance(0.1)) {
    front.push_back("metadata:");
    front.push_back(std::string("  type: ") + type);
  } else {
    front.push_back(std::string("type: ") + type);
  }
  if (!sessions.empty() && rng.chance(0.3)) {
    front.push_back("originSessionId: " + sessions[rng.below(sessions.size())]);
  }
  std::string body;
  append_prose(rng, body, 30 + rng.below(350));
  return testing::memory_file_text(front, body);
}

struct FolderOut {
  std::vector<TreeTranscript> transcripts;
  std::vector<fs::path> memory_files;
  size_t subagent_files = 0;
  uint64_t transcript_bytes = 0;
  uint64_t subagent_bytes = 0;
  uint64_t memory_bytes = 0;
  uint64_t lines = 0;
  size_t large = 0;
  size_t chats = 0;
};

}  // namespace

Scale scale_named(std::string_view name) {
  Scale s;
  s.name = std::string(name);
  if (name == "small") {
    s.projects = 12, s.scratch_folders = 1, s.transcripts = 150, s.tree_bytes = 32ull << 20;
    s.memory_files = 80, s.db_projects = 12, s.chats = 150, s.memories = 1000;
  } else if (name == "medium") {
    s.projects = 60, s.scratch_folders = 2, s.transcripts = 2000, s.tree_bytes = 400ull << 20;
    s.memory_files = 600, s.db_projects = 60, s.chats = 2000, s.memories = 5000;
  } else if (name == "large") {
    s.projects = 220, s.scratch_folders = 4, s.transcripts = 10000, s.tree_bytes = 2ull << 30;
    s.memory_files = 2200, s.db_projects = 220, s.chats = 10000, s.memories = 50000;
  } else {
    fail("unknown scale " + std::string(name) + " (small, medium or large)");
  }
  return s;
}

uint64_t free_bytes(const fs::path& path) {
  fs::path p = path;
  std::error_code ec;
  while (!p.empty() && !fs::exists(p, ec)) p = p.parent_path();
  struct statvfs v {};
  if (statvfs(p.empty() ? "." : p.c_str(), &v) != 0) return 0;
  return static_cast<uint64_t>(v.f_bavail) * v.f_frsize;
}

fs::path make_run_folder(const fs::path& dir, std::string_view name) {
  std::string pattern = (dir / fmt::format("cairn-{}-XXXXXX", name)).string();
  if (!mkdtemp(pattern.data())) {
    fmt::print("cannot make a folder in {}\n", dir.string());
    std::exit(1);
  }
  return pattern;
}

TreeFacts generate_claude_tree(const fs::path& config_dir, const Scale& scale, unsigned threads) {
  ClaudeTree tree(config_dir);
  TreeFacts facts;
  facts.config_dir = tree.config_dir();
  facts.projects_dir = tree.projects_dir();

  // The plan is drawn in one sequence; the writing may then run on any number of threads.
  Rng rng(derive_seed(scale.seed, 1, 0));
  const int64_t anchor = anchor_unix();
  const size_t folders = scale.projects + scale.scratch_folders;
  for (size_t f = 0; f < scale.projects; ++f) facts.cwds.push_back(project_cwd(f, rng));
  for (size_t f = 0; f < scale.scratch_folders; ++f) {
    facts.cwds.push_back("/tmp/claude-scratch-" + std::to_string(f) + "/work");
  }
  std::vector<size_t> per_folder = zipf_counts(scale.transcripts, scale.projects, 0.9);
  std::vector<PlannedTranscript> plan;
  uint64_t raw_total = 0;
  auto add = [&](size_t folder, uint64_t bytes) {
    PlannedTranscript p;
    p.folder = folder;
    p.seed = derive_seed(scale.seed, 2, plan.size());
    p.bytes = bytes;
    double u = rng.unit();
    p.kind = u < 0.01 ? Kind::kSidechain : u < 0.025 ? Kind::kPromptless : Kind::kChat;
    if (p.kind == Kind::kPromptless) p.bytes = 2048;
    if (p.kind == Kind::kChat) p.span_days = draw_span_days(rng, p.bytes);
    // Activity over the last year, denser in recent weeks; a session ends before today's midnight.
    double age = std::pow(rng.unit(), 2.0) * 365.0 * kDay;
    p.start = anchor - static_cast<int64_t>(age) - (p.span_days + 1) * kDay + 3600 * 6;
    if (p.kind == Kind::kChat && rng.chance(0.25)) {
      size_t n = 1 + rng.below(3);
      for (size_t i = 0; i < n; ++i) {
        p.subagent_bytes.push_back(
            static_cast<uint64_t>(static_cast<double>(p.bytes) * (0.1 + 0.4 * rng.unit())));
        p.subagent_starts.push_back(
            p.start + 60 + static_cast<int64_t>(rng.unit() * static_cast<double>(p.span_days * kDay)));
      }
    }
    raw_total += p.bytes;
    for (uint64_t b : p.subagent_bytes) raw_total += b;
    plan.push_back(std::move(p));
  };
  for (size_t f = 0; f < scale.projects; ++f) {
    for (size_t i = 0; i < per_folder[f]; ++i) add(f, raw_transcript_size(rng));
  }
  for (size_t f = scale.projects; f < folders; ++f) {
    for (size_t i = 0; i < 3; ++i) add(f, rng.log_between(4 << 10, 64 << 10));
  }
  double factor = static_cast<double>(scale.tree_bytes) / static_cast<double>(raw_total);
  for (PlannedTranscript& p : plan) {
    if (p.kind != Kind::kPromptless) p.bytes = static_cast<uint64_t>(p.bytes * factor);
    for (uint64_t& b : p.subagent_bytes) b = static_cast<uint64_t>(b * factor);
  }
  std::vector<size_t> memories_per_folder = zipf_counts(scale.memory_files, scale.projects, 0.6);
  memories_per_folder.resize(folders, 1);  // a scratch folder's memory must not import either

  for (const std::string& cwd : facts.cwds) facts.folders.push_back(tree.folder(cwd));
  std::vector<std::vector<size_t>> plan_of_folder(folders);
  for (size_t i = 0; i < plan.size(); ++i) plan_of_folder[plan[i].folder].push_back(i);

  std::vector<FolderOut> out(folders);
  auto write_folder = [&](size_t f) {
    FolderOut& o = out[f];
    const std::string& cwd = facts.cwds[f];
    std::vector<std::string> sessions;
    for (size_t i : plan_of_folder[f]) {
      const PlannedTranscript& p = plan[i];
      Rng ids(p.seed);
      std::string id = uuid_text(ids);
      SessionWriter w(id, cwd, p.start, p.seed + 1, p.kind == Kind::kSidechain);
      if (p.kind == Kind::kPromptless) {
        w.promptless();
      } else {
        w.resume_over(p.span_days, p.bytes);
        w.chat(p.bytes);
      }
      fs::path path = tree.write_transcript(facts.folders[f], w.builder());
      ClaudeTree::set_mtime(path, w.last_unix());
      o.transcripts.push_back({id, path, f, w.builder().size()});
      o.transcript_bytes += w.builder().size();
      o.lines += w.builder().line_count();
      if (w.builder().size() > kTitleTail) ++o.large;
      if (p.kind == Kind::kChat && f < scale.projects) ++o.chats;
      sessions.push_back(id);
      for (size_t a = 0; a < p.subagent_bytes.size(); ++a) {
        SessionWriter sub(id, cwd, p.subagent_starts[a], p.seed + 2 + a, true);
        sub.subagent(p.subagent_bytes[a]);
        fs::path sub_path =
            tree.write_subagent(facts.folders[f], id, "a" + std::to_string(a), sub.builder());
        ClaudeTree::set_mtime(sub_path, sub.last_unix());
        o.subagent_files += 1;
        o.subagent_bytes += sub.builder().size();
        o.lines += sub.builder().line_count();
      }
    }
    Rng mem(derive_seed(scale.seed, 3, f));
    std::string index = "# Memory index\n";
    for (size_t m = 0; m < memories_per_folder[f]; ++m) {
      std::string name;
      std::string text = memory_file(mem, sessions, name);
      std::string file = name;
      std::replace(file.begin(), file.end(), ' ', '_');
      file += "_" + std::to_string(m) + ".md";
      fs::path path = tree.write_memory(facts.folders[f], file, text);
      ClaudeTree::set_mtime(path, anchor - static_cast<int64_t>(mem.below(200 * kDay)));
      o.memory_files.push_back(path);
      o.memory_bytes += text.size();
      index += "- [" + name + "](" + file + ")\n";
    }
    if (memories_per_folder[f] > 0) tree.write_memory(facts.folders[f], "MEMORY.md", index);
  };

  unsigned n = threads ? threads : std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < n; ++t) {
    pool.emplace_back([&, t] {
      for (size_t f = t; f < folders; f += n) write_folder(f);
    });
  }
  for (std::thread& t : pool) t.join();

  for (FolderOut& o : out) {
    for (TreeTranscript& t : o.transcripts) facts.transcripts.push_back(std::move(t));
    for (fs::path& p : o.memory_files) facts.memory_files.push_back(std::move(p));
    facts.subagent_files += o.subagent_files;
    facts.transcript_bytes += o.transcript_bytes;
    facts.subagent_bytes += o.subagent_bytes;
    facts.memory_bytes += o.memory_bytes;
    facts.lines += o.lines;
    facts.large_transcripts += o.large;
    facts.chats_expected += o.chats;
  }
  return facts;
}

}  // namespace cairn::bench
