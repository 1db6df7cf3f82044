// Downloads of the main window: which may start, under what name and where they are saved.
//
// Which may start (judged when the engine reports the download, before it has a destination;
// shell/download_witness.hpp says what the engine tells and what it does not):
//   - any download with a user action behind it, in whichever frame: a click or a key press, or the
//     user's pick of a save entry in the context menu;
//   - without one, only what the service's own page asks for while the main frame shows a service
//     page: a link download of a service address (the engine honours a download attribute only on
//     its document's own origin), or a load's file answer on a service address that a document of
//     that same origin asked for (Sec-Fetch-Site: same-origin).
// Everything else (a frame of another site by script alone, a load the window itself made) is
// cancelled before anything is saved. Each verdict is logged:
//   DOWNLOAD Allow url=<log url> reason=user-action|service-page
//   DOWNLOAD Block url=<log url> reason=other-origin|unknown-origin|not-service-page
//
// Name: the last segment of the address's path as written, made safe (safe_file_name), numbered
// "stem (1)ext", "stem (2)ext", ... until no entry of that name exists; nothing is ever overwritten.
//
// Place: the downloads folder itself, resolved (its links followed once, when the download is
// given its place), and the name a single entry in it that lstat finds free right then (a link of
// that name, dangling or not, takes it). The engine then creates the file exclusively, without
// overwrite (shell/gtk/download.cpp), so a link or file that appears in the meantime fails the
// download rather than being written through.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/diagnostic_log.hpp"
#include "shell/shell.hpp"
#include "window/navigation.hpp"

namespace zel::window {

// A name safe to save under, from UTF-8 text: every control or invisible format character
// (Unicode categories Cc and Cf: bidi overrides and isolates, zero-width characters, ...), line
// and paragraph separator, ill-formed UTF-8 sequence, "/" and "\" becomes "_"; a leading run of
// dots becomes one "_" (never a hidden file); "", "." and ".." become "download".
std::string safe_file_name(std::string_view raw);

// The last segment of the address's path as written (percent-encoding kept), made safe; "download"
// when the address has no such segment or is not an address at all.
std::string download_file_name(std::string_view url);

// "report.pdf" -> {"report", ".pdf"}; "archive.tar.gz" -> {"archive.tar", ".gz"}; ".env", "..",
// "README" have no extension.
std::pair<std::string, std::string> split_file_name(const std::string& name);

// The first of name, "stem (1)ext", "stem (2)ext", ... in `folder` for which `taken` is false.
// Names longer than a file system allows are shortened in the stem. Nothing when every candidate
// up to a large bound is taken.
std::optional<std::filesystem::path> download_destination(
    std::string_view url, const std::filesystem::path& folder,
    const std::function<bool(const std::filesystem::path&)>& taken);

// Whether anything (a file, a folder, a link, dangling or not) has this path.
bool path_entry_exists(const std::filesystem::path& path);

// Whether a download may start, and why (the log's reason).
struct DownloadVerdict {
  bool allow = false;
  std::string_view reason;
};
DownloadVerdict judge_download(const DownloadStart& start, const NavigationPolicy& policy);

// Destinations handed out and not finished yet: two downloads of the same name started together
// get different names even before either file exists.
struct DownloadReservations {
  std::set<std::string> paths;
};
using DownloadReservationsRef = std::shared_ptr<DownloadReservations>;

// The main window's download handlers. `folder` is asked at each download (nothing: refused).
struct DownloadHandlers {
  std::function<bool(const DownloadStart&)> on_download_start;
  std::function<bool(DownloadRequest&)> on_download;
  std::function<void(const DownloadFinished&)> on_download_finished;
};
DownloadHandlers make_download_handlers(std::function<std::optional<std::filesystem::path>()> folder,
                                        NavigationPolicy policy, base::DiagnosticLog log);

}  // namespace zel::window
