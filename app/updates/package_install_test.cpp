/*
 * Tests install_package and install_layout_of on a temporary install folder. The folder holds
 * versions/<version> trees and a `current` directory link to the running tree. The fixture builds
 * version 0.6.10 from executable shell scripts that print fixed words, so `running()` shows which
 * tree the link reaches by running the script through it. Each test builds .tar.gz packages with
 * the test kit, either from a file map or from raw tar entries. It then checks the link target,
 * the versions listing and what the scripts print after an install, a failed step or a simulated
 * crash.
 */
#include "app/updates/package_install.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/update_kit.h"

namespace cairn::updates {
namespace {

namespace fs = std::filesystem;
using testing::program_output;

// A shell script that prints `says`, for example script("old") prints "old\n", so a script's
// output shows which version's tree was run.
std::string script(const std::string& says) { return "#!/bin/sh\necho " + says + "\n"; }

// An install folder with version 0.6.10 current, as a release install leaves it.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path v = dir / "versions/0.6.10";
    fs::permissions(dir.write("versions/0.6.10/cairnstone-desktop", script("old")),
                    fs::perms(0755));
    fs::permissions(dir.write("versions/0.6.10/cairnstone", script("old-sibling")),
                    fs::perms(0755));
    // The link target is relative, and the swap test expects the new link to be relative as well
    // ("versions/0.6.11").
    fs::create_directory_symlink("versions/0.6.10", dir / "current");
    // The layout is derived from the executable inside its version tree, as the running program
    // would derive it; a failure here stops the fixture before the test body runs.
    auto l = install_layout_of(v / "cairnstone-desktop");
    ASSERT_TRUE(l.ok()) << l.error().text();
    layout = *l;
  }
  std::string running() { return program_output((dir / "current/cairnstone-desktop").string()); }
  // Each package holds both required executables, with the sibling printing `says` plus
  // "-sibling", and a file in a nested folder so unpacking must create folders too.
  std::string package(const std::string& says) {
    return testing::pack_tree({{"cairnstone-desktop", script(says)},
                               {"cairnstone", script(says + "-sibling")},
                               {"resources/notes.txt", "plain"}});
  }
  // File names are sorted, so listings compare equal whatever order the directory yields them in.
  std::vector<std::string> listing(const fs::path& p) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(p)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir dir;
  InstallLayout layout;
};

TEST_F(Install, FindsTheLayoutOnlyInAVersionsFolderWithACurrentLink) {
  EXPECT_EQ(layout.root, dir.path());
  EXPECT_EQ(layout.executable, "cairnstone-desktop");
  // Both executables are required, which is why the refusal test rejects a package without the
  // sibling.
  EXPECT_EQ(layout.required_files, (std::vector<std::string>{"cairnstone-desktop", "cairnstone"}));
  // An executable that is not under a versions folder with a `current` link gives no layout.
  dir.write("loose/cairnstone-desktop", "x");
  auto loose = install_layout_of(dir / "loose/cairnstone-desktop");
  ASSERT_FALSE(loose.ok());
  EXPECT_NE(loose.error().text().find("cannot update itself"), std::string::npos);
}

TEST_F(Install, SwapsToTheNewTreeAndKeepsThePreviousOne) {
  ASSERT_EQ(running(), "old\n");
  ASSERT_TRUE(install_package(layout, "0.6.11", package("new")).ok());
  EXPECT_EQ(running(), "new\n");
  EXPECT_EQ(program_output((dir / "current/cairnstone").string()), "new-sibling\n");
  EXPECT_EQ(testing::read_file(dir / "current/resources/notes.txt"), "plain");
  EXPECT_EQ(fs::read_symlink(dir / "current"), "versions/0.6.11");
  // The previous version's tree is kept beside the new one.
  EXPECT_EQ(listing(dir / "versions"), (std::vector<std::string>{"0.6.10", "0.6.11"}));

  // The next update drops the version that ran two updates ago.
  ASSERT_TRUE(install_package(layout, "0.6.12", package("newer")).ok());
  EXPECT_EQ(running(), "newer\n");
  EXPECT_EQ(listing(dir / "versions"), (std::vector<std::string>{"0.6.11", "0.6.12"}));
  // No temporary files or folders are left in the install root after either update.
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"current", "versions"}));
}

// For each step, a forked child's hook calls _exit at that step, so no cleanup or destructor runs;
// the parent then checks which program the link reaches.
TEST_F(Install, ACrashAtAnyStepLeavesTheOldOrTheNewProgramRunnable) {
  const InstallStep steps[] = {InstallStep::kUnpacked, InstallStep::kPlaced, InstallStep::kLinked,
                               InstallStep::kSwapped};
  // The test expects the old program after a crash at any of the first three steps, and the new
  // one after a crash at kSwapped.
  const char* expected[] = {"old\n", "old\n", "old\n", "new\n"};
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    std::string pkg = package("new");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      InstallStep stop = steps[i];
      (void)install_package(layout, "0.6.11", pkg, [stop](InstallStep s) -> Status {
        if (s == stop) _exit(42);  // the power goes out here
        return {};
      });
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42);
    EXPECT_EQ(running(), expected[i]);
    EXPECT_EQ(program_output((dir / "current/cairnstone").string()),
              std::string(expected[i]).insert(std::string(expected[i]).size() - 1, "-sibling"));
    // After a crash before the swap, a plain retry must succeed; afterwards the link and the
    // 0.6.11 tree are reset so the next iteration starts from the same state. The last step skips
    // this, since its crash already left 0.6.11 current.
    if (i + 1 < std::size(steps)) {
      // What the crash left behind does not stop the next install.
      Status again = install_package(layout, "0.6.11", pkg);
      ASSERT_TRUE(again.ok()) << again.error().text();
      EXPECT_EQ(running(), "new\n");
      fs::remove(dir / "current");
      fs::create_directory_symlink("versions/0.6.10", dir / "current");
      fs::remove_all(dir / "versions/0.6.11");
    }
  }
}

TEST_F(Install, AFailedStepRemovesWhatItWroteAndKeepsTheOldProgram) {
  // Every listed failing step must roll back completely, leaving only 0.6.10 and no stray entries
  // in the root.
  for (InstallStep stop : {InstallStep::kUnpacked, InstallStep::kPlaced, InstallStep::kLinked}) {
    Status s = install_package(layout, "0.6.11", package("new"), [stop](InstallStep at) -> Status {
      if (at == stop) return CoreError("disk full");
      return {};
    });
    ASSERT_FALSE(s.ok());
    // The hook's error comes back wrapped with the version being installed as context.
    EXPECT_EQ(s.error().text(), "installing version 0.6.11: disk full");
    EXPECT_EQ(running(), "old\n");
    EXPECT_EQ(listing(dir / "versions"), std::vector<std::string>{"0.6.10"});
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"current", "versions"}));
  }
}

TEST_F(Install, RefusesPackagesThatCouldWriteOutsideTheTreeOrAreIncomplete) {
  using testing::TarEntry;
  const std::string exe = script("new");
  // Builds a package from both required executables plus the `extra` entries; the tar type '0' is
  // a regular file, '1' a hard link and '2' a symbolic link.
  auto with = [&](std::vector<TarEntry> extra) {
    std::vector<TarEntry> entries{{"cairnstone-desktop", '0', exe, ""},
                                  {"cairnstone", '0', exe, ""}};
    entries.insert(entries.end(), extra.begin(), extra.end());
    return testing::raw_tar_gz(entries);
  };
  struct Case {
    const char* name;
    std::string pkg;
    const char* error;
  } cases[] = {
      {"parent path", with({{"../escaped", '0', "x", ""}}),
       "the package holds an unsafe path: ../escaped"},
      {"nested parent", with({{"a/../../escaped", '0', "x", ""}}),
       "the package holds an unsafe path: a/../../escaped"},
      {"absolute", with({{"/tmp/escaped", '0', "x", ""}}),
       "the package holds an unsafe path: /tmp/escaped"},
      {"symlink", with({{"link", '2', "", "/etc/passwd"}}),
       "the package holds an entry that is not a file or a folder: link"},
      {"hard link", with({{"hard", '1', "", "cairnstone-desktop"}}),
       "the package holds an entry that is not a file or a folder: hard"},
      {"same file twice", with({{"cairnstone-desktop", '0', "again", ""}}), nullptr},
      {"no sibling", testing::raw_tar_gz({{"cairnstone-desktop", '0', exe, ""}}),
       "the package holds no cairnstone"},
      {"not gzip", "plain bytes", "the package is not a valid .tar.gz file"},
      {"cut short", package("new").substr(0, 100), "the package is cut short"},
  };
  for (const Case& c : cases) {
    Status s = install_package(layout, "0.6.11", c.pkg);
    ASSERT_FALSE(s.ok()) << c.name;
    // A null expected error, as for the duplicate entry, checks only that the install fails, not
    // its message.
    if (c.error) {
      EXPECT_EQ(s.error().text(), std::string("installing version 0.6.11: ") + c.error) << c.name;
    }
    EXPECT_EQ(running(), "old\n") << c.name;
    EXPECT_EQ(listing(dir / "versions"), std::vector<std::string>{"0.6.10"}) << c.name;
    // The escaping entries would land one level above the temporary folder, so nothing may appear
    // there.
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escaped")) << c.name;
  }
}

TEST_F(Install, AFolderThatIsNotWritableFailsClearlyAndChangesNothing) {
  // Root is not stopped by the folder's mode bits, so the failure cannot be produced when running
  // as root.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  fs::permissions(dir / "versions", fs::perms(0555));
  Status s = install_package(layout, "0.6.11", package("new"));
  // The mode is restored before any assertion, so a failing assertion cannot leave a read-only
  // folder behind.
  fs::permissions(dir / "versions", fs::perms(0755));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "the installation folder is not writable: " + dir.path().string());
  EXPECT_EQ(running(), "old\n");
}

// EACCES and EROFS both give the not-writable message; any other errno, such as ENOSPC, names the
// folder and adds the system's text for that error.
TEST(InstallError, NamesAFolderThatIsNotWritable) {
  EXPECT_EQ(install_write_error("/opt/cairnstone", EACCES),
            "the installation folder is not writable: /opt/cairnstone");
  EXPECT_EQ(install_write_error("/opt/cairnstone", EROFS),
            "the installation folder is not writable: /opt/cairnstone");
  EXPECT_EQ(install_write_error("/opt/cairnstone", ENOSPC),
            "cannot write into the installation folder /opt/cairnstone: No space left on device");
}

}  // namespace
}  // namespace cairn::updates
