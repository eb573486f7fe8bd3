// Shared pieces of the reliability suite: run lengths from the environment, a scratch home that
// points every folder the program uses at one temporary root, table dumps to compare database
// states, and file snapshots to prove which files a run touched.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "core/store/db.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace cairn::testing {

// A positive whole number from the environment, else the fallback (the short form CI runs).
inline long env_count(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return *end == '\0' && value > 0 ? value : fallback;
}

// One temporary root holding the data folder (data/), Claude Code's folder (claude/) and a home
// folder (home/), with the environment pointing there for as long as it lives.
class ScratchHome {
 public:
  ScratchHome() {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(claude() / "projects");
    env_.set("HOME", home().string())
        .set("XDG_DATA_HOME", (home() / ".local" / "share").string())
        .set("CAIRNSTONE_HOME", data().string())
        .set("CLAUDE_CONFIG_DIR", claude().string())
        .set("CAIRNSTONE_SECRETS", "db");
  }
  std::filesystem::path root() const { return dir_.path(); }
  std::filesystem::path data() const { return dir_ / "data"; }
  std::filesystem::path claude() const { return dir_ / "claude"; }
  std::filesystem::path projects() const { return claude() / "projects"; }
  std::filesystem::path home() const { return dir_ / "home"; }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

// A loopback port that refuses every connection: a socket bound to it and never listening, held
// for as long as this lives, so no other program can take the port meanwhile. Pointing the cloud
// service's address here keeps every command off the network.
class ClosedLoopbackPort {
 public:
  ClosedLoopbackPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      std::abort();
    }
    port_ = ntohs(addr.sin_port);
  }
  ~ClosedLoopbackPort() { ::close(fd_); }
  ClosedLoopbackPort(const ClosedLoopbackPort&) = delete;
  ClosedLoopbackPort& operator=(const ClosedLoopbackPort&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Every row of a query, one line per row, columns joined by "|" (NULL written as "-").
inline std::string dump_rows(const store::DbConnection& conn, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn.handle(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    return "prepare failed: " + std::string(sqlite3_errmsg(conn.handle()));
  }
  std::string out;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (i) out += '|';
      const auto* text = sqlite3_column_text(stmt, i);
      out += text ? std::string(reinterpret_cast<const char*>(text),
                                static_cast<size_t>(sqlite3_column_bytes(stmt, i)))
                  : "-";
    }
    out += '\n';
  }
  if (rc != SQLITE_DONE) out += "step failed: " + std::string(sqlite3_errmsg(conn.handle()));
  sqlite3_finalize(stmt);
  return out;
}

// "ok" for a sound database file, else SQLite's list of what is wrong.
inline std::string integrity_check(const store::DbConnection& conn) {
  std::string out = dump_rows(conn, "PRAGMA integrity_check");
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Every file below a folder with its bytes, by path relative to the folder; links by target.
using FileSnapshot = std::map<std::string, std::string>;

inline FileSnapshot snapshot_files(const std::filesystem::path& dir) {
  FileSnapshot out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(dir).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + std::filesystem::read_symlink(it->path(), ec).string();
    } else if (it->is_regular_file()) {
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      out[rel] = bytes.str();
    } else if (it->is_directory()) {
      out[rel + "/"] = "";
    }
  }
  return out;
}

}  // namespace cairn::testing
