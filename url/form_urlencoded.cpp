// application/x-www-form-urlencoded serialisation and appending pairs to a URL's query.
#include <string>

#include "url/percent_encode.hpp"
#include "url/url.hpp"
#include "url/utf8.hpp"

namespace zel::url {

namespace {

// Works on decoded code points, not raw bytes. The space has to be caught before
// percent_encode_append so that it becomes "+".
void encode_form_component(std::string& out, std::string_view text) {
  for (char32_t c : detail::utf8_decode(text)) {
    if (c == ' ') {
      out.push_back('+');
    } else {
      detail::percent_encode_append(out, c, detail::EncodeSet::form_urlencoded);
    }
  }
}

}  // namespace

// Keeps the order of the pairs and any duplicate names. An empty value still gets its "=", so
// {"a", ""} gives "a=".
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  bool first = true;
  for (const auto& [name, value] : pairs) {
    if (!first) out.push_back('&');
    first = false;
    encode_form_component(out, name);
    out.push_back('=');
    encode_form_component(out, value);
  }
  return out;
}

// With no pairs the URL is left untouched, so an absent query does not turn into an empty one.
// Otherwise "&" is added only after existing text: "a=1" with {"b", "x y"} becomes "a=1&b=x+y".
void append_query_pairs(Url& url, const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (pairs.empty()) return;
  const std::string encoded = form_urlencode(pairs);
  if (!url.query_) {
    url.query_ = encoded;
  } else if (url.query_->empty()) {
    *url.query_ = encoded;
  } else {
    *url.query_ += "&" + encoded;
  }
}

}  // namespace zel::url
