// Window-state persistence: per window label, the size, position and maximised state kept in a
// small JSON store among the user's configuration files, put back when the window is created and
// written when the window is hidden, the application quits from the tray, or it exits otherwise.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace zel::window {

enum WindowStateFlag : unsigned {
  kStateSize = 1,
  kStatePosition = 2,
  kStateMaximized = 4,
  kStateVisible = 8,
  kStateDecorations = 16,
  kStateFullscreen = 32,
};

// What this client keeps: size, position and maximised state (7). Visibility, decorations and
// full screen stay under the program's control.
inline constexpr unsigned kKeptWindowState = kStateSize | kStatePosition | kStateMaximized;

struct WindowStateRecord {
  int width = 0, height = 0;  // inner size; 0 when not known
  int x = 0, y = 0;           // outer position, meaningful when has_position
  bool has_position = false;
  bool maximized = false;

  friend bool operator==(const WindowStateRecord&, const WindowStateRecord&) = default;
};

using WindowStateMap = std::map<std::string, WindowStateRecord, std::less<>>;

// The store's JSON text. Records or fields that are malformed or out of range are dropped, and
// text that is not a JSON object gives an empty map: a damaged store never stops a window.
WindowStateMap parse_window_states(std::string_view json);
std::string serialize_window_states(const WindowStateMap& states);

// A missing file is an empty store.
Result<WindowStateMap> read_window_state_file(const std::filesystem::path& file);
// Replaces the file in one step (temporary file in the same folder, then rename), creating the
// folder (0700) when needed; a reader never sees a half-written store.
Result<void> write_window_state_file(const std::filesystem::path& file, const WindowStateMap& states);

// $XDG_CONFIG_HOME (else $HOME/.config) + "/com.zelora.app/window-state.json"; nothing when
// neither variable names an absolute folder.
std::optional<std::filesystem::path> default_window_state_file();

// Whether a window of the record's size at its position would be reachable: it overlaps one of
// the monitors by at least 64 x 32 pixels (or by all of it, when smaller).
bool lies_on_monitor(const WindowStateRecord& record, const std::vector<MonitorArea>& monitors);

// What restoring `record` does to a new window, or nothing when there is nothing to apply.
struct RestorePlan {
  WindowGeometry geometry;  // width/height 0: keep the size
  bool with_position = false;
};
std::optional<RestorePlan> plan_restore(const WindowStateRecord& record, unsigned flags,
                                        const std::vector<MonitorArea>& monitors);

// Tracking while a window lives: a move or resize is remembered only while the window is neither
// minimised nor maximised, so that un-maximising (or a later restore) returns to the normal place.
void note_resize(WindowStateRecord& record, const WindowGeometry& now, unsigned flags);
void note_move(WindowStateRecord& record, const WindowGeometry& now, unsigned flags);
// The whole record from a window: the maximised state always; size and position only from a
// normal (neither maximised nor minimised) window, and the size only when neither side is 0.
void take_state(WindowStateRecord& record, const WindowGeometry& now, unsigned flags);

// The component the application registers: one per process, used on the main thread only.
class WindowStates {
 public:
  // Reads the store once; an unreadable store starts empty. Without a file nothing is saved.
  WindowStates(std::optional<std::filesystem::path> file, unsigned flags);

  unsigned flags() const { return flags_; }
  // Puts the saved geometry on a window just created; from then on the window takes part.
  void restore(Shell& shell, const std::string& label);
  // A WindowMoved or WindowResized run event.
  void track(Shell& shell, const RunEvent& event);
  // A window is asked to close: takes its record while it still exists.
  void take(Shell& shell, const std::string& label);
  // Takes the record of every live window and writes the store.
  Result<void> save(Shell& shell);

 private:
  unsigned flags_for(const Shell& shell) const;

  std::optional<std::filesystem::path> file_;
  unsigned flags_;
  WindowStateMap records_;
  std::set<std::string, std::less<>> windows_;  // labels seen, whether or not a record exists yet
};

using WindowStatesRef = std::shared_ptr<WindowStates>;

}  // namespace zel::window
