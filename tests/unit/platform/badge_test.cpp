/*
 * Checks the text form of the launcher update, which pairs the application's URI with its badge
 * count and whether to show it.
 */
#include "platform/badge.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes over a floating value and frees it after printing. TRUE adds type annotations, so a count
// of the wrong integer type would show.
std::string printed(GVariant* v) {
  g_variant_ref_sink(v);
  gchar* text = g_variant_print(v, TRUE);
  std::string out = text;
  g_free(text);
  g_variant_unref(v);
  return out;
}

TEST(LauncherEntry, UpdateCarriesCountAndVisibility) {
  std::string uri = zel::platform::launcher_app_uri("com.zelora.app");
  EXPECT_EQ(uri, "application://com.zelora.app.desktop");
  EXPECT_EQ(printed(zel::platform::launcher_entry_update(uri, 999)),
            "('application://com.zelora.app.desktop', {'count': <int64 999>, 'count-visible': <true>})");
  // No count is sent as 0 together with a false visibility, so the key is present either way.
  EXPECT_EQ(printed(zel::platform::launcher_entry_update(uri, std::nullopt)),
            "('application://com.zelora.app.desktop', {'count': <int64 0>, 'count-visible': <false>})");
  // The largest 32-bit unsigned count must stay positive when widened to int64.
  EXPECT_EQ(
      printed(zel::platform::launcher_entry_update(uri, 4294967295u)),
      "('application://com.zelora.app.desktop', {'count': <int64 4294967295>, 'count-visible': <true>})");
}

}  // namespace
