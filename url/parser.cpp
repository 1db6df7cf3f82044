// The URL parser: a state machine over the code points of the input, resolving against an optional base.
#include <cstdint>
#include <string>

#include "url/host.hpp"
#include "url/percent_encode.hpp"
#include "url/url.hpp"
#include "url/utf8.hpp"

namespace zel::url {

using detail::EncodeSet;

namespace {

// Lies above 0x10FFFF, so no Unicode code point equals it. The letter and digit tests reject it,
// which sends end of input to each state's closing branches.
constexpr char32_t kEof = 0xFFFFFFFF;

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 0x20 : c; }

// Takes "C|" as well as "C:"; the path state rewrites the bar to a colon when it stores the
// segment.
bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// The pair must end the text or be followed by a delimiter: "C|/x" matches, "C|x" does not.
bool starts_with_windows_drive_letter(std::u32string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The path encode set leaves '%' alone, so a written "%2E" is still in the segment buffer and has
// to be recognised here as a dot.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Trims controls and spaces at both ends only, then drops tabs and line breaks anywhere, so
// "ht\ntp:" reads as "http:" while an inner space stays.
std::u32string preprocess(std::string_view raw) {
  std::u32string in = detail::utf8_decode(raw);
  std::size_t begin = 0;
  std::size_t end = in.size();
  while (begin < end && in[begin] <= 0x20) ++begin;
  while (end > begin && in[end - 1] <= 0x20) --end;
  std::u32string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (in[i] != '\t' && in[i] != '\n' && in[i] != '\r') out.push_back(in[i]);
  }
  return out;
}

enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

}  // namespace

// Holds one parse: run() fills url_ in place and moves it out at the end, so call it once per
// object. base_ is borrowed, may be null and must outlive the call.
class Parser {
 public:
  Parser(std::u32string input, const Url* base) : in_(std::move(input)), base_(base) {}

  std::optional<Url> run();

 private:
  // Reading past the end yields kEof, so the step at p_ == in_.size() and the lookahead in
  // opaque_path need no bounds check.
  char32_t at(std::size_t i) const { return i < in_.size() ? in_[i] : kEof; }
  // Excludes the current code point. The size test keeps substr from throwing when p_ already
  // stands at the end.
  std::u32string_view remaining() const {
    return p_ + 1 < in_.size() ? std::u32string_view(in_).substr(p_ + 1) : std::u32string_view();
  }
  // Depends on url_.scheme_, so a state must set the scheme before asking.
  bool special() const { return is_special_scheme(url_.scheme_); }
  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }
  // Steps back one code point; the loop's increment then revisits the current one. At the start of
  // the input this wraps around to the maximum, and the increment brings it back to 0.
  void back() { --p_; }

  std::u32string in_;
  const Url* base_;
  Url url_;
  std::size_t p_ = 0;
};

std::optional<Url> Parser::run() {
  State state = State::scheme_start;
  // Shared by the scheme, path and query states. Each clears it before handing on; file_host alone
  // fills it on purpose, to pass a drive letter to the path state.
  std::string buffer;      // UTF-8
  std::u32string cbuffer;  // code points, for authority, host and port
  bool at_sign_seen = false;
  // Keeps the colons of "[::1]:80" in the host until the closing bracket; the next colon then
  // starts the port.
  bool inside_brackets = false;
  bool password_token_seen = false;

  // Each pass either consumes c or changes state and calls back(), so that the new state sees the
  // same c. There is no loop condition because the pass with c == kEof must run: that is where
  // pending buffers are flushed.
  for (p_ = 0;; ++p_) {
    const char32_t c = at(p_);
    switch (state) {
      case State::scheme_start:
        if (is_ascii_alpha(c)) {
          buffer.push_back(static_cast<char>(ascii_lower(c)));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          back();
        }
        break;

      case State::scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(static_cast<char>(ascii_lower(c)));
        } else if (c == ':') {
          url_.scheme_ = buffer;
          buffer.clear();
          if (url_.scheme_ == "file") {
            state = State::file;
          } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            state = State::special_relative_or_authority;
          } else if (special()) {
            state = State::special_authority_slashes;
          } else if (!remaining().empty() && remaining()[0] == '/') {
            state = State::path_or_authority;
            // Steps over the slash found by the lookahead, so path_or_authority looks at the code
            // point after it.
            ++p_;
          } else {
            url_.opaque_path_ = true;
            // For input such as "mailto:a@b" the path is one string, not a list. The opaque_path
            // state appends to element 0, so it has to exist first.
            url_.path_.assign(1, std::string());
            state = State::opaque_path;
          }
        } else {
          // No scheme after all, as in "foo/bar": discard what was collected and read the input
          // again from index 0.
          buffer.clear();
          state = State::no_scheme;
          p_ = 0;
          back();
        }
        break;

      case State::no_scheme:
        // A relative reference needs a base, and a base with an opaque path accepts nothing but a
        // fragment: against "mailto:a", "#x" resolves while "x" and empty input fail.
        if (base_ == nullptr || (base_->opaque_path_ && c != '#')) return std::nullopt;
        if (base_->opaque_path_ && c == '#') {
          url_.scheme_ = base_->scheme_;
          url_.opaque_path_ = true;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          // The fragment state dereferences the optional, so it must hold a string first. This
          // also keeps "a#", with an empty fragment, distinct from "a".
          url_.fragment_ = std::string();
          state = State::fragment;
        } else if (base_->scheme_ != "file") {
          state = State::relative;
          back();
        } else {
          state = State::file;
          back();
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && !remaining().empty() && remaining()[0] == '/') {
          state = State::special_authority_ignore_slashes;
          ++p_;
        } else {
          state = State::relative;
          back();
        }
        break;

      case State::path_or_authority:
        // The scheme state already consumed one slash, so this is the second. Otherwise that first
        // slash opened the path, and c belongs to the first segment.
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          back();
        }
        break;

      case State::relative:
        // Must come before the special() test below, which would otherwise see an empty scheme.
        url_.scheme_ = base_->scheme_;
        if (c == '/' || (special() && c == '\\')) {
          state = State::relative_slash;
        } else {
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          url_.host_ = base_->host_;
          url_.port_ = base_->port_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          // "?y" against "/a/b?x" keeps the path and replaces the query. Empty input keeps both,
          // and the base's fragment is not copied.
          if (c == '?') {
            url_.query_ = std::string();
            state = State::query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            // The last base segment gives way to the new one: "c" against "/a/b" goes from [a, b]
            // to [a] and ends as [a, c].
            shorten_path();
            state = State::path;
            back();
          }
        }
        break;

      case State::relative_slash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          // A single leading slash keeps the base's authority but not its path, which starts out
          // empty.
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          url_.host_ = base_->host_;
          url_.port_ = base_->port_;
          state = State::path;
          back();
        }
        break;

      case State::special_authority_slashes:
        if (c == '/' && !remaining().empty() && remaining()[0] == '/') {
          state = State::special_authority_ignore_slashes;
          ++p_;
        } else {
          state = State::special_authority_ignore_slashes;
          back();
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          back();
        }
        break;

      case State::authority:
        if (c == '@') {
          // An earlier '@' turns out to be part of the credentials. For "a@b@h" the first '@'
          // stores username "a", the second appends "%40b", and the host is "h".
          if (at_sign_seen) cbuffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t cp : cbuffer) {
            // Only the first colon separates username from password; later ones are encoded, so
            // "u:p:q@" gives password "p%3Aq".
            if (cp == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            detail::percent_encode_append(password_token_seen ? url_.password_ : url_.username_, cp,
                                          EncodeSet::userinfo);
          }
          cbuffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen && cbuffer.empty()) return std::nullopt;
          p_ -= cbuffer.size() + 1;
          cbuffer.clear();
          state = State::host;
        } else {
          cbuffer.push_back(c);
        }
        break;

      case State::host:
        if (c == ':' && !inside_brackets) {
          // A port needs a host in front of it whatever the scheme, whereas the branch below
          // refuses an empty host for special schemes only.
          if (cbuffer.empty()) return std::nullopt;
          auto host = detail::parse_host(cbuffer, !special());
          if (!host) return std::nullopt;
          url_.host_ = std::move(*host);
          cbuffer.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          back();
          if (special() && cbuffer.empty()) return std::nullopt;
          auto host = detail::parse_host(cbuffer, !special());
          if (!host) return std::nullopt;
          url_.host_ = std::move(*host);
          cbuffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          cbuffer.push_back(c);
        }
        break;

      case State::port:
        if (is_ascii_digit(c)) {
          cbuffer.push_back(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!cbuffer.empty()) {
            std::uint32_t port = 0;
            for (char32_t d : cbuffer) {
              port = port * 10 + (d - '0');
              // Testing after every digit bounds the sum at 65535 * 10 + 9, so a long run of
              // digits cannot overflow. Leading zeros are fine: "0080" is 80.
              if (port > 65535) return std::nullopt;
            }
            const auto value = static_cast<std::uint16_t>(port);
            if (default_port(url_.scheme_) == value) {
              url_.port_.reset();
            } else {
              url_.port_ = value;
            }
            cbuffer.clear();
          }
          state = State::path_start;
          back();
        } else {
          return std::nullopt;
        }
        break;

      case State::file:
        url_.scheme_ = "file";
        url_.host_ = Host{};
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = std::string();
            state = State::query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            if (!starts_with_windows_drive_letter(std::u32string_view(in_).substr(p_))) {
              shorten_path();
            } else {
              url_.path_.clear();
            }
            state = State::path;
            back();
          }
        } else {
          state = State::path;
          back();
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base_ != nullptr && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(std::u32string_view(in_).substr(p_)) &&
                !base_->path_.empty() && is_normalized_windows_drive_letter(base_->path_[0])) {
              url_.path_.push_back(base_->path_[0]);
            }
          }
          state = State::path;
          back();
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          back();
          if (is_windows_drive_letter(cbuffer)) {
            // "file://C:/x": the drive letter is the first path segment, not a host.
            buffer = detail::utf8_encode(cbuffer);
            cbuffer.clear();
            state = State::path;
          } else if (cbuffer.empty()) {
            url_.host_ = Host{};
            state = State::path_start;
          } else {
            auto host = detail::parse_host(cbuffer, !special());
            if (!host) return std::nullopt;
            if (host->kind == HostKind::domain && host->text == "localhost") host = Host{};
            url_.host_ = std::move(*host);
            cbuffer.clear();
            state = State::path_start;
          }
        } else {
          cbuffer.push_back(c);
        }
        break;

      case State::path_start:
        if (special()) {
          state = State::path;
          if (c != '/' && c != '\\') back();
        } else if (c == '?') {
          url_.query_ = std::string();
          state = State::query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') back();
        }
        break;

      case State::path: {
        const bool slash = c == '/' || (special() && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          // The segment is complete. A closing ".." or "." without a slash after it leaves an
          // empty segment, which stands for the trailing slash: "/a/b/.." goes from [a, b] to [a]
          // to [a, ""].
          if (is_double_dot(buffer)) {
            shorten_path();
            if (!slash) url_.path_.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url_.path_.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // Limited to the first segment of a file path, where "C|" is stored as "C:" so that
            // the normalized checks recognise it later.
            if (url_.scheme_ == "file" && url_.path_.empty() &&
                is_windows_drive_letter(detail::utf8_decode(buffer))) {
              buffer[1] = ':';
            }
            // Empty segments are kept: "/a//b" gives [a, "", b].
            url_.path_.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url_.query_ = std::string();
            state = State::query;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state = State::fragment;
          }
        } else {
          detail::percent_encode_append(buffer, c, EncodeSet::path);
        }
        break;
      }

      case State::opaque_path:
        if (c == '?') {
          url_.query_ = std::string();
          state = State::query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state = State::fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment is encoded so that it survives serialisation.
          const char32_t next = at(p_ + 1);
          url_.path_[0] += next == '?' || next == '#' ? "%20" : " ";
        } else if (c != kEof) {
          detail::percent_encode_append(url_.path_[0], c, EncodeSet::c0_control);
        }
        break;

      case State::query:
        if (c == '#' || c == kEof) {
          // The query is gathered raw and encoded in one go at its end. Special schemes use the
          // wider set, which also turns an apostrophe into "%27".
          detail::percent_encode_append(*url_.query_, buffer,
                                        special() ? EncodeSet::special_query : EncodeSet::query);
          buffer.clear();
          if (c == '#') {
            url_.fragment_ = std::string();
            state = State::fragment;
          }
        } else {
          detail::utf8_append(buffer, c);
        }
        break;

      case State::fragment:
        // Nothing but the end of input ends a fragment; a further '#' is kept as written.
        if (c != kEof) detail::percent_encode_append(*url_.fragment_, c, EncodeSet::fragment);
        break;
    }
    // A state that called back() on the end marker has moved p_ off the end, so the loop goes on
    // until some state accepts it.
    if (p_ == in_.size()) break;
  }
  return std::move(url_);
}

std::optional<Url> parse(std::string_view input, const Url* base) {
  Parser parser(preprocess(input), base);
  return parser.run();
}

std::optional<Url> parse(std::string_view input, std::string_view base) {
  // The base has to be a valid absolute URL by itself. It stays alive in this scope because the
  // parser keeps just a pointer to it.
  const auto parsed_base = parse(base);
  if (!parsed_base) return std::nullopt;
  return parse(input, &*parsed_base);
}

}  // namespace zel::url
