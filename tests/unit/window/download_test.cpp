/*
 * Checks how a download's address becomes a file name, then a free path in the folder, and how
 * names are kept apart while downloads run. The last path segment, or "download" when there is
 * none to use, is split into stem and extension, and a number goes between them until the caller's
 * predicate calls the path free. The pure tests supply that predicate themselves. The handler
 * tests work in a scratch directory, where a name handed out by `on_download` counts as taken
 * before its file exists.
 */
#include "window/download.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "support/scratch.hpp"

namespace fs = std::filesystem;

namespace {

using zel::test::Scratch;
using zel::window::download_destination;
using zel::window::download_file_name;
using zel::window::split_file_name;

TEST(DownloadName, LastPathSegmentAsWritten) {
  // Percent escapes are not decoded, so %20 stays three characters of the name, while the query
  // and fragment are cut off.
  const std::pair<const char*, const char*> cases[] = {
      {"https://app.zelora.app/files/report.pdf", "report.pdf"},
      {"https://app.zelora.app/files/report.pdf?v=2#page=3", "report.pdf"},
      {"https://app.zelora.app/files/annual%20report.pdf", "annual%20report.pdf"},
      {"https://app.zelora.app/files/%ED%95%9C.txt", "%ED%95%9C.txt"},
      {"https://app.zelora.app/files/", "download"},
      {"https://app.zelora.app", "download"},
      {"data:application/pdf;base64,JVBERi0=", "download"},
      {"blob:https://app.zelora.app/2f6d1c1e-5b7a-4c1e-9d44-0e3f2b9a7c10", "download"},
      {"not an address", "download"},
      // A backslash is a separator in special addresses, part of the segment elsewhere.
      {"https://app.zelora.app/a\\b.txt", "b.txt"},
      {"zel-file://host/a\\b.txt", "a_b.txt"},
      // Dot segments never come through as names.
      {"https://app.zelora.app/files/..", "download"},
      {"https://app.zelora.app/files/%2e%2E", "download"},
      {"https://app.zelora.app/files/.", "download"},
  };
  for (const auto& [url, name] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(download_file_name(url), name);
  }
}

TEST(DownloadName, StemAndExtensionByTheLastDot) {
  // A dot at the very start does not begin an extension, so ".env" is all stem. "..abc" splits at
  // its second dot into "." and ".abc", but ".." stays whole.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"report.pdf", "report", ".pdf"},
      {"archive.tar.gz", "archive.tar", ".gz"},
      {".env", ".env", ""},
      {"..", "..", ""},
      {"README", "README", ""},
      {"a.", "a", "."},
      {"..abc", ".", ".abc"},
      {"download", "download", ""},
  };
  for (const auto& [name, stem, ext] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(split_file_name(name), std::make_pair(std::string(stem), std::string(ext)));
  }
}

// The destinations of `count` downloads of `url` into a folder that already holds `present`.
std::vector<std::string> destinations(const std::string& url, std::set<std::string> present, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    // Each chosen path joins `present` as if its file had been written, so the next round must
    // pick another. A refusal ends the loop, so the result can be shorter than `count`.
    auto chosen =
        download_destination(url, "/dl", [&](const fs::path& p) { return present.count(p.string()) > 0; });
    if (!chosen) {
      return out;
    }
    out.push_back(chosen->string());
    present.insert(chosen->string());
  }
  return out;
}

TEST(DownloadDestination, NumbersFromTheOriginalName) {
  using V = std::vector<std::string>;
  // The number is put on the plain name each time: the third file is "report (2).pdf", not "report
  // (1) (1).pdf".
  EXPECT_EQ(destinations("https://h.example/r/report.pdf", {}, 3),
            (V{"/dl/report.pdf", "/dl/report (1).pdf", "/dl/report (2).pdf"}));
  // Just the last extension moves behind the number, so ".tar" stays with the stem.
  EXPECT_EQ(destinations("https://h.example/archive.tar.gz", {"/dl/archive.tar.gz"}, 2),
            (V{"/dl/archive.tar (1).gz", "/dl/archive.tar (2).gz"}));
  // With no extension to keep at the end, the number comes last.
  EXPECT_EQ(destinations("https://h.example/cfg/.env", {"/dl/.env"}, 1), (V{"/dl/.env (1)"}));
  EXPECT_EQ(destinations("https://h.example/list/", {}, 2), (V{"/dl/download", "/dl/download (1)"}));
  // A gap left by a removed file is filled again.
  EXPECT_EQ(destinations("https://h.example/report.pdf", {"/dl/report.pdf", "/dl/report (2).pdf"}, 2),
            (V{"/dl/report (1).pdf", "/dl/report (3).pdf"}));
}

TEST(DownloadDestination, OverlongNamesAreShortenedInTheStem) {
  // With ".pdf" the name would be 304 bytes, over the 255 that common Linux file systems accept. "
  // (1)" takes four more, so the second name can keep at most 247 of the 'a's.
  const std::string stem(300, 'a');
  auto names = destinations("https://h.example/" + stem + ".pdf", {}, 2);
  // Fatal, because `names[1]` is indexed below.
  ASSERT_EQ(names.size(), 2u);
  for (const auto& path : names) {
    std::string name = fs::path(path).filename().string();
    SCOPED_TRACE(name);
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(name.ends_with(".pdf"));
  }
  EXPECT_TRUE(fs::path(names[1]).filename().string().ends_with("a (1).pdf"));
  EXPECT_NE(names[0], names[1]);
}

TEST(DownloadDestination, GivesUpWhenEveryNameIsTaken) {
  // The predicate never reports a free path, so the search has to be bounded and end with an empty
  // result.
  EXPECT_FALSE(download_destination("https://h.example/x", "/dl", [](const fs::path&) { return true; }));
}

TEST(DownloadDestination, AnyEntryTakesTheName) {
  Scratch dir;
  zel::test::write_text(dir / "file", "x");
  fs::create_directory(dir / "folder");
  // The link's target does not exist, so a check that follows links, as `fs::exists` does, would
  // call this name free.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  for (const char* name : {"file", "folder", "dangling"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(zel::window::path_entry_exists(dir / name));
  }
  EXPECT_FALSE(zel::window::path_entry_exists(dir / "free"));
}

class DownloadHandlerTest : public ::testing::Test {
 protected:
  // `on_download` answers twice: the return value allows or refuses, and the path is written into
  // the request passed to it. The verdict is kept in `allowed_`, the filled request is returned.
  zel::DownloadRequest ask(const std::string& url) {
    zel::DownloadRequest request{url, ""};
    allowed_.push_back(handlers_.on_download(request));
    return request;
  }

  // Members are initialised in this order: `folder_` is built from `dir_`. The handlers ask for
  // `folder_` through the lambda, so a test can reset it after they are made.
  Scratch dir_;
  std::optional<fs::path> folder_ = dir_ / "Downloads";
  zel::window::DownloadHandlers handlers_ = zel::window::make_download_handlers([this] { return folder_; });
  std::vector<bool> allowed_;
};

TEST_F(DownloadHandlerTest, RefusedWithoutADownloadsFolder) {
  folder_.reset();
  auto request = ask("https://h.example/report.pdf");
  EXPECT_FALSE(allowed_.back());
  EXPECT_EQ(request.destination, "");
}

TEST_F(DownloadHandlerTest, DownloadsStartedTogetherGetDifferentNames) {
  // Neither file exists yet when the second download asks: the first one's name is still taken.
  auto first = ask("https://h.example/report.pdf");
  auto second = ask("https://h.example/files/report.pdf");
  EXPECT_EQ(allowed_, (std::vector<bool>{true, true}));
  EXPECT_EQ(first.destination, (*folder_ / "report.pdf").string());
  EXPECT_EQ(second.destination, (*folder_ / "report (1).pdf").string());
  EXPECT_TRUE(fs::is_directory(*folder_));  // made when missing

  // The first one failed and left nothing: its name is free again; the second is still running.
  handlers_.on_download_finished({first.url, first.destination, false});
  // This ask takes report.pdf again. The next one finds it and "report (1).pdf" both pending, and
  // so reaches (2).
  EXPECT_EQ(ask("https://h.example/report.pdf").destination, first.destination);
  EXPECT_EQ(ask("https://h.example/report.pdf").destination, (*folder_ / "report (2).pdf").string());
}

TEST_F(DownloadHandlerTest, ExistingFilesAreNeverChosen) {
  zel::test::write_text(*folder_ / "report.pdf", "old");
  auto request = ask("https://h.example/report.pdf");
  EXPECT_EQ(request.destination, (*folder_ / "report (1).pdf").string());
  // Choosing a destination must leave the file already there as it was.
  EXPECT_EQ(zel::test::read_text(*folder_ / "report.pdf"), "old");
}

}  // namespace
