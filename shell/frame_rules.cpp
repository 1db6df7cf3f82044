#include "shell/frame_rules.hpp"

#include <nlohmann/json.hpp>

namespace zel {

namespace {

// The rules' URL filters are regular expressions: a DNS name needs only its dots escaped.
std::string literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '.') out += '\\';
    out += c;
  }
  return out;
}

nlohmann::json document_rule(const std::string& filter, const char* context, const char* action) {
  return {{"trigger", {{"url-filter", filter}, {"resource-type", {"document"}}, {"load-context", {context}}}},
          {"action", {{"type", action}}}};
}

}  // namespace

std::string frame_rules_json(std::span<const std::string> allowed_hosts, std::string_view asset_scheme) {
  nlohmann::json rules = nlohmann::json::array();
  rules.push_back(document_rule(".*", "top-frame", "block"));
  // The engine matches the parsed address: lower case, default port dropped. A following '/' rules
  // out a port, a longer host and user information before the host.
  for (const std::string& host : allowed_hosts) {
    rules.push_back(document_rule("^https://" + literal(host) + "/", "top-frame", "ignore-previous-rules"));
  }
  rules.push_back(
      document_rule("^" + literal(asset_scheme) + "://localhost/", "top-frame", "ignore-previous-rules"));
  rules.push_back(
      document_rule("^https?://" + literal(asset_scheme) + "\\.localhost[:/]", "child-frame", "block"));
  // The packaged pages are the window's alone: no frame shows the boot page or its files.
  rules.push_back(document_rule("^" + literal(asset_scheme) + ":", "child-frame", "block"));
  return rules.dump();
}

}  // namespace zel
