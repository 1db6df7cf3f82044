#include "window/page_lifecycle.hpp"

#include "base/text.hpp"

namespace zel::window {

// Cutting first is enough for the limit, as each CR or LF is replaced by one blank; CRLF gives
// two. Without this a title could split a log line.
std::string clean_title(std::string_view title) {
  std::string out = base::cut_scalars(title, kTitleLimit);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::function<void(const std::string&, LoadEvent)> make_page_load_handler(PageLifecycleContext c) {
  return [c = std::move(c)](const std::string& address, LoadEvent event) {
    // The navigation decision alone cannot say whether a load is the main frame's; its start can.
    // An address the window would not keep is a load on its way to being stopped (one sent
    // outside, let through until its frame is known): the page shown stays.
    if (event == LoadEvent::Started) {
      if (classify_navigation(address, c.policy) != NavigationDecision::Allow) return;
      std::lock_guard<std::mutex> hold(c.current_url->lock);
      c.current_url->url = address;
      return;
    }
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
    if (c.on_loaded) c.on_loaded(address);
  };
}

std::function<void(const std::string&)> make_title_handler(PageLifecycleContext c) {
  return [c = std::move(c)](const std::string& raw) {
    // Held until the log line is written, so a load cannot change the address between storing the
    // title and logging the pair.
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
