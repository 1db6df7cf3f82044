#include "window/window_state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/fake_shell.hpp"
#include "support/scratch.hpp"

namespace fs = std::filesystem;

namespace {

using zel::MonitorArea;
using zel::RunEventKind;
using zel::test::FakeShell;
using zel::test::Scratch;
using zel::window::kKeptWindowState;
using zel::window::WindowStateMap;
using zel::window::WindowStateRecord;

// Builds an expected or saved record. Without a position, x and y keep their defaults and
// has_position stays false; a size of 0 by 0 stands for no saved size.
WindowStateRecord record(int w, int h, std::optional<std::pair<int, int>> at, bool maximized = false) {
  WindowStateRecord r;
  r.width = w, r.height = h;
  if (at) {
    r.x = at->first, r.y = at->second, r.has_position = true;
  }
  r.maximized = maximized;
  return r;
}

TEST(WindowStateStore, RoundTripsThroughText) {
  // Covers a negative coordinate, which is normal left of the primary monitor, and a record with
  // neither size nor position.
  WindowStateMap states{{"main", record(1200, 800, std::pair{-40, 25}, true)},
                        {"other", record(0, 0, std::nullopt)}};
  EXPECT_EQ(zel::window::parse_window_states(zel::window::serialize_window_states(states)), states);
}

TEST(WindowStateStore, DamagedTextLosesOnlyTheDamagedParts) {
  const std::pair<const char*, WindowStateMap> cases[] = {
      {"", {}},
      {"not json", {}},
      {"[1, 2]", {}},
      {R"({"main": 5})", {}},
      {R"({"main": {"width": 900, "height": 700, "x": 10, "y": 20, "maximized": true}, "x": []})",
       {{"main", record(900, 700, std::pair{10, 20}, true)}}},
      {R"({"main": {"width": "900", "height": 700, "x": 10}})", {{"main", record(0, 0, std::nullopt)}}},
      {R"({"main": {"width": 0, "height": 700, "x": 1, "y": 2}})", {{"main", record(0, 0, std::pair{1, 2})}}},
      {R"({"main": {"width": 70000, "height": 700, "x": 99999, "y": 2}})",
       {{"main", record(0, 0, std::nullopt)}}},
      // X11's 16-bit sizes and coordinates are the edge: a number beyond any screen is damage.
      {R"({"main": {"width": 65535, "height": 65535, "x": -65535, "y": 65535}})",
       {{"main", record(65535, 65535, std::pair{-65535, 65535})}}},
      {R"({"main": {"width": 900, "height": 65536, "x": 1, "y": 2}})",
       {{"main", record(0, 0, std::pair{1, 2})}}},
      {R"({"main": {"width": 65536, "height": 700}})", {{"main", record(0, 0, std::nullopt)}}},
      {R"({"main": {"width": 900, "height": 700, "x": -65536, "y": 2}})",
       {{"main", record(900, 700, std::nullopt)}}},
      {R"({"main": {"width": 900, "height": 700, "x": 1, "y": 65536}})",
       {{"main", record(900, 700, std::nullopt)}}},
      {R"({"main": {"width": 900, "height": 700, "x": 1, "y": -65536}})",
       {{"main", record(900, 700, std::nullopt)}}},
      {R"({"main": {"width": 900, "height": 0, "x": 4294967297, "y": 2}})",
       {{"main", record(0, 0, std::nullopt)}}},
      {R"({"main": {"width": 18446744073709551615, "height": 700}})", {{"main", record(0, 0, std::nullopt)}}},
      {R"({"main": {"width": 900.5, "height": 700, "maximized": "yes"}})",
       {{"main", record(0, 0, std::nullopt)}}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(zel::window::parse_window_states(text), expected);
  }
}

TEST(WindowStateStore, WritesWholeFilesInAPrivateFolder) {
  Scratch dir;
  // Neither folder in this path exists yet, so the first write has to create them.
  const fs::path file = dir / "config/com.zelora.app/window-state.json";
  EXPECT_EQ(zel::window::read_window_state_file(file).value(), WindowStateMap{});  // missing: empty

  WindowStateMap first{{"main", record(1000, 700, std::pair{5, 6})}};
  ASSERT_TRUE(zel::window::write_window_state_file(file, first).ok());
  // The comparison covers all permission bits: the owner has full access, and group and others
  // have none.
  EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(zel::window::read_window_state_file(file).value(), first);

  // This record has no position, so equality below shows that the second write replaced the first
  // and did not merge with it.
  WindowStateMap second{{"main", record(800, 600, std::nullopt, true)}};
  ASSERT_TRUE(zel::window::write_window_state_file(file, second).ok());
  EXPECT_EQ(zel::window::read_window_state_file(file).value(), second);
  // Nothing but the store is left behind in the folder.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"window-state.json"});
}

// The store is a few hundred bytes; one beyond 1 MiB is not read at all.
TEST(WindowStateStore, AStoreBeyondOneMebibyteIsRefused) {
  Scratch dir;
  const std::string record_text = R"({"main": {"width": 900, "height": 700}})";
  constexpr std::size_t kLimit = std::size_t{1} << 20;
  const fs::path at_limit = dir / "at-limit.json", beyond = dir / "beyond.json";
  zel::test::write_text(at_limit, record_text + std::string(kLimit - record_text.size(), ' '));
  zel::test::write_text(beyond, record_text + std::string(kLimit + 1 - record_text.size(), ' '));
  ASSERT_EQ(fs::file_size(at_limit), kLimit);
  auto read = zel::window::read_window_state_file(at_limit);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value(), (WindowStateMap{{"main", record(900, 700, std::nullopt)}}));
  auto refused = zel::window::read_window_state_file(beyond);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "window state: the store is too large");
}

TEST(WindowStateStore, UnwritablePlacesAreErrors) {
  Scratch dir;
  zel::test::write_text(dir / "plain-file", "x");
  // A regular file stands where the parent folder should be, so the folder cannot be created.
  EXPECT_FALSE(zel::window::write_window_state_file(dir / "plain-file/window-state.json", {}).ok());
  fs::create_directories(dir / "store-is-a-folder");
  // A folder at the store's path is an error, unlike a missing file, which reads as an empty map.
  EXPECT_FALSE(zel::window::read_window_state_file(dir / "store-is-a-folder").ok());
}

TEST(WindowStateStore, FileUnderTheConfigFolder) {
  zel::test::EnvScope env{{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}};
  EXPECT_EQ(zel::window::default_window_state_file(), fs::path("/cfg/com.zelora.app/window-state.json"));
  // Only XDG_CONFIG_HOME changes here and HOME stays set by the outer scope. A relative value is
  // ignored, so the path falls back to .config under HOME.
  zel::test::EnvScope relative{{"XDG_CONFIG_HOME", "cfg"}};
  EXPECT_EQ(zel::window::default_window_state_file(),
            fs::path("/home/u/.config/com.zelora.app/window-state.json"));
  zel::test::EnvScope none{{"XDG_CONFIG_HOME", std::nullopt}, {"HOME", std::nullopt}};
  EXPECT_EQ(zel::window::default_window_state_file(), std::nullopt);
}

TEST(WindowStateRestore, PositionOnlyOnAnAttachedMonitor) {
  // Each area is x, y, width, height, so the second monitor covers x from 1920 up to 4480.
  const std::vector<MonitorArea> two{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
  struct Case {
    const char* what;
    bool on_monitor;
    WindowStateRecord saved;
    std::vector<MonitorArea> monitors;
  };
  // At x 4400 a strip 80 pixels wide is still on the second monitor, enough to grab; at 4470 only
  // 10 remain. At y -850 a window 860 high shows just 10 rows, which is also too little.
  const Case cases[] = {
      {"inside the first", true, record(1280, 860, std::pair{100, 100}), two},
      {"on the second", true, record(1280, 860, std::pair{2500, 300}), two},
      {"across both", true, record(1280, 860, std::pair{1500, 300}), two},
      {"mostly off the right edge, a grip left", true, record(1280, 860, std::pair{4400, 300}), two},
      {"a sliver on screen", false, record(1280, 860, std::pair{4470, 300}), two},
      {"above every monitor", false, record(1280, 860, std::pair{100, -850}), two},
      {"the second monitor is gone", false, record(1280, 860, std::pair{2500, 300}), {{0, 0, 1920, 1080}}},
      {"left of the primary, on a monitor with negative coordinates",
       true,
       record(800, 600, std::pair{-1000, 50}),
       {{-1280, 0, 1280, 1024}, {0, 0, 1920, 1080}}},
      {"no monitors known", false, record(800, 600, std::pair{0, 0}), {}},
      {"no position saved", false, record(800, 600, std::nullopt), two},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(zel::window::lies_on_monitor(c.saved, c.monitors), c.on_monitor);
    auto plan = zel::window::plan_restore(c.saved, kKeptWindowState, c.monitors);
    ASSERT_TRUE(plan.has_value());  // the size always comes back
    EXPECT_EQ(plan->geometry.width, c.saved.width);
    // The position is planned exactly when lies_on_monitor accepts it; otherwise the size comes
    // back alone.
    EXPECT_EQ(plan->with_position, c.on_monitor);
  }
}

TEST(WindowStateRestore, OnlyTheFlaggedParts) {
  const std::vector<MonitorArea> screen{{0, 0, 1920, 1080}};
  const auto saved = record(1000, 700, std::pair{50, 60}, true);
  auto all = zel::window::plan_restore(saved, kKeptWindowState, screen);
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->geometry.maximized);
  EXPECT_EQ(all->geometry.x, 50);
  // The saved record is maximised and has a valid position, but the flags ask for the size, so
  // both other parts must stay out of the plan.
  auto size_only = zel::window::plan_restore(saved, zel::window::kStateSize, screen);
  ASSERT_TRUE(size_only);
  EXPECT_FALSE(size_only->geometry.maximized);
  EXPECT_FALSE(size_only->with_position);
  EXPECT_EQ(size_only->geometry.height, 700);
  // With no size, no position and no maximised state there is nothing to apply, and the result is
  // empty rather than a plan that does nothing.
  EXPECT_FALSE(zel::window::plan_restore(record(0, 0, std::nullopt), kKeptWindowState, screen));
}

// The component against a fake shell: restore on creation, tracking, taking, saving.
class WindowStatesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(shell_.add_main_window().ok()); }
  // Returns the fake window's own geometry by reference, so a test can change what the shell
  // reports without sending an event.
  zel::WindowGeometry& window() { return shell_.windows.at("main").geometry; }
  // Sets all four values before sending either event, so tracking does not see a new position with
  // an old size.
  void user_moves_to(int x, int y, int w, int h) {
    window().x = x, window().y = y, window().width = w, window().height = h;
    RunEvent(RunEventKind::WindowMoved);
    RunEvent(RunEventKind::WindowResized);
  }
  // The method shares its name with the event type, which is why the type is written with its
  // namespace.
  void RunEvent(RunEventKind kind) { states_->track(shell_, zel::RunEvent{kind, "main", false}); }
  WindowStateMap stored() const { return zel::window::read_window_state_file(file_).value(); }

  Scratch dir_;
  fs::path file_ = dir_ / "com.zelora.app/window-state.json";
  FakeShell shell_;
  zel::window::WindowStatesRef states_ = std::make_shared<zel::window::WindowStates>(file_, kKeptWindowState);
};

TEST_F(WindowStatesTest, MaximisedAndMinimisedGeometryIsNotTheNormalOne) {
  user_moves_to(100, 120, 1000, 700);
  window().maximized = true;
  // Both events arrive while the window is maximised, so 1920 by 1080 must not replace the tracked
  // 1000 by 700.
  user_moves_to(0, 0, 1920, 1080);  // the maximised frame
  window().maximized = false;
  window().minimized = true;
  user_moves_to(-32000, -32000, 160, 28);  // an iconified window's odd report
  states_->take(shell_, "main");           // closed while minimised
  ASSERT_TRUE(states_->save(shell_).ok());
  // The maximised flag was cleared before the window was minimised, so the stored record has the
  // normal frame and no maximised state.
  EXPECT_EQ(stored().at("main"), record(1000, 700, std::pair{100, 120}, false));
}

TEST_F(WindowStatesTest, AHiddenWindowKeepsTheGeometryItWasHiddenWith) {
  user_moves_to(300, 200, 1100, 750);
  ASSERT_TRUE(states_->save(shell_).ok());
  window().visible = false;
  window().x += 4, window().y += 23;  // X reports a withdrawn window without its frame
  RunEvent(RunEventKind::WindowMoved);
  // Saves once more after the shift. Had the hidden window been read, the position would now be
  // 304, 223.
  ASSERT_TRUE(states_->save(shell_).ok());
  EXPECT_EQ(stored().at("main"), record(1100, 750, std::pair{300, 200}, false));
}

TEST_F(WindowStatesTest, SavedStateComesBackOnANewWindow) {
  user_moves_to(2200, 100, 1000, 650);
  // No event follows this change, so save has to ask the shell for the maximised state itself.
  window().maximized = true;
  ASSERT_TRUE(states_->save(shell_).ok());

  FakeShell next;
  // The second monitor begins at x 1920, so the saved x of 2200 lies on it and the position may be
  // applied.
  next.monitor_list = {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
  ASSERT_TRUE(next.add_main_window().ok());
  zel::window::WindowStates again(file_, kKeptWindowState);
  again.restore(next, "main");
  auto& restored = next.windows.at("main").geometry;
  EXPECT_EQ(std::tie(restored.width, restored.height, restored.x, restored.y, restored.maximized),
            std::make_tuple(1000, 650, 2200, 100, true));

  // The second monitor has been detached since: size and maximised state, not the position.
  FakeShell single;
  single.monitor_list = {{0, 0, 1920, 1080}};
  ASSERT_TRUE(single.add_main_window().ok());
  single.windows.at("main").geometry.x = 320;  // where the shell centred it
  zel::window::WindowStates(file_, kKeptWindowState).restore(single, "main");
  auto& centred = single.windows.at("main").geometry;
  // The x of 320 set above is untouched, while size and maximised state come from the file.
  EXPECT_EQ(std::tie(centred.width, centred.height, centred.x, centred.maximized),
            std::make_tuple(1000, 650, 320, true));
}

TEST_F(WindowStatesTest, WithoutWindowPositionsTheStoredOneIsKeptAndNotApplied) {
  user_moves_to(300, 200, 1100, 750);  // an X11 session
  ASSERT_TRUE(states_->save(shell_).ok());

  FakeShell wayland;
  // Makes the fake shell act like a system on which an application cannot place its windows.
  wayland.places = false;
  ASSERT_TRUE(wayland.add_main_window().ok());
  zel::window::WindowStates states(file_, kKeptWindowState);
  states.restore(wayland, "main");
  auto& window = wayland.windows.at("main").geometry;
  EXPECT_EQ(std::tie(window.width, window.height, window.x, window.y), std::make_tuple(1100, 750, 0, 0));
  // Wayland reports no real position: the size and maximised state are taken, the place is not.
  window.width = 900, window.height = 600;
  states.track(wayland, zel::RunEvent{RunEventKind::WindowMoved, "main", false});
  states.track(wayland, zel::RunEvent{RunEventKind::WindowResized, "main", false});
  ASSERT_TRUE(states.save(wayland).ok());
  // The new size is combined with the position from the earlier session. Writing 0, 0 here would
  // lose the place for the next session that can use it.
  EXPECT_EQ(stored().at("main"), record(900, 600, std::pair{300, 200}, false));
}

TEST_F(WindowStatesTest, ADamagedOrMissingStoreLeavesTheWindowAlone) {
  for (const char* text : {"", "{\"main\": [", "{\"main\": {\"width\": -5}}"}) {
    SCOPED_TRACE(text);
    zel::test::write_text(file_, text);
    // Drops the calls recorded earlier, so the check below sees those made by restore alone.
    shell_.calls.clear();
    zel::window::WindowStates(file_, kKeptWindowState).restore(shell_, "main");
    EXPECT_TRUE(shell_.calls.empty());
  }
  // With no store path, restoring must be harmless and saving must report an error instead of
  // claiming success.
  zel::window::WindowStates without_store(std::nullopt, kKeptWindowState);
  without_store.restore(shell_, "main");
  EXPECT_FALSE(without_store.save(shell_).ok());
}

}  // namespace
