// Fuzz target for unpacking an update package (a gzip tar) into a fresh folder. Whether the unpack
// succeeds or refuses the archive, nothing may appear beside the folder, and no symbolic link left
// inside it may resolve to anything outside it.
//
// Each run unpacks into a new scratch folder inside one private folder of this process under /tmp,
// so anything written beside the scratch folder shows up as a new entry there; the scratch folder
// is removed after every run.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "updater/install.hpp"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void report(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s\n  detail: %s\n", what, detail.c_str());
  std::abort();
}

// The private folder holding the scratch folders; removed when the process ends normally.
struct Parent {
  fs::path path;
  Parent() {
    std::string pattern = (fs::temp_directory_path() / "zel-unpack-fuzz.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      report("cannot create the private folder", std::strerror(errno));
    path = fs::canonical(pattern);
  }
  ~Parent() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Small limits keep each run short (a few kilobytes of gzip can expand to thousands of entries, each
// a real file written and checked) while still taking the refusal path past them.
constexpr zel::updater::UnpackLimits kLimits{std::uint64_t{1} << 20, 16};

const Parent& parent() {
  static const Parent p;
  return p;
}

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  if (ec) report("cannot list the private folder", ec.message());
  return names;
}

bool inside(const fs::path& path, const fs::path& root) {
  const auto rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

void check_links(const fs::path& scratch, const std::string& outcome) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(scratch, fs::directory_options::none, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    // As far as the link resolves on disk; a dangling rest is taken as written.
    const fs::path resolved = fs::weakly_canonical(it->path(), ec);
    if (ec) {
      ec.clear();
      continue;  // a loop of links resolves to nothing at all
    }
    if (!inside(resolved, scratch) && resolved != scratch)
      report("a link in the unpacked folder resolves outside it",
             it->path().string() + " -> " + resolved.string() + " (" + outcome + ")");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& root = parent().path;
  const std::set<std::string> before = entries(root);

  std::string pattern = (root / "scratch.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) report("cannot create the scratch folder", std::strerror(errno));
  const fs::path scratch = fs::canonical(pattern);

  const int fd = ::memfd_create("package", MFD_CLOEXEC);
  if (fd < 0) report("memfd_create failed", std::strerror(errno));
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) report("cannot write the package", std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) report("cannot rewind the package", std::strerror(errno));

  const auto result = zel::updater::unpack_tar_gz(fd, scratch, kLimits);
  ::close(fd);
  const std::string outcome = result ? "unpacked" : "refused: " + result.error();

  for (const auto& name : entries(root)) {
    if (before.count(name) == 0 && root / name != scratch)
      report("the unpack wrote beside its folder", (root / name).string() + " (" + outcome + ")");
  }
  check_links(scratch, outcome);

  std::error_code ec;
  fs::remove_all(scratch, ec);
  if (ec || fs::exists(fs::symlink_status(scratch))) report("cannot remove the scratch folder", ec.message());
  return 0;
}
