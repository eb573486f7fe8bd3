/*
 * Tests the LD_PRELOAD handling in two parts. preload_adding is checked as a pure function over a
 * table of user values. add_own_preload and the reading functions are checked inside forked
 * children, because add_own_preload changes the process environment and records its one-time state
 * in a static. Each case therefore runs in a fresh child through failures_in_child, whose exit
 * status carries the count of failed checks.
 */
#include "core/util/child_env.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/temp_dir.h"

namespace cairn::util {
namespace {

constexpr const char* kOwn = "/lib/own/libvoice.so.1";

TEST(ChildEnv, PreloadAddsTheLibraryAfterTheUsersEntries) {
  // Each case pairs the user's LD_PRELOAD with the expected result. The "another library" cases
  // check that only whole entries, split at spaces or colons, count as naming kOwn.
  struct Case {
    const char* name;
    std::optional<std::string> user;
    std::optional<std::string> value;
  } cases[] = {
      {"unset", std::nullopt, kOwn},
      {"empty", "", kOwn},
      {"one of the user's", "/u/liba.so", std::string("/u/liba.so:") + kOwn},
      {"the user's split at spaces", "/u/liba.so /u/libb.so",
       std::string("/u/liba.so /u/libb.so:") + kOwn},
      {"the user's ending in a colon", "/u/liba.so:", std::string("/u/liba.so:") + kOwn},
      {"the user's ending in a space", "/u/liba.so ", std::string("/u/liba.so ") + kOwn},
      {"a longer name is another library", std::string(kOwn) + ".2",
       std::string(kOwn) + ".2:" + kOwn},
      {"a name ending in it is another library", std::string("/x") + kOwn,
       std::string("/x") + kOwn + ":" + kOwn},
      {"named alone", kOwn, std::nullopt},
      {"named after a space", std::string("/u/liba.so ") + kOwn, std::nullopt},
      {"named between colons", std::string("/u/liba.so::") + kOwn + ": /u/libb.so", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(preload_adding(c.user, kOwn), c.value) << c.name;
  }
}

// Runs `check` in a child process, whose environment and own preload are its alone; the child's
// exit status is the number of failed checks.
template <typename Check>
int failures_in_child(Check check) {
  // The child counts its failures in check() and leaves with _exit, so atexit handlers inherited
  // from the parent do not run in the child.
  pid_t child = ::fork();
  if (child == 0) ::_exit(check());
  int status = 0;
  // -1 marks a failed fork, a wait that did not return this child, or a child ended by a signal.
  // It never equals 0, so the caller's EXPECT_EQ fails.
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::optional<std::string> entry_in(const std::vector<std::string>& env, const std::string& name) {
  std::optional<std::string> found;
  for (const std::string& e : env) {
    // rfind at position 0 tests for a "NAME=" prefix. A second match returns "twice", which equals
    // none of the expected values, so a duplicate entry fails the check.
    if (e.rfind(name + "=", 0) == 0) {
      if (found) return "twice";
      found = e.substr(name.size() + 1);
    }
  }
  return found;
}

TEST(ChildEnv, TheUsersPreloadIsWhatChildrenAreGiven) {
  testing::TempDir dir;
  // The library file must exist and be readable, because add_own_preload checks access with R_OK.
  // `missing` is never created, so it exercises that refusal.
  const std::string own = dir.write("libvoice.so.1", "").string();
  const std::string missing = (dir / "libnone.so.1").string();
  struct Case {
    const char* name;
    std::optional<std::string> user;  // LD_PRELOAD as the process starts
    std::string library;
    bool added;
    std::optional<std::string> ours;  // LD_PRELOAD in this process afterwards
  } cases[] = {
      {"the user has none", std::nullopt, own, true, own},
      {"the user has one", "/u/liba.so", own, true, "/u/liba.so:" + own},
      {"the user has it already", "/u/liba.so " + own, own, false, "/u/liba.so " + own},
      {"the library is not there", "/u/liba.so", missing, false, "/u/liba.so"},
  };
  for (const Case& c : cases) {
    int failed = failures_in_child([&] {
      int failures = 0;
      auto expect = [&](bool ok) { failures += ok ? 0 : 1; };
      if (c.user) {
        ::setenv("LD_PRELOAD", c.user->c_str(), 1);
      } else {
        ::unsetenv("LD_PRELOAD");
      }
      ::setenv("CAIRN_CHILD_ENV_MARK", "kept", 1);
      expect(add_own_preload(c.library) == c.added);
      const char* now = std::getenv("LD_PRELOAD");
      expect((now ? std::optional<std::string>(now) : std::nullopt) == c.ours);
      UserPreload user = user_preload();
      expect(user.changed == c.added);
      // user.value is only meaningful once the preload was changed, so it is compared only when
      // the library was added.
      if (c.added) expect(user.value == c.user);

      // This process's environment as the user gave it, whole or as a caller copied it.
      std::vector<std::string> given = user_environment();
      expect(entry_in(given, "LD_PRELOAD") == c.user);
      expect(entry_in(given, "CAIRN_CHILD_ENV_MARK") == "kept");
      std::vector<std::string> copied = {"PATH=/bin", "HOME=/h"};
      // Mimics a caller that copied the environment after add_own_preload. as_user_gave must
      // restore the user's value, or drop the entry when c.user is none.
      if (c.ours) copied.push_back("LD_PRELOAD=" + *c.ours);
      copied = as_user_gave(copied);
      expect(entry_in(copied, "LD_PRELOAD") == c.user);
      expect(entry_in(copied, "PATH") == "/bin" && entry_in(copied, "HOME") == "/h");
      // A value the caller chose itself is the caller's business.
      expect(entry_in(as_user_gave({"LD_PRELOAD=/c/libc.so"}), "LD_PRELOAD") == "/c/libc.so");
      return failures;
    });
    EXPECT_EQ(failed, 0) << c.name;
  }
}

}  // namespace
}  // namespace cairn::util
