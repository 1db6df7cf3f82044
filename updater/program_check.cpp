/*
 * Starts a program with --version, gathers its standard output through a pipe under a single
 * deadline, and compares the first line with the expected text. The child is reaped before the
 * verdict is formed, and killed first if it was too slow or wrote too much. A failed spawn returns
 * earlier, as there is no child to wait for.
 */
#include "updater/program_check.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace zel::updater {

namespace {

// Tested after each append, so the answer can reach 4096 + 512 = 4608 bytes before reading stops.
constexpr std::size_t kMaxAnswer = 4096;

// Closes the ends it still holds on every return path; -1 marks an end that was not opened or is
// already closed.
struct Pipe {
  std::array<int, 2> fds{-1, -1};
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
};

}  // namespace

Result<void> check_program_version(const std::filesystem::path& program, const std::string& expected,
                                   std::chrono::milliseconds limit) {
  Pipe out;
  if (::pipe2(out.fds.data(), O_CLOEXEC) != 0)
    return fail(std::string("cannot run the update's program: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string path = program.string();
  char arg0[] = "zelora";
  char arg1[] = "--version";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out.fds[1]);
  // While the parent held a write end, read would not report end of file after the child exits.
  // The -1 keeps the destructor from closing the same number again.
  out.fds[1] = -1;
  if (spawned != 0)
    return fail("the update's program cannot be started here: " + std::string(std::strerror(spawned)));

  std::string answer;
  // Each pass computes what is left of this, so output that trickles in does not extend the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  bool too_long = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{out.fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timed_out = ready == 0;
      break;
    }
    char buffer[512];
    const ssize_t n = ::read(out.fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
    if (answer.size() > kMaxAnswer) {
      too_long = true;
      break;
    }
  }
  // A program still writing would block on the full pipe for good: it is stopped, not waited for.
  if (timed_out || too_long) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Tested before the status, since a child killed above would otherwise be reported as ended with
  // 128 + 9 = 137.
  if (timed_out) return fail("the update's program did not answer --version in time");
  if (too_long) return fail("the update's program answers --version with more than a version");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // 126/127: the system could not run it (another architecture, a missing interpreter or library).
    return fail("the update's program does not run on this machine (--version ended with status " +
                std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + ")");
  }
  // Without a newline find gives npos, and the whole answer counts as the first line.
  const std::string first = answer.substr(0, answer.find('\n'));
  if (first != expected) {
    return fail("the update's program answers --version with \"" + first.substr(0, 80) + "\" instead of \"" +
                expected + "\"");
  }
  return {};
}

}  // namespace zel::updater
