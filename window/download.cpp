#include "window/download.hpp"

#include <sys/stat.h>
#include <unicode/uchar.h>

#include "base/text.hpp"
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

namespace {

// Characters a name never keeps: controls, invisible format characters (bidi overrides and
// isolates, zero-width characters, ...) and line or paragraph separators.
bool download_unsafe_in_name(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return c == '/' || c == '\\';
  }
}

}  // namespace

std::string safe_file_name(std::string_view raw) {
  std::string name;
  for (std::size_t i = 0; i < raw.size();) {
    const base::Utf8Sequence seq = base::read_utf8(raw, i);
    if (!seq.scalar || download_unsafe_in_name(*seq.scalar)) {
      name += '_';
    } else {
      name.append(raw.substr(i, seq.length));
    }
    i += seq.length;
  }
  // The folder itself or its parent is never a name.
  if (name.empty() || name == "." || name == "..") return kDefaultName;
  const std::size_t dots = name.find_first_not_of('.');
  if (dots != 0) name.replace(0, dots == std::string::npos ? name.size() : dots, "_");
  return name;
}

std::string download_file_name(std::string_view address) {
  std::string name;
  if (auto parsed = url::parse(address); parsed && !parsed->has_opaque_path()) {
    const auto& segments = parsed->path_segments();
    if (!segments.empty()) {
      name = segments.back();
    }
  }
  // The parser drops dot segments; safe_file_name keeps an encoded one from naming the folder.
  return safe_file_name(name);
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
  // lstat: a link of that name is taken, dangling or not; the download never goes through it.
  return ::lstat(path.c_str(), &st) == 0;
}

namespace {

// An https address of the service: a page the main window shows, or a file of one.
bool download_service_address(std::string_view address, const NavigationPolicy& policy) {
  auto parsed = url::parse(address);
  return parsed && parsed->scheme() == "https" &&
         classify_navigation(*parsed, policy) == NavigationDecision::Allow;
}

}  // namespace

DownloadVerdict judge_download(const DownloadStart& start, const NavigationPolicy& policy) {
  if (start.user_action) return {true, "user-action"};
  if (!download_service_address(start.page_url, policy)) return {false, "not-service-page"};
  if (!start.from_response) {
    // A link download: the link's document has the address's origin.
    return download_service_address(start.url, policy) ? DownloadVerdict{true, "service-page"}
                                                       : DownloadVerdict{false, "other-origin"};
  }
  if (start.fetch_site == "same-origin") {
    return download_service_address(start.url, policy) ? DownloadVerdict{true, "service-page"}
                                                       : DownloadVerdict{false, "other-origin"};
  }
  if (start.fetch_site == "same-site" || start.fetch_site == "cross-site") return {false, "other-origin"};
  // "none" (the window's own load, which a frame's window.open can lead to) or nothing at all.
  return {false, "unknown-origin"};
}

DownloadHandlers make_download_handlers(std::function<std::optional<fs::path>()> folder,
                                        NavigationPolicy policy, base::DiagnosticLog log) {
  auto reserved = std::make_shared<DownloadReservations>();
  DownloadHandlers h;
  h.on_download_start = [policy = std::move(policy), log = std::move(log)](const DownloadStart& start) {
    const DownloadVerdict verdict = judge_download(start, policy);
    base::log_event(log, std::string(verdict.allow ? "DOWNLOAD Allow" : "DOWNLOAD Block") +
                             " url=" + log_url(start.url) + " reason=" + std::string(verdict.reason));
    return verdict.allow;
  };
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
    // The folder itself, its links followed now: the name is looked up and created in this one.
    const fs::path resolved = fs::canonical(*dir, ec);
    if (ec || !fs::is_directory(resolved, ec)) {
      return false;
    }
    auto taken = [&](const fs::path& p) {
      return reserved->paths.count(p.string()) > 0 || path_entry_exists(p);
    };
    std::optional<fs::path> chosen = download_destination(request.url, resolved, taken);
    if (!chosen || chosen->parent_path() != resolved) {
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
