#include "window/init_scripts.hpp"

#include <nlohmann/json.hpp>

namespace zel::window {

namespace {

std::string js_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

}  // namespace

std::string boot_handover_script(std::string_view asset_scheme, std::string_view target,
                                 std::span<const std::string> hosts) {
  nlohmann::json host_list = nlohmann::json::array();
  for (const std::string& h : hosts) host_list.push_back(h);
  // `location` has no user name or password, so the page's own address is read through URL.
  return "(function () {\n"
         "  var protocol = " +
         js_string(std::string(asset_scheme) + ":") +
         ", host = \"localhost\", target = " + js_string(target) + ", hosts = " + host_list.dump() +
         ";\n"
         "  var here = new URL(window.location.href);\n"
         "  if (here.protocol !== protocol || here.hostname !== host || here.port !== \"\" ||\n"
         "      here.username !== \"\" || here.password !== \"\") return;\n"
         // A recovery, or a service that did not answer, leads back to the page the user was on: a
         // service address on the default port, nothing else.
         "  var to = here.searchParams.get(\"to\");\n"
         "  if (to !== null) {\n"
         "    try {\n"
         "      var back = new URL(to);\n"
         "      if (back.protocol === \"https:\" && back.port === \"\" && back.username === \"\" &&\n"
         "          back.password === \"\" && hosts.indexOf(back.hostname) >= 0) target = back.href;\n"
         "    } catch (e) {}\n"
         "  }\n"
         "  var state = here.searchParams.get(\"state\");\n"
         "  if (state !== \"stopped\" && state !== \"unreachable\") state = \"connect\";\n"
         // The probe is asked here, once for all: the first starts with the document, while the
         // page's own files load, and boot.js takes it over; later ones (Retry, the network's
         // return, a reload) boot.js asks through `ask`. Offline, nothing is asked at the start.
         "  function ask() {\n"
         "    try {\n"
         "      var abort = new AbortController();\n"
         "      var timer = setTimeout(function () { abort.abort(); }, 8000);\n"
         "      var settled = function () { clearTimeout(timer); };\n"
         "      var probe = fetch(new URL(\"/icon.svg\", target).href,\n"
         "                        {mode: \"no-cors\", cache: \"no-store\", signal: abort.signal});\n"
         "      probe.then(settled, settled);\n"
         "      return probe;\n"
         "    } catch (e) {\n"
         "      return Promise.reject(e);\n"
         "    }\n"
         "  }\n"
         "  var first = navigator.onLine && state === \"connect\" ? ask() : null;\n"
         "  Object.defineProperty(window, \"__ZEL_BOOT__\",\n"
         "    {value: Object.freeze({target: target, state: state, ask: ask, probe: first})});\n"
         "})();\n";
}

std::string app_descriptor_script(std::span<const std::string> hosts, std::string_view version,
                                  std::string_view platform) {
  nlohmann::json host_list = nlohmann::json::array();
  for (const std::string& h : hosts) host_list.push_back(h);
  return "(function () {\n"
         "  var hosts = " +
         host_list.dump() + ";\n  var descriptor = Object.freeze({version: " + js_string(version) +
         ", platform: " + js_string(platform) +
         "});\n"
         "  var here = window.location;\n"
         "  if (here.protocol !== \"https:\" || here.port !== \"\" || hosts.indexOf(here.hostname) < 0) "
         "return;\n"
         "  Object.defineProperty(window, \"__ZEL_APP__\",\n"
         "      {value: descriptor, configurable: false, enumerable: false, writable: false});\n"
         "})();\n";
}

std::string_view descriptor_platform(config::Profile profile) { return config::profile_name(profile); }

}  // namespace zel::window
