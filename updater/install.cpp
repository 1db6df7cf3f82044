#include "updater/install.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <set>
#include <vector>

namespace zel::updater {
namespace fs = std::filesystem;

namespace {

// libarchive leaves some failures without a text (a gzip stream cut short before any data).
Error unpack_error(archive* a) {
  const char* text = archive_error_string(a);
  return Error{std::string("failed to unpack the update: ") +
               (text != nullptr ? text : "the archive is damaged or cut short")};
}

constexpr std::string_view kUnsafeEntry = "the update archive holds an unsafe entry: ";

struct ArchiveReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct ArchiveWriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The "/"-separated parts of a path text, empty ones included ("a//b/" gives a, "", b, "").
std::vector<std::string_view> slash_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    path.remove_prefix(slash + 1);
  }
}

// Components of a relative archive path with "" and "." dropped; nullopt when it is absolute or climbs.
std::optional<std::vector<std::string>> safe_components(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::vector<std::string> out;
  for (std::string_view part : slash_parts(path)) {
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out.emplace_back(part);
  }
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// Whether a symbolic link at `link` (archive components) with `target` stays inside the unpack folder,
// judged on the text alone; links through other links are checked again on disk after unpacking.
bool link_stays_inside(const std::vector<std::string>& link, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string> at(link.begin(), link.end() - 1);
  for (std::string_view part : slash_parts(target)) {
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
    } else if (!part.empty() && part != ".") {
      at.emplace_back(part);
    }
  }
  return true;
}

constexpr int kMaxLinkHops = 40;  // as many as the kernel follows in one lookup

// Follows the symbolic link at `link` (a path under `root`) one component and one link at a time, as the
// kernel would. True when it ends at something that exists without the walk ever leaving `root`: only
// then does the link mean the same once `root` sits elsewhere under another name, as the application
// folder does after the swap. A ".." out and a name back in would pass a check of the end point alone.
bool resolves_inside(const fs::path& root, const fs::path& link) {
  std::vector<std::string> at;  // where the walk is, relative to root, free of links
  for (const auto& part : link.lexically_relative(root).parent_path()) at.push_back(part.string());
  std::vector<std::string> rest = {link.filename().string()};  // still to follow, next one last
  int hops = 0;
  while (!rest.empty()) {
    const std::string part = std::move(rest.back());
    rest.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    fs::path here = root;
    for (const auto& a : at) here /= a;
    here /= part;
    struct stat st {};
    if (::lstat(here.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
      std::error_code ec;
      const std::string target = fs::read_symlink(here, ec).string();
      if (ec || target.empty() || target.front() == '/' || ++hops > kMaxLinkHops) return false;
      const std::vector<std::string_view> parts = slash_parts(target);
      rest.insert(rest.end(), parts.rbegin(), parts.rend());
    } else {
      // Only a folder can be looked into, or climbed out of again.
      if (!rest.empty() && !S_ISDIR(st.st_mode)) return false;
      at.push_back(part);
    }
  }
  return true;
}

// Every symbolic link under `boundary` must resolve inside it; a refusal names the link relative to
// `names_from`, as the archive does.
Result<void> check_links_on_disk(const fs::path& boundary, const fs::path& names_from) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(boundary, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    if (!resolves_inside(boundary, it->path())) {
      return fail(std::string(kUnsafeEntry) + it->path().lexically_relative(names_from).string());
    }
  }
  if (ec) return fail("failed to unpack the update: " + ec.message());
  return {};
}

// `budget`: the bytes the package may still unpack to; a file's extent counts, holes included.
Result<void> copy_data(archive* in, archive* out, std::uint64_t& budget, std::uint64_t max_bytes) {
  const void* buffer = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  std::uint64_t extent = 0;
  while (true) {
    const int r = archive_read_data_block(in, &buffer, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) return unpack_error(in);
    const std::uint64_t end = static_cast<std::uint64_t>(std::max<la_int64_t>(offset, 0)) + size;
    if (end > extent) {
      if (end - extent > budget) {
        return fail("failed to unpack the update: it unpacks to more than " + std::to_string(max_bytes) +
                    " bytes");
      }
      budget -= end - extent;
      extent = end;
    }
    if (archive_write_data_block(out, buffer, size, offset) < ARCHIVE_WARN) {
      return unpack_error(out);
    }
  }
}

bool sync_path(const fs::path& path, int flags) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | flags));
  return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

bool sync_dir(const fs::path& dir) { return sync_path(dir.empty() ? fs::path(".") : dir, O_DIRECTORY); }

// Flushes every file and folder of a tree so that after a power loss a renamed tree is complete.
bool sync_tree(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_symlink(ec)) continue;
    if (it->is_directory(ec) ? !sync_dir(it->path()) : it->is_regular_file(ec) && !sync_path(it->path(), 0)) {
      return false;
    }
  }
  return !ec && sync_dir(root);
}

// app_dir without a trailing separator, so that filename() and parent_path() mean the folder itself.
fs::path clean(const fs::path& app_dir) {
  fs::path p = app_dir.lexically_normal();
  return p.has_filename() ? p : p.parent_path();
}

fs::path aside_path(const fs::path& app_dir) {
  return app_dir.parent_path() / ("." + app_dir.filename().string() + ".previous");
}

bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

Result<TempDir> TempDir::create(const fs::path& parent, std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(std::string(kTempDirFailed));
  return TempDir(fs::path(pattern));
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    TempDir old(std::move(*this));
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

namespace {

Result<void> unpack_into(int fd, const fs::path& root, const UnpackLimits& limits) {
  std::unique_ptr<archive, ArchiveReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, ArchiveWriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return fail("failed to unpack the update: out of memory");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // No owners, no set-id bits (masked below); never write through a link or a ".." path.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_UNLINK | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_fd(in.get(), fd, std::size_t{64} * 1024) != ARCHIVE_OK) {
    return unpack_error(in.get());
  }

  std::set<std::string> files;  // regular files so far: the only valid hard-link targets
  std::uint64_t budget = limits.max_bytes;
  std::uint64_t entries = 0;
  archive_entry* entry = nullptr;
  int r = ARCHIVE_OK;
  while ((r = archive_read_next_header(in.get(), &entry)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
    if (++entries > limits.max_entries) {
      return fail("failed to unpack the update: it holds more than " + std::to_string(limits.max_entries) +
                  " entries");
    }
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    auto parts = safe_components(name);
    if (!parts) return fail(std::string(kUnsafeEntry) + name);
    if (parts->empty()) continue;  // the archive's "./" itself
    const std::string relative = join(*parts);

    const char* hardlink = archive_entry_hardlink(entry);
    const auto type = archive_entry_filetype(entry);
    files.erase(relative);  // whatever this entry is, it replaces an earlier one of the same name
    if (hardlink != nullptr) {
      auto target = safe_components(hardlink);
      if (!target || files.count(join(*target)) == 0) return fail(std::string(kUnsafeEntry) + name);
      archive_entry_set_hardlink(entry, (root / join(*target)).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr || !link_stays_inside(*parts, target))
        return fail(std::string(kUnsafeEntry) + name);
    } else if (type == AE_IFREG) {
      files.insert(relative);
      archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0755) | 0600);
    } else if (type == AE_IFDIR) {
      archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0755) | 0700);
    } else {
      return fail(std::string(kUnsafeEntry) + name);
    }

    archive_entry_set_pathname(entry, (root / relative).c_str());
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
      return unpack_error(out.get());
    }
    if (hardlink == nullptr && type == AE_IFREG) {
      if (auto copied = copy_data(in.get(), out.get(), budget, limits.max_bytes); !copied) return copied;
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
      return unpack_error(out.get());
    }
  }
  if (r != ARCHIVE_EOF) return unpack_error(in.get());
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    return unpack_error(out.get());
  }
  return check_links_on_disk(root, root);
}

}  // namespace

Result<void> unpack_tar_gz(int fd, const fs::path& into, const UnpackLimits& limits) {
  std::error_code ec;
  const fs::path root = fs::canonical(into, ec);
  if (ec) return fail("failed to unpack the update: " + ec.message());
  Result<void> unpacked = unpack_into(fd, root, limits);
  if (!unpacked) {
    // A package refused halfway leaves nothing behind: its links are checked only once it is whole.
    for (const auto& entry : fs::directory_iterator(root, ec)) fs::remove_all(entry.path(), ec);
  }
  return unpacked;
}

Result<void> unpack_tar_gz(const fs::path& archive_path, const fs::path& into, const UnpackLimits& limits) {
  Fd fd(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail("failed to unpack the update: cannot open " + archive_path.string());
  return unpack_tar_gz(fd.get(), into, limits);
}

Result<fs::path> locate_app_folder(const fs::path& unpacked, config::Profile profile,
                                   std::string_view executable_name) {
  const bool macos = profile == config::Profile::Macos;
  std::vector<fs::path> candidates;
  std::size_t entries = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(unpacked, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const fs::directory_entry& e = *it;
    ++entries;
    std::error_code type_ec;
    if (e.is_symlink(type_ec) || !e.is_directory(type_ec)) continue;
    if (macos ? e.path().extension() == ".app" : true) candidates.push_back(e.path());
  }
  // Linux packages hold exactly one folder and nothing beside it.
  if (ec || candidates.size() != 1 || (!macos && entries != 1)) return fail(std::string(kBinaryNotFound));
  const fs::path& app = candidates.front();
  if (!executable_name.empty()) {
    const fs::path program =
        macos ? app / "Contents" / "MacOS" / executable_name : app / fs::path(executable_name);
    struct stat st {};
    if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
      return fail(std::string(kBinaryNotFound));
    }
  }
  return app;
}

Result<void> check_app_links(const fs::path& app_folder) {
  return check_links_on_disk(app_folder, app_folder.parent_path());
}

std::optional<fs::path> app_dir_from_executable(const fs::path& executable, config::Profile profile) {
  const fs::path folder = executable.parent_path();
  if (profile != config::Profile::Macos) {
    if (folder.empty()) return std::nullopt;
    return folder;
  }
  if (folder.filename() != "MacOS" || folder.parent_path().filename() != "Contents") return std::nullopt;
  const fs::path bundle = folder.parent_path().parent_path();
  if (bundle.extension() != ".app") return std::nullopt;
  return bundle;
}

std::string staging_prefix(const fs::path& app_dir) {
  return "." + clean(app_dir).filename().string() + ".update-";
}

Result<void> swap_into_place(const fs::path& new_app, const fs::path& target) {
  return detail::swap_into_place(new_app, target, [](const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE);
  });
}

Result<void> detail::swap_into_place(const fs::path& new_app, const fs::path& target, Exchange exchange) {
  const fs::path app_dir = clean(target);
  if (!sync_tree(new_app)) return fail(std::string(kMoveFailed));
  if (!exists_no_follow(app_dir)) {
    if (std::rename(new_app.c_str(), app_dir.c_str()) != 0) return fail(std::string(kMoveFailed));
  } else if (exchange(new_app.c_str(), app_dir.c_str()) != 0) {
    // Also where the file system has no exchange: there is no two-rename fallback, since between the
    // renames nothing would be at app_dir, and a kill there would leave no program to start, so none
    // to run the recovery.
    return fail(std::string(kMoveFailed));
  }
  // The renames are durable only once both folders holding the changed entries are flushed.
  sync_dir(app_dir.parent_path());
  sync_dir(new_app.parent_path());
  return {};
}

Result<InstallLock> InstallLock::try_acquire(const fs::path& target) {
  const fs::path parent = clean(target).parent_path();
  const int fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(std::string(kMoveFailed));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    return fail(std::string(busy ? kInstallBusy : kMoveFailed));
  }
  return InstallLock(fd);
}

InstallLock::InstallLock(InstallLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstallLock::~InstallLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> recover_interrupted_install(const fs::path& target) {
  const fs::path app_dir = clean(target);
  const fs::path aside = aside_path(app_dir);
  std::error_code ec;
  // Installs no longer move the folder aside, but ones by earlier versions that did may have left it.
  if (exists_no_follow(aside)) {
    if (!exists_no_follow(app_dir)) {
      if (std::rename(aside.c_str(), app_dir.c_str()) != 0) {
        return fail("could not restore the application from " + aside.string());
      }
      sync_dir(app_dir.parent_path());
    } else {
      fs::remove_all(aside, ec);
    }
  }
  const std::string prefix = staging_prefix(app_dir);
  const fs::path parent = app_dir.parent_path().empty() ? fs::path(".") : app_dir.parent_path();
  std::vector<fs::path> leftovers;
  for (auto it = fs::directory_iterator(parent, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const fs::directory_entry& e = *it;
    std::error_code type_ec;
    if (e.path().filename().string().rfind(prefix, 0) == 0 && e.is_directory(type_ec) &&
        !e.is_symlink(type_ec)) {
      leftovers.push_back(e.path());
    }
  }
  for (const auto& dir : leftovers) fs::remove_all(dir, ec);
  return {};
}

}  // namespace zel::updater
