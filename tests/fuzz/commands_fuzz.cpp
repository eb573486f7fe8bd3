// The page's door: one input is a command name, a line break and the argument text, sent through
// the dispatcher as the window sends it, against a scratch data folder and a scratch Claude Code
// folder made once per process. Every call must answer a value or an error whose text is JSON,
// and no call may poison the shared connection.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/commands/command_table.h"
#include "app/commands/commands.h"
#include "app/commands/state.h"
#include "core/store/db.h"

namespace fs = std::filesystem;
using namespace cairn;

namespace {

struct Scratch {
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "cairn-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    fs::create_directories(root / "home");
    fs::create_directories(root / "claude" / "projects");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("CAIRNSTONE_HOME", (root / "data").c_str(), 1);
    ::setenv("CLAUDE_CONFIG_DIR", (root / "claude").c_str(), 1);
    ::setenv("CAIRNSTONE_SECRETS", "db", 1);
    // The cloud commands reach no service (the discard port is closed) and open no browser.
    ::setenv("CAIRNSTONE_CLOUD_URL", "http://127.0.0.1:9", 1);
    auto conn = store::open_database(root / "data");
    if (!conn.ok()) {
      std::fprintf(stderr, "opening the scratch database: %s\n", conn.error().text().c_str());
      std::abort();
    }
    commands =
        std::make_unique<commands::Commands>(std::move(conn).value(), root / "data", nullptr);
    commands->state().opener = [](const std::string&) -> Status {
      return CoreError("no browser in the fuzzer");
    };
  }
  ~Scratch() {
    commands.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  fs::path root;
  std::unique_ptr<commands::Commands> commands;
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\n');
  if (cut == std::string_view::npos) return 0;
  const std::string_view name = input.substr(0, cut);
  const std::string_view args = input.substr(cut + 1);

  Scratch& s = scratch();
  const commands::Answer answer = s.commands->invoke_sync(name, args);
  if (!nlohmann::json::accept(answer.json)) {
    std::fprintf(stderr, "%.*s answered text that is not JSON: %s\n", static_cast<int>(name.size()),
                 name.data(), answer.json.c_str());
    std::abort();
  }
  if (s.commands->state().cairn.lock().poisoned()) {
    std::fprintf(stderr, "%.*s poisoned the shared connection: %s\n", static_cast<int>(name.size()),
                 name.data(), answer.json.c_str());
    std::abort();
  }
  return 0;
}
