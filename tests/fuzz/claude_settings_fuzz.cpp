// Claude Code's settings.json as any editor may leave it: one input is the file's bytes. The rule
// check reads it; then the rule is switched to the other state and back. A file the change refuses
// must be left byte for byte; a file it changes must read back with the rule as asked, the old bytes
// in the backup, and every other setting as it was.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

#include "app/integration/claude_settings.h"

namespace fs = std::filesystem;
using namespace cairn;
using namespace cairn::integration;
using nlohmann::json;

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

struct Scratch {
  Scratch() {
    // Memory-backed when the system has it: every input is written and renamed several times.
    fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "cairn-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The document with the rule taken out of permissions.allow, and with the permissions object and
// its allow list present (the change adds them when they are missing).
json without_rule(json doc) {
  if (!doc.is_object()) return doc;
  if (!doc.contains("permissions")) doc["permissions"] = json::object();
  json& permissions = doc["permissions"];
  if (!permissions.is_object()) return doc;
  if (!permissions.contains("allow")) permissions["allow"] = json::array();
  json& allow = permissions["allow"];
  if (!allow.is_array()) return doc;
  json kept = json::array();
  for (const json& item : allow) {
    if (!(item.is_string() && item.get_ref<const std::string&>() == kToolsRule)) kept.push_back(item);
  }
  allow = std::move(kept);
  return doc;
}

// One switch of the rule: checks what the change did to the file.
bool switch_rule(const fs::path& path, bool allow) {
  const std::string before = read_file(path);
  const Status changed = set_tools_allowed_in_settings(path, allow);
  const std::string after = read_file(path);
  if (!changed.ok()) {
    if (after != before) fail("a refused change touched the file", changed.error().text());
    return false;
  }
  if (tools_allowed(path) != allow) fail("the rule is not as asked", after);
  if (after == before) return true;  // nothing to change
  fs::path backup = path;
  backup.replace_extension("json.cairnstone-backup");
  if (read_file(backup) != before) fail("the backup is not the old file", before);
  const json old_doc = json::parse(before, nullptr, false);
  const json new_doc = json::parse(after, nullptr, false);
  if (!new_doc.is_object()) fail("the changed file is not a JSON object", after);
  if (old_doc.is_object() && without_rule(old_doc) != without_rule(new_doc)) {
    fail("the change lost or altered another setting", after);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const fs::path path = scratch().root / "settings.json";
  std::error_code ec;
  fs::remove(path, ec);
  fs::remove(scratch().root / "settings.json.cairnstone-backup", ec);
  write_file(path, bytes);

  const bool allowed = tools_allowed(path);
  if (switch_rule(path, !allowed)) switch_rule(path, allowed);
  return 0;
}
