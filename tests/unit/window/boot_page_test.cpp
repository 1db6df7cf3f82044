// The boot page as the window runs it: the hand-over script at document start, then the packaged
// boot.js, in the engine's JavaScript engine against a stand-in page. The stand-in keeps what the
// scripts ask of the page (probes, timers, the replacement of the page) for the test to answer,
// and its URL is read by the client's own URL parser.
#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "config/assets.hpp"
#include "platform/glib_handles.hpp"
#include "support/settings.hpp"
#include "url/url.hpp"
#include "window/init_scripts.hpp"
#include "zel/build_settings.hpp"

namespace {

using zel::platform::adopt;
using zel::platform::Owned;
using zel::test::kBootPage;
using zel::test::kProduction;
using zel::test::kStaging;

const std::array<std::string, 2> kBootHosts = {zel::build::kProductionHost, zel::build::kStagingHost};
const std::string kBootTarget = kProduction + "/inbox";

// The parts of `input` (against `base` when not empty) a page's URL object has, as JSON; "null"
// when it does not parse.
char* parse_url(const char* input, const char* base, gpointer) {
  std::optional<zel::url::Url> parsed =
      *base != '\0' ? zel::url::parse(input, std::string_view(base)) : zel::url::parse(input);
  if (!parsed) return g_strdup("null");
  const nlohmann::json parts = {{"href", parsed->href()},         {"protocol", parsed->protocol()},
                                {"hostname", parsed->hostname()}, {"port", parsed->port()},
                                {"username", parsed->username()}, {"password", parsed->password()},
                                {"search", parsed->search()}};
  return g_strdup(parts.dump().c_str());
}

// The page: its address and the elements boot.js reads; fetch answers when the test says, and is
// refused once its signal aborts; timers run when the test fires them.
constexpr const char* kPage = R"JS(
var window = this;
function URL(input, base) {
  var parts = JSON.parse(parseUrl(String(input), base === undefined ? "" : String(base)));
  if (parts === null) throw new TypeError("Invalid URL");
  for (var key in parts) this[key] = parts[key];
  var query = parts.search.substring(1);
  function decode(text) { return decodeURIComponent(text.replace(/\+/g, " ")); }
  this.searchParams = {get: function (name) {
    var pairs = query === "" ? [] : query.split("&");
    for (var i = 0; i < pairs.length; ++i) {
      var at = pairs[i].indexOf("=");
      if (decode(at < 0 ? pairs[i] : pairs[i].substring(0, at)) === name)
        return at < 0 ? "" : decode(pairs[i].substring(at + 1));
    }
    return null;
  }};
}
var timers = [];
function setTimeout(fn, ms) { timers.push({fn: fn, ms: ms, live: true}); return timers.length; }
function clearTimeout(id) { if (id && timers[id - 1]) timers[id - 1].live = false; }
// Runs the live timers of `ms`; how many ran.
function fire(ms) {
  var due = timers.filter(function (t) { return t.live && t.ms === ms; });
  due.forEach(function (t) { t.live = false; t.fn(); });
  return due.length;
}
function liveTimers() { return timers.filter(function (t) { return t.live; }).map(function (t) { return t.ms; }); }
function AbortSignal() { this.aborted = false; this.onabort = null; }
function AbortController() {
  var signal = new AbortSignal();
  this.signal = signal;
  this.abort = function () { signal.aborted = true; if (signal.onabort) signal.onabort(); };
}
var probes = [];
function fetch(url, init) {
  return new Promise(function (resolve, reject) {
    var probe = {url: url, init: init, resolve: resolve, reject: reject};
    probes.push(probe);
    if (init && init.signal instanceof AbortSignal)
      init.signal.onabort = function () { reject(new Error("AbortError")); };
  });
}
var navigator = {onLine: true};
var listeners = {};
window.addEventListener = function (type, fn) { (listeners[type] = listeners[type] || []).push(fn); };
function dispatch(type) { (listeners[type] || []).forEach(function (fn) { fn({type: type}); }); }
function Element(text, hidden) {
  this.textContent = text;
  this.hidden = hidden;
  this.clicks = [];
  this.addEventListener = function (type, fn) { if (type === "click") this.clicks.push(fn); };
  this.click = function () { this.clicks.forEach(function (fn) { fn(); }); };
}
var elements = {status: new Element("", false), detail: new Element("offline", true), retry: new Element("", true)};
var document = {title: "ZEL", getElementById: function (id) { return elements[id]; }};
var navigationType = "navigate";
var performance = {getEntriesByType: function () { return [{type: navigationType}]; }};
var replaced = [];
window.location = {href: PAGE_ADDRESS, replace: function (to) { replaced.push(to); }};
)JS";

class BootPage {
 public:
  // The page at `address`; `online`: what navigator.onLine says at the start.
  explicit BootPage(const std::string& address, bool online = true) : context_(adopt(jsc_context_new())) {
    Owned<JSCValue> parse =
        adopt(jsc_value_new_function(context_.get(), "parseUrl", G_CALLBACK(parse_url), nullptr, nullptr,
                                     G_TYPE_STRING, 2, G_TYPE_STRING, G_TYPE_STRING));
    jsc_context_set_value(context_.get(), "parseUrl", parse.get());
    Owned<JSCValue> href = adopt(jsc_value_new_string(context_.get(), address.c_str()));
    jsc_context_set_value(context_.get(), "PAGE_ADDRESS", href.get());
    run(kPage);
    if (!online) run("navigator.onLine = false;");
  }

  // The window's document-start script, then the page's own.
  void load() {
    run(zel::window::boot_handover_script(zel::build::kAssetScheme, kBootTarget, kBootHosts));
    std::optional<zel::config::Asset> boot = zel::config::load_asset("/boot.js");
    ASSERT_TRUE(boot) << "no packaged boot.js";
    run(boot->body);
  }

  std::string run(const std::string& source) {
    Owned<JSCValue> value = adopt(jsc_context_evaluate(context_.get(), source.c_str(), -1));
    Owned<JSCException> exception = adopt(jsc_context_get_exception(context_.get()));
    if (exception) {
      ADD_FAILURE() << jsc_exception_get_message(exception.get()) << " in " << source.substr(0, 200);
      jsc_context_clear_exception(context_.get());
      return {};
    }
    return value && !jsc_value_is_undefined(value.get())
               ? zel::platform::take_text(jsc_value_to_string(value.get()))
               : std::string();
  }

 private:
  Owned<JSCContext> context_;
};

// The hand-over defines the boot page's record on the packaged boot page only: its scheme, the
// host "localhost", no port and no user name or password, read from the page's own address.
TEST(BootHandover, OnlyThePackagedBootPageGetsItsRecord) {
  const std::string scheme = zel::build::kAssetScheme;
  struct Case {
    std::string address;
    bool defined;
    int probes;  // a page that gets no record asks nothing of the network
  };
  const Case cases[] = {
      {kBootPage, true, 1},
      {kBootPage + "?state=stopped", true, 0},  // waits for the user
      {scheme + "://localhost:8080/index.html", false, 0},
      {scheme + "://user@localhost/index.html", false, 0},
      {scheme + "://:secret@localhost/index.html", false, 0},
      {scheme + "://other/index.html", false, 0},
      {scheme + "x://localhost/index.html", false, 0},
      {"https://localhost/index.html", false, 0},
      {"https://" + zel::test::kAssetWebHost + "/index.html", false, 0},
      {kBootTarget, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    BootPage page(c.address);
    page.run(zel::window::boot_handover_script(zel::build::kAssetScheme, kBootTarget, kBootHosts));
    EXPECT_EQ(page.run("String(typeof window.__ZEL_BOOT__ === 'object')"), c.defined ? "true" : "false");
    EXPECT_EQ(page.run("String(probes.length)"), std::to_string(c.probes));
  }
}

// A recovery's boot address leads back to the page the user was on, when it is a service page.
TEST(BootHandover, LeadsBackOnlyToAServicePage) {
  const std::string to = "?to=";
  struct Case {
    std::string query;
    std::string target;
  };
  const Case cases[] = {
      {"", kBootTarget},
      {to + "https%3A%2F%2F" + zel::build::kStagingHost + "%2Fthreads%2F7%3Fx%3D1",
       kStaging + "/threads/7?x=1"},
      {to + "http%3A%2F%2F" + zel::build::kProductionHost + "%2Fx", kBootTarget},
      {to + "https%3A%2F%2F" + zel::build::kProductionHost + "%3A8443%2Fx", kBootTarget},
      {to + "https%3A%2F%2Fu%40" + zel::build::kProductionHost + "%2Fx", kBootTarget},
      {to + "https%3A%2F%2Foutside.example%2F", kBootTarget},
      {to + "not%20an%20address", kBootTarget},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    BootPage page(kBootPage + c.query);
    page.run(zel::window::boot_handover_script(zel::build::kAssetScheme, kBootTarget, kBootHosts));
    EXPECT_EQ(page.run("window.__ZEL_BOOT__.target"), c.target);
  }
}

// The first probe starts with the document: the service's icon, never from a cache, and given up
// after 8 s, when the page tells the user it cannot connect and tries again later.
TEST(BootPageProbe, IsGivenUpAfterEightSeconds) {
  BootPage page(kBootPage);
  page.load();
  ASSERT_EQ(page.run("String(probes.length)"), "1");
  EXPECT_EQ(page.run("probes[0].url"), kProduction + "/icon.svg");
  EXPECT_EQ(page.run("probes[0].init.mode + ' ' + probes[0].init.cache"), "no-cors no-store");
  EXPECT_EQ(page.run("document.title"), "ZEL — 연결 중");
  EXPECT_EQ(page.run("String(liveTimers())"), "8000");

  EXPECT_EQ(page.run("String(fire(8000))"), "1");
  EXPECT_EQ(page.run("String(probes[0].init.signal.aborted)"), "true");
  EXPECT_EQ(page.run("document.title"), "ZEL — 연결할 수 없습니다");
  EXPECT_EQ(page.run("String(elements.retry.hidden)"), "false");
  EXPECT_EQ(page.run("String(liveTimers())"), "5000");  // the next attempt, by itself
  EXPECT_EQ(page.run("String(replaced.length)"), "0");
}

TEST(BootPageProbe, AnAnswerInTimeHandsOverAndStopsTheTimeLimit) {
  BootPage page(kBootPage);
  page.load();
  page.run("probes[0].resolve({status: 0});");
  EXPECT_EQ(page.run("replaced.join(' ')"), kBootTarget);
  EXPECT_EQ(page.run("String(liveTimers())"), "");
  EXPECT_EQ(page.run("String(fire(8000))"), "0");
}

// While a probe is out, nothing asks for another: neither Retry, nor the network's return, nor
// the machine's wake. Once it has failed, each of them does, one at a time.
TEST(BootPageProbe, OneProbeAtATime) {
  BootPage page(kBootPage);
  page.load();
  page.run(
      "elements.retry.click(); elements.retry.click(); dispatch('online'); dispatch('zel:native-wake');");
  EXPECT_EQ(page.run("String(probes.length)"), "1");

  page.run("probes[0].reject(new TypeError('Load failed'));");
  EXPECT_EQ(page.run("document.title"), "ZEL — 연결할 수 없습니다");
  page.run("elements.retry.click(); elements.retry.click();");
  EXPECT_EQ(page.run("String(probes.length)"), "2");
  page.run("dispatch('online'); dispatch('zel:native-wake'); fire(5000);");
  EXPECT_EQ(page.run("String(probes.length)"), "2");

  page.run("probes[1].resolve({status: 0});");
  EXPECT_EQ(page.run("replaced.join(' ')"), kBootTarget);
}

TEST(BootPageProbe, OfflineAtTheStartAsksNothingUntilTheNetworkReturns) {
  BootPage page(kBootPage, /*online=*/false);
  page.load();
  EXPECT_EQ(page.run("String(probes.length)"), "0");
  EXPECT_EQ(page.run("document.title"), "ZEL — 연결할 수 없습니다");
  page.run("navigator.onLine = true; dispatch('online');");
  EXPECT_EQ(page.run("String(probes.length)"), "1");
  EXPECT_EQ(page.run("String(liveTimers())"), "8000");
}

}  // namespace
