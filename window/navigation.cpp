#include "window/navigation.hpp"

#include <cstdio>

#include "config/app_config.hpp"
#include "zel/build_settings.hpp"

namespace zel::window {

std::string_view decision_name(NavigationDecision decision) {
  switch (decision) {
    case NavigationDecision::Allow:
      return "Allow";
    case NavigationDecision::OpenExternal:
      return "OpenExternal";
    case NavigationDecision::Block:
      return "Block";
  }
  // Reached only by a value outside the enum; it is named like the refusal it gets elsewhere.
  return "Block";
}

NavigationPolicy default_navigation_policy() {
  return {config::allowed_hosts(), build::kAssetScheme, build::kPreviewFeedbackHost};
}

// The rules run from top to bottom and the first match wins, so their order is part of the policy.
// For an allowed host, plain https is Allow, https with port 8443 or plain http is OpenExternal,
// and either one with credentials is Block.
NavigationDecision classify_navigation(const url::Url& u, const NavigationPolicy& policy) {
  const std::string& scheme = u.scheme();
  const std::string host = u.hostname();
  const bool credentials = u.has_credentials();
  const bool web = scheme == "http" || scheme == "https";
  const bool allowed_host =
      u.has_host() && (host == policy.allowed_hosts[0] || host == policy.allowed_hosts[1]);

  if (scheme == policy.asset_scheme && u.has_host() && host == "localhost" && !u.port_number() &&
      !credentials) {
    return NavigationDecision::Allow;
  }
  if (scheme == "tel" || scheme == "mailto") return NavigationDecision::OpenExternal;
  // The whole address is compared, so "about:blank#top" is refused although it differs from an
  // accepted one only by its fragment.
  if (scheme == "about") {
    const std::string href = u.href();
    return href == "about:blank" || href == "about:srcdoc" ? NavigationDecision::Allow
                                                           : NavigationDecision::Block;
  }
  if (web) {
    // With the asset scheme "zel" this is the host "zel.localhost". The test stands ahead of the
    // host rules so that this host never loads in the main window, even if it were listed as
    // allowed.
    if (host == policy.asset_scheme + ".localhost") {
      return credentials ? NavigationDecision::Block : NavigationDecision::OpenExternal;
    }
    if (host == policy.preview_feedback_host) return NavigationDecision::Block;
    // Credentials block only on an allowed host. On an unrelated host they make no difference, and
    // the address goes outside with them still in it.
    if (allowed_host && credentials) return NavigationDecision::Block;
    if (allowed_host && scheme == "https" && !u.port_number()) return NavigationDecision::Allow;
    return NavigationDecision::OpenExternal;
  }
  return NavigationDecision::Block;
}

NavigationDecision classify_navigation(std::string_view address, const NavigationPolicy& policy) {
  auto parsed = url::parse(address);
  return parsed ? classify_navigation(*parsed, policy) : NavigationDecision::Block;
}

// An opaque origin would serialize as "null", so scheme and host are joined by hand to keep the
// line useful. Without a host only the scheme is logged: a mailto address becomes "mailto:", and
// the recipient stays out of the log.
std::string log_url(const url::Url& u) {
  if (!u.has_host()) return u.scheme() + ":";
  url::Origin origin = u.origin();
  std::string out = origin.opaque ? u.scheme() + "://" + u.host() : origin.serialize();
  return out + u.pathname();
}

std::string log_url(std::string_view address) {
  auto parsed = url::parse(address);
  // Text the engine hands over always parses; anything else is logged without its contents.
  return parsed ? log_url(*parsed) : std::string("invalid:");
}

namespace {

// The parsed address, its decision and its log form, from a single parse of the address.
struct Judged {
  std::optional<url::Url> parsed;
  NavigationDecision decision = NavigationDecision::Block;
  std::string logged = "invalid:";
};

// When the parse fails the defaults of Judged stand: no URL, Block and "invalid:". Callers must
// therefore test `parsed` before using it.
Judged judge(std::string_view address, const NavigationPolicy& policy) {
  Judged out;
  if (auto parsed = url::parse(address)) {
    out.decision = classify_navigation(*parsed, policy);
    out.logged = log_url(*parsed);
    // Moved last, because the two calls above still read the URL.
    out.parsed = std::move(*parsed);
  }
  return out;
}

}  // namespace

bool open_external(const std::string& address, ExternalOpenGuard& guard, const platform::UrlOpener& opener,
                   const base::DiagnosticLog& log, std::chrono::steady_clock::time_point now) {
  {
    std::lock_guard<std::mutex> hold(guard.lock);
    if (guard.last && guard.last->first == address && now - guard.last->second < kExternalOpenRepeat) {
      return false;
    }
    guard.last = {address, now};
  }
  base::log_event(log, "EXTERNAL_OPEN url=" + log_url(address));
  opener(address, [log](std::optional<std::string> error) {
    if (!error) return;
    std::fprintf(stderr, "external open failed: %s\n", error->c_str());
    std::fflush(stderr);
    base::log_event(log, "EXTERNAL_OPEN_FAILED");
  });
  return true;
}

bool open_external(const std::string& address, ExternalOpenGuard& guard, const platform::UrlOpener& opener,
                   const base::DiagnosticLog& log) {
  return open_external(address, guard, opener, log, guard.now());
}

void navigate_main(const App& app, const std::string& address) {
  if (!app.shell->has_window(kMainWindow)) return;
  (void)app.shell->load_url(kMainWindow, address);
}

LoadVerdict frame_verdict(NavigationDecision decision, const url::Url& u, const NavigationPolicy& policy) {
  switch (decision) {
    case NavigationDecision::Allow:
      // The packaged pages (the boot page and its hand-over) are the window's alone.
      return u.scheme() == policy.asset_scheme ? LoadVerdict::Cancel : LoadVerdict::Load;
    case NavigationDecision::OpenExternal: {
      const bool web = u.scheme() == "http" || u.scheme() == "https";
      // The asset scheme's web host stands in for the boot page elsewhere; it is never a frame's content.
      return web && u.hostname() != policy.asset_scheme + ".localhost" ? LoadVerdict::Load
                                                                       : LoadVerdict::Cancel;
    }
    case NavigationDecision::Block:
      return LoadVerdict::Cancel;
  }
  return LoadVerdict::Cancel;
}

std::function<LoadPlan(const NavigationRequest&)> make_navigation_handler(NavigationContext context) {
  // Shared by the plans of every load, which may outlive the call that made them.
  auto c = std::make_shared<const NavigationContext>(std::move(context));
  return [c](const NavigationRequest& request) {
    const std::string& url = request.url;
    auto judged = std::make_shared<Judged>(judge(url, c->policy));
    // The page's own loads, and whatever the user asked for: the main window's policy. A load a
    // frame may have started by script alone must not move the window or open anything, so where
    // it would do either, its frame decides.
    const bool as_page = request.requester != Requester::Frame || request.user_action;
    const bool allowed = judged->decision == NavigationDecision::Allow && judged->parsed;
    // An empty page loads anywhere as before: no request goes out for it, and the engine tells no
    // main frame's empty page from a frame's before it shows.
    const bool moves_window = allowed && judged->parsed->scheme() != "about";
    // The packaged pages load in the main frame only; the window's own loads of them are its own.
    const bool packaged = allowed && judged->parsed->scheme() == c->policy.asset_scheme &&
                          request.requester != Requester::Window;
    LoadPlan plan;
    // An address for outside is loaded in a frame but not in the main window, a move of the window
    // is a frame's load only for the page, and a packaged page the main frame's load only.
    plan.frame_matters =
        judged->decision == NavigationDecision::OpenExternal || (!as_page && moves_window) || packaged;
    plan.settle = [c, judged, url, as_page](std::optional<Frame> frame) {
      const auto& [parsed, decision, logged] = *judged;
      if (frame == Frame::Sub) {
        const LoadVerdict verdict =
            parsed ? frame_verdict(decision, *parsed, c->policy) : LoadVerdict::Cancel;
        base::log_event(c->log,
                        std::string(verdict == LoadVerdict::Load ? "NAV_FRAME Allow" : "NAV_FRAME Block") +
                            " url=" + logged);
        return verdict;
      }
      // Settled Unknown only when the frame matters: whichever frame it is, nothing opens or moves.
      if (frame == Frame::Unknown) {
        base::log_event(c->log, "NAV Block url=" + logged + " reason=rules");
        return LoadVerdict::Cancel;
      }
      if (!as_page && frame == Frame::Main && decision != NavigationDecision::Block) {
        base::log_event(c->log, "NAV Block url=" + logged + " reason=frame");
        return LoadVerdict::Cancel;
      }
      base::log_event(c->log, "NAV " + std::string(decision_name(decision)) + " url=" + logged);
      switch (decision) {
        case NavigationDecision::Allow:
          if (frame == Frame::Main) {
            std::lock_guard<std::mutex> hold(c->current_url->lock);
            c->current_url->url = url;
          }
          return LoadVerdict::Load;
        case NavigationDecision::OpenExternal:
          open_external(url, *c->guard, c->opener, c->log);
          return LoadVerdict::Cancel;
        case NavigationDecision::Block:
          return LoadVerdict::Cancel;
      }
      return LoadVerdict::Cancel;
    };
    return plan;
  };
}

std::function<void(const NewWindowRequest&)> make_new_window_handler(NavigationContext c) {
  return [c = std::move(c)](const NewWindowRequest& request) {
    const std::string& address = request.url;
    auto [parsed, decision, logged] = judge(address, c.policy);
    std::string reason;
    // A script alone (a frame's loop of window.open calls among them) never opens anything outside,
    // and only the page's own script replaces the page.
    if (decision == NavigationDecision::OpenExternal && !request.user_action) {
      decision = NavigationDecision::Block;
    } else if (decision == NavigationDecision::Allow && !request.user_action &&
               request.requester == Requester::Frame) {
      decision = NavigationDecision::Block;
      reason = " reason=frame";
    }
    base::log_event(c.log, "NEW_WINDOW " + std::string(decision_name(decision)) + " url=" + logged + reason);
    // An empty page asked for as a new window (the opener fills it in later) has nothing to show in
    // the main window: loading it there would only throw the service page away.
    const bool empty_page = address == "about:blank" || address == "about:srcdoc";
    if (decision == NavigationDecision::Allow && !empty_page) {
      // After the handler has returned: the engine is still inside its new-window request.
      c.app.shell->post([app = c.app, address] { navigate_main(app, address); });
    } else if (decision == NavigationDecision::OpenExternal) {
      open_external(address, *c.guard, c.opener, c.log);
    }
  };
}

std::function<void(const std::string&)> make_frame_rules_failure_handler(base::DiagnosticLog log) {
  return [log = std::move(log)](const std::string& error) {
    std::fprintf(stderr, "frame rules failed: %s\n", error.c_str());
    std::fflush(stderr);
    base::log_event(log, "FRAME_RULES_FAILED frames=closed");
  };
}

}  // namespace zel::window
