#include "window/page_lifecycle.hpp"

#include "base/environment.hpp"
#include "base/text.hpp"
#include "window/navigation.hpp"
#include "zel/build_settings.hpp"

namespace zel::window {

std::string clean_title(std::string_view title) {
  std::string out = base::cut_scalars(title, kTitleLimit);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::string nav_case_script() {
  return "setTimeout(function () {\n"
         "  var a = document.createElement('a');\n"
         "  a.href = 'https://" +
         std::string(build::kSmokeExternalHost) +
         "/zel-smoke';\n"
         "  document.body.appendChild(a);\n"
         "  a.click();\n"
         "  a.remove();\n"
         "}, 500);";
}

void run_nav_case(const base::DiagnosticLog& log, const App& app, const std::string& page_url,
                  std::atomic<bool>& done, const url::Origin& target_origin) {
  if (!log.is_open()) return;
  if (!base::env_present("ZEL_SMOKE_NAV_CASES")) return;
  auto loaded = url::parse(page_url);
  if (!loaded || !(loaded->origin() == target_origin)) return;
  if (done.exchange(true)) return;
  (void)eval_script(app, kMainWindow, nav_case_script());
}

std::function<void(const std::string&, LoadEvent)> make_page_load_handler(PageLifecycleContext c) {
  return [c = std::move(c)](const std::string& address, LoadEvent event) {
    // The window shows the address from its commit on; the navigation decision alone cannot say
    // whether a load is the main frame's.
    if (event == LoadEvent::Committed) {
      std::lock_guard<std::mutex> hold(c.current_url->lock);
      c.current_url->url = address;
      return;
    }
    if (event != LoadEvent::Finished) return;
    {
      std::lock_guard<std::mutex> hold(c.current_url->lock);
      c.current_url->url = address;
    }
    std::string title;
    {
      std::lock_guard<std::mutex> hold(c.page_title->lock);
      title = c.page_title->title;
    }
    base::log_event(c.log, "PAGE_LOAD url=" + log_url(address) + " title=" + title);
    run_nav_case(c.log, c.app, address, *c.nav_case_done, c.target_origin);
  };
}

std::function<void(const std::string&)> make_title_handler(PageLifecycleContext c) {
  return [c = std::move(c)](const std::string& raw) {
    std::lock_guard<std::mutex> hold_url(c.current_url->lock);
    std::string title = clean_title(raw);
    {
      std::lock_guard<std::mutex> hold_title(c.page_title->lock);
      c.page_title->title = title;
    }
    base::log_event(c.log, "TITLE url=" + log_url(c.current_url->url) + " title=" + title);
    if (title.find(kOfflineMarker) != std::string::npos) base::log_event(c.log, "OFFLINE");
  };
}

}  // namespace zel::window
