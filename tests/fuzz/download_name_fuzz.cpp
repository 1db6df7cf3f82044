// Fuzz target for the name a download is saved under. Whatever the address, the name is one plain
// file name inside the downloads folder: never empty, never "." or "..", no separator, no NUL, within
// the file system's name length; the numbered names skip every taken one; splitting a name into stem
// and extension loses nothing.
//
// The input is the address; its length modulo 4 is how many candidates are already taken.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "window/download.hpp"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void report(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "%s\n  input:  %.*s\n  detail: %s\n", what, static_cast<int>(input.size()),
               input.data(), detail.c_str());
  std::abort();
}

void check_plain_name(const std::string& name, std::string_view input) {
  if (name.empty() || name == "." || name == "..") report("name names no file", input, name);
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
    report("name holds a separator or NUL", input, name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string name = zel::window::download_file_name(input);
  check_plain_name(name, input);

  const auto [stem, ext] = zel::window::split_file_name(name);
  if (stem + ext != name) report("stem and extension do not make up the name", input, stem + "|" + ext);
  if (!ext.empty() && (ext[0] != '.' || ext.find('.', 1) != std::string::npos || stem.empty()))
    report("extension is not the part after the last dot", input, stem + "|" + ext);

  const fs::path folder = "/nonexistent/zel-fuzz-downloads";
  const std::size_t taken_count = size % 4;
  std::set<fs::path> taken;
  const auto destination = zel::window::download_destination(input, folder, [&](const fs::path& p) {
    if (taken.size() < taken_count && taken.insert(p).second) return true;
    return false;
  });
  if (!destination) report("no destination with few names taken", input, name);
  if (destination->parent_path() != folder)
    report("destination outside the folder", input, destination->string());
  const std::string file = destination->filename().string();
  check_plain_name(file, input);
  if (file.size() > 255) report("destination name too long", input, file);
  if (taken.count(*destination) != 0) report("destination is a taken name", input, file);
  if (taken.size() != taken_count) report("a candidate was offered twice", input, file);
  if (taken_count == 0 && name.size() <= 255 && file != name)
    report("free name not used as it is", input, file);
  if (taken_count > 0 && file.find(" (" + std::to_string(taken_count) + ")") == std::string::npos)
    report("numbered name does not carry its number", input, file);
  return 0;
}
