/*
 * Gives the updater tests real processes, files and archives to work on. `run` is the base: `sign`
 * and `generate_key` start the minisign tool through it and throw with the tool's output when it
 * fails. `sign` then reads the signature file back and encodes it, so a test gets a string ready
 * for a manifest. `write_tar_gz` builds the packages to be signed, and `snapshot` and `names_in`
 * turn folders into plain values that can be compared before and after an install.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zel::updater::test {

// Reads the pipe to its end before waitpid: waiting first could hang for ever once a talkative
// child had filled the pipe. The program must be a full path, as execv does not search PATH.
RunResult run(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::dup2(pipe_fds[1], 1);
    ::dup2(pipe_fds[1], 2);
    ::close(pipe_fds[0]);
    // The pointers borrow the strings of `argv`, and execv needs the null pointer to find the end
    // of the list.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  RunResult result;
  char buffer[4096];
  ssize_t n = 0;
  // read returns 0 only when no write end is open any more, which is why the parent closes its own
  // copy first.
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
    result.out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program that cannot be started shows as 127, from the child's _exit; one ended by a signal
  // shows as -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, std::string_view content, fs::perms perms) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closed here so that the whole content is in the file before the caller reads, signs or starts
  // it.
  out.close();
  fs::permissions(p, perms);
}

std::string base64(std::string_view data) {
  // The length macro counts the terminating NUL: 3 bytes of data give 5, cut to 4 below.
  std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string KeyPair::sign(const fs::path& file, const std::string& trusted_comment, bool legacy) const {
  const fs::path sig = file.string() + ".minisig";
  std::vector<std::string> argv = {
      "/usr/bin/minisign", "-S", "-s",           secret.string(), "-m", file.string(), "-x",
      sig.string(),        "-t", trusted_comment};
  if (legacy) argv.emplace_back("-l");
  auto r = run(argv);
  if (r.status != 0) throw std::runtime_error("minisign failed: " + r.out);
  return base64(read_file(sig));
}

KeyPair fixture_key() { return {kFixtures / "test-only.key", kFixtures / "test-only.pub"}; }

KeyPair generate_key(const fs::path& dir) {
  KeyPair k{dir / "other.key", dir / "other.pub"};
  auto r = run({"/usr/bin/minisign", "-G", "-W", "-p", k.pub.string(), "-s", k.secret.string()});
  if (r.status != 0) throw std::runtime_error("minisign -G failed: " + r.out);
  return k;
}

std::string comment_for(std::string_view version) {
  return "timestamp:1714557600\tfile:zel.tar.gz\tversion:" + std::string(version);
}

void write_tar_gz(const fs::path& path, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK)
    throw std::runtime_error("cannot write tar");
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
    archive_entry_set_mtime(entry, 1714557600, 0);
    switch (e.kind) {
      case Entry::kFile:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case Entry::kDir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Entry::kSymlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case Entry::kHardlink:
        // A tar hard link is a regular entry with a link target and no data of its own, so no size
        // is set.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case Entry::kFifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_write_header(a, entry);
    // Only regular files had a size set above, so only they have data to write.
    if (e.kind == Entry::kFile) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // symlink_status looks at the link itself, so a link is recorded by its target text and not as
    // what it points to.
    const auto st = it->symlink_status();
    const auto mode = std::to_string(static_cast<int>(st.permissions()));
    const std::string rel = it->path().lexically_relative(root).string();
    if (fs::is_symlink(st)) {
      out[rel] = "link " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(st)) {
      out[rel] = "dir " + mode;
    } else {
      // The mode is printed in decimal: a file with owner_all (0700) and the text "old boot"
      // becomes "file 448 old boot".
      out[rel] = "file " + mode + " " + read_file(it->path());
    }
  }
  return out;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting makes the result comparable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zel::updater::test
