#include "base/diagnostic_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/environment.hpp"

namespace zel::base {

LogFile::~LogFile() {
  if (fd >= 0) ::close(fd);
}

DiagnosticLog open_diagnostic_log_at(const std::string& path) {
  if (path.empty()) return {};
  // Missing parents with 0777 before the umask; a failure shows up as the open failing below.
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code ignored;
  if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return {};
  auto file = std::make_shared<LogFile>();
  file->fd = fd;
  return DiagnosticLog{std::move(file)};
}

DiagnosticLog open_diagnostic_log() {
  auto path = env_text("ZEL_SMOKE_LOG");
  if (!path) return {};
  return open_diagnostic_log_at(*path);
}

std::string format_record(std::string_view message) {
  std::string record = "ZEL_SMOKE ";
  record.reserve(record.size() + message.size() + 1);
  for (char c : message) record.push_back(c == '\r' || c == '\n' ? ' ' : c);
  record.push_back('\n');
  return record;
}

void log_event(const DiagnosticLog& log, std::string_view message) {
  if (!log.file) return;
  std::string record = format_record(message);
  std::lock_guard<std::mutex> guard(log.file->lock);
  // One write() per record so concurrent writers, and another process appending to the same file,
  // never interleave inside a line; a short write is retried for the rest.
  const char* data = record.data();
  size_t left = record.size();
  while (left > 0) {
    ssize_t n = ::write(log.file->fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace zel::base
