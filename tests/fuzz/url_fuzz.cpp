// Fuzz target for the URL parser: a URL the client writes out must read back as the same URL.
//
// Input is either a URL alone, or "base\xFFinput" to reach relative resolution; 0xFF never occurs in
// UTF-8, so it cannot clash with a meaningful byte of either half.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace {

[[noreturn]] void report(const char* what, std::string_view input, const std::string& first,
                         const std::string& second) {
  std::fprintf(stderr, "%s\n  input:  %.*s\n  first:  %s\n  second: %s\n", what,
               static_cast<int>(input.size()), input.data(), first.c_str(), second.c_str());
  std::abort();
}

void check_round_trip(std::string_view input, const zel::url::Url& url) {
  const std::string href = url.href();
  const auto again = zel::url::parse(href);
  if (!again) report("serialised URL does not parse", input, href, "");
  if (again->href() != href) report("serialised URL parses differently", input, href, again->href());
  // The getters must put back together what href() says.
  const std::string rebuilt =
      url.protocol() + (url.has_host() ? "//" : "") +
      (url.has_credentials() ? url.username() + (url.password().empty() ? "" : ":" + url.password()) + "@"
                             : "") +
      url.host();
  if (href.compare(0, rebuilt.size(), rebuilt) != 0)
    report("getters disagree with href", input, href, rebuilt);
  (void)url.origin().serialize();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t split = all.find('\xFF');
  if (split == std::string_view::npos) {
    if (const auto url = zel::url::parse(all)) check_round_trip(all, *url);
    return 0;
  }
  const auto base = zel::url::parse(all.substr(0, split));
  if (!base) return 0;
  const std::string_view input = all.substr(split + 1);
  if (const auto url = zel::url::parse(input, &*base)) check_round_trip(input, *url);
  return 0;
}
