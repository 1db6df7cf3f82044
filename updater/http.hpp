// GET requests for the updater over libsoup 3, the HTTP stack the web engine loads in the same process:
// the update check and the download go through the same proxy resolver as the pages (GLib's default:
// the desktop's settings, PAC, libproxy and the environment) and glib-networking's TLS with the
// system's trust. TLS verification is always on; only https is spoken, also across redirects (at most
// 5). A connection is given 30 s to be made, a transfer is given up after 60 s without data, and
// Request::timeout_ms limits the whole request, redirects included.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace zel::updater::http {

struct Request {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers from the page
  std::string accept;
  std::optional<long> timeout_ms;  // whole-request limit; without it only connect and stall limits apply
  std::string proxy;  // every request through this proxy ("http://host:port", socks5://...; no scheme: http);
                      // empty: GLib's default proxy resolver
  std::string ca_file;   // trust anchors in place of the system's, for tests; empty = the system store
  std::stop_token stop;  // a stop ends the transfer at once (the application is quitting)
};

// Called once the final response's headers are in (also for an empty body); false stops the transfer.
using OnStart = std::function<bool(long status, std::optional<std::uint64_t> content_length)>;
// Called per piece of the body as it arrives; false stops the transfer.
using OnPiece = std::function<bool(std::string_view piece)>;

// The final status. A transfer stopped by a callback is not a failure here; the caller knows it stopped it
// (a callback that throws stops it too). The error is a transport failure's cause, or kStoppedText when
// the request's stop ended it. Blocks the calling thread, which may be any thread: each call has its
// own session on its own main context.
Result<long> get(const Request& request, const OnStart& on_start, const OnPiece& on_piece);
inline constexpr const char* kStoppedText = "the application is quitting";

// Whether `url` parses as an absolute https address.
bool is_https_url(std::string_view url);

// Whether a header the page asks for can be sent as is (a token name, no line breaks in the value).
bool is_valid_header(std::string_view name, std::string_view value);

std::string user_agent();

}  // namespace zel::updater::http
