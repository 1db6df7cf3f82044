#include "window/download.hpp"

#include <sys/stat.h>

#include "url/url.hpp"

namespace zel::window {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultName = "download";
// NAME_MAX of the usual Linux file systems, in bytes.
constexpr size_t kMaxNameBytes = 255;
constexpr int kMaxCounter = 100000;

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Cuts `text` to at most `bytes` bytes without splitting a UTF-8 sequence.
std::string cut(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) {
    return text;
  }
  size_t end = bytes;
  while (end > 0 && is_utf8_continuation(text[end])) {
    --end;
  }
  return text.substr(0, end);
}

// `stem` + `suffix` + `ext` within kMaxNameBytes, shortening the stem (then the extension) first.
std::string fit(const std::string& stem, const std::string& suffix, std::string ext) {
  if (suffix.size() + ext.size() > kMaxNameBytes / 2) {
    ext = cut(ext, kMaxNameBytes / 4);
  }
  size_t room = kMaxNameBytes - suffix.size() - ext.size();
  std::string short_stem = cut(stem, room);
  if (short_stem.empty()) {
    short_stem = kDefaultName;
  }
  return short_stem + suffix + ext;
}

}  // namespace

std::string download_file_name(std::string_view address) {
  std::string name;
  if (auto parsed = url::parse(address); parsed && !parsed->has_opaque_path()) {
    const auto& segments = parsed->path_segments();
    if (!segments.empty()) {
      name = segments.back();
    }
  }
  for (char& c : name) {
    if (c == '/' || c == '\\') {
      c = '_';
    }
  }
  // The parser drops dot segments; an encoded one must still never name the folder or its parent.
  if (name.empty() || name == "." || name == "..") {
    name = kDefaultName;
  }
  return name;
}

std::pair<std::string, std::string> split_file_name(const std::string& name) {
  size_t dot = name.rfind('.');
  if (name == ".." || dot == std::string::npos || dot == 0) {
    return {name, ""};
  }
  return {name.substr(0, dot), name.substr(dot)};
}

std::optional<fs::path> download_destination(std::string_view url, const fs::path& folder,
                                             const std::function<bool(const fs::path&)>& taken) {
  const std::string name = download_file_name(url);
  const auto [stem, ext] = split_file_name(name);
  fs::path candidate = folder / (name.size() <= kMaxNameBytes ? name : fit(stem, "", ext));
  // Numbers always go on the name of the address, never on the previous candidate.
  for (int n = 1; taken(candidate); ++n) {
    if (n > kMaxCounter) {
      return std::nullopt;
    }
    candidate = folder / fit(stem, " (" + std::to_string(n) + ")", ext);
  }
  return candidate;
}

bool path_entry_exists(const fs::path& path) {
  struct stat st {};
  // lstat: a dangling link is taken too, since the download could not be created there.
  return ::lstat(path.c_str(), &st) == 0;
}

DownloadHandlers make_download_handlers(std::function<std::optional<fs::path>()> folder) {
  auto reserved = std::make_shared<DownloadReservations>();
  DownloadHandlers h;
  h.on_download = [folder = std::move(folder), reserved](DownloadRequest& request) {
    std::optional<fs::path> dir = folder();
    if (!dir) {
      return false;
    }
    std::error_code ec;
    if (!fs::is_directory(*dir, ec)) {
      fs::create_directories(*dir, ec);
      if (ec) {
        return false;
      }
    }
    auto taken = [&](const fs::path& p) {
      return reserved->paths.count(p.string()) > 0 || path_entry_exists(p);
    };
    std::optional<fs::path> chosen = download_destination(request.url, *dir, taken);
    if (!chosen) {
      return false;
    }
    request.destination = chosen->string();
    reserved->paths.insert(request.destination);
    return true;
  };
  h.on_download_finished = [reserved](const DownloadFinished& done) {
    reserved->paths.erase(done.destination);
  };
  return h;
}

}  // namespace zel::window
