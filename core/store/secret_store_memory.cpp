/*
 * Implements the test store's three operations and its failure switches under one mutex, so each
 * call is counted and sees a consistent map. Each operation checks its own injected error before
 * touching the map, so a failed call changes only the count.
 */
#include "core/store/secret_store_memory.h"

namespace cairn::store {

CredentialRead MemoryCredentialStore::read(std::string_view target) {
  std::lock_guard lock(mu_);
  ++calls_;
  if (read_error_) return {CredentialStatus::kFailed, {}, *read_error_};
  // credentials_ uses std::less<>, so the string_view is looked up without building a std::string.
  auto it = credentials_.find(target);
  if (it == credentials_.end()) return {CredentialStatus::kNotFound, {}, 0};
  return {CredentialStatus::kOk, it->second.bytes, 0};
}

CredentialResult MemoryCredentialStore::write(std::string_view target, std::string_view user,
                                              std::string_view bytes) {
  std::lock_guard lock(mu_);
  ++calls_;
  if (write_error_) return {CredentialStatus::kFailed, *write_error_};
  // insert_or_assign replaces both the user and the bytes of an existing target, so a write of a
  // known target still answers kOk.
  credentials_.insert_or_assign(std::string(target),
                                Credential{std::string(user), std::string(bytes)});
  return {};
}

CredentialResult MemoryCredentialStore::remove(std::string_view target) {
  std::lock_guard lock(mu_);
  ++calls_;
  if (remove_error_) return {CredentialStatus::kFailed, *remove_error_};
  auto it = credentials_.find(target);
  if (it == credentials_.end()) return {CredentialStatus::kNotFound, 0};
  credentials_.erase(it);
  return {};
}

void MemoryCredentialStore::fail_reads(std::optional<int> code) {
  std::lock_guard lock(mu_);
  read_error_ = code;
}
void MemoryCredentialStore::fail_writes(std::optional<int> code) {
  std::lock_guard lock(mu_);
  write_error_ = code;
}
void MemoryCredentialStore::fail_removes(std::optional<int> code) {
  std::lock_guard lock(mu_);
  remove_error_ = code;
}

std::map<std::string, MemoryCredentialStore::Credential> MemoryCredentialStore::credentials()
    const {
  std::lock_guard lock(mu_);
  // Copies the entries into a map with the default comparator, which is the type the tests compare
  // against.
  return {credentials_.begin(), credentials_.end()};
}

int MemoryCredentialStore::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

}  // namespace cairn::store
