// Page-load and title tracking of the main window: keeps CurrentUrl and PageTitle and logs the trail.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/diagnostic_log.hpp"
#include "shell/app.hpp"
#include "url/url.hpp"
#include "window/navigation.hpp"
#include "window/shared_records.hpp"

namespace zel::window {

inline constexpr std::string_view kOfflineMarker = "연결할 수 없습니다";
inline constexpr size_t kTitleLimit = 160;

// The first 160 Unicode scalar values, with CR and LF as blanks.
std::string clean_title(std::string_view title);

struct PageLifecycleContext {
  App app;
  CurrentUrlRef current_url;
  PageTitleRef page_title;
  base::DiagnosticLog log;
  // Called after each finished main-frame load has been logged, with its address.
  std::function<void(const std::string& address)> on_loaded;
  // The window's policy: a main-frame load of an address it allows is the page shown from its start.
  NavigationPolicy policy = default_navigation_policy();
};

std::function<void(const std::string&, LoadEvent)> make_page_load_handler(PageLifecycleContext context);
std::function<void(const std::string&)> make_title_handler(PageLifecycleContext context);

}  // namespace zel::window
