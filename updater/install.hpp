// Unpacking a verified package and putting the new application folder in place of the running one.
//
// Crash safety: the new folder is unpacked next to the installed one (same file system), flushed to disk,
// and then exchanged with it in one atomic rename, so the installed path always names a whole application.
// Where the file system cannot exchange, nothing is installed; what a crash leaves beside the folder is
// cleared by recover_interrupted_install(), which the client runs on its next start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/profile.hpp"

namespace zel::updater {

inline constexpr std::string_view kMoveFailed = "Failed to move the new app into place";
inline constexpr std::string_view kTempDirFailed = "failed to create temporary directory";
inline constexpr std::string_view kBinaryNotFound = "binary for the current target not found in the archive";

// A private (0700) folder that is removed with everything in it when the owner lets go of it.
class TempDir {
 public:
  // Created as parent/<prefix>XXXXXX; fails with kTempDirFailed.
  static Result<TempDir> create(const std::filesystem::path& parent, std::string_view prefix);

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// How much a package may unpack to: a small download must not fill the disk (a gzip stream can
// grow a thousandfold).
struct UnpackLimits {
  std::uint64_t max_bytes = std::uint64_t{4} << 30;
  std::uint64_t max_entries = 100'000;
};

// Unpacks a gzip tar into the existing folder `into`. The whole archive is refused if any entry has an
// absolute path, a ".." component, a type other than file, folder or link, a symbolic link that does not
// resolve to something inside `into`, or a hard link to anything but a file unpacked before it.
// It is refused too once it goes beyond `limits`. `into` is a folder of the unpack's own: a refused
// package leaves it empty.
Result<void> unpack_tar_gz(int fd, const std::filesystem::path& into, const UnpackLimits& limits = {});
Result<void> unpack_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& into,
                           const UnpackLimits& limits = {});

// The application folder in an unpacked package: the one folder the archive holds (linux) or its ".app"
// bundle (macos). When executable_name is given the folder must contain that program (linux: at its top,
// macos: in Contents/MacOS); otherwise kBinaryNotFound.
Result<std::filesystem::path> locate_app_folder(const std::filesystem::path& unpacked,
                                                config::Profile profile, std::string_view executable_name);

// Refuses the package, with the same text as unpack_tar_gz, when a symbolic link in app_folder (as
// locate_app_folder gives it) does not resolve to something inside app_folder without leaving it on the
// way: once installed, the folder has another name and place, and a link must not reach beyond it.
Result<void> check_app_links(const std::filesystem::path& app_folder);

// The folder an update replaces, from the running executable's path: its folder (linux) or the bundle
// around Contents/MacOS (macos).
std::optional<std::filesystem::path> app_dir_from_executable(const std::filesystem::path& executable,
                                                             config::Profile profile);

// Prefix of the staging folders created next to app_dir; recovery removes whatever is left of them.
std::string staging_prefix(const std::filesystem::path& app_dir);

// Puts new_app (which must be on app_dir's file system) in place of app_dir; the old folder is left at
// new_app's path for the caller to delete. Fails with kMoveFailed, also where the file system cannot
// exchange the two folders in one step, leaving app_dir as it was and new_app where it is.
Result<void> swap_into_place(const std::filesystem::path& new_app, const std::filesystem::path& app_dir);

// Settles an install that was cut short: removes leftover staging folders, and restores or removes the
// aside copy (.<folder>.previous) that earlier versions' two-rename installs could leave.
Result<void> recover_interrupted_install(const std::filesystem::path& app_dir);

inline constexpr std::string_view kInstallBusy = "an update is being installed by another process";

// An exclusive lock on the folder holding app_dir, taken by an install before it clears old leftovers
// and held until its swap is done, and by recovery at start: another copy of the application starting
// meanwhile must not clear away the folder an install is about to swap in. Held per process and
// open file; released when the owner lets go of it or the process ends, however it ends.
class InstallLock {
 public:
  // Fails with kInstallBusy when another holder has it, or with kMoveFailed when the folder cannot
  // be opened.
  static Result<InstallLock> try_acquire(const std::filesystem::path& app_dir);

  InstallLock(InstallLock&& other) noexcept;
  InstallLock& operator=(InstallLock&&) = delete;
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  ~InstallLock();

 private:
  explicit InstallLock(int fd) : fd_(fd) {}
  int fd_;
};

namespace detail {
// Exchanges two existing paths in one step, as renameat2 with RENAME_EXCHANGE does: 0, or -1 and errno.
using Exchange = int (*)(const char* from, const char* to);
// swap_into_place with the exchange step given, so that file systems without one can be stood in for.
Result<void> swap_into_place(const std::filesystem::path& new_app, const std::filesystem::path& app_dir,
                             Exchange exchange);
}  // namespace detail

}  // namespace zel::updater
