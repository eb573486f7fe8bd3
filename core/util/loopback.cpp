#include "core/util/loopback.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

namespace cairn::util {

bool is_loopback_host(std::string_view host) {
  if (host.size() == 9) {
    std::string lower(host);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower == "localhost") return true;
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::string text(host);
  // inet_pton takes only the strict forms: four decimal parts without leading zeros for IPv4, so
  // "127.1" or "0x7f.0.0.1" (which some resolvers read as loopback too) do not pass.
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  }
  return false;
}

}  // namespace cairn::util
