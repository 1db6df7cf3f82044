/*
 * Exercises the steps of an update install on real files: unpacking a gzip tar, finding the
 * application folder in it, exchanging that folder with the installed one, and repairing what a
 * killed install left behind. Tests that touch the disk work in a Scratch folder and check its
 * contents as well as the returned result, because a refusal must also leave nothing behind. Swap
 * and recovery are tied together by names: the new application is staged beside the installed one
 * under staging_prefix, and recover_interrupted_install removes such leftovers by name. The lock
 * and the temporary folder are tested on their own at the end.
 */
#include "updater/install.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>

#include "test_support.hpp"

namespace zel::updater {
namespace {

using namespace zel::updater::test;
using config::Profile;

// The entry name follows this prefix exactly as the archive spells it, so "app/../../x" is
// reported as written and not in a normalised form.
constexpr std::string_view kUnsafe = "the update archive holds an unsafe entry: ";

// In each case the last entry is the offending one; the entries before it only build the folders
// or links it needs. The link cases cover targets that leave the folder, that lead nowhere and
// that loop, since an entry can look harmless until the links before it are followed.
TEST(Unpack, RefusesArchivesThatReachOutsideTheFolder) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::string bad_entry;
  } cases[] = {
      {"parent path", {{Entry::kDir, "app", "", 0755}, {Entry::kFile, "../x", "evil"}}, "../x"},
      {"parent path inside", {{Entry::kFile, "app/../../x", "evil"}}, "app/../../x"},
      {"absolute path", {{Entry::kFile, "/tmp/zel-absolute-x", "evil"}}, "/tmp/zel-absolute-x"},
      {"absolute link", {{Entry::kDir, "app", "", 0755}, {Entry::kSymlink, "app/l", "/etc"}}, "app/l"},
      {"link climbing out", {{Entry::kSymlink, "app/l", "../../x"}}, "app/l"},
      {"link to the parent of the root", {{Entry::kSymlink, "l", ".."}}, "l"},
      // Each link alone stays inside; followed through "d" the second one leaves.
      {"link through a link",
       {{Entry::kDir, "app", "", 0755},
        {Entry::kSymlink, "app/d", "."},
        {Entry::kSymlink, "app/e", "d/../.."}},
       "app/e"},
      {"dangling link", {{Entry::kDir, "app", "", 0755}, {Entry::kSymlink, "app/l", "missing"}}, "app/l"},
      {"link to itself", {{Entry::kDir, "app", "", 0755}, {Entry::kSymlink, "app/l", "./l"}}, "app/l"},
      // Climbs out through y to a name that does not exist: resolving only what exists would stay inside.
      {"dangling link through a link",
       {{Entry::kSymlink, "app/y", ".."}, {Entry::kSymlink, "app/z", "y/../../not-there"}},
       "app/z"},
      {"hard link to an outside file", {{Entry::kHardlink, "app/h", "/etc/passwd"}}, "app/h"},
      {"hard link climbing out", {{Entry::kHardlink, "app/h", "../x"}}, "app/h"},
      {"hard link to nothing unpacked", {{Entry::kHardlink, "app/h", "app/missing"}}, "app/h"},
      {"hard link to a link",
       {{Entry::kSymlink, "app/l", "f"}, {Entry::kHardlink, "app/h", "app/l"}},
       "app/h"},
      {"fifo", {{Entry::kFifo, "app/pipe", "", 0644}}, "app/pipe"},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps files unpacked by one archive from hiding or causing a
    // failure in the next.
    Scratch scratch;
    const fs::path into = scratch / "into";
    fs::create_directory(into);
    write_tar_gz(scratch / "p.tar.gz", c.entries);
    auto r = unpack_tar_gz(scratch / "p.tar.gz", into);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), std::string(kUnsafe) + c.bad_entry) << c.what;
    // Listing the parent of "into" shows an escape by one level: "../x" would appear here as a
    // third name beside the target folder and the archive.
    EXPECT_EQ(names_in(scratch.path()), (std::vector<std::string>{"into", "p.tar.gz"})) << c.what;
    // An absolute entry would land outside the scratch folder, where the listing above cannot see
    // it, so that one path is looked up directly.
    EXPECT_FALSE(fs::exists("/tmp/zel-absolute-x"));
  }
}

// The counterpart to the refusals: relative links that stay inside and a hard link to a file
// unpacked earlier must work. It also mixes "./zelora/" with "zelora/", which have to end up in
// the same tree, and puts files into a folder that the archive marks as read-only (0555).
TEST(Unpack, UnpacksAnHonestPackage) {
  Scratch scratch;
  const fs::path into = scratch / "into";
  fs::create_directory(into);
  write_tar_gz(scratch / "p.tar.gz", {
                                         {Entry::kDir, "./zelora/", "", 0755},
                                         {Entry::kFile, "./zelora/zelora", "#!/bin/sh\n", 04777},
                                         {Entry::kDir, "zelora/lib", "", 0555},
                                         {Entry::kFile, "zelora/lib/libz.so.1", "lib", 0664},
                                         {Entry::kSymlink, "zelora/lib/libz.so", "libz.so.1"},
                                         {Entry::kSymlink, "zelora/bin-link", "lib/../zelora"},
                                         {Entry::kHardlink, "zelora/lib/libz.so.1.0", "zelora/lib/libz.so.1"},
                                     });
  auto r = unpack_tar_gz(scratch / "p.tar.gz", into);
  ASSERT_TRUE(r) << r.error();
  const auto snap = snapshot(into);
  // Snapshot texts carry the mode as a decimal number, so 0755 becomes "493" and 0644 becomes
  // "420"; the helper lets the table below keep the octal form.
  auto mode = [](int m) { return std::to_string(m); };
  // The modes differ from those in the archive: 04777 loses the set-id bit and the group and other
  // write bits and becomes 0755, 0664 becomes 0644, and the 0555 folder gains owner write and
  // becomes 0755. The map is compared as a whole, so an extra or missing entry fails too.
  const std::map<std::string, std::string> expected = {
      {"zelora", "dir " + mode(0755)},
      // set-id bits and group/other write are dropped; the owner can always remove what was unpacked
      {"zelora/zelora", "file " + mode(0755) + " #!/bin/sh\n"},
      {"zelora/lib", "dir " + mode(0755)},
      {"zelora/lib/libz.so.1", "file " + mode(0644) + " lib"},
      {"zelora/lib/libz.so.1.0", "file " + mode(0644) + " lib"},
      {"zelora/lib/libz.so", "link libz.so.1"},
      {"zelora/bin-link", "link lib/../zelora"},
  };
  EXPECT_EQ(snap, expected);
  // The snapshot would look the same if the hard link had been unpacked as a second copy. Equal
  // inode numbers show that both names refer to one file.
  struct stat a {
  }, b{};
  ASSERT_EQ(::stat((into / "zelora/lib/libz.so.1").c_str(), &a), 0);
  ASSERT_EQ(::stat((into / "zelora/lib/libz.so.1.0").c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
}

// Plain text without a gzip header must fail as an error result, with the target folder still
// there and empty.
TEST(Unpack, RefusesWhatIsNotAGzipTar) {
  Scratch scratch;
  fs::create_directory(scratch / "into");
  write_file(scratch / "p.tar.gz", "this is not an archive");
  EXPECT_FALSE(unpack_tar_gz(scratch / "p.tar.gz", scratch / "into"));
  EXPECT_TRUE(fs::is_empty(scratch / "into"));
}

TEST(Unpack, ADamagedArchiveWithoutAReasonIsRefusedToo) {
  // Found by fuzzing: libarchive refuses this stream without giving a reason.
  const unsigned char damaged[] = {
      0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xed, 0xc8, 0x41, 0x0a, 0x83, 0x30,
      0x14, 0x04, 0xd0, 0x7f, 0x94, 0x9c, 0x40, 0x23, 0x22, 0x39, 0x4f, 0x28, 0xee, 0x8b, 0x5a, 0xe8,
      0xf1, 0x8d, 0x5d, 0x95, 0xee, 0x15, 0x8a, 0xef, 0x31, 0x30, 0xc3, 0xd4, 0xbe, 0xeb, 0x8e, 0xcc,
      0x33, 0xb9, 0x45, 0x55, 0xcb, 0x6b, 0xac, 0xde, 0xc3, 0xf3, 0xd6, 0xf5, 0xed, 0x66, 0xf8, 0xda,
      0xc7, 0x5f, 0xca, 0x98, 0x23, 0xe5, 0xb8, 0xc0, 0x6b, 0xdd, 0xea, 0x92, 0x52, 0xdc, 0xd4, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0xf8, 0x47, 0x3b, 0x81, 0xc6, 0xb9, 0x6b, 0x00, 0x28, 0x00, 0x00};
  Scratch scratch;
  fs::create_directory(scratch / "into");
  // The size is passed explicitly because the array holds zero bytes: built from the pointer
  // alone, the string would end after the first three bytes.
  write_file(scratch / "p.tar.gz", std::string(reinterpret_cast<const char*>(damaged), sizeof damaged));
  auto r = unpack_tar_gz(scratch / "p.tar.gz", scratch / "into");
  ASSERT_FALSE(r);
  // Only the prefix is compared. With no reason from the library, the text after it is left open,
  // but the message must still say which step failed.
  EXPECT_TRUE(r.error().starts_with("failed to unpack the update: ")) << r.error();
  EXPECT_TRUE(fs::is_empty(scratch / "into"));
}

TEST(Unpack, APackageRefusedHalfwayLeavesNothing) {
  // Found by fuzzing: d/up -> .. and d/upup -> up/.. (which leads out of the folder) are unpacked,
  // then the archive turns out damaged before the links of the whole are checked.
  const unsigned char damaged[] = {
      0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xed, 0xd4, 0x41, 0x0a, 0x83, 0x30, 0x10,
      0x40, 0xd1, 0x39, 0xca, 0x9c, 0xc0, 0x24, 0x9a, 0xc4, 0xf3, 0x14, 0x54, 0x28, 0xb8, 0x10, 0x35, 0xd0,
      0xe3, 0x37, 0xed, 0x52, 0xdc, 0xb8, 0x48, 0x8a, 0xf4, 0xbf, 0xcd, 0x64, 0x91, 0xdd, 0x1f, 0x66, 0x30,
      0x52, 0x9c, 0xcd, 0xfa, 0x10, 0xbe, 0x33, 0x3b, 0xce, 0x93, 0x77, 0x74, 0x9d, 0x15, 0x0d, 0x52, 0x41,
      0xda, 0xf6, 0xc7, 0xaa, 0x2a, 0x7f, 0x6a, 0x30, 0x69, 0xa9, 0xd1, 0x3f, 0x7a, 0x7f, 0xa5, 0x7f, 0x6c,
      0x3b, 0xd1, 0xb6, 0x69, 0xe8, 0x5f, 0xa1, 0x7f, 0xe9, 0x0d, 0xb8, 0xde, 0xbf, 0x8f, 0xce, 0xe7, 0xfe,
      0x69, 0x31, 0xc5, 0x57, 0x80, 0xfe, 0xb9, 0xbf, 0x99, 0x9e, 0xf3, 0xf8, 0xc3, 0xfb, 0xef, 0x8e, 0xfd,
      0x3f, 0xdf, 0xd5, 0x8b, 0x72, 0x7b, 0xff, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0xb8, 0xbb, 0x37, 0xee, 0x67, 0x0b, 0xd9, 0x00, 0x28, 0x00, 0x00};
  Scratch scratch;
  fs::create_directory(scratch / "into");
  write_file(scratch / "p.tar.gz", std::string(reinterpret_cast<const char*>(damaged), sizeof damaged));
  auto r = unpack_tar_gz(scratch / "p.tar.gz", scratch / "into");
  ASSERT_FALSE(r);
  // The text after the prefix is libarchive's own message, which shows that the archive failed in
  // reading and not in the later check of the links.
  EXPECT_EQ(r.error(), "failed to unpack the update: Damaged tar archive");
  // The links had already been created at that point, so an empty folder means that the refusal
  // also removed what earlier entries had put there.
  EXPECT_TRUE(fs::is_empty(scratch / "into"));
}

// Pins the limits as inclusive. The two files hold 600 + 400 = 1000 bytes and the folder counts as
// an entry, so {1000, 3} just fits, while 999 bytes or 2 entries is one too few.
TEST(Unpack, APackageBeyondTheLimitsIsRefusedAndLeavesNothing) {
  const std::vector<Entry> package = {
      {Entry::kDir, "zelora", "", 0755},
      {Entry::kFile, "zelora/zelora", std::string(600, 'x'), 0755},
      {Entry::kFile, "zelora/data", std::string(400, 'y'), 0644},
  };
  struct Case {
    const char* what;
    // The byte limit comes first and the entry limit second, as the expected messages show.
    UnpackLimits limits;
    const char* error;  // nullptr: unpacked
  } cases[] = {
      {"at the limits", {1000, 3}, nullptr},
      {"a byte too many", {999, 3}, "failed to unpack the update: it unpacks to more than 999 bytes"},
      {"an entry too many", {1000, 2}, "failed to unpack the update: it holds more than 2 entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    fs::create_directory(scratch / "into");
    write_tar_gz(scratch / "p.tar.gz", package);
    auto r = unpack_tar_gz(scratch / "p.tar.gz", scratch / "into", c.limits);
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << r.error();
      // The last entry has its full size, so reaching a limit exactly does not cut the unpacking
      // short.
      EXPECT_EQ(fs::file_size(scratch / "into/zelora/data"), 400u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      // The limit may be hit after earlier entries were written, as with the third entry in both
      // refused cases; those have to be gone as well.
      EXPECT_TRUE(fs::is_empty(scratch / "into"));
    }
  }
}

// On Linux the folder must hold a single top-level folder with an executable regular file of the
// given name directly in it; a second folder or a stray file makes the choice ambiguous and is
// refused. On macOS the ".app" name marks the bundle, so a README beside it does no harm, but the
// program must be at Contents/MacOS inside it.
TEST(LocateAppFolder, FindsTheApplicationForTheProfile) {
  const auto exe = fs::perms::owner_all;
  const auto plain = fs::perms::owner_read | fs::perms::owner_write;
  struct File {
    const char* path;
    fs::perms perms;
  };
  struct Case {
    const char* what;
    zel::config::Profile profile;
    // Only files are listed; their folders come into being with them. That is how
    // "zelora-0.4.2/zelora/x" makes a folder where the program is expected.
    std::vector<File> files;
    // A path relative to the scratch folder, and the application folder itself rather than the
    // program in it.
    const char* found;  // nullptr: kBinaryNotFound
  } cases[] = {
      {"linux folder",
       Profile::Linux,
       {{"zelora-0.4.2/zelora", exe}, {"zelora-0.4.2/share/x", plain}},
       "zelora-0.4.2"},
      {"linux without the program", Profile::Linux, {{"zelora-0.4.2/other", exe}}, nullptr},
      {"linux program not executable", Profile::Linux, {{"zelora-0.4.2/zelora", plain}}, nullptr},
      {"linux program is a folder", Profile::Linux, {{"zelora-0.4.2/zelora/x", exe}}, nullptr},
      {"linux two folders", Profile::Linux, {{"a/zelora", exe}, {"b/zelora", exe}}, nullptr},
      {"linux folder and a stray file", Profile::Linux, {{"a/zelora", exe}, {"README", plain}}, nullptr},
      {"linux nothing", Profile::Linux, {}, nullptr},
      {"macos bundle",
       Profile::Macos,
       {{"ZEL.app/Contents/MacOS/zelora", exe}, {"README", plain}},
       "ZEL.app"},
      {"macos program outside Contents/MacOS", Profile::Macos, {{"ZEL.app/zelora", exe}}, nullptr},
      {"macos no bundle", Profile::Macos, {{"ZEL/Contents/MacOS/zelora", exe}}, nullptr},
  };
  for (const auto& c : cases) {
    Scratch scratch;
    for (const auto& f : c.files) write_file(scratch / f.path, "x", f.perms);
    auto r = locate_app_folder(scratch.path(), c.profile, "zelora");
    if (c.found != nullptr) {
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      EXPECT_EQ(r.value(), scratch / c.found) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), kBinaryNotFound) << c.what;
    }
  }
}

// For Linux the result is the folder that holds the program. For macOS it is three levels up, from
// ZEL.app/Contents/MacOS/zelora to ZEL.app, and there is no result when the path lacks that layout
// or the bundle folder does not end in ".app".
TEST(AppDirFromExecutable, FollowsTheProfileLayout) {
  EXPECT_EQ(app_dir_from_executable("/opt/zelora/zelora", Profile::Linux), fs::path("/opt/zelora"));
  EXPECT_EQ(app_dir_from_executable("/Applications/ZEL.app/Contents/MacOS/zelora", Profile::Macos),
            fs::path("/Applications/ZEL.app"));
  EXPECT_EQ(app_dir_from_executable("/opt/zelora/zelora", Profile::Macos), std::nullopt);
  EXPECT_EQ(app_dir_from_executable("/opt/ZEL/Contents/MacOS/zelora", Profile::Macos), std::nullopt);
}

// An application folder whose files all carry the same version text, so a mix is visible.
void make_app(const fs::path& dir, const std::string& version) {
  // The files sit at different depths, so a swap that replaced only the top level or stopped
  // between folders would leave differing texts.
  for (const char* f : {"zelora", "lib/libzel.so", "share/zel/boot.js"}) write_file(dir / f, version);
}

// Reads each regular file below the folder and compares the whole map, so a missing file, an extra
// file or a single file of another version gives false. Folders are not compared, which means an
// additional empty one goes unnoticed.
bool is_whole_app(const fs::path& dir, const std::string& version) {
  std::error_code ec;
  // The overload with an error code turns a missing folder into false instead of an exception, so
  // a lost application shows up as a failed expectation.
  if (!fs::is_directory(dir, ec)) return false;
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) files[it->path().lexically_relative(dir).string()] = read_file(it->path());
  }
  return files == std::map<std::string, std::string>{
                      {"zelora", version}, {"lib/libzel.so", version}, {"share/zel/boot.js", version}};
}

// Gives each test an installed application with the text "old" in an otherwise empty scratch
// folder. That emptiness matters, because several tests list the folder to find leftovers of an
// install.
class SwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app_);
    // The mode is set explicitly since create_directories leaves it to the umask of whoever runs
    // the tests.
    fs::permissions(app_, fs::perms::owner_all);
    make_app(app_, "old");
  }
  // Builds a new application inside a staging folder beside the installed one, named with the
  // prefix by which recovery knows it, and returns the inner application folder. The caller
  // removes its parent_path(). The suffix is fixed, so that removal has to come before the next
  // stage() call, or both would write into the same folder.
  fs::path stage(const std::string& version) {
    const fs::path staging = scratch_ / (staging_prefix(app_) + "test");
    fs::path app = staging / "zelora-new";
    fs::create_directories(app);
    fs::permissions(staging, fs::perms::owner_all);
    fs::permissions(app, fs::perms::owner_all);
    make_app(app, version);
    return app;
  }

  Scratch scratch_;
  // Initialised from scratch_, which therefore has to stay declared above it.
  fs::path app_ = scratch_ / "zelora";
};

TEST_F(SwapTest, ReplacesTheWholeFolder) {
  const fs::path new_app = stage("new");
  auto r = swap_into_place(new_app, app_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(is_whole_app(app_, "new"));
  // After the exchange the staging folder is still there. Recovery has to remove it and must not
  // mistake its contents for an application to put back, which the last check confirms.
  ASSERT_TRUE(recover_interrupted_install(app_));
  EXPECT_EQ(names_in(scratch_.path()), std::vector<std::string>{"zelora"});
  EXPECT_TRUE(is_whole_app(app_, "new"));
}

// A source that does not exist makes the swap fail, and the installed folder must be untouched
// without any call to recovery.
TEST_F(SwapTest, FailureLeavesTheOldFolder) {
  auto r = swap_into_place(scratch_ / "does-not-exist", app_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kMoveFailed);
  EXPECT_TRUE(is_whole_app(app_, "old"));
}

// A process killed at an arbitrary point of an install leaves, after recovery, one whole application:
// the old one or the new one. The kill lands at a random moment within the swap, whose length is taken
// from a few swaps beforehand.
TEST_F(SwapTest, KillAtAnyMomentLeavesAWholeApplication) {
  using Clock = std::chrono::steady_clock;
  Clock::duration longest{};
  for (int i = 0; i < 3; ++i) {
    // Staging "old" again keeps the installed text unchanged, so the timing swaps do not affect
    // what the rounds below accept.
    const fs::path new_app = stage("old");
    const auto start = Clock::now();
    ASSERT_TRUE(swap_into_place(new_app, app_));
    longest = std::max(longest, Clock::now() - start);
    // Done after the clock is read, so that only the swap is measured, and before the next stage()
    // call, which reuses the folder name.
    fs::remove_all(new_app.parent_path());
  }
  // One and a half times the longest swap seen, so that some kills land after the swap too. The
  // added 1 keeps the range from being empty: 200 microseconds give 200 * 3 / 2 + 1 = 301.
  const auto window_us = std::chrono::duration_cast<std::chrono::microseconds>(longest).count() * 3 / 2 + 1;

  // The fixed seed gives the same series of delays in each run; where a kill lands within the swap
  // still depends on scheduling.
  std::mt19937 random(12345);
  for (int round = 0; round < 40; ++round) {
    // The pipe lets the parent wait until the child has finished staging. Counting the delay from
    // the fork would spend most of it on preparation.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      // Installs alternately "a" and "b" until it is killed, saying when each swap begins.
      for (int i = 0;; ++i) {
        const fs::path new_app = stage(i % 2 == 0 ? "a" : "b");
        // The byte is sent after staging and directly before the swap. On failure the child leaves
        // through _exit, which skips the destructors and exit handlers copied from the parent,
        // among them those that could remove the shared scratch folder.
        if (::write(ready[1], "s", 1) != 1 || !swap_into_place(new_app, app_)) ::_exit(2);
        fs::remove_all(new_app.parent_path());
      }
    }
    ::close(ready[1]);
    char c = 0;
    // Blocks until the first swap is about to begin. The parent has closed its own write end, so
    // if the child dies early, read returns 0 and the assertion fails instead of waiting for ever.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::usleep(static_cast<useconds_t>(std::uniform_int_distribution<long>(0, window_us)(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    // A child that ended through _exit(2) was not interrupted by the kill, and the round would
    // prove nothing about it.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "installer stopped by itself in round " << round;

    ASSERT_TRUE(recover_interrupted_install(app_));
    // "old" remains possible as long as no round has completed an exchange. Later rounds start
    // from whatever the previous one left, which is then "a" or "b".
    EXPECT_TRUE(is_whole_app(app_, "old") || is_whole_app(app_, "a") || is_whole_app(app_, "b"))
        << "round " << round;
    // The kill may also strike while the child is staging or removing a staging folder, so
    // recovery has to cope with one that is only partly filled.
    EXPECT_EQ(names_in(scratch_.path()), std::vector<std::string>{"zelora"}) << "round " << round;
  }
}

// Stands in for the system call and fails as one does, with -1 and errno set. The error number is
// a template parameter because the swap takes a plain function of two paths, which leaves no other
// place to pass it.
template <int kErrno>
int exchange_failing_with(const char*, const char*) {
  errno = kErrno;
  return -1;
}

// Without an exchange, the installed folder would have to be renamed aside first, and a kill before the
// second rename would leave no program at the path that starts it, so none that could repair it.
TEST_F(SwapTest, RefusesWhereTheFileSystemCannotExchange) {
  // Three errors by which a system says that it lacks the operation, and one ordinary failure. All
  // must give the same result, with no fallback to separate renames.
  struct Case {
    const char* what;
    detail::Exchange exchange;
  } cases[] = {
      {"EINVAL", &exchange_failing_with<EINVAL>},
      {"ENOSYS", &exchange_failing_with<ENOSYS>},
      {"EOPNOTSUPP", &exchange_failing_with<EOPNOTSUPP>},
      {"another failure", &exchange_failing_with<EACCES>},
  };
  // Taken once before the loop: as each attempt must change nothing, the same snapshot holds for
  // all cases. It covers modes as well as contents.
  const auto installed = snapshot(app_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path new_app = stage("new");
    auto r = detail::swap_into_place(new_app, app_, c.exchange);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kMoveFailed);
    EXPECT_EQ(snapshot(app_), installed);
    // Only the staging folder, which its owner removes, is beside the application.
    EXPECT_EQ(names_in(scratch_.path()),
              (std::vector<std::string>{new_app.parent_path().filename(), "zelora"}));
    fs::remove_all(new_app.parent_path());
  }
}

// Models an install stopped after the old folder was moved aside. The copy under
// ".zelora.previous" is put back, and the staged folder is discarded although it holds a full set
// of files, since nothing shows that its install was finished.
TEST(Recover, PutsTheAsideCopyBackWhenTheFolderIsMissing) {
  Scratch scratch;
  make_app(scratch / ".zelora.previous", "old");
  make_app(scratch / ".zelora.update-abc123/zelora-new", "new");
  ASSERT_TRUE(recover_interrupted_install(scratch / "zelora"));
  EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"zelora"});
  EXPECT_EQ(read_file(scratch / "zelora/zelora"), "old");
}

// With the application present, the copy that was moved aside is surplus and is removed. The
// neighbours differ from a staging folder in one respect each: another application's name, no
// leading dot, or a file instead of a folder.
TEST(Recover, LeavesOtherFoldersAlone) {
  Scratch scratch;
  make_app(scratch / "zelora", "current");
  make_app(scratch / ".zelora.previous", "old");
  make_app(scratch / ".other.update-abc123", "x");
  make_app(scratch / "zelora.update-abc123", "x");
  write_file(scratch / ".zelora.update-file", "not a folder");
  // A path with a trailing slash has an empty filename(), so this also checks that the names of
  // the leftovers are still derived from "zelora".
  ASSERT_TRUE(recover_interrupted_install(scratch / "zelora/"));
  EXPECT_EQ(names_in(scratch.path()), (std::vector<std::string>{".other.update-abc123", ".zelora.update-file",
                                                                "zelora", "zelora.update-abc123"}));
  EXPECT_EQ(read_file(scratch / "zelora/zelora"), "current");
}

TEST(InstallLock, HasOneHolderAtATime) {
  Scratch scratch;
  // Only the parent folder exists here; the lock can be taken before there is an application at
  // the path.
  auto first = InstallLock::try_acquire(scratch / "zelora");
  ASSERT_TRUE(first) << first.error();
  {
    // flock: another open file of the same folder is another holder, as in another process.
    auto second = InstallLock::try_acquire(scratch / "zelora/");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), kInstallBusy);
    // Moving the lock into this local hands over ownership, and the end of the block releases it.
    // The variable `first` lives on but no longer holds anything, so the next attempt can succeed.
    InstallLock released(std::move(first).value());
  }
  EXPECT_TRUE(InstallLock::try_acquire(scratch / "zelora"));
  // A missing parent folder is reported as a failure of its own and not as a busy install, which
  // would suggest waiting for another process.
  auto nowhere = InstallLock::try_acquire(scratch / "no/such/zelora");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), kMoveFailed);
}

TEST(TempDir, IsPrivateAndGoesAwayWithItsContents) {
  Scratch scratch;
  // Kept outside the block so that the path can still be looked up after the TempDir is destroyed.
  fs::path path;
  {
    auto dir = TempDir::create(scratch.path(), ".x.update-");
    ASSERT_TRUE(dir) << dir.error();
    path = dir.value().path();
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_all);
    // A file in a subfolder makes a plain rmdir insufficient: the destructor has to remove the
    // whole tree.
    write_file(path / "a/b", "x");
  }
  EXPECT_FALSE(fs::exists(path));
  // Missing parents are not created; the call fails with its own error.
  auto missing = TempDir::create(scratch / "no/such/parent", "x-");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kTempDirFailed);
}

}  // namespace
}  // namespace zel::updater
