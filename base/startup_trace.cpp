#include "base/startup_trace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "base/environment.hpp"

namespace zel::base {

namespace {

// Opened once, on first use; -1 when tracing is off or the file cannot be opened.
int trace_fd() {
  static const int fd = [] {
    const auto path = env_text("ZEL_TRACE_STARTUP");
    if (!path) return -1;
    return ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }();
  return fd;
}

}  // namespace

bool tracing() { return trace_fd() >= 0; }

void trace_mark(std::string_view name) {
  const int fd = trace_fd();
  if (fd < 0) return;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  std::string line(name);
  line += ' ';
  line += std::to_string(static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
  line += '\n';
  // One write with O_APPEND: marks from several threads stay whole lines.
  (void)!::write(fd, line.data(), line.size());
}

}  // namespace zel::base
