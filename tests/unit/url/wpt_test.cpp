// The shared web-platform-tests URL data, one parameterised case per entry.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "url/url.hpp"

namespace {

using nlohmann::json;

// Some inputs hold lone UTF-16 surrogates, which a browser turns into U+FFFD before parsing; the JSON
// reader refuses them, so they are replaced in the text first.
std::string replace_lone_surrogates(const std::string& text) {
  const auto unit_at = [&](std::size_t i) -> long {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return std::stol(text.substr(i + 2, 4), nullptr, 16);
  };
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      out.push_back(c);
      continue;
    }
    if (c == '"') {
      in_string = false;
      out.push_back(c);
    } else if (c != '\\') {
      out.push_back(c);
    } else if (text[i + 1] != 'u') {
      out.append(text, i, 2);
      ++i;
    } else {
      const long unit = unit_at(i);
      const bool high = unit >= 0xD800 && unit <= 0xDBFF;
      const long next = high ? unit_at(i + 6) : -1;
      if (high && next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text, i, 12);
        i += 11;
      } else if (unit >= 0xD800 && unit <= 0xDFFF) {
        out += "\\uFFFD";
        i += 5;
      } else {
        out.append(text, i, 6);
        i += 5;
      }
    }
  }
  return out;
}

json load(const std::string& name) {
  std::ifstream file(std::string(ZEL_WPT_DIR) + "/" + name);
  std::stringstream text;
  text << file.rdbuf();
  return json::parse(replace_lone_surrogates(text.str()), nullptr, false);
}

// A gtest name from the case index and its input, so a failing case is recognisable in the CTest list.
std::string case_name(std::size_t index, const std::string& input) {
  std::string name = std::to_string(index);
  name.insert(0, 3 - std::min<std::size_t>(3, name.size()), '0');
  name.push_back('_');
  for (char c : input) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 && u < 0x80) {
      name.push_back(c);
    } else if (name.back() != '_') {
      name.push_back('_');
    }
    if (name.size() > 60) break;
  }
  return name;
}

struct Case {
  std::string name;
  json data;
};

// Only the input, escaped: it lands in the CTest name and the failure report.
void PrintTo(const Case& c, std::ostream* os) {
  *os << (c.data.is_object() ? c.data.value("input", json()).dump() : std::string("(no data)"));
}

std::vector<Case> cases(const std::string& file) {
  const json all = load(file);
  std::vector<Case> out;
  if (!all.is_array()) {
    // Keeps a missing or broken data file from passing as an empty suite.
    out.push_back({"data_file_unreadable", json()});
    return out;
  }
  for (const json& entry : all) {
    if (entry.is_string()) continue;
    out.push_back({case_name(out.size(), entry.value("input", "")), entry});
  }
  return out;
}

struct CaseName {
  std::string operator()(const testing::TestParamInfo<Case>& info) const { return info.param.name; }
};

class UrlTestData : public testing::TestWithParam<Case> {};

TEST_P(UrlTestData, Parses) {
  const json& c = GetParam().data;
  ASSERT_TRUE(c.is_object()) << "urltestdata.json could not be read from " << ZEL_WPT_DIR;
  const std::string input = c.at("input");
  SCOPED_TRACE("input: " + input);
  std::optional<zel::url::Url> base;
  if (c.contains("base") && !c["base"].is_null()) {
    base = zel::url::parse(c["base"].get<std::string>());
    ASSERT_TRUE(base.has_value()) << "base: " << c["base"];
  }
  const auto url = zel::url::parse(input, base ? &*base : nullptr);
  if (c.value("failure", false)) {
    EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
    return;
  }
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), c.at("href"));
  EXPECT_EQ(url->protocol(), c.at("protocol"));
  EXPECT_EQ(url->username(), c.at("username"));
  EXPECT_EQ(url->password(), c.at("password"));
  EXPECT_EQ(url->host(), c.at("host"));
  EXPECT_EQ(url->hostname(), c.at("hostname"));
  EXPECT_EQ(url->port(), c.at("port"));
  EXPECT_EQ(url->pathname(), c.at("pathname"));
  EXPECT_EQ(url->search(), c.at("search"));
  EXPECT_EQ(url->hash(), c.at("hash"));
  if (c.contains("origin")) {
    EXPECT_EQ(url->origin().serialize(), c["origin"]);
  }
  // What the client writes out must read back as the same URL.
  const auto again = zel::url::parse(url->href());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->href(), url->href());
}

INSTANTIATE_TEST_SUITE_P(url_wpt, UrlTestData, testing::ValuesIn(cases("urltestdata.json")), CaseName());

class ToAsciiData : public testing::TestWithParam<Case> {};

// Host conversion is checked through the parser, as a page would see it.
TEST_P(ToAsciiData, ConvertsHost) {
  const json& c = GetParam().data;
  ASSERT_TRUE(c.is_object()) << "toascii.json could not be read from " << ZEL_WPT_DIR;
  const std::string input = c.at("input");
  SCOPED_TRACE("input: " + input);
  const auto url = zel::url::parse("https://" + input + "/x");
  if (c.at("output").is_null()) {
    EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
    return;
  }
  const std::string output = c["output"];
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->host(), output);
  EXPECT_EQ(url->hostname(), output);
  EXPECT_EQ(url->pathname(), "/x");
  EXPECT_EQ(url->href(), "https://" + output + "/x");
}

INSTANTIATE_TEST_SUITE_P(url_wpt, ToAsciiData, testing::ValuesIn(cases("toascii.json")), CaseName());

}  // namespace
