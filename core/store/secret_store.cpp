/*
 * Keeps the installed credential store in one atomic pointer. A null pointer means the system
 * keyring store, and each ScopedCredentialStore swaps its own store in and later puts back the one
 * it replaced.
 */
#include "core/store/secret_store.h"

#include <atomic>

namespace cairn::store {
namespace {

std::atomic<CredentialStore*> g_installed{nullptr};

}  // namespace

CredentialStore& current_credential_store() {
  CredentialStore* installed = g_installed.load(std::memory_order_acquire);
  return installed ? *installed : system_credential_store();
}

ScopedCredentialStore::ScopedCredentialStore(CredentialStore& store)
    : previous_(g_installed.exchange(&store, std::memory_order_acq_rel)) {}

// Restores what this guard replaced, so nested guards must end in reverse order of creation.
ScopedCredentialStore::~ScopedCredentialStore() {
  g_installed.store(previous_, std::memory_order_release);
}

}  // namespace cairn::store
