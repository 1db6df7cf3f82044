/*
 * Performs HTTPS GET requests for the updater through libcurl and hands the response to the caller
 * piece by piece. get sets up a handle, and libcurl then calls on_write, which reports status and
 * length through on_start once and passes data to on_piece. A Transfer on the stack of get carries
 * the state between the two and records whether a callback ended the transfer, which decides how
 * the result is read. The helpers check a URL's scheme and a header's characters.
 */
#include "updater/http.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "config/version.hpp"

namespace zel::updater::http {
namespace {

constexpr long kConnectTimeoutS = 30;
constexpr long kStallSeconds = 60;  // a transfer below 1 byte/s for this long is given up
constexpr long kMaxRedirects = 5;

// One deleter serves three handle types; the overload picks the matching libcurl cleanup function.
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Must run before other libcurl use. call_once makes it run once even if several threads arrive
// together.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Holds pointers to the caller's callbacks, so it is valid only while get is running.
struct Transfer {
  CURL* curl = nullptr;
  const OnStart* on_start = nullptr;
  const OnPiece* on_piece = nullptr;
  bool started = false;
  bool stopped = false;

  bool start() {
    // Set before the callback runs, so on_start is not called a second time for the same transfer.
    started = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // libcurl reports -1 when the length is unknown, as with a chunked response; the caller then
    // gets nullopt instead of a number.
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> content_length;
    if (length >= 0) content_length = static_cast<std::uint64_t>(length);
    return (*on_start)(status, content_length);
  }
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  try {
    // Waits for the first piece because status and headers are known by then. If on_start
    // declines, no data reaches on_piece.
    if (!t->started && !t->start()) {
      t->stopped = true;
      // Returning fewer bytes than were offered makes libcurl end the transfer with a write error.
      return 0;
    }
    if (!(*t->on_piece)(std::string_view(data, n))) {
      t->stopped = true;
      return 0;
    }
  } catch (...) {  // nothing may unwind through libcurl
    t->stopped = true;
    return 0;
  }
  return n;
}

bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // The casts are needed because tolower is undefined for negative char values.
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::string user_agent() { return "zel-updater/" + std::string(config::app_version()); }

bool is_https_url(std::string_view url) {
  global_init();
  std::unique_ptr<CURLU, CurlDeleter> u(curl_url());
  // With no flags set, libcurl does not guess a scheme, so a bare "example.com" fails here.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  const bool https = std::string_view(scheme) == "https";
  // libcurl allocated the string, so it is compared first and then released with curl_free.
  curl_free(scheme);
  return https;
}

// A name must be non-empty and made of token characters: "X-Id" passes, "X Id" does not. A value
// may be empty, but a line break in it would start another header and a NUL would cut the line
// short.
bool is_valid_header(std::string_view name, std::string_view value) {
  constexpr std::string_view kTokenPunct = "!#$%&'*+-.^_`|~";
  auto token_char = [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kTokenPunct.find(c) != std::string_view::npos;
  };
  auto value_char = [](char c) { return c != '\r' && c != '\n' && c != '\0'; };
  return !name.empty() && std::all_of(name.begin(), name.end(), token_char) &&
         std::all_of(value.begin(), value.end(), value_char);
}

// Returns the HTTP status even for answers such as 404; an error means that the transfer itself
// failed or was stopped from outside.
Result<long> get(const Request& request, const OnStart& on_start, const OnPiece& on_piece) {
  global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("could not start a request");
  CURL* c = curl.get();

  std::unique_ptr<curl_slist, CurlDeleter> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    // Appending to a non-empty list returns the same head, so ownership is released before reset;
    // otherwise reset would free the list it is about to hold. On null the old list is still
    // intact and owned.
    if (next != nullptr) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  add_header("Accept: " + request.accept);
  for (const auto& [name, value] : request.headers) {
    // The updater's own identification and content negotiation stay as they are.
    if (iequals(name, "Accept") || iequals(name, "User-Agent")) continue;
    std::string line = name;
    line += value.empty() ? ";" : ": ";  // "Name;" is how libcurl sends an empty value
    line += value;
    add_header(line);
  }
  const std::string agent = user_agent();

  Transfer transfer{c, &on_start, &on_piece};
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are followed, so they need the same limit to https as the first address.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // Keeps libcurl from using signals for timeouts, which matters in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  // Limits the whole transfer. Without it a long download may go on as long as it does not stall.
  if (request.timeout_ms) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, *request.timeout_ms);
  if (!request.proxy.empty()) curl_easy_setopt(c, CURLOPT_PROXY, request.proxy.c_str());
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  // Polled about once a second and while data flows, connecting included: a quit ends the wait.
  if (request.stop.stop_possible()) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &request.stop);
    // The plus turns the lambda into a plain function pointer, which the variadic setopt needs. A
    // non-zero return aborts the transfer.
    curl_easy_setopt(
        c, CURLOPT_XFERINFOFUNCTION, +[](void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
          return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
        });
  }

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Checked before rc, because a stop by a callback also shows up as a libcurl error. The caller
  // ended it and gets the status.
  if (transfer.stopped) return status;
  if (rc == CURLE_ABORTED_BY_CALLBACK && request.stop.stop_requested()) return fail(kStoppedText);
  if (rc != CURLE_OK) return fail(curl_easy_strerror(rc));
  // The return value is ignored, since there is no data left to hold back.
  if (!transfer.started) transfer.start();  // an empty body never reached on_write
  return status;
}

}  // namespace zel::updater::http
