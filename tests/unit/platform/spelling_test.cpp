/*
 * Checks how a list of locale names is reduced to spelling languages, keeping the order of
 * preference.
 */
#include "platform/spelling.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

TEST(SpellingLanguages, FromTheLocalesLanguageNames) {
  struct Case {
    Names names;
    Names languages;
  };
  // Names with a codeset or modifier are dropped, as are "C", "POSIX", the path-like name and the
  // empty one. If nothing remains, the result is "en_US".
  const Case cases[] = {
      {{"ko_KR.UTF-8", "ko_KR", "ko.UTF-8", "ko", "C"}, {"ko_KR", "ko"}},
      // LANGUAGE lists several, most preferred first.
      {{"de_AT", "de", "en_GB.UTF-8", "en_GB", "en", "C"}, {"de_AT", "de", "en_GB", "en"}},
      {{"sr_RS.UTF-8@latin", "sr_RS@latin", "sr_RS", "sr", "C"}, {"sr_RS", "sr"}},
      {{"C.UTF-8", "C"}, {"en_US"}},
      {{"POSIX"}, {"en_US"}},
      {{}, {"en_US"}},
      {{"../../etc/x", "ko", ""}, {"ko"}},
  };
  for (const Case& c : cases) EXPECT_EQ(zel::platform::spelling_languages(c.names), c.languages);
}

}  // namespace
