/*
 * Compares the launcher badge message, as printed text, with the exact expected form.
 */
#include "platform/badge.hpp"
#include "platform/glib_handles.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes over the floating value, so callers can pass a fresh one directly. TRUE prints type
// annotations, which lets the comparison catch a count of the wrong integer type.
std::string printed(GVariant* floating) {
  zel::platform::Owned<GVariant> v = zel::platform::adopt(floating);
  return zel::platform::take_text(g_variant_print(v.get(), TRUE));
}

TEST(LauncherEntry, UpdateCarriesCountAndVisibility) {
  std::string uri = zel::platform::launcher_app_uri("com.zelora.app");
  EXPECT_EQ(uri, "application://com.zelora.app.desktop");
  EXPECT_EQ(printed(zel::platform::launcher_entry_update(uri, 999)),
            "('application://com.zelora.app.desktop', {'count': <int64 999>, 'count-visible': <true>})");
  EXPECT_EQ(printed(zel::platform::launcher_entry_update(uri, std::nullopt)),
            "('application://com.zelora.app.desktop', {'count': <int64 0>, 'count-visible': <false>})");
  // The largest 32-bit unsigned count must stay positive, hence int64.
  EXPECT_EQ(
      printed(zel::platform::launcher_entry_update(uri, 4294967295u)),
      "('application://com.zelora.app.desktop', {'count': <int64 4294967295>, 'count-visible': <true>})");
}

}  // namespace
