#include "window/download.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "support/scratch.hpp"
#include "support/settings.hpp"

namespace fs = std::filesystem;

namespace {

using zel::test::kExternal;
using zel::test::kProduction;
using zel::test::kStaging;
using zel::test::Scratch;
using zel::window::download_destination;
using zel::window::download_file_name;
using zel::window::safe_file_name;
using zel::window::split_file_name;

// Every name is saved as itself but for what would hide it, hide something in it or leave the
// folder: a leading dot, controls and invisible format characters, separators, broken UTF-8.
TEST(DownloadName, SafeNames) {
  const std::pair<std::string, const char*> cases[] = {
      {"report.pdf", "report.pdf"},
      {"annual report (final).pdf", "annual report (final).pdf"},
      {"\xed\x95\x9c\xea\xb8\x80.txt", "\xed\x95\x9c\xea\xb8\x80.txt"},  // 한글.txt
      {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
      {"\xf0\x9f\x93\x84 notes.md", "\xf0\x9f\x93\x84 notes.md"},  // an emoji, a symbol (So)
      // Never a hidden file: the leading run of dots becomes one "_".
      {".bash_profile", "_bash_profile"},
      {".env", "_env"},
      {"..hidden", "_hidden"},
      {"....", "_"},
      {"._", "__"},
      {"a.b.", "a.b."},
      // Never the folder or its parent.
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      // Separators.
      {"a/b.txt", "a_b.txt"},
      {"a\\b.txt", "a_b.txt"},
      {"/etc/passwd", "_etc_passwd"},
      // Controls (Cc): C0, DEL, C1, NUL.
      {"tab\there", "tab_here"},
      {"line\nfeed", "line_feed"},
      {"\x01start", "_start"},
      {"del\x7f", "del_"},
      {"c1\xc2\x85next", "c1_next"},
      {std::string("a\0b", 3), "a_b"},
      // Bidi overrides and isolates, zero-width and other format characters (Cf).
      {"invoice\u202Efdp.exe", "invoice_fdp.exe"},   // U+202E RIGHT-TO-LEFT OVERRIDE
      {"\xe2\x80\xadltr.txt", "_ltr.txt"},           // U+202D LEFT-TO-RIGHT OVERRIDE
      {"\xe2\x81\xa6x\xe2\x81\xa9.txt", "_x_.txt"},  // U+2066 LRI ... U+2069 PDI
      {"\xe2\x81\xa7y\xe2\x81\xa8.txt", "_y_.txt"},  // U+2067 RLI, U+2068 FSI
      {"a\u200Bb.txt", "a_b.txt"},                   // U+200B ZERO WIDTH SPACE
      {"\xe2\x80\x8f.txt", "_.txt"},                 // U+200F RIGHT-TO-LEFT MARK
      {"\uFEFFbom.txt", "_bom.txt"},                 // U+FEFF BYTE ORDER MARK
      {"soft\xc2\xadhyphen", "soft_hyphen"},         // U+00AD SOFT HYPHEN
      {"\xd8\x9c.txt", "_.txt"},                     // U+061C ARABIC LETTER MARK
      {"tag\xf3\xa0\x80\x81.txt", "tag_.txt"},       // U+E0001 LANGUAGE TAG
      // Line and paragraph separators (Zl, Zp).
      {"x\xe2\x80\xa8y", "x_y"},
      {"x\xe2\x80\xa9y", "x_y"},
      // What hides a dot is replaced first: the name still never starts with one.
      {".\xe2\x80\xaerc", "__rc"},
      {"\xe2\x80\xae.bashrc", "_.bashrc"},
      // Ill-formed UTF-8: each broken sequence is one "_".
      {"\xff\xfe.txt", "__.txt"},
      {"\xc0\xaf.txt", "__.txt"},       // an overlong "/"
      {"\xed\xa0\x80.txt", "___.txt"},  // a surrogate
      {"cut\xe2\x80", "cut_"},
  };
  for (const auto& [raw, safe] : cases) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(safe_file_name(raw), safe);
  }
}

TEST(DownloadName, LastPathSegmentAsWritten) {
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
      // A leading dot never comes through; encoded bytes stay as written and hide nothing.
      {"https://app.zelora.app/files/.bash_profile", "_bash_profile"},
      {"https://app.zelora.app/files/..hidden.txt", "_hidden.txt"},
      {"https://app.zelora.app/files/.config/", "download"},
      {"https://app.zelora.app/files/%2Ebashrc", "%2Ebashrc"},
      {"https://app.zelora.app/files/invoice%E2%80%AEfdp.exe", "invoice%E2%80%AEfdp.exe"},
      // The parser encodes controls and what is not ASCII.
      {"https://app.zelora.app/files/a\x01z", "a%01z"},
      {"https://app.zelora.app/files/\xe2\x80\xae.txt", "%E2%80%AE.txt"},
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
  EXPECT_EQ(destinations("https://h.example/r/report.pdf", {}, 3),
            (V{"/dl/report.pdf", "/dl/report (1).pdf", "/dl/report (2).pdf"}));
  EXPECT_EQ(destinations("https://h.example/archive.tar.gz", {"/dl/archive.tar.gz"}, 2),
            (V{"/dl/archive.tar (1).gz", "/dl/archive.tar (2).gz"}));
  EXPECT_EQ(destinations("https://h.example/cfg/.env", {"/dl/_env"}, 2), (V{"/dl/_env (1)", "/dl/_env (2)"}));
  EXPECT_EQ(destinations("https://h.example/.config.json", {}, 2),
            (V{"/dl/_config.json", "/dl/_config (1).json"}));
  // A hidden file of that name is no reason to number the safe one.
  EXPECT_EQ(destinations("https://h.example/.bashrc", {"/dl/.bashrc"}, 1), (V{"/dl/_bashrc"}));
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

// What the engine told, in the order of DownloadStart's fields but the address.
zel::DownloadStart download_start(const std::string& url, const std::string& page, bool user_action,
                                  bool from_response, const std::string& fetch_site = "") {
  return {url, page, user_action, from_response, fetch_site};
}

TEST(DownloadStart, UserActionOrTheServicePageAlone) {
  const auto policy = zel::window::default_navigation_policy();
  const std::string page = kProduction + "/inbox";
  const std::string file = kProduction + "/files/report.pdf";
  const std::string foreign = kExternal + "/files/report.pdf";
  struct Case {
    const char* what;
    zel::DownloadStart start;
    bool allow;
    const char* reason;
  };
  const Case cases[] = {
      // A user action lets any frame's download through, whatever its address.
      {"a click on a link download in a foreign frame", download_start(foreign, page, true, false), true,
       "user-action"},
      {"a click leading to a foreign file answer", download_start(foreign, page, true, true, "same-origin"),
       true, "user-action"},
      {"a click leading to a service file, asked from afar",
       download_start(file, page, true, true, "cross-site"), true, "user-action"},
      {"the context menu's save entry while the boot page shows",
       download_start(foreign, zel::test::kBootPage, true, false), true, "user-action"},
      // Without one: the service page's own link downloads and loads.
      {"the page's link download", download_start(file, page, false, false), true, "service-page"},
      {"the page's link download on staging",
       download_start(kStaging + "/f.bin", kStaging + "/inbox", false, false), true, "service-page"},
      {"the page's file answer", download_start(file, page, false, true, "same-origin"), true,
       "service-page"},
      // ... and nothing else.
      {"a foreign frame's link download", download_start(foreign, page, false, false), false, "other-origin"},
      {"a foreign frame's own file answer", download_start(foreign, page, false, true, "same-origin"), false,
       "other-origin"},
      {"a service file a foreign frame asked for", download_start(file, page, false, true, "cross-site"),
       false, "other-origin"},
      {"a service file another host of the site asked for",
       download_start(file, page, false, true, "same-site"), false, "other-origin"},
      {"the window's own load of a file", download_start(file, page, false, true, "none"), false,
       "unknown-origin"},
      {"a file answer without Sec-Fetch-Site", download_start(file, page, false, true, ""), false,
       "unknown-origin"},
      {"a service file over http",
       download_start("http://" + std::string(zel::build::kProductionHost) + "/f", page, false, false), false,
       "other-origin"},
      {"a link download while the boot page shows", download_start(file, zel::test::kBootPage, false, false),
       false, "not-service-page"},
      {"a link download while a foreign page shows", download_start(file, kExternal + "/", false, false),
       false, "not-service-page"},
      {"a data address", download_start("data:application/octet-stream,x", page, false, false), false,
       "other-origin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const zel::window::DownloadVerdict verdict = zel::window::judge_download(c.start, policy);
    EXPECT_EQ(verdict.allow, c.allow);
    EXPECT_EQ(verdict.reason, c.reason);
  }
}

class DownloadHandlerTest : public ::testing::Test {
 protected:
  zel::DownloadRequest ask(const std::string& url) {
    zel::DownloadRequest request{url, ""};
    allowed_.push_back(handlers_.on_download(request));
    return request;
  }
  std::string log_text() const { return zel::test::read_text(dir_ / "log"); }

  Scratch dir_;
  std::optional<fs::path> folder_ = dir_ / "Downloads";
  zel::base::DiagnosticLog log_ = zel::base::open_diagnostic_log_at((dir_ / "log").string());
  zel::window::DownloadHandlers handlers_ = zel::window::make_download_handlers(
      [this] { return folder_; }, zel::window::default_navigation_policy(), log_);
  std::vector<bool> allowed_;
};

TEST_F(DownloadHandlerTest, EachStartIsJudgedAndLogged) {
  const std::string page = kProduction + "/inbox";
  EXPECT_TRUE(
      handlers_.on_download_start(download_start(kProduction + "/files/report.pdf?v=2", page, false, false)));
  EXPECT_FALSE(
      handlers_.on_download_start(download_start(kExternal + "/x/.bash_profile", page, false, false)));
  EXPECT_TRUE(handlers_.on_download_start(download_start(kExternal + "/x/a.bin#f", page, true, false)));
  EXPECT_FALSE(
      handlers_.on_download_start(download_start(kProduction + "/attach", page, false, true, "cross-site")));
  EXPECT_EQ(log_text(),
            "ZEL_SMOKE DOWNLOAD Allow url=" + kProduction + "/files/report.pdf reason=service-page\n" +
                "ZEL_SMOKE DOWNLOAD Block url=" + kExternal + "/x/.bash_profile reason=other-origin\n" +
                "ZEL_SMOKE DOWNLOAD Allow url=" + kExternal + "/x/a.bin reason=user-action\n" +
                "ZEL_SMOKE DOWNLOAD Block url=" + kProduction + "/attach reason=other-origin\n");
}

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

TEST_F(DownloadHandlerTest, HiddenNamesAreNeverMadeInTheHomeFolder) {
  // XDG_DOWNLOAD_DIR set to the home folder itself.
  folder_ = dir_ / "home";
  fs::create_directories(*folder_);
  zel::test::write_text(*folder_ / ".bash_profile", "mine");
  EXPECT_EQ(ask(kProduction + "/files/.bash_profile").destination, (*folder_ / "_bash_profile").string());
  EXPECT_EQ(ask(kProduction + "/files/.bashrc").destination, (*folder_ / "_bashrc").string());
  EXPECT_EQ(zel::test::read_text(*folder_ / ".bash_profile"), "mine");
}

TEST_F(DownloadHandlerTest, TheFolderIsResolvedAndTheNameIsOneEntryOfIt) {
  // The folder given through a link (the user's own, as a Downloads folder on another disk is):
  // the destination is in the folder it leads to, named without the link.
  const fs::path real = dir_ / "disk" / "Downloads";
  fs::create_directories(real);
  fs::create_directory_symlink(real, dir_ / "Downloads");
  auto request = ask(kProduction + "/files/report.pdf");
  EXPECT_TRUE(allowed_.back());
  EXPECT_EQ(request.destination, (fs::canonical(real) / "report.pdf").string());
  // "a/../b" and a folder path with dot segments come to the same one folder.
  folder_ = dir_ / "disk" / "." / "Downloads" / ".." / "Downloads";
  EXPECT_EQ(fs::path(ask(kProduction + "/x/y.txt").destination).parent_path(), fs::canonical(real));
}

TEST_F(DownloadHandlerTest, ALinkNamedLikeTheDownloadNeverLeadsOutside) {
  fs::create_directories(*folder_);
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  zel::test::write_text(outside / "report.pdf", "outside");
  fs::create_symlink(outside / "report.pdf", *folder_ / "report.pdf");  // to a file outside
  fs::create_symlink(outside / "new.bin", *folder_ / "new.bin");        // dangling, to outside
  fs::create_directory_symlink(outside, *folder_ / "notes.txt");        // to a folder outside
  EXPECT_EQ(ask(kProduction + "/files/report.pdf").destination,
            (fs::canonical(*folder_) / "report (1).pdf").string());
  EXPECT_EQ(ask(kProduction + "/files/new.bin").destination,
            (fs::canonical(*folder_) / "new (1).bin").string());
  EXPECT_EQ(ask(kProduction + "/files/notes.txt").destination,
            (fs::canonical(*folder_) / "notes (1).txt").string());
  EXPECT_EQ(allowed_, (std::vector<bool>{true, true, true}));
  // Choosing wrote nothing anywhere.
  EXPECT_EQ(zel::test::read_text(outside / "report.pdf"), "outside");
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "new.bin")));
}

TEST_F(DownloadHandlerTest, RefusedWhenTheFolderIsNoFolder) {
  fs::create_symlink(dir_ / "nowhere", dir_ / "Downloads");  // a dangling link
  EXPECT_EQ(ask(kProduction + "/files/report.pdf").destination, "");
  zel::test::write_text(dir_ / "file", "x");
  folder_ = dir_ / "file";
  EXPECT_EQ(ask(kProduction + "/files/report.pdf").destination, "");
  EXPECT_EQ(allowed_, (std::vector<bool>{false, false}));
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

}  // namespace
