// Inputs the client meets in the wild and relies on being read the way a browser reads them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "url/url.hpp"

namespace {

using zel::url::parse;
using zel::url::Url;

struct Expect {
  const char* input;
  const char* base;      // nullptr: parsed on its own
  const char* href;      // nullptr: must be refused
  const char* hostname;  // checked when href is set
};

void PrintTo(const Expect& e, std::ostream* os) { *os << e.input; }

class Hostile : public testing::TestWithParam<Expect> {};

TEST_P(Hostile, ParsesAsBrowsersDo) {
  const Expect& e = GetParam();
  std::optional<Url> base;
  if (e.base != nullptr) {
    base = parse(e.base);
    ASSERT_TRUE(base.has_value()) << e.base;
  }
  const auto url = parse(e.input, base ? &*base : nullptr);
  if (e.href == nullptr) {
    EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
    return;
  }
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), e.href);
  EXPECT_EQ(url->hostname(), e.hostname);
  const auto again = parse(url->href());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->href(), url->href());
}

INSTANTIATE_TEST_SUITE_P(
    url_backslashes, Hostile,
    testing::Values(Expect{"https:\\\\evil.com\\path", nullptr, "https://evil.com/path", "evil.com"},
                    Expect{"https://good.com\\@evil.com/", nullptr, "https://good.com/@evil.com/",
                           "good.com"},
                    Expect{"/\\evil.com/x", "https://good.com/a", "https://evil.com/x", "evil.com"},
                    Expect{"\\\\evil.com", "https://good.com/a", "https://evil.com/", "evil.com"},
                    Expect{"..\\..\\x", "https://good.com/a/b/c", "https://good.com/x", "good.com"},
                    // Only special schemes read a backslash as a slash.
                    Expect{"sc:\\\\evil.com\\x", nullptr, "sc:\\\\evil.com\\x", ""},
                    Expect{"sc://good.com\\@evil.com/", nullptr, "sc://good.com%5C@evil.com/", "evil.com"}));

INSTANTIATE_TEST_SUITE_P(
    url_user_info, Hostile,
    testing::Values(
        Expect{"https://good.com@evil.com/", nullptr, "https://good.com@evil.com/", "evil.com"},
        Expect{"https://user:pa@ss@host.com/", nullptr, "https://user:pa%40ss@host.com/", "host.com"},
        Expect{"https://a@b@c@host.com/", nullptr, "https://a%40b%40c@host.com/", "host.com"},
        Expect{"https://evil.com#@good.com/", nullptr, "https://evil.com/#@good.com/", "evil.com"},
        Expect{"https://evil.com?@good.com/", nullptr, "https://evil.com/?@good.com/", "evil.com"},
        Expect{"https://u:p:q@host/", nullptr, "https://u:p%3Aq@host/", "host"},
        Expect{"https://@host.com/", nullptr, "https://host.com/", "host.com"},
        Expect{"https://:@host.com/", nullptr, "https://host.com/", "host.com"},
        Expect{"https://user@/", nullptr, nullptr, nullptr},
        Expect{"https://good.com%40evil.com/", nullptr, nullptr, nullptr}));

INSTANTIATE_TEST_SUITE_P(
    url_percent_encoded, Hostile,
    testing::Values(
        Expect{"https://host/a/%2e%2E/b", nullptr, "https://host/b", "host"},
        Expect{"https://host/a/.%2e/b", nullptr, "https://host/b", "host"},
        Expect{"https://host/a/%2e/b", nullptr, "https://host/a/b", "host"},
        Expect{"https://host/a/%252e%252e/b", nullptr, "https://host/a/%252e%252e/b", "host"},
        Expect{"https://%65xample.com/", nullptr, "https://example.com/", "example.com"},
        Expect{"https://ex%2Eample.com/", nullptr, "https://ex.ample.com/", "ex.ample.com"},
        Expect{"https://127.0.0.%31/", nullptr, "https://127.0.0.1/", "127.0.0.1"},
        Expect{"https://evil.com%2F@good.com/", nullptr, "https://evil.com%2F@good.com/", "good.com"},
        Expect{"https://good.com%2F.evil.com/", nullptr, nullptr, nullptr},
        Expect{"https://good.com%3A443@evil.com/", nullptr, "https://good.com%3A443@evil.com/", "evil.com"},
        Expect{"https://a%00b/", nullptr, nullptr, nullptr},
        Expect{"https://%zz/", nullptr, nullptr, nullptr},
        Expect{"https://%C3%A9.com/", nullptr, "https://xn--9ca.com/", "xn--9ca.com"}));

INSTANTIATE_TEST_SUITE_P(
    url_trailing_dots, Hostile,
    testing::Values(Expect{"https://example.com./", nullptr, "https://example.com./", "example.com."},
                    Expect{"https://EXAMPLE.com.:443/", nullptr, "https://example.com./", "example.com."},
                    Expect{"https://1.2.3.4./", nullptr, "https://1.2.3.4/", "1.2.3.4"},
                    Expect{"https://0x7f.1./", nullptr, "https://127.0.0.1/", "127.0.0.1"},
                    // Two dots leave an empty last label, so this is a domain, not an address.
                    Expect{"https://1.2.3.4../", nullptr, "https://1.2.3.4../", "1.2.3.4.."},
                    Expect{"https://./", nullptr, "https://./", "."},
                    Expect{"https://example.com。/", nullptr, "https://example.com./", "example.com."}));

INSTANTIATE_TEST_SUITE_P(
    url_idn_lookalikes, Hostile,
    testing::Values(
        // Cyrillic letters that look Latin keep their own encoded form; nothing folds them to ASCII.
        Expect{"https://аррӏе.com/", nullptr, "https://xn--80ak6aa92e.com/", "xn--80ak6aa92e.com"},
        Expect{"https://pаypal.com/", nullptr, "https://xn--pypal-4ve.com/", "xn--pypal-4ve.com"},
        // Compatibility forms and invisible characters do fold away.
        Expect{"https://ＥＸＡＭＰＬＥ.com/", nullptr, "https://example.com/", "example.com"},
        Expect{"https://ⓖoogle.com/", nullptr, "https://google.com/", "google.com"},
        Expect{"https://exa\u200Bmple.com/", nullptr, "https://example.com/", "example.com"},
        Expect{"https://exa\u00ADmple.com/", nullptr, "https://example.com/", "example.com"},
        Expect{"https://example。com/", nullptr, "https://example.com/", "example.com"},
        Expect{"https://faß.de/", nullptr, "https://xn--fa-hia.de/", "xn--fa-hia.de"},
        Expect{"https://BÜCHER.de/", nullptr, "https://xn--bcher-kva.de/", "xn--bcher-kva.de"},
        Expect{"https://xn--bcher-kva.de/", nullptr, "https://xn--bcher-kva.de/", "xn--bcher-kva.de"},
        // A joiner between Latin letters, an encoded label in a form mapping never yields, and
        // broken Punycode are all refused.
        Expect{"https://a\u200Db.com/", nullptr, nullptr, nullptr},
        Expect{"https://xn--BCHER-kva.de/", nullptr, "https://xn--bcher-kva.de/", "xn--bcher-kva.de"},
        Expect{"https://xn--Bcher-kva.de/", nullptr, "https://xn--bcher-kva.de/", "xn--bcher-kva.de"},
        Expect{"https://xn--wca.com/", nullptr, nullptr, nullptr},  // "\u00DC", which maps to "\u00FC"
        Expect{"https://xn--y4g.com/", nullptr, nullptr, nullptr},  // "\u2168", which maps to "ix"
        Expect{"https://xn--/", nullptr, nullptr, nullptr},
        Expect{"https://xn--abc-/", nullptr, nullptr, nullptr},
        Expect{"https://ab--c.com/", nullptr, "https://ab--c.com/", "ab--c.com"},
        Expect{"https://\u0661\u0662\u0663.com/", nullptr, nullptr, nullptr},
        Expect{"https://\u05D0\u05D1.com/", nullptr, "https://xn--4dbc.com/", "xn--4dbc.com"}));

INSTANTIATE_TEST_SUITE_P(
    url_ports, Hostile,
    testing::Values(Expect{"https://host:0443/", nullptr, "https://host/", "host"},
                    Expect{"http://host:00080/", nullptr, "http://host/", "host"},
                    Expect{"https://host:0000000000000000000000443/", nullptr, "https://host/", "host"},
                    Expect{"https://host:08080/", nullptr, "https://host:8080/", "host"},
                    Expect{"https://host:80/", nullptr, "https://host:80/", "host"},
                    Expect{"https://host:0/", nullptr, "https://host:0/", "host"},
                    Expect{"https://host:/", nullptr, "https://host/", "host"},
                    Expect{"https://host:65535/", nullptr, "https://host:65535/", "host"},
                    Expect{"https://host:65536/", nullptr, nullptr, nullptr},
                    Expect{"https://host:99999999999999999999/", nullptr, nullptr, nullptr},
                    Expect{"https://host:1x/", nullptr, nullptr, nullptr},
                    Expect{"https://host:-1/", nullptr, nullptr, nullptr},
                    Expect{"https://host: 1/", nullptr, nullptr, nullptr}));

INSTANTIATE_TEST_SUITE_P(
    url_numeric_hosts, Hostile,
    testing::Values(Expect{"http://0x7f000001/", nullptr, "http://127.0.0.1/", "127.0.0.1"},
                    Expect{"http://0X7F.0x0.0x0.0x1/", nullptr, "http://127.0.0.1/", "127.0.0.1"},
                    Expect{"http://0177.0.0.1/", nullptr, "http://127.0.0.1/", "127.0.0.1"},
                    Expect{"http://2130706433/", nullptr, "http://127.0.0.1/", "127.0.0.1"},
                    Expect{"http://127.1/", nullptr, "http://127.0.0.1/", "127.0.0.1"},
                    Expect{"http://0x/", nullptr, "http://0.0.0.0/", "0.0.0.0"},
                    Expect{"http://0xffffffff/", nullptr, "http://255.255.255.255/", "255.255.255.255"},
                    Expect{"http://0x100000000/", nullptr, nullptr, nullptr},
                    Expect{"http://256.0.0.1/", nullptr, nullptr, nullptr},
                    Expect{"http://1.2.3.09/", nullptr, nullptr, nullptr},
                    Expect{"http://foo.0x/", nullptr, nullptr, nullptr},
                    Expect{"http://1.2.3.4.5/", nullptr, nullptr, nullptr},
                    Expect{"http://0x7f.example/", nullptr, "http://0x7f.example/", "0x7f.example"},
                    // Non-special URLs keep the host as written.
                    Expect{"sc://0x7f000001/", nullptr, "sc://0x7f000001/", "0x7f000001"},
                    Expect{"http://[::1]/", nullptr, "http://[::1]/", "[::1]"},
                    Expect{"http://[0:0:0:0:0:0:0:1]:8080/", nullptr, "http://[::1]:8080/", "[::1]"},
                    Expect{"http://[::ffff:127.0.0.1]/", nullptr, "http://[::ffff:7f00:1]/",
                           "[::ffff:7f00:1]"},
                    Expect{"http://[1:0:0:2:0:0:0:3]/", nullptr, "http://[1:0:0:2::3]/", "[1:0:0:2::3]"},
                    Expect{"http://[::1/", nullptr, nullptr, nullptr},
                    Expect{"http://[::1]x/", nullptr, nullptr, nullptr},
                    Expect{"http://[::127.0.0.01]/", nullptr, nullptr, nullptr}));

INSTANTIATE_TEST_SUITE_P(
    url_schemes, Hostile,
    testing::Values(Expect{"  JavaScript:alert(1)  ", nullptr, "javascript:alert(1)", ""},
                    Expect{"java\tscript:alert(1)", nullptr, "javascript:alert(1)", ""},
                    Expect{"data:text/html,<b>x</b>", nullptr, "data:text/html,<b>x</b>", ""},
                    Expect{"HTTPS://Example.COM/A?B#C", nullptr, "https://example.com/A?B#C", "example.com"},
                    Expect{"file:///C|/x/../y", nullptr, "file:///C:/y", ""},
                    Expect{"file://localhost/etc", nullptr, "file:///etc", ""},
                    Expect{"//other.com/x", "https://good.com/", "https://other.com/x", "other.com"},
                    Expect{"x", "mailto:a@b", nullptr, nullptr},
                    Expect{"https://", nullptr, nullptr, nullptr}, Expect{"", nullptr, nullptr, nullptr}));

TEST(url_components, ReadBackForPolicy) {
  const auto url = parse("https://user:secret@Example.com:8443/dir/file%20name.tar.gz?x=1#top");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_TRUE(url->is_special());
  EXPECT_TRUE(url->has_credentials());
  EXPECT_EQ(url->username(), "user");
  EXPECT_EQ(url->password(), "secret");
  ASSERT_TRUE(url->host_info().has_value());
  EXPECT_EQ(url->host_info()->kind, zel::url::HostKind::domain);
  EXPECT_EQ(url->hostname(), "example.com");
  EXPECT_EQ(url->host(), "example.com:8443");
  EXPECT_EQ(url->port_number(), std::optional<std::uint16_t>(8443));
  EXPECT_EQ(url->effective_port(), std::optional<std::uint16_t>(8443));
  EXPECT_EQ(url->path_segments(), (std::vector<std::string>{"dir", "file%20name.tar.gz"}));
  EXPECT_EQ(url->query(), std::optional<std::string>("x=1"));
  EXPECT_EQ(url->fragment(), std::optional<std::string>("top"));
  EXPECT_EQ(url->origin().serialize(), "https://example.com:8443");
}

TEST(url_components, HostKindsAndAddresses) {
  const auto v4 = parse("http://0x7f.1/");
  ASSERT_TRUE(v4.has_value());
  EXPECT_EQ(v4->host_info()->kind, zel::url::HostKind::ipv4);
  EXPECT_EQ(v4->host_info()->ipv4, 0x7F000001u);
  const auto v6 = parse("http://[2001:db8::1]/");
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->host_info()->kind, zel::url::HostKind::ipv6);
  EXPECT_EQ(v6->host_info()->ipv6, (std::array<std::uint16_t, 8>{0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}));
  const auto file = parse("file:///tmp/x");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->host_info()->kind, zel::url::HostKind::empty);
  const auto opaque = parse("sc://Host/");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_EQ(opaque->host_info()->kind, zel::url::HostKind::opaque);
  EXPECT_EQ(opaque->hostname(), "Host");
  const auto mailto = parse("mailto:someone@example.com");
  ASSERT_TRUE(mailto.has_value());
  EXPECT_FALSE(mailto->has_host());
  EXPECT_TRUE(mailto->has_opaque_path());
  EXPECT_EQ(mailto->opaque_path(), "someone@example.com");
  EXPECT_TRUE(mailto->path_segments().empty());
  EXPECT_EQ(mailto->effective_port(), std::nullopt);
}

TEST(url_origin, SameOriginAndOpaque) {
  const auto a = parse("https://example.com/a");
  const auto b = parse("HTTPS://EXAMPLE.com:443/b?q");
  const auto c = parse("https://example.com:444/");
  const auto d = parse("http://example.com/");
  const auto blob = parse("blob:https://example.com/uuid");
  const auto data = parse("data:text/plain,x");
  ASSERT_TRUE(a && b && c && d && blob && data);
  EXPECT_EQ(a->origin(), b->origin());
  EXPECT_FALSE(a->origin() == c->origin());
  EXPECT_FALSE(a->origin() == d->origin());
  EXPECT_EQ(blob->origin(), a->origin());
  // Opaque origins match nothing, not even another read of the same URL.
  EXPECT_EQ(data->origin().serialize(), "null");
  EXPECT_FALSE(data->origin() == data->origin());
  const auto file = parse("file:///etc/passwd");
  ASSERT_TRUE(file.has_value());
  EXPECT_FALSE(file->origin() == file->origin());
}

TEST(url_parse, StringBase) {
  EXPECT_EQ(parse("../c", std::string_view("https://h/a/b/"))->href(), "https://h/a/c");
  EXPECT_FALSE(parse("../c", std::string_view("not a url")).has_value());
}

struct FormCase {
  std::vector<std::pair<std::string, std::string>> pairs;
  const char* encoded;
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.encoded; }

class FormUrlencode : public testing::TestWithParam<FormCase> {};

TEST_P(FormUrlencode, Serialises) {
  EXPECT_EQ(zel::url::form_urlencode(GetParam().pairs), GetParam().encoded);
}

INSTANTIATE_TEST_SUITE_P(
    url_form, FormUrlencode,
    testing::Values(FormCase{{}, ""}, FormCase{{{"", ""}}, "="}, FormCase{{{"a b", "c  d"}}, "a+b=c++d"},
                    FormCase{{{"q", "1+1=2&x"}}, "q=1%2B1%3D2%26x"},
                    FormCase{{{"k", "*-._~!'()/?#%"}}, "k=*-._%7E%21%27%28%29%2F%3F%23%25"},
                    FormCase{{{"名", "é\n"}}, "%E5%90%8D=%C3%A9%0A"},
                    FormCase{{{"a", "1"}, {"a", "2"}, {"b", ""}}, "a=1&a=2&b="}));

struct AppendCase {
  const char* url;
  std::vector<std::pair<std::string, std::string>> pairs;
  const char* href;
};

void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.url; }

class AppendQuery : public testing::TestWithParam<AppendCase> {};

TEST_P(AppendQuery, KeepsFragmentLast) {
  auto url = parse(GetParam().url);
  ASSERT_TRUE(url.has_value());
  zel::url::append_query_pairs(*url, GetParam().pairs);
  EXPECT_EQ(url->href(), GetParam().href);
  const auto again = parse(url->href());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->href(), url->href());
}

INSTANTIATE_TEST_SUITE_P(
    url_append, AppendQuery,
    testing::Values(AppendCase{"https://h/p#frag", {{"q", "a b"}}, "https://h/p?q=a+b#frag"},
                    AppendCase{"https://h/p?#f", {{"a", "1"}}, "https://h/p?a=1#f"},
                    AppendCase{"https://h/p?x=1#f", {{"a", "1"}, {"b", "&"}}, "https://h/p?x=1&a=1&b=%26#f"},
                    AppendCase{"https://h/p?x=1&", {{"a", "1"}}, "https://h/p?x=1&&a=1"},
                    AppendCase{"https://h/p?x=1", {}, "https://h/p?x=1"},
                    AppendCase{
                        "mailto:x@y.com", {{"subject", "hi there"}}, "mailto:x@y.com?subject=hi+there"}));

}  // namespace
