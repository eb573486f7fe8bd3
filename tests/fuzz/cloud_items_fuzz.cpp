// Decrypted item records as another machine (or a faulty one) may have sealed them: one input is
// the plaintext of one item. It is read as an envelope; a readable envelope must write back to a
// text that reads as the same envelope and survive sealing and opening under the sync key; then it
// is applied, inside a transaction that is rolled back afterwards, to a scratch database holding one
// of every kind of item, and the local items are read again as the next sync would. A failure must
// be an error, never a crash, and must leave the connection usable.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/cloud/apply_item.h"
#include "core/cloud/items.h"
#include "core/cloud/keys.h"
#include "core/cloud/push.h"
#include "core/cloud/records.h"
#include "tests/support/sync_fixture.h"

namespace fs = std::filesystem;
using namespace cairn;
using namespace cairn::cloud;

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

struct Scratch {
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "cairn-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    fs::create_directories(root / "home");
    fs::create_directories(root / "claude" / "projects");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("CLAUDE_CONFIG_DIR", (root / "claude").c_str(), 1);
    store = std::make_unique<testing::TestStore>();
    testing::add_sync_fixture(*store);
  }
  ~Scratch() {
    store.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  fs::path root;
  std::unique_ptr<testing::TestStore> store;
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

bool same(const Envelope& a, const Envelope& b) {
  if (a.kind != b.kind || a.key != b.key || a.deleted != b.deleted ||
      a.keep_local != b.keep_local || a.data.has_value() != b.data.has_value()) {
    return false;
  }
  return !a.data || canonical_json(*a.data) == canonical_json(*b.data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Result<Envelope> read = read_envelope(text);
  if (!read.ok()) {
    // The problem goes into the run's report, which must stay JSON whatever the text holds.
    Report report;
    report.errors = 1;
    report.last_problem = read.error().text();
    const Result<std::string> written = report_to_text(report);
    if (!written.ok() || !Json::accept(*written)) fail("the report of a bad item", read.error().text());
    return 0;
  }
  const Envelope& envelope = *read;

  const Result<std::string> again = envelope_to_json(envelope);
  if (!again.ok()) fail("an envelope read does not write", again.error().text());
  const Result<Envelope> reread = read_envelope(*again);
  if (!reread.ok()) fail("an envelope written does not read", *again);
  if (!same(envelope, *reread)) fail("an envelope changed on its way through the text", *again);

  const MasterKey key = testing::sync_test_key();
  const std::string id = derive_item_id(key, envelope.kind, envelope.key);
  const Result<std::string> opened = decrypt_item(key, id, encrypt_item(key, id, *again));
  if (!opened.ok() || *opened != *again) fail("sealing and opening changed the item", *again);

  Scratch& s = scratch();
  store::DbConnection& conn = s.store->conn;
  if (!conn.exec("BEGIN IMMEDIATE").ok()) fail("begin", "");
  if (!conn.exec("SAVEPOINT item").ok()) fail("savepoint", "");
  (void)apply_remote_item(conn, envelope, testing::kSyncHome);
  (void)snapshot_local_items(conn, key, testing::kSyncHome);
  const Status rolled = conn.exec("ROLLBACK");
  if (!rolled.ok()) fail("the item left the connection unusable", rolled.error().text());
  if (conn.in_transaction()) fail("the item left a transaction open", *again);
  return 0;
}
