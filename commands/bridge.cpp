#include "commands/bridge.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "commands/dispatch.hpp"
#include "config/permissions.hpp"
#include "url/url.hpp"

namespace zel::commands {

namespace {

using nlohmann::json;

// Per window, the channels of the document shown: the index of each one's next message.
struct PageChannels {
  std::uint64_t page = 0;
  std::map<std::uint64_t, std::shared_ptr<std::atomic<std::uint64_t>>> next;
};

// Per window: the engine's address as last parsed, which changes only with navigation, and the
// channels.
struct BridgeWindow {
  std::string engine_url;
  std::optional<url::Url> engine;  // engine_url parsed
  PageChannels channels;
};

// Touched on the main thread only (messages and channel openings arrive there).
struct Bridge {
  App app;
  std::vector<CommandGroup> groups;
  std::map<std::string, BridgeWindow, std::less<>> windows;
};

// The window's engine address parsed; parsed again only when it is another address.
const url::Url* engine_address(BridgeWindow& window, const std::string& address) {
  if (window.engine_url != address) {
    window.engine_url = address;
    window.engine = url::parse(address);
  }
  return window.engine ? &*window.engine : nullptr;
}

// Opens channel `id` of the page that sent `from`.
Channel open_channel(const std::shared_ptr<Bridge>& bridge, const PageMessage& from, std::uint64_t id) {
  PageChannels& channels = bridge->windows[from.window].channels;
  if (channels.page != from.page) channels = PageChannels{from.page, {}};
  auto& next = channels.next[id];
  if (!next) next = std::make_shared<std::atomic<std::uint64_t>>(0);
  return Channel{id,
                 [app = bridge->app, window = from.window, page = from.page, id, next = next](json message) {
                   std::string payload = channel_message(id, next->fetch_add(1), std::move(message));
                   app.shell->post([app, window, page, payload = std::move(payload)] {
                     app.shell->send_to_page(window, page, payload);
                   });
                 }};
}

void answer(const std::shared_ptr<Bridge>& bridge, const PageMessage& message, const PageReply& reply) {
  // A command finishing on another thread answers through the main thread, where replies go.
  LaterAnswer later = [app = bridge->app, reply](CommandAnswer answer) {
    app.shell->post([reply, answer = std::move(answer)] { reply(answer); });
  };
  // Commands open their channels while they run, so the opener need not own anything.
  const ChannelOpener channels = [&bridge, &message](std::uint64_t id) {
    return open_channel(bridge, message, id);
  };
  std::optional<CommandAnswer> now;
  try {
    const PageRequest& r = message.request;
    PageCall call{message.window, message.engine_url, r.frame_url, r.top_frame, r.command, r.args};
    call.engine = engine_address(bridge->windows[message.window], message.engine_url);
    now = dispatch_page_call(bridge->app, bridge->groups, config::grant_table(), std::move(call), channels,
                             std::move(later));
  } catch (const std::exception& e) {
    now = fail(std::string("bridge failure: ") + e.what());
  }
  if (now) reply(*now);
}

}  // namespace

PageBridge make_page_bridge(const App& app, std::vector<CommandGroup> groups) {
  auto bridge = std::make_shared<Bridge>(Bridge{app, std::move(groups), {}});
  return PageBridge{
      [bridge](const PageMessage& message, const PageReply& reply) { answer(bridge, message, reply); }};
}

}  // namespace zel::commands
