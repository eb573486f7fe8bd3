// A stand-in `claude` for the branches the real program cannot be made to take: a shell script
// that appends each call's arguments (one line, joined by spaces) to a log and answers from files
// and variables of the test:
//   --version                 prints $FAKE_CLAUDE_VERSION (default "2.1.3 (Claude Code)")
//   plugin list --json        prints the file $FAKE_CLAUDE_LIST, else "[]"
//   anything in $FAKE_CLAUDE_FAIL (a "|"-separated list of joined argument lines) exits 1 with
//                             "no such thing" on standard error
//   everything else           exits 0 printing nothing
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace cairn::testing {

inline std::filesystem::path write_script(const std::filesystem::path& path,
                                          const std::string& body) {
  std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << body;
  }
  ::chmod(path.c_str(), 0755);
  return path;
}

// Writes the fake as dir/claude, logging to dir/claude.log.
inline std::filesystem::path write_fake_claude(const std::filesystem::path& dir) {
  std::string log = (dir / "claude.log").string();
  return write_script(dir / "claude", R"(#!/bin/sh
echo "$*" >> ')" + log + R"('
case "|$FAKE_CLAUDE_FAIL|" in
  *"|$*|"*) echo "no such thing" >&2; exit 1 ;;
esac
case "$*" in
  --version) printf '%s\n' "${FAKE_CLAUDE_VERSION:-2.1.3 (Claude Code)}" ;;
  "plugin list --json") if [ -n "$FAKE_CLAUDE_LIST" ]; then cat "$FAKE_CLAUDE_LIST"; else echo "[]"; fi ;;
esac
exit 0
)");
}

// The logged calls, one per line.
inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace cairn::testing
