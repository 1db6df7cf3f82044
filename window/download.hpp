// Where a download from the main window is saved: the downloads folder, under the name the address
// gives, never over an existing file.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "shell/shell.hpp"

namespace zel::window {

// The last segment of the address's path as written (percent-encoding kept), "/" and "\" turned
// into "_"; "download" when the address has no such segment or is not an address at all.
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

// Whether anything (a file, a folder, a dangling link) has this path.
bool path_entry_exists(const std::filesystem::path& path);

// Destinations handed out and not finished yet: two downloads of the same name started together
// get different names even before either file exists.
struct DownloadReservations {
  std::set<std::string> paths;
};
using DownloadReservationsRef = std::shared_ptr<DownloadReservations>;

// The main window's download handlers. `folder` is asked at each download (nothing: refused).
struct DownloadHandlers {
  std::function<bool(DownloadRequest&)> on_download;
  std::function<void(const DownloadFinished&)> on_download_finished;
};
DownloadHandlers make_download_handlers(std::function<std::optional<std::filesystem::path>()> folder);

}  // namespace zel::window
