// URL value type of the client. Every URL the client handles goes through parse() and is read back through
// the accessors below, so scheme, host, port and path are compared in one canonical form everywhere.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zel::url {

enum class HostKind {
  domain,  // ASCII, lowercased, IDNA-converted ("xn--" labels)
  ipv4,
  ipv6,
  opaque,  // host of a non-special URL, percent-encoded as written
  empty,   // "file:///x" and "sc:///x" have an empty host, not a missing one
};

struct Host {
  HostKind kind = HostKind::empty;
  // Serialised form: domain or opaque text, dotted IPv4, bracketed compressed IPv6, or "".
  std::string text;
  std::uint32_t ipv4 = 0;               // meaningful when kind == ipv4
  std::array<std::uint16_t, 8> ipv6{};  // meaningful when kind == ipv6

  friend bool operator==(const Host&, const Host&) = default;
};

struct Origin {
  bool opaque = true;
  std::string scheme;  // empty when opaque
  std::string host;    // serialised host, empty when opaque
  std::optional<std::uint16_t> port;

  // "null" for an opaque origin, otherwise scheme://host[:port].
  std::string serialize() const;

  // Same-origin comparison. An opaque origin is never equal to another origin value, itself included:
  // each one stands for a unique, unnamed origin, and two URLs with opaque origins must never be treated
  // as the same site.
  friend bool operator==(const Origin& a, const Origin& b) {
    return !a.opaque && !b.opaque && a.scheme == b.scheme && a.host == b.host && a.port == b.port;
  }
};

// A default-constructed Url is empty, not a valid URL; valid ones come from parse().
class Url {
 public:
  // Serialisations, as a browser's URL object returns them.
  std::string href() const;
  std::string protocol() const;                              // "https:"
  const std::string& username() const { return username_; }  // percent-encoded
  const std::string& password() const { return password_; }  // percent-encoded
  std::string host() const;      // hostname plus ":port" when the port is not the default
  std::string hostname() const;  // "" when there is no host; IPv6 in brackets
  std::string port() const;      // "" when default or absent
  std::string pathname() const;
  std::string search() const;  // "" or "?query"
  std::string hash() const;    // "" or "#fragment"

  // Components.
  const std::string& scheme() const { return scheme_; }  // lowercase, no ':'
  bool is_special() const;
  bool has_host() const { return host_.has_value(); }
  const std::optional<Host>& host_info() const { return host_; }
  bool has_credentials() const { return !username_.empty() || !password_.empty(); }
  std::optional<std::uint16_t> port_number() const { return port_; }  // explicit non-default port
  // The port a connection would use: the explicit one or the scheme's default.
  std::optional<std::uint16_t> effective_port() const;
  bool has_opaque_path() const { return opaque_path_; }
  // Segments as written (percent-encoded); empty for an opaque path.
  const std::vector<std::string>& path_segments() const;
  // The path of "mailto:x", "data:..." and the like; empty unless has_opaque_path().
  const std::string& opaque_path() const;
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  Origin origin() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

 private:
  friend class Parser;
  friend void append_query_pairs(Url& url, const std::vector<std::pair<std::string, std::string>>& pairs);

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<Host> host_;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_;  // one item holding the whole path when opaque_path_
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses input, resolved against base when given. nullopt when input is not a valid URL.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
std::optional<Url> parse(std::string_view input, std::string_view base);

// Default port of a special scheme ("http" -> 80); nullopt for "file" and non-special schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

// application/x-www-form-urlencoded serialisation: "a=b&c=d", blanks as "+".
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

// Adds pairs to the end of the query: starts one with nothing before it when the URL has no query,
// joins with "&" when the existing query is not empty. The fragment is kept.
void append_query_pairs(Url& url, const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace zel::url
