#include <gtest/gtest.h>

#include "url/url.hpp"

TEST(Url, Placeholder) { EXPECT_TRUE(zel::url::parse("https://a/").has_value()); }
