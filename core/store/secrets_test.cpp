/*
 * Tests the secret functions against an in-memory credential store installed for each test, with
 * CAIRNSTONE_SECRETS unset so that the credential back end applies. The tests check how targets
 * and accounts name the key and the data folder, and that only the exact text "db" selects the
 * settings table. They also check that a settings-only secret moves into the store on read, and
 * how empty, non-UTF-8 and failing values behave. Finally they check that deleting clears both
 * copies.
 */
#include "core/store/secrets.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/store/secret_store_memory.h"
#include "core/store/settings.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace cairn::store {
namespace {

namespace fs = std::filesystem;

class Secrets : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable is unset so that no test's outcome depends on the environment the suite was
    // started in.
    env_.unset("CAIRNSTONE_SECRETS");
    db_ = open(tmp_ / "data");
  }

  // This is static so that a test can open a second data folder next to db_.
  static DbConnection open(const fs::path& dir) {
    auto db = open_database(dir);
    EXPECT_TRUE(db.ok()) << db.error().text();
    return std::move(db).value();
  }

  // Builds the expected target on its own, through fs::absolute, rather than by calling the code
  // under test. A change in how the folder is spelled therefore shows up as a mismatch.
  std::string target(const std::string& key, const fs::path& dir) const {
    return fmt::format("Cairnstone Cloud:{}@{}", key, fs::absolute(dir).string());
  }
  std::string target(const std::string& key) const { return target(key, tmp_ / "data"); }

  std::optional<std::string> row(const std::string& key) { return *get_setting(db_, key); }

  // Members are built in declaration order, so the store is installed before db_ opens, and they
  // are destroyed in the reverse order.
  testing::TempDir tmp_;
  testing::ScopedEnv env_;
  MemoryCredentialStore store_;
  ScopedCredentialStore scoped_{store_};
  DbConnection db_;
};

TEST_F(Secrets, AccountAndTargetNameTheKeyAndTheDataFolder) {
  const fs::path dir = tmp_ / "data";
  EXPECT_EQ(secret_account(db_, "cloud.token"), "cloud.token@" + dir.string());
  ASSERT_TRUE(write_secret(db_, "cloud.token", "tok").ok());
  // The account "cloud.token@folder" is stored as the user, and the target is that account
  // prefixed with "Cairnstone Cloud:".
  EXPECT_EQ(store_.credentials(), (std::map<std::string, MemoryCredentialStore::Credential>{
                                      {"Cairnstone Cloud:cloud.token@" + dir.string(),
                                       {"cloud.token@" + dir.string(), "tok"}}}));
}

TEST_F(Secrets, AccountOfAConnectionWithoutAFileUsesTheResolvedFolder) {
  auto memory = sql::Connection::open_memory();
  ASSERT_TRUE(memory.ok());
  // A connection without a file falls back to the resolved data folder, which here comes from
  // CAIRNSTONE_HOME.
  env_.set("CAIRNSTONE_HOME", "/data/cairn");
  EXPECT_EQ(secret_account(*memory, "cloud.key"), "cloud.key@/data/cairn");
  env_.set("CAIRNSTONE_HOME", "/data/caf\xE9");  // Latin-1, not UTF-8
  // The lone byte that is not UTF-8 is replaced by the three-byte encoding of U+FFFD, so the
  // account is still valid text.
  EXPECT_EQ(secret_account(*memory, "cloud.key"), "cloud.key@/data/caf\xEF\xBF\xBD");
}

TEST_F(Secrets, TwoDataFoldersKeepSeparateCredentials) {
  DbConnection other = open(tmp_ / "other");
  ASSERT_TRUE(write_secret(db_, "cloud.token", "first").ok());
  ASSERT_TRUE(write_secret(other, "cloud.token", "second").ok());
  auto creds = store_.credentials();
  // Two folders give two targets in the same store, and each connection reads back only its own.
  ASSERT_EQ(creds.size(), 2u);
  EXPECT_EQ(creds.at(target("cloud.token")).bytes, "first");
  EXPECT_EQ(creds.at(target("cloud.token", tmp_ / "other")).bytes, "second");
  EXPECT_EQ(**read_secret(db_, "cloud.token"), "first");
  EXPECT_EQ(**read_secret(other, "cloud.token"), "second");
}

TEST_F(Secrets, OnlyTheExactTextDbSelectsTheSettingsTable) {
  struct Case {
    const char* what;
    std::optional<std::string> choice;
    bool settings;
  };
  // Near misses (upper case, a trailing space, the empty text and a non-UTF-8 byte) all select the
  // credential store.
  const Case cases[] = {
      {"unset", std::nullopt, false}, {"db", "db", true},   {"DB", "DB", false},
      {"db ", "db ", false},          {"empty", "", false}, {"not UTF-8", "\xFF", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own folder, store and guard, so the call count and the credentials start
    // at zero.
    testing::TempDir tmp;
    DbConnection db = open(tmp / "data");
    MemoryCredentialStore store;
    ScopedCredentialStore scoped(store);
    testing::ScopedEnv env;
    env.set("CAIRNSTONE_SECRETS", c.choice);

    // Write: exactly one back end holds the value.
    ASSERT_TRUE(write_secret(db, "cloud.key", "written").ok());
    EXPECT_EQ(*get_setting(db, "cloud.key"),
              c.settings ? std::optional<std::string>("written") : std::nullopt);
    EXPECT_EQ(store.credentials().size(), c.settings ? 0u : 1u);
    // With the settings table chosen, the store is never called. Otherwise the write is its only
    // call, because write_secret does not read first.
    EXPECT_EQ(store.calls(), c.settings ? 0 : 1);

    // Read: with both holding a value, the chosen one answers and the other is not asked.
    ASSERT_TRUE(set_setting(db, "cloud.key", "from settings").ok());
    // Plants a value directly in the store, with an empty user, under the same target that
    // read_secret computes.
    ASSERT_EQ(store
                  .write(fmt::format("Cairnstone Cloud:{}", secret_account(db, "cloud.key")), "",
                         "from store")
                  .status,
              CredentialStatus::kOk);
    int calls = store.calls();
    auto read = read_secret(db, "cloud.key");
    ASSERT_TRUE(read.ok()) << read.error().text();
    EXPECT_EQ(*read, c.settings ? "from settings" : "from store");
    // A read from the store takes exactly one call, because kOk returns at once without consulting
    // the settings row.
    EXPECT_EQ(store.calls() - calls, c.settings ? 0 : 1);
  }
}

TEST_F(Secrets, ASettingsOnlySecretMovesIntoTheCredentialStoreOnRead) {
  ASSERT_TRUE(set_setting(db_, "cloud.token", "old token").ok());
  auto first = read_secret(db_, "cloud.token");
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(*first, "old token");
  // The move wrote the credential and then deleted the row, so the second read is answered by the
  // store.
  EXPECT_EQ(row("cloud.token"), std::nullopt);
  ASSERT_EQ(store_.credentials().count(target("cloud.token")), 1u);
  EXPECT_EQ(store_.credentials().at(target("cloud.token")).bytes, "old token");

  ASSERT_TRUE(set_setting(db_, "unrelated", "x").ok());
  auto second = read_secret(db_, "cloud.token");
  EXPECT_EQ(*second, "old token");
  // The move deletes only its own key, so the unrelated row stays.
  EXPECT_EQ(row("unrelated"), "x");
}

TEST_F(Secrets, AMoveThatCannotWriteKeepsTheSettingsRow) {
  ASSERT_TRUE(set_setting(db_, "cloud.token", "old token").ok());
  // write_secret fails before delete_setting runs, so the row survives for a later read.
  // read_secret passes that write error through unchanged.
  store_.fail_writes(1312);
  auto read = read_secret(db_, "cloud.token");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().text(), "credential manager: write failed (1312)");
  EXPECT_EQ(row("cloud.token"), "old token");
}

TEST_F(Secrets, ASecretStoredNowhereReadsAsNone) {
  // kNotFound with no settings row gives none and writes nothing to the store.
  auto read = read_secret(db_, "cloud.key");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, std::nullopt);
  EXPECT_TRUE(store_.credentials().empty());
}

TEST_F(Secrets, AnEmptyValueRoundTrips) {
  ASSERT_TRUE(write_secret(db_, "cloud.key", "").ok());
  EXPECT_EQ(store_.credentials().at(target("cloud.key")).bytes, "");
  auto read = read_secret(db_, "cloud.key");
  ASSERT_TRUE(read.ok());
  // An empty credential reads as a present empty value, not as none.
  EXPECT_EQ(*read, std::optional<std::string>(""));
}

TEST_F(Secrets, WritingReplacesAndClearsTheSettingsCopy) {
  ASSERT_TRUE(set_setting(db_, "cloud.key", "stale").ok());
  // The first write clears the stale row, and the second replaces the credential in place.
  ASSERT_TRUE(write_secret(db_, "cloud.key", "one").ok());
  ASSERT_TRUE(write_secret(db_, "cloud.key", "two").ok());
  EXPECT_EQ(store_.credentials().at(target("cloud.key")).bytes, "two");
  EXPECT_EQ(row("cloud.key"), std::nullopt);
}

TEST_F(Secrets, StoreFailuresNameTheOperationAndCode) {
  store_.fail_reads(5);
  auto read = read_secret(db_, "cloud.token");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().text(), "credential manager: read failed (5)");

  ASSERT_TRUE(set_setting(db_, "cloud.token", "kept").ok());
  // The code goes into the message as it is, including -1, which the libsecret store uses when it
  // has no GError code.
  store_.fail_writes(-1);
  Status write = write_secret(db_, "cloud.token", "new");
  ASSERT_FALSE(write.ok());
  EXPECT_EQ(write.error().text(), "credential manager: write failed (-1)");
  EXPECT_EQ(row("cloud.token"), "kept") << "a failed write leaves the settings alone";

  store_.fail_removes(2);
  // delete_secret removes the row before asking the store, so the row is gone even though the
  // removal failed.
  Status removed = delete_secret(db_, "cloud.token");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().text(), "credential manager: delete failed (2)");
  EXPECT_EQ(row("cloud.token"), std::nullopt) << "the settings copy goes first";
}

TEST_F(Secrets, ACredentialThatIsNotUtf8CannotBeRead) {
  // The third byte begins a multibyte sequence that '(' cannot continue, so the error names index
  // 2. The stored bytes are left untouched.
  ASSERT_EQ(store_.write(target("cloud.key"), "", "ok\xC3(").status, CredentialStatus::kOk);
  auto read = read_secret(db_, "cloud.key");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().text(), "invalid utf-8 sequence from index 2");
  EXPECT_EQ(store_.credentials().at(target("cloud.key")).bytes, "ok\xC3(");
}

TEST_F(Secrets, DeleteRemovesBothCopiesAndToleratesMissingOnes) {
  ASSERT_TRUE(write_secret(db_, "cloud.key", "k").ok());
  ASSERT_TRUE(set_setting(db_, "cloud.key", "copy").ok());
  ASSERT_TRUE(delete_secret(db_, "cloud.key").ok());
  EXPECT_TRUE(store_.credentials().empty());
  EXPECT_EQ(row("cloud.key"), std::nullopt);
  // The second call finds no row and gets kNotFound from the store, and delete_secret counts both
  // as success.
  EXPECT_TRUE(delete_secret(db_, "cloud.key").ok()) << "nothing left to delete";
}

// With "db" chosen partway through the test, writes, reads and deletes touch only the settings
// row. The call count therefore stays the same and the earlier credential survives.
TEST_F(Secrets, TheDatabaseBackEndLeavesCredentialsAlone) {
  ASSERT_TRUE(write_secret(db_, "cloud.key", "in keyring").ok());
  env_.set("CAIRNSTONE_SECRETS", "db");
  int calls = store_.calls();
  ASSERT_TRUE(write_secret(db_, "cloud.key", "in clear").ok());
  EXPECT_EQ(**read_secret(db_, "cloud.key"), "in clear");
  ASSERT_TRUE(delete_secret(db_, "cloud.key").ok());
  EXPECT_EQ(store_.calls(), calls);
  EXPECT_EQ(store_.credentials().at(target("cloud.key")).bytes, "in keyring");
  EXPECT_EQ(row("cloud.key"), std::nullopt);
}

}  // namespace
}  // namespace cairn::store
