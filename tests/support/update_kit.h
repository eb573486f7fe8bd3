// What the update tests need of the outside world: Debian's `minisign` to make throw-away keys and
// sign packages, GNU tar to pack an install tree, a raw tar writer for entries tar will not write,
// and a loopback HTTP server that serves a manifest and packages and counts what it served.
#pragma once

#include <fcntl.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/updates/minisign.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace cairn::testing {

// Runs a program (searched on PATH) with stdin and stdout from /dev/null; its exit status, or -1.
inline int run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  std::vector<std::string> copy = argv;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The standard output of a program, or "<failed>".
inline std::string program_output(const std::string& path) {
  std::string cmd = "'" + path + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "<failed>";
  std::string out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return pclose(p) == 0 ? out : "<failed>";
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string base64(std::string_view bytes) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += k[(v >> s) & 63];
  }
  if (i + 1 == bytes.size()) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += k[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// A throw-away minisign key pair made by the real tool, never the build's release key.
class MinisignKey {
 public:
  MinisignKey() {
    ok_ = run_program({"minisign", "-G", "-W", "-f", "-p", (dir_ / "key.pub").string(), "-s",
                       (dir_ / "key.sec").string()}) == 0;
  }
  bool ok() const { return ok_; }
  // The .pub file's text, and its Base64 (the build setting's form).
  std::string pub_file() const { return read_file(dir_ / "key.pub"); }
  std::string pub_base64() const { return base64(pub_file()); }

  // The .minisig text of `bytes` with `trusted_comment`; `legacy` signs without prehashing.
  std::string sign(std::string_view bytes, const std::string& trusted_comment,
                   bool legacy = false) const {
    std::filesystem::path file = dir_ / "payload";
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::filesystem::path sig = dir_ / "payload.minisig";
    std::vector<std::string> argv{"minisign", "-S",           "-s", (dir_ / "key.sec").string(),
                                  "-m",       file.string(),  "-x", sig.string(),
                                  "-t",       trusted_comment};
    if (legacy) argv.push_back("-l");
    if (run_program(argv) != 0) return "<signing failed>";
    return read_file(sig);
  }

 private:
  TempDir dir_;
  bool ok_ = false;
};

// An install tree packed by GNU tar as "./…" entries, gzip-compressed.
inline std::string pack_tree(const std::map<std::string, std::string>& files,
                             bool executable = true) {
  TempDir dir;
  for (const auto& [path, body] : files) {
    auto p = dir.write("tree/" + path, body);
    if (executable) std::filesystem::permissions(p, std::filesystem::perms(0755));
  }
  std::string out = (dir / "pkg.tar.gz").string();
  if (run_program({"tar", "-C", (dir / "tree").string(), "-czf", out, "."}) != 0) return "";
  return read_file(out);
}

// One raw tar entry, for archives tar itself would not make.
struct TarEntry {
  std::string name;
  char type = '0';
  std::string body;
  std::string link;
};

inline std::string gzip(std::string_view raw) {
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, raw.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  zs.avail_in = static_cast<uInt>(raw.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

inline std::string raw_tar_gz(const std::vector<TarEntry>& entries) {
  std::string tar;
  for (const TarEntry& e : entries) {
    char h[512] = {0};
    std::snprintf(h, 100, "%s", e.name.c_str());
    std::snprintf(h + 100, 8, "%07o", 0755);
    std::snprintf(h + 108, 8, "%07o", 0);
    std::snprintf(h + 116, 8, "%07o", 0);
    std::snprintf(h + 124, 12, "%011o", static_cast<unsigned>(e.body.size()));
    std::snprintf(h + 136, 12, "%011o", 0);
    h[156] = e.type;
    std::snprintf(h + 157, 100, "%s", e.link.c_str());
    std::memcpy(h + 257,
                "ustar\0"
                "00",
                8);
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    tar.append(h, 512);
    tar += e.body;
    tar.append((512 - e.body.size() % 512) % 512, '\0');
  }
  tar.append(1024, '\0');
  return gzip(tar);
}

// A loopback HTTP server: routes set by path, hits counted per path.
class UpdateServer {
 public:
  UpdateServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      ++hits_[req.path];
      if (held_ == req.path) {
        // Bounded: a test that forgets to release does not hang the suite.
        released_.wait_for(lock, std::chrono::seconds(20), [&] { return held_.empty(); });
      }
      auto it = routes_.find(req.path);
      if (it == routes_.end()) {
        res.status = 404;
        res.set_content("not here", "text/plain");
        return;
      }
      res.status = it->second.first;
      res.set_content(it->second.second, "application/octet-stream");
    });
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~UpdateServer() {
    release();
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void serve(const std::string& path, std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    routes_[path] = {status, std::move(body)};
  }
  void remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    routes_.erase(path);
  }
  // Answers to `path` wait until release().
  void hold(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_ = path;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_.clear();
    }
    released_.notify_all();
  }
  int hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    return hits_[path];
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::pair<int, std::string>> routes_;
  std::map<std::string, int> hits_;
  std::string held_;
  std::condition_variable released_;
};

}  // namespace cairn::testing
