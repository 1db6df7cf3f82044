/*
 * Checks release endpoints for a newer version and, on a later call, downloads that version's
 * package, verifies it and swaps it in for the application folder. The two halves meet only in
 * State: check() files the chosen package under a rid, and download_and_install() takes it out
 * again, so a check must come first. Package bytes go to a hash and to an unnamed temporary file
 * at once, and unpacking starts only after the signature holds. Two mutexes in State separate
 * short access to the pending table from the whole install, while a lock on the folder keeps other
 * processes out.
 */
#include "updater/updater.hpp"

#include "config/app_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "base/json_depth.hpp"
#include "config/version.hpp"
#include "updater/http.hpp"
#include "updater/install.hpp"
#include "updater/minisign.hpp"
#include "updater/program_check.hpp"
#include "zel/build_settings.hpp"

namespace zel::updater {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr long kCheckTimeoutMs = 30'000;
// 4 << 20 is 4,194,304 bytes, counted over the whole body.
constexpr std::size_t kMaxReleaseBytes = 4 << 20;
// If none is installed meanwhile, the 33rd check on a fresh State drops rid 1.
constexpr std::size_t kMaxPending = 32;

// One endpoint's release description, or why it gave none. nullopt: 204, no update.
Result<std::optional<Release>> fetch_release(const std::string& endpoint, const CheckRequest& asked,
                                             const Settings& settings) {
  // A manifest is small and bounded by its timeout: quitting waits for it.
  http::Request request{endpoint,
                        asked.headers,
                        "application/json",
                        asked.timeout_ms.value_or(kCheckTimeoutMs),
                        asked.proxy,
                        settings.ca_file,
                        {}};
  std::string body;
  bool too_large = false;
  auto status = http::get(
      request, [](long, std::optional<std::uint64_t>) { return true; },
      [&](std::string_view piece) {
        // Tested before appending, so the body in memory stays within the limit even when a single
        // piece is huge. The flag also fails the fetch below, whatever status the transfer ends
        // with.
        too_large = body.size() + piece.size() > kMaxReleaseBytes;
        if (!too_large) body.append(piece);
        return !too_large;
      });
  if (!status || too_large) return fail(std::string(kFetchFailed));
  // Must come before parsing: 204 lies within the 200 to 299 range accepted below, but its empty
  // body is not valid JSON and would turn "no update" into an error.
  if (status.value() == 204) return std::optional<Release>();
  if (status.value() < 200 || status.value() > 299) return fail(std::string(kFetchFailed));
  // Parsing would cope, but copying the document into the answer recurses once per level.
  if (!json_nesting_within(body)) return fail(std::string(kFetchFailed));
  // With exceptions off, malformed text yields a discarded value instead of a throw, hence the
  // test that follows.
  json doc = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail(std::string(kFetchFailed));
  auto release = parse_release(doc);
  if (!release) return fail(release.error());
  return std::optional<Release>(std::move(release).value());
}

// The downloaded package, kept in a file that has no name: nothing is left behind whatever happens.
class Spool {
 public:
  static Result<Spool> create() {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    auto dir = TempDir::create(tmp, "zel-update-");
    if (!dir) return fail(dir.error());
    // mkostemp writes the chosen name over the six X's in this string, so it has to be a mutable
    // buffer, and the unlink afterwards uses the real name.
    std::string pattern = (dir.value().path() / "package-XXXXXX").string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return fail(std::string(kTempDirFailed));
    ::unlink(pattern.c_str());
    // The file's data lives on through the open descriptor alone; closing it, even by a crash,
    // frees the space.
    return Spool(fd);
  }
  // The source is left with -1, which its destructor skips, so the descriptor is closed once.
  Spool(Spool&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Spool& operator=(Spool&&) = delete;
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  ~Spool() {
    if (fd_ >= 0) ::close(fd_);
  }

  // A write may take only part of the data: if 6 of 10 bytes are accepted, the loop goes on with
  // the other 4. An interrupted call is repeated; a result of 0 counts as failure, since retrying
  // it could loop forever.
  bool write(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Positioned at the start, ready to be read back.
  int rewound() const { return ::lseek(fd_, 0, SEEK_SET) == 0 ? fd_ : -1; }

 private:
  explicit Spool(int fd) : fd_(fd) {}
  int fd_;
};

// Progress reports are a courtesy to the page; a failing channel does not stop the install.
void emit(const EventSink& on_event, const json& event) {
  // Calling an empty std::function would throw, so a caller without a sink is handled here.
  if (!on_event) return;
  try {
    on_event(event);
  } catch (...) {
  }
}

// lstat does not follow a link in the last path component, so a symbolic link or a folder with the
// mark's name does not count. A missing file gives false as well.
bool holds_mark(const fs::path& folder, const std::string& mark) {
  struct stat st {};
  return ::lstat((folder / mark).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Expects package_fd to stand at the start of an already verified package. Each step returns on
// failure, and the installed folder is swapped only by the last one.
Result<void> install(int package_fd, const Settings& settings, const std::string& version) {
  const fs::path app_dir = settings.app_dir;
  if (app_dir.empty()) return fail(std::string(kMoveFailed));
  // Asked again although the caller did so before downloading: the folder may have changed in the
  // meantime.
  if (auto own = check_app_folder(settings); !own) return own;
  // Held until the swap is done: a copy of the application starting meanwhile leaves this alone.
  auto lock = InstallLock::try_acquire(app_dir);
  if (!lock) return fail(lock.error());
  // Settled under the lock and before this install puts its own staging folder beside the
  // application.
  if (auto recovered = recover_interrupted_install(app_dir); !recovered) return recovered;
  // A trailing slash survives normalisation: "/opt/app/" has no filename, so one parent_path()
  // gives "/opt/app" and the next "/opt". Without the extra step, staging would land inside the
  // folder being replaced. A bare "app" leaves an empty parent, which becomes ".".
  fs::path parent = app_dir.lexically_normal();
  if (!parent.has_filename()) parent = parent.parent_path();
  parent = parent.parent_path();
  // Staged beside the installed folder so that the final step is a rename within one file system.
  auto staging = TempDir::create(parent.empty() ? fs::path(".") : parent, staging_prefix(app_dir));
  if (!staging) return fail(staging.error());
  if (auto unpacked = unpack_tar_gz(package_fd, staging.value().path()); !unpacked) return unpacked;
  auto new_app = locate_app_folder(staging.value().path(), settings.profile, settings.executable_name);
  if (!new_app) return fail(new_app.error());
  if (auto links = check_app_links(new_app.value()); !links) return links;
  // Without the mark the next update would be refused: such a package would be the last one.
  if (!settings.folder_mark.empty() && !holds_mark(new_app.value(), settings.folder_mark)) {
    return fail("the update's application folder holds no " + settings.folder_mark);
  }
  // Only a program that runs here, and is the release it was announced as, replaces the running one.
  if (settings.profile != config::Profile::Macos && !settings.executable_name.empty()) {
    // For an executable "app" and version "1.2.3", the first line of output must be "app 1.2.3".
    // The version is the announced one with its leading "v" removed, so the program must print it
    // without one.
    if (auto runs = check_program_version(new_app.value() / settings.executable_name,
                                          settings.executable_name + " " + version);
        !runs) {
      return fail(runs.error() + "; nothing was installed");
    }
  }
  return swap_into_place(new_app.value(), app_dir);
}

}  // namespace

// Fixed when compiling: a 32-bit x86 build answers "i686" on a 64-bit machine too, and so keeps
// asking for packages of its own kind.
std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#else
  return "unknown";
#endif
}

Settings default_settings() {
  Settings s;
  const config::UpdaterSection& configured = config::app_config().updater;
  s.endpoints = configured.endpoints;
  s.pubkey_b64 = configured.pubkey;
  s.require_signed_version = configured.require_signed_version;
  s.current_version = std::string(config::app_version());
  s.profile = config::kProfile;
  s.target_keys = target_keys(s.profile, build_arch());
  // A macOS bundle is the application's own by its layout; a Linux folder says so with the mark.
  if (s.profile != config::Profile::Macos) s.folder_mark = kLinuxFolderMark;
  s.distribution_package = build::kDistributionPackage;
  std::error_code ec;
  // If the link cannot be read, app_dir and executable_name stay empty; check() can still report a
  // release, but check_app_folder() then refuses to install it.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    s.executable_name = exe.filename().string();
    if (auto dir = app_dir_from_executable(exe, s.profile)) s.app_dir = *dir;
  }
  return s;
}

Result<void> check_app_folder(const Settings& settings) {
  if (settings.app_dir.empty())
    return fail("the application's own folder is unknown, so it cannot be updated");
  if (!settings.folder_mark.empty() && !holds_mark(settings.app_dir, settings.folder_mark)) {
    return fail("this installation does not update itself: " + settings.app_dir.string() + " holds no " +
                settings.folder_mark);
  }
  return {};
}

Result<void> recover_at_start(const Settings& settings) {
  // A folder that does not update itself is a normal case at start, so the refusal becomes success
  // and nothing is touched.
  if (!check_app_folder(settings)) return {};
  auto lock = InstallLock::try_acquire(settings.app_dir);
  // Another process is installing: what lies beside the folder is its work in progress.
  if (!lock) return lock.error() == kInstallBusy ? Result<void>() : Result<void>(Error{lock.error()});
  return recover_interrupted_install(settings.app_dir);
}

Result<json> check(State& state, const Settings& settings, const CheckRequest& request) {
  if (settings.distribution_package) return json(nullptr);
  if (settings.endpoints.empty()) return fail("Updater does not have any endpoints set.");
  // All addresses are tested before any is contacted, so one plain-http entry fails the check even
  // if an earlier endpoint would have answered.
  for (const auto& endpoint : settings.endpoints) {
    if (!http::is_https_url(endpoint)) {
      return fail("The configured updater endpoint must use a secure protocol like `https`.");
    }
  }
  auto current = parse_semver(strip_v(settings.current_version));
  if (!current)
    return fail("the running version `" + settings.current_version + "` is not a semantic version");

  std::optional<Release> release;
  bool fetched = false;
  for (const auto& endpoint : settings.endpoints) {
    auto r = fetch_release(endpoint, request, settings);
    // A failing endpoint only passes the turn to the next, and its own error is dropped. A 204 is
    // a real answer and ends the search: failure then 204 gives null, while failures throughout
    // give the fetch error.
    if (!r) continue;
    if (!r.value()) return json(nullptr);
    release = std::move(r).value();
    fetched = true;
    break;
  }
  if (!fetched) return fail(std::string(kFetchFailed));

  // A requested target replaces the whole list, so there is no fallback to the less specific keys.
  const std::vector<std::string> keys =
      request.target ? std::vector<std::string>{*request.target} : settings.target_keys;
  auto offer = evaluate_release(std::move(*release), *current, keys);
  if (!offer) return fail(offer.error());
  if (!offer.value()) return json(nullptr);
  const Offer& o = *offer.value();

  std::uint32_t rid = 0;
  {
    std::lock_guard lock(state.mutex);
    rid = state.next_rid++;
    // After 4294967295 the unsigned counter wraps to 0 and is moved on to 1. This keeps 0, the
    // default of InstallRequest::rid, from matching a pending update.
    if (state.next_rid == 0) state.next_rid = 1;
    state.pending[rid] = Pending{o.release.version, o.package, request.proxy};
    // Checks the page never follows up must not pile up; the oldest handles go first.
    while (state.pending.size() > kMaxPending) state.pending.erase(state.pending.begin());
  }

  json answer = {{"rid", rid},
                 {"currentVersion", settings.current_version},
                 {"version", o.release.version},
                 {"rawJson", o.release.raw}};
  // Absent fields are left out of the answer rather than sent as null.
  if (o.release.pub_date) answer["date"] = *o.release.pub_date;
  if (o.release.notes) answer["body"] = *o.release.notes;
  return answer;
}

Result<InstallOutcome> download_and_install(State& state, const Settings& settings,
                                            const InstallRequest& request, const EventSink& on_event,
                                            const std::stop_token& stop) {
  // Refused before anything is downloaded: there would be nowhere to put it.
  if (auto own = check_app_folder(settings); !own) return fail(own.error());

  // Does not wait: a second call fails at once, before its rid is looked up, so its pending update
  // stays available. The lock is held until this function returns.
  std::unique_lock installing(state.installing, std::try_to_lock);
  if (!installing.owns_lock()) return fail("an update is already being installed");
  Pending pending;
  {
    std::lock_guard lock(state.mutex);
    auto it = state.pending.find(request.rid);
    if (it == state.pending.end()) return fail("no pending update has this `rid`; check for updates again");
    // Taking the entry out makes a rid good for one attempt; after a failed download the page has
    // to check again.
    pending = std::move(it->second);
    state.pending.erase(it);
  }

  if (!http::is_https_url(pending.package.url)) {
    return fail("The package address must use a secure protocol like `https`.");
  }
  // Everything that does not need the package bytes is checked before downloading them.
  auto verifier = PackageVerifier::create(pending.package.signature, settings.pubkey_b64, pending.version,
                                          settings.require_signed_version);
  if (!verifier) return fail(verifier.error());
  auto spool = Spool::create();
  if (!spool) return fail(spool.error());

  // The callbacks can only answer false to end the transfer, so they record the reason here for
  // the messages below.
  long bad_status = 0;
  bool write_failed = false;
  bool too_large = false;
  std::uint64_t received = 0;
  http::Request download{pending.package.url,
                         request.headers,
                         "application/octet-stream",
                         request.timeout_ms.value_or(settings.download_timeout_ms),
                         pending.proxy,
                         settings.ca_file,
                         stop};
  auto status = http::get(
      download,
      [&](long code, std::optional<std::uint64_t> length) {
        if (code < 200 || code > 299) {
          bad_status = code;
          return false;
        }
        if (length && *length > settings.max_package_bytes) {
          too_large = true;
          return false;
        }
        emit(on_event,
             {{"event", "Started"}, {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
        return true;
      },
      [&](std::string_view piece) {
        // Counted as well as the announced length, because a response may carry no length or send
        // more than it states.
        received += piece.size();
        if (received > settings.max_package_bytes) {
          too_large = true;
          return false;
        }
        emit(on_event, {{"event", "Progress"}, {"data", {{"chunkLength", piece.size()}}}});
        // The hash and the file get the same pieces in the same order, so the digest verified
        // later is that of the bytes unpacked.
        verifier.value().update(piece);
        write_failed = !spool.value().write(piece);
        return !write_failed;
      });
  // Reasons recorded by the callbacks are reported ahead of the transfer's own, less specific
  // error.
  if (bad_status != 0) return fail("Download request failed with status: " + std::to_string(bad_status));
  if (too_large) {
    return fail("the update package is larger than " + std::to_string(settings.max_package_bytes) +
                " bytes; nothing was installed");
  }
  if (!status) return fail("Download request failed: " + status.error());
  if (write_failed) return fail("failed to keep the downloaded update in a temporary file");
  // Marks the end of the download only; verification and installation can still fail after it.
  emit(on_event, {{"event", "Finished"}});

  if (auto verified = verifier.value().finish(); !verified) return fail(verified.error());
  // Writing left the file offset at the end, where unpacking would find nothing to read.
  const int fd = spool.value().rewound();
  if (fd < 0) return fail("failed to keep the downloaded update in a temporary file");
  if (auto installed = install(fd, settings, pending.version); !installed) return fail(installed.error());
  return InstallOutcome{request.restart_after_install};
}

}  // namespace zel::updater
