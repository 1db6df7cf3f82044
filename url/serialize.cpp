// Serialisation of a Url: href and the per-component getters.
#include <string>

#include "url/url.hpp"

namespace zel::url {

namespace {

// The getters that fall back on these two return references, so the empty answer needs storage
// that outlives the call.
const std::vector<std::string> kNoSegments;
const std::string kNoPath;

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// The comparison is exact, so the scheme has to arrive in lowercase and without its colon. "file"
// is special yet falls through to the nullopt at the end.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::optional<std::uint16_t> Url::effective_port() const {
  if (port_) return port_;
  return default_port(scheme_);
}

const std::vector<std::string>& Url::path_segments() const { return opaque_path_ ? kNoSegments : path_; }

// An opaque path must keep its one item in path_, since indexing an empty vector here is
// undefined.
const std::string& Url::opaque_path() const { return opaque_path_ ? path_[0] : kNoPath; }

std::string Url::protocol() const { return scheme_ + ":"; }

std::string Url::hostname() const { return host_ ? host_->text : std::string(); }

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::host() const {
  if (!host_) return {};
  if (!port_) return host_->text;
  return host_->text + ":" + std::to_string(*port_);
}

std::string Url::pathname() const {
  if (opaque_path_) return path_[0];
  std::string out;
  // The slash goes before each segment: {"a", ""} gives "/a/", {""} gives "/", and an empty list
  // gives "".
  for (const auto& segment : path_) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::search() const {
  // A bare "?" reads as "" here while href() keeps it, so two URLs with equal getters can still
  // differ under operator==.
  if (!query_ || query_->empty()) return {};
  return "?" + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return {};
  return "#" + *fragment_;
}

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    // With a password alone this writes ":pw@", since either part is enough for has_credentials().
    if (has_credentials()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out.push_back('@');
    }
    out += host();
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Without it "web+x:/.//p" would serialise as "web+x://p", which reads back with "p" as the host.
    out += "/.";
  }
  out += pathname();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

Origin Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL belongs to the origin of the http(s) URL it was made under.
    const auto inner = parse(pathname());
    // The recursion stops after one step, because an http or https inner URL takes the tuple
    // branch below.
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return Origin{};
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    Origin o;
    o.opaque = false;
    o.scheme = scheme_;
    o.host = hostname();
    // port_ is unset for a default port, so origins compare by port without looking up the
    // scheme's default.
    o.port = port_;
    return o;
  }
  // file URLs included: the client gives them no shared origin.
  return Origin{};
}

}  // namespace zel::url
