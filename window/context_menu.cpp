/*
 * Decides what the web view's context menu shows for a link and carries out the two items the
 * client adds. The plan is worked out from the request alone; the menu handler wraps it with a log
 * line, and the item handler later receives the chosen item's id with the link and acts on it.
 */
#include "window/context_menu.hpp"

#include "url/url.hpp"

namespace zel::window {

namespace {

const char* entry_name(ContextEntry entry) {
  switch (entry) {
    case ContextEntry::OpenLink:
      return "open-link";
    case ContextEntry::OpenInNewWindow:
      return "open-in-new-window";
    case ContextEntry::CopyLinkAddress:
      return "engine-copy-link";
    case ContextEntry::Download:
      return "download";
    case ContextEntry::Inspect:
      return "inspect";
    case ContextEntry::Other:
      break;
  }
  return "other";
}

bool opens_outside(const std::string& link) {
  auto parsed = url::parse(link);
  if (!parsed) return false;
  const std::string& scheme = parsed->scheme();
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

}  // namespace

ContextMenuPlan context_menu_plan(const ContextMenuRequest& request) {
  ContextMenuPlan plan;
  // keep gets one flag per entry in the same order, which the log loop relies on when it indexes
  // both lists together.
  for (ContextEntry entry : request.entries) {
    // The engine's own copy entry is replaced by the client's, labelled like the rest of its text.
    plan.keep.push_back(entry != ContextEntry::OpenInNewWindow && entry != ContextEntry::CopyLinkAddress);
  }
  if (request.link_url.empty()) return plan;
  if (opens_outside(request.link_url))
    plan.added.push_back({kOpenInBrowserItem, "브라우저에서 열기", "", true});
  plan.added.push_back({kCopyLinkItem, "링크 주소 복사", "", true});
  return plan;
}

std::function<ContextMenuPlan(const ContextMenuRequest&)> make_context_menu_handler(base::DiagnosticLog log) {
  return [log = std::move(log)](const ContextMenuRequest& request) {
    ContextMenuPlan plan = context_menu_plan(request);
    std::string shown;
    auto add = [&shown](const std::string& name) { shown += (shown.empty() ? "" : ",") + name; };
    // For an https link with the entries OpenLink and CopyLinkAddress, the log lists
    // open-in-browser,copy-link-address,open-link.
    for (const MenuItem& item : plan.added) add(item.id);
    for (std::size_t i = 0; i < request.entries.size(); ++i) {
      if (plan.keep[i]) add(entry_name(request.entries[i]));
    }
    base::log_event(log, "CONTEXT_MENU entries=" + shown);
    return plan;
  };
}

std::function<void(const std::string&, const std::string&)> make_context_item_handler(NavigationContext c) {
  return [c = std::move(c)](const std::string& item, const std::string& link) {
    // The link comes in afresh with the chosen item, so its scheme is tested again before it is
    // opened externally.
    if (item == kOpenInBrowserItem && opens_outside(link)) {
      open_external(link, *c.guard, c.opener, c.log);
    } else if (item == kCopyLinkItem && !link.empty()) {
      c.app.shell->copy_to_clipboard(link);
    }
  };
}

}  // namespace zel::window
