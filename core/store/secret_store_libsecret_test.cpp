/*
 * Tests the libsecret-backed store against a real session keyring, and each test skips unless the
 * environment says a keyring is there. One test drives the store directly through missing,
 * written, replaced, empty and multibyte credentials, under a target unique to its temp folder.
 * The other goes through the secret functions on the credential back end and checks that a
 * settings row moves into the keyring when it is read.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/store/secret_store.h"
#include "core/store/secrets.h"
#include "core/store/settings.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace cairn::store {
namespace {

// The keyring is a D-Bus service of the desktop session; the test script provides one (a private
// session bus with an unlocked throw-away keyring) and says so with CAIRN_KEYRING_AVAILABLE=1.
bool keyring_available() {
  // Only the exact text "1" counts; an unset variable or any other value skips the keyring tests.
  const char* flag = std::getenv("CAIRN_KEYRING_AVAILABLE");
  return flag && std::strcmp(flag, "1") == 0;
}

// This is a macro rather than a function because GTEST_SKIP returns from the function it appears
// in, and that must be the test body.
#define REQUIRE_KEYRING()                                                                   \
  if (!keyring_available())                                                                 \
  GTEST_SKIP() << "no unlocked keyring on a session bus (scripts/test.sh provides one and " \
                  "sets CAIRN_KEYRING_AVAILABLE=1)"

TEST(LibsecretStore, StoresReplacesAndRemovesCredentials) {
  REQUIRE_KEYRING();
  testing::TempDir tmp;  // a unique name, so parallel runs never share a credential
  const std::string target = "Cairnstone Cloud:test@" + tmp.path().string();
  CredentialStore& store = system_credential_store();

  // A fresh target starts absent, and removing it answers kNotFound because the clear call reports
  // that nothing was removed.
  EXPECT_EQ(store.read(target).status, CredentialStatus::kNotFound);
  EXPECT_EQ(store.remove(target).status, CredentialStatus::kNotFound);

  // Each write replaces the previous value of the same target. The empty value and the multibyte
  // text with a newline show that the bytes come back unchanged.
  const std::string values[] = {"first", "", "second \xE2\x9C\x93 with\nnewline"};
  for (const auto& value : values) {
    SCOPED_TRACE(value);
    auto written = store.write(target, "test@" + tmp.path().string(), value);
    ASSERT_EQ(written.status, CredentialStatus::kOk) << written.code;
    auto read = store.read(target);
    ASSERT_EQ(read.status, CredentialStatus::kOk) << read.code;
    EXPECT_EQ(read.bytes, value);
  }

  EXPECT_EQ(store.remove(target).status, CredentialStatus::kOk);
  EXPECT_EQ(store.read(target).status, CredentialStatus::kNotFound);
}

TEST(LibsecretStore, CarriesTheSecretsOfADataFolder) {
  REQUIRE_KEYRING();
  testing::TempDir tmp;
  testing::ScopedEnv env;
  // The variable is unset so that the keyring, not the settings table, is the back end for this
  // test.
  env.unset("CAIRNSTONE_SECRETS");
  auto db = open_database(tmp / "data");
  ASSERT_TRUE(db.ok()) << db.error().text();

  // The token starts as a plain settings row. Reading it moves it into the keyring and deletes the
  // row, which the next two checks confirm.
  ASSERT_TRUE(set_setting(*db, "cloud.token", "moved").ok());
  auto moved = read_secret(*db, "cloud.token");
  ASSERT_TRUE(moved.ok()) << moved.error().text();
  EXPECT_EQ(*moved, "moved");
  EXPECT_EQ(*get_setting(*db, "cloud.token"), std::nullopt);

  ASSERT_TRUE(write_secret(*db, "cloud.key", "").ok());
  EXPECT_EQ(*read_secret(*db, "cloud.key"), std::optional<std::string>(""));

  for (const char* key : {"cloud.token", "cloud.key"}) {
    ASSERT_TRUE(delete_secret(*db, key).ok());
    EXPECT_EQ(*read_secret(*db, key), std::nullopt);
  }
}

}  // namespace
}  // namespace cairn::store
