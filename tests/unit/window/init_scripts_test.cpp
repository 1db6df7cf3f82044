// The init scripts decide in the page, from its own address, whether they define anything: run
// here in the engine's JavaScript interpreter against a `window.location` made from each address.
#include "window/init_scripts.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <array>
#include <string>

#include "platform/glib_handles.hpp"
#include "url/url.hpp"

namespace {

using zel::platform::adopt;
using zel::platform::Owned;

const std::array<std::string, 2> kServiceHosts = {"app.zelora.app", "staging.zelora.app"};

// What the page sees as `window.__ZEL_APP__` after the descriptor script ran on `address`: its
// JSON, or "absent".
std::string descriptor_seen_at(const std::string& address) {
  auto parsed = zel::url::parse(address);
  if (!parsed) return "unparsable address";
  Owned<JSCContext> context = adopt(jsc_context_new());
  const std::string location = "var window = this;\nwindow.location = {protocol: \"" + parsed->scheme() +
                               ":\", hostname: \"" + parsed->hostname() + "\", port: \"" + parsed->port() +
                               "\"};\n";
  const std::string probe =
      "\ntypeof window.__ZEL_APP__ === 'undefined' ? 'absent' : JSON.stringify(window.__ZEL_APP__);";
  const std::string source =
      location + zel::window::app_descriptor_script(kServiceHosts, "0.4.1", "linux") + probe;
  Owned<JSCValue> value =
      adopt(jsc_context_evaluate(context.get(), source.c_str(), static_cast<gssize>(source.size())));
  if (JSCException* thrown = jsc_context_get_exception(context.get())) {
    return std::string("thrown: ") + jsc_exception_get_message(thrown);
  }
  return zel::platform::take_text(jsc_value_to_string(value.get()));
}

TEST(InitScripts, DescriptorOnlyOnServicePagesOverHttpsOnTheDefaultPort) {
  const std::string descriptor = R"({"version":"0.4.1","platform":"linux"})";
  struct Case {
    const char* address;
    bool defined;
  };
  const Case cases[] = {
      {"https://app.zelora.app/inbox", true},
      {"https://staging.zelora.app/", true},
      {"https://app.zelora.app:443/inbox", true},  // the default port, written out
      {"zel://localhost/index.html", false},       // the boot page
      {"http://app.zelora.app/inbox", false},
      {"http://staging.zelora.app/", false},
      {"https://app.zelora.app:8443/inbox", false},
      {"https://staging.zelora.app:444/", false},
      {"http://app.zelora.app:443/", false},
      {"https://zel.localhost/index.html", false},
      {"https://app.zelora.app.evil.example/", false},
      {"https://example.com/", false},
      {"about:blank", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(descriptor_seen_at(c.address), c.defined ? descriptor : "absent") << c.address;
  }
}

}  // namespace
