// The smoke-test diagnostic log: one line per record, "ZEL_SMOKE " + message, appended unbuffered.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace zel::base {

struct LogFile {
  int fd = -1;
  std::mutex lock;
  ~LogFile();
};

// Shared handle; empty when no log was asked for or it could not be opened.
struct DiagnosticLog {
  std::shared_ptr<LogFile> file;
  bool is_open() const { return file != nullptr; }
};

// Opens the file that ZEL_SMOKE_LOG names for appending; any failure gives an empty handle, silently.
DiagnosticLog open_diagnostic_log();
DiagnosticLog open_diagnostic_log_at(const std::string& path);

// Writes one record; callable from any thread, never fails.
void log_event(const DiagnosticLog& log, std::string_view message);

// The record text for a message: prefix, message with CR and LF as blanks, line feed.
std::string format_record(std::string_view message);

}  // namespace zel::base
