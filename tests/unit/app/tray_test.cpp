/*
 * Checks how the application stays resident: saving and hiding the main window on close, the tray
 * menu, the note about a hidden window, and the loop that wakes a hidden page. The tests drive a
 * fake shell, sending events through deliver or calling a handler directly. Results are read from
 * the shell's recorded calls and windows, the log text and the stored window state. Work done on
 * worker threads is waited for before its results are compared.
 */
#include "app/tray.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/wake_loop.hpp"
#include "support/deadline.hpp"
#include "support/fake_shell.hpp"
#include "support/scratch.hpp"
#include "window/resident.hpp"

namespace fs = std::filesystem;

namespace {

using zel::RunEventKind;
using zel::test::FakeShell;
using zel::window::kKeptWindowState;

// Reads four bytes as a big-endian number, the byte order of PNG. The caller must make sure that
// at + 3 is in range. Bytes 00 00 00 20 give 32.
std::uint32_t be32(std::span<const unsigned char> b, size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}

TEST(TrayIcon, IsA32By32RgbaPng) {
  auto png = zel::app::tray_icon_png();
  // The 8-byte signature and the IHDR chunk (4 length, 4 type, 13 data, 4 checksum) take 33 bytes,
  // so every fixed offset read below is in range.
  ASSERT_GT(png.size(), 33u);
  const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
  // The chunk's length fills bytes 8 to 11 and its type 12 to 15, so the header data starts at 16
  // with the width.
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  EXPECT_EQ(be32(png, 16), 32u);  // width
  EXPECT_EQ(be32(png, 20), 32u);  // height
  EXPECT_EQ(png[24], 8);          // bits per channel
  EXPECT_EQ(png[25], 6);          // colour type: RGB with alpha
}

// A main window, the window-state component with a store in a scratch folder, and the log.
class ResidentStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shell_.add_main_window().ok());
    states_->restore(shell_, "main");  // as on creation: nothing stored yet, but the window takes part
    auto& g = window();
    // Four different numbers, so that a mix-up between width, height, x and y would show in the
    // stored record.
    g.x = 70, g.y = 80, g.width = 1111, g.height = 777, g.visible = true;
    shell_.handler =
        zel::window::make_run_event_handler(std::make_shared<zel::window::PageTitle>(), log_, states_);
    // Drops what the set-up recorded, so that tests can compare the whole list of calls.
    shell_.calls.clear();
  }
  zel::WindowGeometry& window() { return shell_.windows.at("main").geometry; }
  std::string log_text() const { return zel::test::read_text(dir_ / "smoke.log"); }
  // Reads the file again on every call, so it tells what has reached the disk and not what is
  // tracked in memory. A failed read and a file without an entry for main both give nullopt.
  std::optional<zel::window::WindowStateRecord> stored() const {
    auto states = zel::window::read_window_state_file(file_);
    if (!states || !states.value().count("main")) {
      return std::nullopt;
    }
    return states.value().at("main");
  }

  // Declaration order matters here: file_ and log_ are built from dir_, and states_ from file_.
  zel::test::Scratch dir_;
  fs::path file_ = dir_ / "config/com.zelora.app/window-state.json";
  zel::base::DiagnosticLog log_ = zel::base::open_diagnostic_log_at((dir_ / "smoke.log").string());
  zel::window::WindowStatesRef states_ = std::make_shared<zel::window::WindowStates>(file_, kKeptWindowState);
  FakeShell shell_;
};

TEST_F(ResidentStateTest, CloseSavesTheVisibleGeometryThenHides) {
  // True means that the close was held back and the window is kept.
  EXPECT_TRUE(shell_.deliver(RunEventKind::CloseRequested, "main"));
  auto saved = stored();
  ASSERT_TRUE(saved);  // taken while the window was still visible
  EXPECT_EQ(std::tie(saved->width, saved->height, saved->x, saved->y), std::make_tuple(1111, 777, 70, 80));
  EXPECT_EQ(shell_.calls, std::vector<std::string>{"hide main"});
  EXPECT_EQ(log_text(), "ZEL_SMOKE CLOSE_HIDDEN\n");
}

TEST_F(ResidentStateTest, AFailedSaveDoesNotStopTheHide) {
  // A plain file named config stands where file_ needs a folder, so the state cannot be written.
  zel::test::write_text(dir_ / "config", "a file where the folder should be");
  EXPECT_TRUE(shell_.deliver(RunEventKind::CloseRequested, "main"));
  EXPECT_FALSE(window().visible);
  EXPECT_EQ(log_text(), "ZEL_SMOKE CLOSE_HIDDEN\n");
}

TEST_F(ResidentStateTest, MovesAreKeptAndWrittenOnExit) {
  window().x = 200;
  shell_.deliver(RunEventKind::WindowMoved, "main");
  EXPECT_FALSE(stored());  // tracked in memory only
  // The exit writes the tracked position, so 200 is stored and not the 70 from the set-up. Nothing
  // was hidden, so the log stays empty.
  shell_.deliver(RunEventKind::ExitRequested);
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->x, 200);
  EXPECT_EQ(log_text(), "");
}

TEST_F(ResidentStateTest, TrayItems) {
  auto tray = zel::app::make_tray_menu_handler();
  // Ids are compared exactly; menu ids are not the tray's.
  for (const char* id : {"Resident-open", "resident-quit ", "reload", "back", ""}) {
    tray(shell_.app(), id);
  }
  // An id that does not match must have no effect at all: no shell call and no quitting flag.
  EXPECT_TRUE(shell_.calls.empty());
  EXPECT_FALSE(shell_.app().shared->quitting.load());

  // Both flags are set so that opening has to undo each of them. The comparison below also fixes
  // the order: unminimize, show, then focus.
  window().minimized = true;
  window().visible = false;
  tray(shell_.app(), "resident-open");
  EXPECT_EQ(shell_.calls, (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
  EXPECT_FALSE(shell_.exit_code.has_value());
}

TEST_F(ResidentStateTest, TrayQuitSavesAndExitsWithoutHiding) {
  auto tray = zel::app::make_tray_menu_handler();
  // The test delivers no event after this change, so finding it in the file shows that quitting
  // takes the window's current state and not the last one tracked.
  window().maximized = true;
  tray(shell_.app(), "resident-quit");
  EXPECT_TRUE(shell_.app().shared->quitting.load());
  EXPECT_EQ(shell_.calls, std::vector<std::string>{"exit 0"});
  ASSERT_TRUE(stored());
  EXPECT_TRUE(stored()->maximized);
  // The window then really closes: no hiding, no record.
  EXPECT_FALSE(shell_.deliver(RunEventKind::CloseRequested, "main"));
  // With the quitting flag set the close is no longer held back, so the window is gone from the
  // shell.
  EXPECT_FALSE(shell_.has_window("main"));
  EXPECT_EQ(log_text(), "");
}

TEST(TraySetup, BuildsTheTrayThenWritesTrayReady) {
  zel::test::Scratch dir;
  auto log = zel::base::open_diagnostic_log_at((dir / "smoke.log").string());
  FakeShell shell;
  ASSERT_TRUE(zel::app::setup_tray(shell.app(), log).ok());
  ASSERT_TRUE(shell.tray.has_value());
  const zel::TrayOptions& t = *shell.tray;
  EXPECT_EQ(t.id, "zel");
  EXPECT_EQ(t.tooltip, "ZEL");
  ASSERT_EQ(t.menu.size(), 2u);
  EXPECT_EQ(std::tie(t.menu[0].id, t.menu[0].label), std::make_tuple("resident-open", "ZEL 열기"));
  EXPECT_EQ(std::tie(t.menu[1].id, t.menu[1].label), std::make_tuple("resident-quit", "완전히 종료"));
  for (const auto& item : t.menu) {
    EXPECT_TRUE(item.enabled && item.accelerator.empty());
  }
  // Compares addresses, not contents: the options must refer to the very bytes that tray_icon_png
  // returns.
  EXPECT_EQ(t.icon_png.data(), zel::app::tray_icon_png().data());
  EXPECT_EQ(zel::test::read_text(dir / "smoke.log"), "ZEL_SMOKE TRAY_READY\n");

  // The shell's tray menu reaches the tray handler.
  shell.activate_tray("resident-quit");
  EXPECT_EQ(shell.exit_code, std::optional<int>(0));
}

TEST(TraySetup, NoTrayNoRecord) {
  zel::test::Scratch dir;
  auto log = zel::base::open_diagnostic_log_at((dir / "smoke.log").string());
  FakeShell shell;
  // Makes tray creation fail. The error must reach the caller, and the ready record must not be
  // written for a tray that does not exist.
  shell.failing = {"create_tray"};
  EXPECT_FALSE(zel::app::setup_tray(shell.app(), log).ok());
  EXPECT_EQ(zel::test::read_text(dir / "smoke.log"), "");
}

// The resident handler wrapped with the note, over a recording notification service, with the
// marker in a scratch folder.
struct NoticeRig {
  explicit NoticeRig(const fs::path& folder) : marker(folder / "config/com.zelora.app/hidden-window-notice") {
    log = zel::base::open_diagnostic_log_at((folder / "smoke.log").string());
    EXPECT_TRUE(shell.add_main_window().ok());
    // Creating a tray does not by itself hold the note back: tests that leave tray_host alone
    // still expect it.
    EXPECT_TRUE(shell.create_tray({}).ok());
    zel::app::HiddenWindowNotice notice;
    // Both service callbacks capture this and stay reachable through shell.handler, so a rig must
    // not be moved or copied while events can be delivered.
    notice.service.set_identity = [this](const zel::platform::NotificationIdentity& identity) {
      identities.push_back(identity.app_name + " " + identity.desktop_entry);
      return zel::Result<void>{};
    };
    notice.service.deliver = [this](const zel::platform::DesktopNotification& n, bool wait,
                                    const std::stop_token&) -> zel::Result<zel::platform::NotificationReply> {
      EXPECT_FALSE(wait);
      // Recorded before the server check, so shown counts attempts, including those that fail.
      shown.push_back(n.title + " | " + n.body);
      if (!server) return zel::fail("no notification server");
      return zel::platform::NotificationReply{};
    };
    notice.identity = {"ZEL", "com.zelora.app"};
    notice.marker = marker;
    // The note wraps the usual run event handler, so a close still goes through the normal hiding
    // and its log record.
    shell.handler = zel::app::with_hidden_window_notice(
        zel::window::make_run_event_handler(std::make_shared<zel::window::PageTitle>(), log), notice);
  }
  // A close of the main window as the window manager asks for it, and the main window shown again
  // as a second launch does; the note's worker has ended after.
  bool close_main() {
    const bool kept = shell.deliver(RunEventKind::CloseRequested, "main");
    // The note is sent from a worker, so shown and the marker file are settled only once no worker
    // is running.
    EXPECT_TRUE(zel::test::wait_until([this] { return shell.app().shared->workers.running() == 0; }))
        << "the note's worker did not end";
    // The next close must again start from a visible window, as the first one did.
    zel::window::reveal_main_window(shell.app());
    return kept;
  }

  fs::path marker;
  zel::base::DiagnosticLog log;
  FakeShell shell;
  // Set to false to make deliver fail after it has recorded the attempt.
  bool server = true;
  std::vector<std::string> identities;
  std::vector<std::string> shown;
};

TEST(HiddenWindowNotice, WithoutATrayTheFirstHidingCloseTellsHowToComeBackAndQuitOnce) {
  zel::test::Scratch dir;
  const std::string note =
      std::string(zel::app::kHiddenWindowNoticeTitle) + " | " + zel::app::kHiddenWindowNoticeBody;
  EXPECT_NE(note.find("다시 실행"), std::string::npos);  // how to come back
  EXPECT_NE(note.find("Ctrl+Q"), std::string::npos);     // how to quit
  {
    // The block ends this rig before the next one starts, so the two share nothing but the folder.
    NoticeRig run(dir.path());
    EXPECT_TRUE(run.close_main());
    EXPECT_TRUE(run.close_main());
    EXPECT_EQ(run.shown, std::vector<std::string>{note});
    EXPECT_EQ(run.identities, std::vector<std::string>{"ZEL com.zelora.app"});
    EXPECT_TRUE(fs::exists(run.marker));
    EXPECT_EQ(zel::test::read_text(dir / "smoke.log"), "ZEL_SMOKE CLOSE_HIDDEN\nZEL_SMOKE CLOSE_HIDDEN\n");
  }
  // A new rig on the same folder plays a new launch: only the marker on disk can tell it that the
  // note was already given.
  NoticeRig next_run(dir.path());
  EXPECT_TRUE(next_run.close_main());
  EXPECT_TRUE(next_run.shown.empty());
}

TEST(HiddenWindowNotice, NoServerNoMarkerTheNextRunTriesAgain) {
  zel::test::Scratch dir;
  {
    NoticeRig run(dir.path());
    run.server = false;
    EXPECT_TRUE(run.close_main());
    EXPECT_TRUE(run.close_main());
    EXPECT_EQ(run.shown.size(), 1u);  // once a run
    // The marker stands for a note that was delivered. A failed attempt must leave none, or the
    // next run would stay silent.
    EXPECT_FALSE(fs::exists(run.marker));
  }
  NoticeRig next_run(dir.path());
  EXPECT_TRUE(next_run.close_main());
  EXPECT_EQ(next_run.shown.size(), 1u);
  EXPECT_TRUE(fs::exists(next_run.marker));
}

TEST(HiddenWindowNotice, AMarkerThatCannotBeWrittenStillShowsItOnce) {
  zel::test::Scratch dir;
  // The marker belongs below config, so a plain file of that name keeps it from being created.
  // Within the run, only memory can then prevent a second note.
  zel::test::write_text(dir / "config", "a file where the folder should be");
  NoticeRig run(dir.path());
  EXPECT_TRUE(run.close_main());
  EXPECT_TRUE(run.close_main());
  EXPECT_EQ(run.shown.size(), 1u);
  EXPECT_TRUE(run.shell.windows.at("main").geometry.visible);  // revealed after each close
}

TEST(HiddenWindowNotice, NoNoteWhereNothingIsLostOrItWasGiven) {
  struct Case {
    const char* what;
    std::function<void(NoticeRig&)> arrange;
    // Whether the window should end up kept and hidden. Where this is false, no window was hidden,
    // so there is nothing to explain to the user.
    bool hidden;
  };
  const Case cases[] = {
      {"a tray host shows the icon", [](NoticeRig& r) { r.shell.tray_host = true; }, true},
      {"a note of an earlier run", [](NoticeRig& r) { zel::test::write_text(r.marker, ""); }, true},
      {"quitting: the window really closes", [](NoticeRig& r) { r.shell.app().shared->quitting = true; },
       false},
      {"the hide failed", [](NoticeRig& r) { r.shell.failing = {"hide"}; }, false},
  };
  for (const Case& c : cases) {
    // A new folder for each case: the marker that the second case writes would otherwise silence
    // the cases after it and hide a wrong result.
    zel::test::Scratch dir;
    NoticeRig run(dir.path());
    c.arrange(run);
    const bool kept = run.shell.deliver(RunEventKind::CloseRequested, "main");
    EXPECT_TRUE(zel::test::wait_until([&] { return run.shell.app().shared->workers.running() == 0; }))
        << c.what;
    // kept has to be tested first: after a real close the window is no longer in the map, and at()
    // would throw.
    EXPECT_EQ(kept && !run.shell.windows.at("main").geometry.visible, c.hidden) << c.what;
    EXPECT_TRUE(run.shown.empty()) << c.what;
  }
  // A tray host that goes away: the next close tells.
  zel::test::Scratch dir;
  NoticeRig run(dir.path());
  run.shell.tray_host = true;
  EXPECT_TRUE(run.close_main());
  // A note held back by a tray host must not count as given. The first close therefore leaves
  // nothing that stops the second from showing it.
  run.shell.tray_host = false;
  EXPECT_TRUE(run.close_main());
  EXPECT_EQ(run.shown.size(), 1u);
}

class WakeLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(shell_.add_main_window().ok()); }
  const std::vector<std::string>& scripts() { return shell_.windows.at("main").scripts; }
  FakeShell shell_;
};

TEST(WakeSchedule, EveryFortyFiveSecondsFromTheStartWithoutDrift) {
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(5);
  const struct {
    int tick;
    std::chrono::seconds after;
  } cases[] = {
      {1, std::chrono::seconds(45)}, {2, std::chrono::seconds(90)}, {40, std::chrono::seconds(1800)}};
  // Deadlines are counted from the start and not from the previous tick, so a late tick does not
  // delay those after it: tick 40 is due at 40 × 45 = 1800 seconds.
  for (const auto& c : cases) EXPECT_EQ(zel::app::wake_deadline(start, c.tick) - start, c.after) << c.tick;
}

// A true result tells the loop to go on, and it says nothing about whether a script was sent. All
// four situations here must give true.
TEST_F(WakeLoopTest, OnlyAHiddenWindowIsWoken) {
  shell_.windows.at("main").geometry.visible = true;
  EXPECT_TRUE(zel::app::wake_tick(shell_.app()));
  EXPECT_TRUE(scripts().empty());

  shell_.windows.at("main").geometry.visible = false;
  EXPECT_TRUE(zel::app::wake_tick(shell_.app()));
  EXPECT_EQ(scripts(), std::vector<std::string>{"window.dispatchEvent(new Event('zel:native-wake'))"});

  shell_.failing = {"is_visible"};  // an unanswered query: nothing sent, the loop goes on
  EXPECT_TRUE(zel::app::wake_tick(shell_.app()));
  EXPECT_EQ(scripts().size(), 1u);

  // Assigning replaces the earlier failure, so visibility can be read again and the still hidden
  // window gets as far as the failing script call.
  shell_.failing = {"eval"};
  EXPECT_TRUE(zel::app::wake_tick(shell_.app()));
}

TEST_F(WakeLoopTest, EndsWhenTheWindowIsGone) {
  shell_.windows.at("main").geometry.visible = false;
  std::vector<int> waits;
  std::vector<std::string> seen;
  // The callback takes the place of the timed wait before each tick and receives the tick's
  // number, starting at 1.
  zel::app::run_wake_loop(shell_.app(), [&](int tick) {
    waits.push_back(tick);
    if (tick == 4) {
      // Copied before the windows are cleared, because scripts() refers into the window that is
      // about to be destroyed. Waits 1 to 3 were each followed by a wake, so three scripts are
      // there; the tick after wait 4 finds no window and ends the loop.
      seen = scripts();
      shell_.windows.clear();
    }
    return true;
  });
  EXPECT_EQ(waits, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(WakeLoopTest, TicksFromAnotherThreadGoThroughTheMainThread) {
  shell_.windows.at("main").geometry.visible = false;
  // Atomic because the loop's thread writes these while the test's thread reads them.
  std::atomic<bool> done{false};
  std::atomic<int> last{0};
  // A loop that misses the window's end stops at this tick instead of running on.
  constexpr int kGiveUp = 1000;
  std::thread loop([&] {
    zel::app::run_wake_loop(shell_.app(), [&](int tick) {
      last = tick;
      if (tick == 3) {
        // Posted instead of done here, so that the window map is changed on the thread that drains
        // the shell and not on the loop's thread.
        shell_.post([&] { shell_.windows.clear(); });
      }
      return tick < kGiveUp;
    });
    done = true;
  });
  // Play the main thread until the loop has ended.
  EXPECT_TRUE(zel::test::drain_until(shell_, [&] { return done.load(); }));
  while (!done) shell_.drain();
  // Joining is possible only after done is set: a tick needs this thread to drain the shell, so an
  // earlier join would leave both waiting for each other.
  loop.join();
  EXPECT_FALSE(shell_.has_window("main"));
  EXPECT_LT(last, kGiveUp) << "the loop went on after the window had gone";
}

TEST_F(WakeLoopTest, EndsWhenAWaitIsCutShortByQuitting) {
  shell_.windows.at("main").geometry.visible = false;
  std::vector<int> waits;
  zel::app::run_wake_loop(shell_.app(), [&](int tick) {
    waits.push_back(tick);
    // A false result must end the loop without another tick. Wait 1 returns true and is followed
    // by one wake; wait 2 returns false and is followed by none.
    return tick < 2;
  });
  EXPECT_EQ(waits, (std::vector<int>{1, 2}));
  EXPECT_EQ(scripts().size(), 1u);  // the tick after the first wait only
  EXPECT_TRUE(shell_.has_window("main"));
}

TEST_F(WakeLoopTest, TheStartedLoopStopsWithTheWorkers) {
  shell_.windows.at("main").geometry.visible = false;
  // With an hour between ticks none can fall due during the test, so the script list must still be
  // empty at the end.
  ASSERT_TRUE(zel::app::start_wake_loop(shell_.app(), std::chrono::hours(1)).ok());
  EXPECT_EQ(shell_.app().shared->workers.running(), 1u);
  shell_.app().shared->workers.stop();  // returns at once: the hour-long wait is cut short
  EXPECT_EQ(shell_.app().shared->workers.running(), 0u);
  EXPECT_TRUE(scripts().empty());
}

}  // namespace
