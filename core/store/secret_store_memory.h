// An in-memory CredentialStore for tests: it keeps credentials in a map, counts the calls made to
// it, and can be told to fail the next calls with a code. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/store/secret_store.h"

namespace cairn::store {

class MemoryCredentialStore final : public CredentialStore {
 public:
  struct Credential {
    std::string user;
    std::string bytes;
    bool operator==(const Credential&) const = default;
  };

  CredentialRead read(std::string_view target) override;
  CredentialResult write(std::string_view target, std::string_view user,
                         std::string_view bytes) override;
  CredentialResult remove(std::string_view target) override;

  // Every later call of that kind fails with the code (none: they work again).
  void fail_reads(std::optional<int> code);
  void fail_writes(std::optional<int> code);
  void fail_removes(std::optional<int> code);

  std::map<std::string, Credential> credentials() const;
  // Calls made so far, failed ones included.
  int calls() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Credential, std::less<>> credentials_;
  std::optional<int> read_error_, write_error_, remove_error_;
  int calls_ = 0;
};

}  // namespace cairn::store
