/*
 * Remembers the size, position and maximised state of windows across runs in a JSON file. The
 * constructor loads the records, restore() applies one to a window, track() updates it on moves
 * and resizes, and save() takes the geometry of open windows before writing the file. Free
 * functions do the parsing, the choice of what to restore and the update rules, and WindowStates
 * ties them to the shell. Records change only from a visible window, which is why geometry must be
 * taken before a window is hidden or closed.
 */
#include "window/window_state.hpp"

#include "base/files.hpp"
#include "platform/app_dirs.hpp"
#include "platform/user_dirs.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace zel::window {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// X11 coordinates and sizes are 16-bit; anything beyond is a damaged store, not a window.
constexpr std::int64_t kMaxSize = 65535;
constexpr std::int64_t kMaxCoordinate = 65535;
// 1 MiB (1048576 bytes), checked before the file is read into memory.
constexpr std::uintmax_t kMaxStoreBytes = 1 << 20;

std::optional<int> int_field(const json& record, const char* key, std::int64_t min, std::int64_t max) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_number_integer()) {
    return std::nullopt;
  }
  // Values above the signed 64-bit range would wrap in the conversion below: 18446744073709551615
  // would become -1 and pass as a coordinate.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(max)) {
    return std::nullopt;
  }
  auto value = it->get<std::int64_t>();
  if (value < min || value > max) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

}  // namespace

WindowStateMap parse_window_states(std::string_view text) {
  WindowStateMap out;
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Malformed text yields a discarded value, which is not an object either, so it gives an empty
  // map.
  if (!doc.is_object()) {
    return out;
  }
  for (const auto& [label, value] : doc.items()) {
    if (!value.is_object()) {
      continue;
    }
    WindowStateRecord r;
    auto width = int_field(value, "width", 1, kMaxSize);
    auto height = int_field(value, "height", 1, kMaxSize);
    // A size counts only as a pair: width 800 with height 0 leaves both unset, and the position
    // below is still read.
    if (width && height) {
      r.width = *width, r.height = *height;
    }
    auto x = int_field(value, "x", -kMaxCoordinate, kMaxCoordinate);
    auto y = int_field(value, "y", -kMaxCoordinate, kMaxCoordinate);
    if (x && y) {
      r.x = *x, r.y = *y, r.has_position = true;
    }
    auto maximized = value.find("maximized");
    r.maximized = maximized != value.end() && maximized->is_boolean() && maximized->get<bool>();
    out.emplace(label, r);
  }
  return out;
}

std::string serialize_window_states(const WindowStateMap& states) {
  json doc = json::object();
  for (const auto& [label, r] : states) {
    json record = json::object();
    // Leaves out a size that was never noted, as parse_window_states() accepts only 1 and up.
    if (r.width > 0 && r.height > 0) {
      record["width"] = r.width, record["height"] = r.height;
    }
    if (r.has_position) {
      record["x"] = r.x, record["y"] = r.y;
    }
    record["maximized"] = r.maximized;
    doc[label] = std::move(record);
  }
  // Labels are the client's own ASCII names; replace keeps a damaged one from throwing.
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

Result<WindowStateMap> read_window_state_file(const fs::path& file) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  // No file yet is a normal first start, so this comes before the general error test, which would
  // also match.
  if (ec == std::errc::no_such_file_or_directory) {
    return WindowStateMap{};
  }
  if (ec) {
    return fail("window state: " + ec.message());
  }
  if (size > kMaxStoreBytes) {
    return fail("window state: the store is too large");
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return fail("window state: cannot open " + file.string());
  }
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return parse_window_states(text);
}

Result<void> write_window_state_file(const fs::path& file, const WindowStateMap& states) {
  const fs::path folder = file.parent_path();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    fs::create_directories(folder, ec);
    if (ec) {
      return fail("window state: " + ec.message());
    }
    // Only a folder created here is narrowed to its owner; an existing one keeps its mode. A
    // failure of this step is not reported.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  if (auto written = base::replace_file(file, serialize_window_states(states), 0600); !written) {
    return fail("window state: " + written.error());
  }
  return {};
}

std::optional<fs::path> default_window_state_file() {
  std::optional<fs::path> config = platform::app_config_dir();
  if (!config) {
    return std::nullopt;
  }
  return *config / "window-state.json";
}

bool lies_on_monitor(const WindowStateRecord& r, const std::vector<MonitorArea>& monitors) {
  if (!r.has_position) {
    return false;
  }
  // A stored position may come without a size; it is then treated as a 1 by 1 window.
  const std::int64_t w = std::max(r.width, 1), h = std::max(r.height, 1);
  const std::int64_t need_w = std::min<std::int64_t>(w, 64), need_h = std::min<std::int64_t>(h, 32);
  // At least 64 by 32, or the whole window where it is smaller, must lie on one monitor; overlaps
  // are not added up. With a single monitor 1920 wide at x 0, a window 800 wide at x 1900 shows 20
  // and loses its position, while at x 1856 it shows 64 and is wide enough.
  return std::any_of(monitors.begin(), monitors.end(), [&](const MonitorArea& m) {
    std::int64_t overlap_w =
        std::min<std::int64_t>(r.x + w, std::int64_t{m.x} + m.width) - std::max(r.x, m.x);
    std::int64_t overlap_h =
        std::min<std::int64_t>(r.y + h, std::int64_t{m.y} + m.height) - std::max(r.y, m.y);
    return overlap_w >= need_w && overlap_h >= need_h;
  });
}

std::optional<RestorePlan> plan_restore(const WindowStateRecord& r, unsigned flags,
                                        const std::vector<MonitorArea>& monitors) {
  RestorePlan plan;
  bool any = false;
  if ((flags & kStateMaximized) && r.maximized) {
    plan.geometry.maximized = any = true;
  }
  if ((flags & kStateSize) && r.width > 0 && r.height > 0) {
    plan.geometry.width = r.width;
    plan.geometry.height = r.height;
    any = true;
  }
  // A position that fails the monitor test is dropped alone; size and maximised state still go
  // into the plan.
  if ((flags & kStatePosition) && lies_on_monitor(r, monitors)) {
    plan.geometry.x = r.x;
    plan.geometry.y = r.y;
    plan.with_position = any = true;
  }
  if (!any) {
    return std::nullopt;
  }
  return plan;
}

namespace {

// A hidden window's geometry is not the one the user left: X reports it without the frame.
bool is_normal(const WindowGeometry& now) { return now.visible && !now.minimized && !now.maximized; }

}  // namespace

void note_resize(WindowStateRecord& r, const WindowGeometry& now, unsigned flags) {
  if (!(flags & kStateSize) || !is_normal(now) || now.width <= 0 || now.height <= 0) {
    return;
  }
  r.width = now.width;
  r.height = now.height;
}

void note_move(WindowStateRecord& r, const WindowGeometry& now, unsigned flags) {
  if (!(flags & kStatePosition) || !is_normal(now)) {
    return;
  }
  r.x = now.x;
  r.y = now.y;
  r.has_position = true;
}

void take_state(WindowStateRecord& r, const WindowGeometry& now, unsigned flags) {
  if (!now.visible) {
    return;  // kept from the moment it was hidden
  }
  if (flags & kStateMaximized) {
    // Recorded even when the two calls below change nothing: a window of 1200 by 800 maximised to
    // 1920 by 1080 is kept as 1200 by 800 with maximized true.
    r.maximized = now.maximized;
  }
  note_resize(r, now, flags);
  note_move(r, now, flags);
}

WindowStates::WindowStates(std::optional<fs::path> file, unsigned flags)
    : file_(std::move(file)), flags_(flags) {
  if (!file_) {
    return;
  }
  if (auto stored = read_window_state_file(*file_)) {
    records_ = std::move(stored.value());
  }
}

unsigned WindowStates::flags_for(const Shell& shell) const {
  // Where windows have no position (Wayland) the stored one is neither applied nor replaced, so it
  // is still there for the next X11 session.
  return shell.places_windows() ? flags_ : flags_ & ~kStatePosition;
}

void WindowStates::restore(Shell& shell, const std::string& label) {
  // Registered before the lookup, so a window without a record is still taken by save().
  windows_.insert(label);
  auto it = records_.find(label);
  if (it == records_.end()) {
    return;
  }
  if (auto plan = plan_restore(it->second, flags_for(shell), shell.monitors())) {
    (void)shell.set_window_geometry(label, plan->geometry, plan->with_position);
  }
}

void WindowStates::track(Shell& shell, const RunEvent& event) {
  if (event.kind != RunEventKind::WindowMoved && event.kind != RunEventKind::WindowResized) {
    return;
  }
  Result<WindowGeometry> now = shell.window_geometry(event.window_label);
  // Returning here keeps records_[...] below from creating an empty record for a window that
  // cannot be measured.
  if (!now) {
    return;
  }
  windows_.insert(event.window_label);
  WindowStateRecord& r = records_[event.window_label];
  if (event.kind == RunEventKind::WindowMoved) {
    note_move(r, now.value(), flags_for(shell));
  } else {
    note_resize(r, now.value(), flags_for(shell));
  }
}

void WindowStates::take(Shell& shell, const std::string& label) {
  Result<WindowGeometry> now = shell.window_geometry(label);
  if (!now) {
    return;
  }
  windows_.insert(label);
  take_state(records_[label], now.value(), flags_for(shell));
}

Result<void> WindowStates::save(Shell& shell) {
  for (const std::string& label : windows_) {
    // A closed window keeps its last record, which is still written.
    if (shell.has_window(label)) {
      take(shell, label);
    }
  }
  if (!file_) {
    return fail("window state: no store");
  }
  return write_window_state_file(*file_, records_);
}

}  // namespace zel::window
