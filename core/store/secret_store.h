// The credential store: where the cloud sync's secrets live outside cairn.db.
//
// A CredentialStore keeps byte values under target names, each with a user name, the way the
// desktop's keyring does. The real one is the Secret Service (through libsecret), which keeps the
// values encrypted in the user's keyring; tests install an in-memory store with
// ScopedCredentialStore. A store never falls back to a plaintext file: when no keyring is reachable
// its calls fail with a code. Stores are safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

namespace cairn::store {

enum class CredentialStatus { kOk, kNotFound, kFailed };

struct CredentialRead {
  CredentialStatus status = CredentialStatus::kNotFound;
  std::string bytes;  // when kOk
  int code = 0;       // when kFailed
};

struct CredentialResult {
  CredentialStatus status = CredentialStatus::kOk;
  int code = 0;  // when kFailed
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual CredentialRead read(std::string_view target) = 0;
  // Creates or replaces the credential of the target. Never answers kNotFound.
  virtual CredentialResult write(std::string_view target, std::string_view user,
                                 std::string_view bytes) = 0;
  virtual CredentialResult remove(std::string_view target) = 0;
};

// The user's keyring (Secret Service).
CredentialStore& system_credential_store();

// The store the secret functions use: the installed one, else system_credential_store().
CredentialStore& current_credential_store();

// Installs a store for the lifetime of the guard, process-wide, restoring the previous one after.
class ScopedCredentialStore {
 public:
  explicit ScopedCredentialStore(CredentialStore& store);
  ~ScopedCredentialStore();
  ScopedCredentialStore(const ScopedCredentialStore&) = delete;
  ScopedCredentialStore& operator=(const ScopedCredentialStore&) = delete;

 private:
  CredentialStore* previous_;
};

}  // namespace cairn::store
