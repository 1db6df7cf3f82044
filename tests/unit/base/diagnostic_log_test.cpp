/*
 * Covers the smoke log: shaping an event into one line, opening the file named by ZEL_SMOKE_LOG,
 * and appending to it from several threads. A place that cannot be opened gives a closed log, seen
 * through is_open, and events sent to it are dropped.
 */
#include "base/diagnostic_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch.hpp"

namespace fs = std::filesystem;

namespace {

class DiagnosticLogTest : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so a path left set here would reach later tests.
  void TearDown() override { ::unsetenv("ZEL_SMOKE_LOG"); }
  static std::string read(const fs::path& p) { return zel::test::read_text(p); }
  zel::test::Scratch scratch_;
  // Refers into scratch_, which must therefore be declared first.
  const fs::path& dir_ = scratch_.path();
};

TEST(RecordFormat, LineBreaksBecomeBlanks) {
  using zel::base::format_record;
  EXPECT_EQ(format_record("START version=0.4.1"), "ZEL_SMOKE START version=0.4.1\n");
  // Each break character becomes one blank, so "\r\n" leaves two. This keeps one event on one
  // line.
  EXPECT_EQ(format_record("TITLE url=x title=a\r\nb\nc\rd"), "ZEL_SMOKE TITLE url=x title=a  b c d\n");
  EXPECT_EQ(format_record(""), "ZEL_SMOKE \n");
  EXPECT_EQ(format_record("\t\"quoted\" 연결"), "ZEL_SMOKE \t\"quoted\" 연결\n");
}

TEST_F(DiagnosticLogTest, CreatesMissingParentsAndAppends) {
  fs::path file = dir_ / "a" / "b" / "smoke.log";
  ::setenv("ZEL_SMOKE_LOG", file.c_str(), 1);
  {
    auto log = zel::base::open_diagnostic_log();
    ASSERT_TRUE(log.is_open());
    zel::base::log_event(log, "one");
  }
  {
    auto log = zel::base::open_diagnostic_log();
    zel::base::log_event(log, "two");
  }
  EXPECT_EQ(read(file), "ZEL_SMOKE one\nZEL_SMOKE two\n");
  // umask can be read only by setting it, so it is set to 0 and put back at once. With a mask of
  // 022 the folder is expected to be 0755 and the file 0644.
  mode_t old = ::umask(0);
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777 & ~old);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~old);
}

TEST_F(DiagnosticLogTest, RelativePathFromWorkingDirectoryWithoutTilde) {
  fs::path old = fs::current_path();
  fs::current_path(dir_);
  ::setenv("ZEL_SMOKE_LOG", "~/rel.log", 1);
  auto log = zel::base::open_diagnostic_log();
  zel::base::log_event(log, "x");
  fs::current_path(old);
  // Expanding a tilde is the shell's work; here it is an ordinary folder name below the working
  // directory.
  EXPECT_EQ(read(dir_ / "~" / "rel.log"), "ZEL_SMOKE x\n");
}

TEST_F(DiagnosticLogTest, UnusablePlacesGiveNoLog) {
  fs::create_directories(dir_ / "adir");
  std::ofstream(dir_ / "afile") << "";
  const std::string unusable[] = {
      "",
      (dir_ / "adir").string(),                    // a directory
      (dir_ / "afile" / "under-a-file").string(),  // parent is a file
      "/proc/zel-cannot-exist/x.log",
  };
  for (const std::string& path : unusable) {
    ::setenv("ZEL_SMOKE_LOG", path.c_str(), 1);
    auto log = zel::base::open_diagnostic_log();
    EXPECT_FALSE(log.is_open()) << path;
    zel::base::log_event(log, "dropped");  // a no-op, never a crash
  }
  ::unsetenv("ZEL_SMOKE_LOG");
  EXPECT_FALSE(zel::base::open_diagnostic_log().is_open());
}

TEST_F(DiagnosticLogTest, ConcurrentWritersKeepWholeRecords) {
  fs::path file = dir_ / "threads.log";
  auto log = zel::base::open_diagnostic_log_at(file.string());
  ASSERT_TRUE(log.is_open());
  constexpr int kThreads = 8, kRecords = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRecords; ++i) {
        // The long tail gives every record a known start and end, so records mixed into each other
        // would fail one of the two checks below.
        zel::base::log_event(log, "T" + std::to_string(t) + " " + std::to_string(i) + std::string(200, 'x'));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream lines(read(file));
  std::set<std::string> seen;
  std::string line;
  while (std::getline(lines, line)) {
    ASSERT_TRUE(line.starts_with("ZEL_SMOKE T")) << line;
    ASSERT_TRUE(line.ends_with(std::string(200, 'x'))) << line;
    // Cutting the tail leaves the thread and record number, which are unique; 8 * 500 = 4000
    // different lines must remain, so a lost record lowers the count.
    seen.insert(line.substr(0, line.size() - 200));
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kRecords));
}

}  // namespace
