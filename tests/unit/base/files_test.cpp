// Whole-file replacement: the new text under the old name in one step, with the mode asked for,
// and nothing left behind when it fails.
#include "base/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using zel::base::replace_file;
using zel::test::read_text;
using zel::test::Scratch;
using zel::test::write_text;

// Sorted because directory_iterator gives no fixed order. Comparing the full list also reveals a
// temporary file that was left behind, whatever its name.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// lstat describes the entry itself and does not follow a link. The mask keeps the permission,
// set-id and sticky bits and drops the file type.
mode_t mode_of(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
  return st.st_mode & 07777;
}

TEST(ReplaceFile, GivesTheModeAskedForWhateverTheUmask) {
  Scratch dir;
  struct Case {
    mode_t umask;
    mode_t mode;
  } cases[] = {{022, 0600}, {077, 0644}, {0, 0600}, {0, 0644}};
  // Umask 077 would cut a file created with 0644 down to 0600, so the mode asked for cannot come
  // from creation alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << "umask " << c.umask << ", mode " << c.mode);
    // The same name serves all cases, so from the second one on a file with the other mode is
    // already there, and its mode must not carry over.
    const fs::path file = dir / "entry";
    // The umask belongs to the whole process, so it is put back straight after the call, before a
    // failed ASSERT can leave the test.
    const mode_t before = ::umask(c.umask);
    auto written = replace_file(file, "text\n", c.mode);
    ::umask(before);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_text(file), "text\n");
    EXPECT_EQ(mode_of(file), c.mode);
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"entry"});
}

// A new file takes the name: whoever holds the old one (a reader, another link) keeps it whole.
TEST(ReplaceFile, PutsANewFileInPlaceOfTheOld) {
  Scratch dir;
  const fs::path file = dir / "store.json";
  write_text(file, "old");
  // A second name for the same file data: had the old file been overwritten in place, the new text
  // would show up here too.
  fs::create_hard_link(file, dir / "reader");
  write_text(dir / "target", "linked");
  fs::create_symlink(dir / "target", dir / "link");

  ASSERT_TRUE(replace_file(file, "new", 0600));
  ASSERT_TRUE(replace_file(dir / "link", "", 0600));

  EXPECT_EQ(read_text(file), "new");
  EXPECT_EQ(read_text(dir / "reader"), "old");
  EXPECT_FALSE(fs::is_symlink(dir / "link")) << "the link is replaced, not followed";
  EXPECT_EQ(read_text(dir / "link"), "");
  EXPECT_EQ(read_text(dir / "target"), "linked");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link", "reader", "store.json", "target"}));
}

TEST(ReplaceFile, AFailureNamesTheFileAndLeavesNothingBehind) {
  Scratch dir;
  // The inner folder lets the last check see that the refused write left the contents alone.
  fs::create_directories(dir / "folder/inside");
  struct Case {
    const char* what;
    fs::path file;
    std::string reason;
  } cases[] = {
      {"no such folder", dir / "missing/store.json", "No such file or directory"},
      // Written whole, then refused by the rename.
      {"a folder in the way", dir / "folder", "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = replace_file(c.file, "text", 0600);
    ASSERT_FALSE(r);
    // The message must name the path the caller gave, not that of any temporary file, and end with
    // the system's text for the error.
    EXPECT_EQ(r.error(), "cannot write " + c.file.string() + ": " + c.reason);
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"folder"});
  EXPECT_EQ(names_in(dir / "folder"), std::vector<std::string>{"inside"});
}

}  // namespace
