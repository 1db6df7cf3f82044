// Records shared by the main window's handlers; each has its own lock. Only the title handler holds
// two at once, CurrentUrl first.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace zel::window {

struct CurrentUrl {
  std::mutex lock;
  std::string url;
};

struct PageTitle {
  std::mutex lock;
  std::string title;
};

struct ExternalOpenGuard {
  std::mutex lock;
  std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> last;
  // Where the handlers read the time of a click; tests put their own clock here.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

using CurrentUrlRef = std::shared_ptr<CurrentUrl>;
using PageTitleRef = std::shared_ptr<PageTitle>;
using ExternalOpenGuardRef = std::shared_ptr<ExternalOpenGuard>;

}  // namespace zel::window
