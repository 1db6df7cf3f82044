// Helpers shared by the updater tests: scratch folders, running the real minisign and openssl tools,
// building tar.gz packages (including hostile ones) and snapshotting folders.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/scratch.hpp"

namespace zel::updater::test {

namespace fs = std::filesystem;

inline const fs::path kFixtures = ZEL_UPDATER_FIXTURES;

// A fresh folder under the system temporary folder, removed at the end of the test.
using zel::test::Scratch;

struct RunResult {
  int status = -1;
  std::string out;
};
// Runs a program without a shell; stdin is /dev/null, stderr is kept in `out` too.
RunResult run(const std::vector<std::string>& argv);

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, std::string_view content,
                fs::perms perms = fs::perms::owner_read | fs::perms::owner_write);
std::string base64(std::string_view data);

// A minisign key pair; sign() returns the Base64 of the whole signature file, as a manifest carries it.
struct KeyPair {
  fs::path secret;
  fs::path pub;
  std::string pub_b64() const { return base64(read_file(pub)); }
  std::string sign(const fs::path& file, const std::string& trusted_comment, bool legacy = false) const;
};
KeyPair fixture_key();                      // the committed test-only pair
KeyPair generate_key(const fs::path& dir);  // a fresh pair, for "signed with another key"

std::string comment_for(std::string_view version);  // a trusted comment as the release build writes it

// Archive entries as a hostile or honest packer would write them.
struct Entry {
  enum Kind { kFile, kDir, kSymlink, kHardlink, kFifo } kind = kFile;
  std::string name;
  std::string content;  // file content, or link target
  int mode = 0644;
};
void write_tar_gz(const fs::path& archive, const std::vector<Entry>& entries);

// Path -> "<type> <mode> <content or link target>" of everything under root, without following links.
std::map<std::string, std::string> snapshot(const fs::path& root);
std::vector<std::string> names_in(const fs::path& dir);

}  // namespace zel::updater::test
