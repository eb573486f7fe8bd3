#include "app/integration/browser_opener.h"

#include <sys/wait.h>

#include <cerrno>
#include <iostream>
#include <system_error>
#include <thread>

#include "app/integration/process.h"
#include "core/util/loopback.h"

namespace cairn::integration {
namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The authority of scheme://authority/…: up to the first "/", "?" or "#".
std::string_view authority_of(std::string_view rest) {
  return rest.substr(0, rest.find_first_of("/?#"));
}

// A loopback host (util::is_loopback_host), with an optional port, and no user part.
bool is_loopback_authority(std::string_view authority) {
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  std::string_view port;
  size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (!all_digits(port)) return false;
  }
  return util::is_loopback_host(host);
}

// Waits for xdg-open so that it does not linger as a zombie, and says so when it failed.
void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    std::cerr << "could not open the browser: xdg-open exited with " << WEXITSTATUS(status)
              << std::endl;
  } else if (WIFSIGNALED(status)) {
    std::cerr << "could not open the browser: xdg-open ended by signal " << WTERMSIG(status)
              << std::endl;
  }
}

}  // namespace

bool is_openable_web_address(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f || c == '\\') return false;
  }
  if (starts_with_nocase(url, "https://")) return !authority_of(url.substr(8)).empty();
  if (starts_with_nocase(url, "http://")) return is_loopback_authority(authority_of(url.substr(7)));
  return false;
}

Status check_openable(std::string_view url) {
  if (is_openable_web_address(url)) return {};
  return CoreError("refusing to open an address that is not https");
}

Status open_in_browser(const std::string& url) {
  CAIRN_CHECK(check_openable(url));
  SpawnOptions options;
  options.search_path = true;
  options.stderr_fd = 2;  // xdg-open's own complaints stay visible
  CAIRN_TRY(pid_t pid, spawn_process("xdg-open", {url}, options));
  try {
    std::thread(reap, pid).detach();
  } catch (const std::system_error&) {
    // No thread to reap it: xdg-open stays a zombie until the process ends, which is harmless.
  }
  return {};
}

}  // namespace cairn::integration
