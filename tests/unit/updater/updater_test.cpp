// Check and download-and-install against a local update host over TLS, with packages signed by the real
// minisign tool at test time.
#include "updater/updater.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>

#include "support/deadline.hpp"
#include "test_support.hpp"
#include "updater/http.hpp"
#include "updater/install.hpp"
#include "updater/minisign.hpp"
#include "updater/program_check.hpp"
#include "zel/build_settings.hpp"

namespace zel::updater {
namespace {

using namespace zel::updater::test;
using nlohmann::json;

// The python update host from the fixtures, with a certificate from a CA made here.
class UpdateHost {
 public:
  // Three openssl runs build the certificates: a self-signed CA in ca.pem, a server key with a
  // signing request, and the server certificate that the CA issues for that request. The server
  // gets its own certificate and key, while tests hand ca.pem to the updater as `ca_file`. The
  // port is known only once the server has printed it, so the constructor waits for that line
  // before `url` can be used.
  explicit UpdateHost(const fs::path& dir) : root_(dir / "www"), ca_(dir / "ca.pem") {
    fs::create_directories(root_);
    const std::string d = dir.string();
    // Shared by both key requests; -nodes leaves the key files unencrypted, since nobody is there
    // to type a passphrase.
    const std::string ec[] = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    openssl({"req", "-x509", ec[0], ec[1], ec[2], ec[3], ec[4], "-keyout", d + "/ca.key", "-out",
             ca_.string(), "-days", "2", "-subj", "/CN=ZEL updater test CA"});
    openssl({"req", ec[0], ec[1], ec[2], ec[3], ec[4], "-keyout", d + "/server.key", "-out",
             d + "/server.csr", "-subj", "/CN=127.0.0.1"});
    write_file(dir / "ext.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n");
    openssl({"x509", "-req", "-in", d + "/server.csr", "-CA", ca_.string(), "-CAkey", d + "/ca.key",
             "-CAcreateserial", "-out", d + "/server.pem", "-days", "2", "-extfile", d + "/ext.cnf"});

    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      const std::string script = (kFixtures / "https_server.py").string();
      // Named locals, because execl takes raw pointers that must stay valid until the program has
      // been replaced.
      const std::string root = root_.string(), cert = d + "/server.pem", key = d + "/server.key";
      ::execl("/usr/bin/python3", "python3", script.c_str(), "--root", root.c_str(), "--cert", cert.c_str(),
              "--key", key.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // Its port, on the first line; a server that says nothing within the time limit did not start.
    std::string line;
    char c = 0;
    pollfd said{out[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + zel::test::kWaitLimit;
    // Each poll gets only the time that is left: 5 s into the 20 s limit, the next wait is at most
    // 15000 ms, so slow single bytes cannot stretch the total. End of file also leaves the loop,
    // so a server that dies at once is reported without the full wait.
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ::poll(&said, 1, static_cast<int>(left.count())) != 1) break;
      if (::read(out[0], &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    ::close(out[0]);
    if (line.empty()) throw std::runtime_error("the update host did not start");
    port_ = line;
  }
  UpdateHost(const UpdateHost&) = delete;
  UpdateHost& operator=(const UpdateHost&) = delete;
  // SIGKILL cannot be caught or ignored, so the waitpid after it does not hang, and it collects
  // the child so that no zombie stays behind.
  ~UpdateHost() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  // Takes the path without its leading slash. It serves both for files below root() and for paths
  // the host answers by itself, such as `status/404` or `echo`.
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + port_ + "/" + path; }
  const fs::path& root() const { return root_; }
  const fs::path& ca() const { return ca_; }

 private:
  // Throws with openssl's own output, so a failed step stops the suite in its setup instead of
  // surfacing later as a puzzling TLS error.
  static void openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/openssl");
    auto r = run(args);
    if (r.status != 0) throw std::runtime_error("openssl failed: " + r.out);
  }

  fs::path root_;
  fs::path ca_;
  pid_t pid_ = -1;
  std::string port_;
};

// One text for very different causes: an HTTP error status, unreadable JSON, a certificate that
// does not verify, a dead proxy, a time-out. Seeing it does not tell which one happened, so a new
// case needs a setup in which nothing else can fail.
constexpr const char* kFetchError = "Could not fetch a valid release JSON from the remote";

// The host and its certificates are made once for the suite; folders, settings, state and events
// are fresh for each test, because gtest builds a new fixture object every time. Files below the
// host's root outlive the test that wrote them, so a new test should serve its manifest and
// package under names of its own.
class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Proxies of the machine must not stand between the tests and the local host.
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(v);
    suite_dir_ = std::make_unique<Scratch>();
    host_ = std::make_unique<UpdateHost>(suite_dir_->path());
  }
  static void TearDownTestSuite() {
    // The host goes first: its process serves from a folder inside `suite_dir_`, which is deleted
    // next.
    host_.reset();
    suite_dir_.reset();
  }

  void SetUp() override {
    // Made before TMPDIR names it. Temporary files that follow TMPDIR land here, where
    // expect_no_leftovers looks for them.
    fs::create_directories(tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    fs::create_directories(apps_);
    for (const auto& [name, content] : kOldApp) write_file(app_ / name, content, fs::perms::owner_all);
    settings_.endpoints = {host_->url("manifest.json")};
    settings_.pubkey_b64 = key_.pub_b64();
    // The cases are measured against this version: 0.4.0 is older, 0.4.1 the same and 0.4.2 an
    // update.
    settings_.current_version = "0.4.1";
    // Fixed to Linux on x86_64 whatever machine runs the tests, so the manifests can name
    // `linux-x86_64-tar`. The list also holds plain `linux-x86_64` as the second choice, which the
    // "key without package kind" row relies on.
    settings_.target_keys = target_keys(zel::config::Profile::Linux, "x86_64");
    settings_.profile = zel::config::Profile::Linux;
    settings_.app_dir = app_;
    settings_.executable_name = "zelora";
    settings_.ca_file = host_->ca().string();
  }
  void TearDown() override { ::unsetenv("TMPDIR"); }

  // Serves `doc` as the manifest of a test and points the settings at it.
  void serve_manifest(const std::string& name, const std::string& body) {
    write_file(host_->root() / name, body);
    // Replaces the whole list, so the next check asks this address only; a manifest served earlier
    // stays on the host but is no longer read.
    settings_.endpoints = {host_->url(name)};
  }

  // The defaults describe a release that installs, so a test changes just the field that should
  // break it. `announced` goes into the manifest and `signed_comment` under the signature; giving
  // them different versions is how the version mismatch is made.
  struct Publish {
    std::string announced = "0.4.2";
    std::string signed_comment = comment_for("0.4.2");
    const KeyPair* key = nullptr;  // default: the test key
    bool legacy = false;
    std::vector<Entry> entries = kNewApp;
    std::string append_after_signing;
    std::string signature;  // replaces the real one when set
    std::string url;        // replaces the package address when set
  };

  // Builds, signs and serves a package plus its manifest; the test's check will find it.
  void publish(const std::string& name, const Publish& p) {
    const fs::path package = host_->root() / (name + ".tar.gz");
    write_tar_gz(package, p.entries);
    // Signed before anything is appended: with `append_after_signing` the signature is a real one,
    // but for the shorter file, so only the content check can refuse it.
    std::string signature = (p.key ? *p.key : key_).sign(package, p.signed_comment, p.legacy);
    if (!p.append_after_signing.empty()) write_file(package, read_file(package) + p.append_after_signing);
    if (!p.signature.empty()) signature = p.signature;
    const json doc = {
        {"version", p.announced},
        {"platforms",
         {{"linux-x86_64-tar",
           {{"url", p.url.empty() ? host_->url(name + ".tar.gz") : p.url}, {"signature", signature}}}}}};
    serve_manifest(name + ".json", doc.dump());
    // Measured after any appending, so it is the size the host really sends. The progress sums and
    // the size caps are worked out from it.
    package_size_ = fs::file_size(package);
  }

  // Runs the check that has to come before an install, on the same `state_` the install looks the
  // handle up in. A failed check and a null answer both throw, which gtest reports as a failure,
  // so an install test cannot go on with a handle that was never given.
  std::uint32_t check_rid() {
    auto r = check(state_, settings_, {});
    if (!r) throw std::runtime_error("check failed: " + r.error());
    if (r.value().is_null()) throw std::runtime_error("check found no update");
    return r.value()["rid"].get<std::uint32_t>();
  }

  // Events are appended in the order they arrive, behind those of earlier calls; a test that loops
  // over cases has to clear `events_` itself.
  Result<InstallOutcome> install(const InstallRequest& request) {
    return download_and_install(state_, settings_, request, [&](const json& e) { events_.push_back(e); });
  }

  // Nothing may be left in temporary folders or beside the application folder.
  void expect_no_leftovers() const {
    EXPECT_TRUE(fs::is_empty(tmp_));
    // names_in lists dot files too, so a `.zelora.previous` or `.zelora.update-...` folder left
    // beside the application shows up here.
    EXPECT_EQ(names_in(apps_), std::vector<std::string>{"zelora"});
  }

  // The release's program: it runs here and answers --version as the release it was announced as.
  static inline const std::string kNewProgram = "#!/bin/sh\necho 'zelora 0.4.2'\n";
  static inline const std::map<std::string, std::string> kOldApp = {{"zelora", "old program"},
                                                                    {"share/boot.js", "old boot"}};
  // One top folder with the program, a data file and a link that stays inside it. Keep the program
  // second: the refusal cases replace its content through entries[1].
  static inline const std::vector<Entry> kNewApp = {
      {Entry::kDir, "zelora-0.4.2", "", 0755},
      {Entry::kFile, "zelora-0.4.2/zelora", kNewProgram, 0755},
      {Entry::kFile, "zelora-0.4.2/share/boot.js", "new boot", 0644},
      {Entry::kSymlink, "zelora-0.4.2/share/zelora", "../zelora"}};

  static inline std::unique_ptr<Scratch> suite_dir_;
  static inline std::unique_ptr<UpdateHost> host_;
  // Must stay above the paths below: members are initialised in declaration order, and `tmp_`,
  // `apps_` and `app_` are each built from the ones before them.
  Scratch scratch_;
  fs::path tmp_ = scratch_ / "tmp";
  fs::path apps_ = scratch_ / "apps";
  fs::path app_ = apps_ / "zelora";
  KeyPair key_ = fixture_key();
  Settings settings_;
  // Carries the pending update from check to install. It is new for each test, so no handle passes
  // from one test to another.
  State state_;
  std::vector<json> events_;
  std::uintmax_t package_size_ = 0;
};

json manifest(const char* version, const json& platforms) {
  return {{"version", version}, {"platforms", platforms}};
}
// For tests that end at the check: the address and the signature are there to make the entry
// complete, and no download uses them.
json entry() { return {{"url", "https://127.0.0.1/p.tar.gz"}, {"signature", "c2ln"}}; }

// Each row is one answer of the endpoint and ends in one of three ways: with `error` set the check
// must fail with that text; with neither error nor version it must succeed with null, meaning no
// update; otherwise it must offer `version`.
TEST_F(UpdaterTest, CheckAnswersFromTheEndpoint) {
  const std::string newer = manifest("0.4.2", {{"linux-x86_64-tar", entry()}}).dump();
  // 4 << 20 is 4194304 bytes. Padding `newer` with cap - newer.size() spaces reaches it exactly,
  // and one more space goes over. Trailing spaces keep the JSON valid, so the two rows differ in
  // length alone.
  const std::size_t cap = std::size_t{4} << 20;
  struct Case {
    const char* what;
    std::string path;     // served file name, or a /status/<code> path
    std::string body;     // written to the file when set
    const char* version;  // offered version; nullptr: null answer or error
    std::string error;
  } cases[] = {
      {"lower version", "lower.json", manifest("0.4.0", {{"linux-x86_64-tar", entry()}}).dump(), nullptr, ""},
      {"newer with v", "v042.json", manifest("v0.4.2", {{"linux-x86_64-tar", entry()}}).dump(), "0.4.2", ""},
      {"running version", "same.json", manifest("0.4.1", {{"linux-x86_64-tar", entry()}}).dump(), nullptr,
       ""},
      {"no content", "status/204", "", nullptr, ""},
      {"not found", "status/404", "", nullptr, kFetchError},
      {"server error", "status/500", "", nullptr, kFetchError},
      {"redirect to nowhere", "status/302", "", nullptr, kFetchError},
      {"broken json", "broken.json", "{\"version\": \"0.4.2\", ", nullptr, kFetchError},
      {"not a release", "other.json", "{\"hello\": 1}", nullptr, kFetchError},
      {"key without package kind", "generic.json", manifest("0.4.2", {{"linux-x86_64", entry()}}).dump(),
       "0.4.2", ""},
      {"only another os", "darwin.json",
       manifest("0.4.2", {{"darwin-x86_64-app", entry()}, {"darwin-x86_64", entry()}}).dump(), nullptr,
       " None of the fallback platforms `[\"linux-x86_64-tar\", \"linux-x86_64\"]` were found in the "
       "response "
       "`platforms` object"},
      {"bad pub_date", "date.json",
       json({{"version", "0.4.2"}, {"pub_date", "soon"}, {"url", "https://u"}, {"signature", "s"}}).dump(),
       nullptr, "invalid value for `pub_date`: input contains invalid characters"},
      // Well under the size cap, and a newer release but for the nesting: copying it for the answer
      // would overflow the stack.
      {"nested 100000 deep", "deep.json",
       R"({"version":"0.4.2","url":"https://u","signature":"s","x":)" + std::string(100000, '[') +
           std::string(100000, ']') + "}",
       nullptr, kFetchError},
      // The description may take 4 MiB; a byte more is refused, whatever it holds.
      {"exactly the size cap", "at-cap.json", newer + std::string(cap - newer.size(), ' '), "0.4.2", ""},
      {"a byte over the size cap", "over-cap.json", newer + std::string(cap - newer.size() + 1, ' '), nullptr,
       kFetchError},
      {"invalid UTF-8", "latin1.json",
       R"({"version":"0.4.2","notes":"caf)"
       "\xe9"
       R"(","url":"https://u","signature":"s"})",
       nullptr, kFetchError},
      {"NUL byte", "nul.json",
       std::string(R"({"version":"0.4.2")") + '\0' + R"(,"url":"https://u","signature":"s"})", nullptr,
       kFetchError},
  };
  for (const auto& c : cases) {
    // An empty body marks a path the host answers by itself, so no file is written for it.
    if (!c.body.empty()) write_file(host_->root() / c.path, c.body);
    settings_.endpoints = {host_->url(c.path)};
    auto r = check(state_, settings_, {});
    // The error is tested first because `version` is nullptr in the failing rows as well.
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
    } else {
      // ASSERT leaves the test here, so value() is not read from a failed result below.
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      if (c.version == nullptr) {
        EXPECT_TRUE(r.value().is_null()) << c.what << ": " << r.value();
      } else {
        // An announced `v0.4.2` has to come back as `0.4.2`, without its prefix.
        EXPECT_EQ(r.value()["version"], c.version) << c.what;
      }
    }
  }
}

// The list is judged as a whole: in the mixed row a good https address comes first, and the ftp
// one behind it must still fail the check. The last row has no scheme at all and gets the same
// text as a wrong one.
TEST_F(UpdaterTest, CheckRefusesEndpointsBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> endpoints;
    const char* error;
  } cases[] = {
      {{}, "Updater does not have any endpoints set."},
      {{"http://127.0.0.1/manifest.json"},
       "The configured updater endpoint must use a secure protocol like `https`."},
      {{host_->url("m.json"), "ftp://127.0.0.1/m.json"},
       "The configured updater endpoint must use a secure protocol like `https`."},
      {{"releases.zelora.app/app/manifest.json"},
       "The configured updater endpoint must use a secure protocol like `https`."},
  };
  for (const auto& c : cases) {
    settings_.endpoints = c.endpoints;
    auto r = check(state_, settings_, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

// Follows each manifest member to its name in the answer: `notes` becomes `body`, and `pub_date`
// becomes `date` with its +02:00 offset kept as written. `currentVersion` comes from the settings,
// not from the manifest.
TEST_F(UpdaterTest, CheckAnswerCarriesTheReleaseAndAHandle) {
  const json doc = {{"version", "v0.4.2"},
                    {"notes", "Faster inbox"},
                    {"pub_date", "2024-05-01T12:00:00+02:00"},
                    {"platforms", {{"linux-x86_64-tar", entry()}}},
                    {"custom", {{"kept", true}}}};
  serve_manifest("full.json", doc.dump());
  auto first = check(state_, settings_, {});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first.value()["currentVersion"], "0.4.1");
  EXPECT_EQ(first.value()["version"], "0.4.2");
  EXPECT_EQ(first.value()["date"], "2024-05-01T12:00:00+02:00");
  EXPECT_EQ(first.value()["body"], "Faster inbox");
  // The raw document is compared as served: its version still has the `v`, and the unknown
  // `custom` member is still there.
  EXPECT_EQ(first.value()["rawJson"], doc);
  ASSERT_TRUE(first.value()["rid"].is_number_unsigned());

  serve_manifest("bare.json", manifest("0.4.2", {{"linux-x86_64-tar", entry()}}).dump());
  auto second = check(state_, settings_, {});
  ASSERT_TRUE(second) << second.error();
  // Members the manifest lacks are left out of the answer rather than sent as null.
  EXPECT_FALSE(second.value().contains("date"));
  EXPECT_FALSE(second.value().contains("body"));
  // The second check runs on the same state and must hand out a new handle, so that a handle
  // stands for one answer only.
  EXPECT_NE(second.value()["rid"], first.value()["rid"]);
}

TEST_F(UpdaterTest, CheckSendsTheUpdatersOwnHeadersAndThePages) {
  settings_.endpoints = {host_->url("echo")};
  const CheckRequest asked{
      .headers = {{"X-Zel-Channel", "beta"}, {"Accept", "text/html"}, {"User-Agent", "page"}},
      .target = "any"};
  // /echo announces 9.9.9 with a single package; its notes are the request headers.
  auto r = check(state_, settings_, asked);
  ASSERT_TRUE(r) << r.error();
  // The notes are JSON text inside a JSON string, so a second parse is needed to reach the headers
  // the host received.
  const json headers = json::parse(r.value()["body"].get<std::string>());
  // Two of the page's three headers collide with the updater's own, and there the updater's win:
  // its User-Agent with the running version, and its Accept. The third has no counterpart and
  // passes unchanged.
  EXPECT_EQ(headers["User-Agent"], "zel-updater/0.4.1");
  EXPECT_EQ(headers["Accept"], "application/json");
  EXPECT_EQ(headers["X-Zel-Channel"], "beta");
}

TEST_F(UpdaterTest, CheckUsesTheTargetFromThePage) {
  serve_manifest("targets.json", manifest("0.4.2", {{"linux-x86_64-tar", entry()},
                                                    {"custom", {{"url", "https://c"}, {"signature", "s"}}}})
                                     .dump());
  ASSERT_TRUE(check(state_, settings_, {.target = "custom"}));
  // A target from the page replaces the key list of the settings, with no falling back: the
  // manifest holds a `linux-x86_64-tar` package that the settings would have found, and the check
  // still fails.
  auto missing = check(state_, settings_, {.target = "linux-aarch64"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the platform `linux-aarch64` was not found in the response `platforms` object");
}

TEST_F(UpdaterTest, ADistributionPackageNeverFindsAnUpdate) {
  serve_manifest("newer.json", manifest("0.4.2", {{"linux-x86_64-tar", entry()}}).dump());
  // The same manifest offers an update first, so the null further down can only come from the
  // `distribution_package` flag.
  ASSERT_FALSE(check(state_, settings_, {}).value().is_null());
  settings_.distribution_package = true;
  auto r = check(state_, settings_, {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r.value().is_null());
}

TEST_F(UpdaterTest, CheckTrustsOnlyVerifiedServers) {
  serve_manifest("tls.json", manifest("0.4.2", {{"linux-x86_64-tar", entry()}}).dump());
  // Shows that host, certificate and manifest work together, so the failure below comes from the
  // missing CA file alone.
  ASSERT_TRUE(check(state_, settings_, {}));
  settings_.ca_file.clear();  // the system store does not know the test CA
  auto r = check(state_, settings_, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kFetchError);
}

TEST_F(UpdaterTest, CheckHonoursProxyAndTimeout) {
  // A valid, newer release: if the proxy setting were ignored, the check would reach the host
  // directly and succeed, and the first assertion would fail.
  serve_manifest("net.json", manifest("0.4.2", {{"linux-x86_64-tar", entry()}}).dump());
  // Nothing listens on port 1: a check that really goes through the proxy fails.
  auto proxied = check(state_, settings_, {.proxy = "http://127.0.0.1:1"});
  ASSERT_FALSE(proxied);
  EXPECT_EQ(proxied.error(), kFetchError);
  // A stalled host is given up after the page's time limit (milliseconds) instead of hanging.
  settings_.endpoints = {host_->url("stall")};
  // The host accepts `stall` but the answer does not come in time, so the 300 ms limit is what
  // ends this check.
  auto stalled = check(state_, settings_, {.timeout_ms = 300});
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), kFetchError);
}

TEST_F(UpdaterTest, InstallsAVerifiedPackage) {
  struct Case {
    const char* what;
    bool chunked;
    bool restart;
  } cases[] = {{"with Content-Length, restart asked", false, true},
               {"without Content-Length, restart not asked", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The first pass leaves the new application behind; each pass has to start from the old one,
    // or the content checks at the end would prove nothing.
    fs::remove_all(app_);
    for (const auto& [name, content] : kOldApp) write_file(app_ / name, content, fs::perms::owner_all);
    events_.clear();
    publish("good", {});
    // The package file is the one publish has just written; only the address differs, and under
    // `chunked/` the host sends it without a Content-Length. The new manifest also takes over the
    // endpoint from good.json.
    if (c.chunked) {
      serve_manifest(
          "good-chunked.json",
          manifest("0.4.2",
                   {{"linux-x86_64-tar",
                     {{"url", host_->url("chunked/good.tar.gz")},
                      {"signature", key_.sign(host_->root() / "good.tar.gz", comment_for("0.4.2"))}}}})
              .dump());
    }
    auto r = install({.rid = check_rid(), .restart_after_install = c.restart});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value().restart_requested, c.restart);

    // Started, at least one Progress and Finished; the loop below relies on the first and last
    // being something other than Progress.
    ASSERT_GE(events_.size(), 3u);
    // An unknown length is reported as JSON null, neither as 0 nor by leaving the member out.
    const json length = c.chunked ? json(nullptr) : json(package_size_);
    EXPECT_EQ(events_.front(), json({{"event", "Started"}, {"data", {{"contentLength", length}}}}));
    EXPECT_EQ(events_.back(), json({{"event", "Finished"}}));
    std::uintmax_t received = 0;
    // Leaves out the first and last event: with 5 events, i runs over 1, 2 and 3. Each chunkLength
    // counts the new bytes only, not a running total, so the sum must equal the package size.
    for (std::size_t i = 1; i + 1 < events_.size(); ++i) {
      ASSERT_EQ(events_[i]["event"], "Progress") << events_[i];
      received += events_[i]["data"]["chunkLength"].get<std::uintmax_t>();
    }
    EXPECT_EQ(received, package_size_);
    if (c.chunked) {
      EXPECT_GT(events_.size(), 3u);  // the host sends the body in several pieces
    }

    EXPECT_EQ(read_file(app_ / "zelora"), kNewProgram);
    EXPECT_EQ(read_file(app_ / "share/boot.js"), "new boot");
    EXPECT_EQ(fs::read_symlink(app_ / "share/zelora"), "../zelora");  // a link within the folder stays
    // The mask leaves just the owner's execute bit, so the test does not depend on what the umask
    // does to the other bits of 0755.
    EXPECT_EQ(fs::status(app_ / "zelora").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    expect_no_leftovers();
  }
}

TEST_F(UpdaterTest, AHandleIsUsedOnce) {
  publish("once", {});
  const auto rid = check_rid();
  // A number that was not handed out. Its refusal must not use up the real handle, which the next
  // install still needs.
  auto never_given = install({.rid = rid + 1});
  ASSERT_FALSE(never_given);
  EXPECT_EQ(never_given.error(), "no pending update has this `rid`; check for updates again");
  ASSERT_TRUE(install({.rid = rid}));
  const auto installed = snapshot(app_);
  // A used handle gets the same answer as an unknown one, and the snapshot shows that the second
  // try changed nothing.
  auto again = install({.rid = rid});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "no pending update has this `rid`; check for updates again");
  EXPECT_EQ(snapshot(app_), installed);
}

// The check still offers every one of these releases, since check_rid throws otherwise, so each
// refusal has to come from the install. A row alters one part of a valid Publish and names the
// exact text and whether download events are sent before it.
TEST_F(UpdaterTest, RefusesPackagesThatAreNotTheSignedRelease) {
  // Written straight into the scratch folder, outside `tmp_` and `apps_`, so the key files do not
  // count as leftovers. The pair must outlive the loop, because a row keeps only a pointer to it.
  const KeyPair other = generate_key(scratch_.path());
  const std::string wrong_version =
      "The update was signed for version 0.4.3 but the update endpoint announced version 0.4.2. The endpoint "
      "response may have been tampered with to force installing a different release.";
  struct Case {
    const char* what;
    std::function<void(Publish&)> adjust;
    std::string error;
    bool downloads;  // whether the refusal comes only after the download
  } cases[] = {
      {"signed with another key", [&](Publish& p) { p.key = &other; },
       "The signature was created with a different key than the one provided", false},
      {"changed after signing", [](Publish& p) { p.append_after_signing = "x"; },
       "The signature verification failed", true},
      {"legacy signature", [](Publish& p) { p.legacy = true; },
       "StreamVerifier only supports non-legacy mode signatures", false},
      {"no version in the trusted comment",
       [](Publish& p) { p.signed_comment = "timestamp:1714557600\tfile:zel.tar.gz"; },
       "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
       "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.",
       false},
      {"signed for 0.4.3, announced 0.4.2", [](Publish& p) { p.signed_comment = comment_for("0.4.3"); },
       wrong_version, false},
      {"signature not Base64", [](Publish& p) { p.signature = "-----not base64-----"; },
       std::string(kSignatureDecodeFailed), false},
      {"archive climbing out",
       [](Publish& p) {
         p.entries = {{Entry::kDir, "zelora-0.4.2", "", 0755}, {Entry::kFile, "../evil", "x", 0755}};
       },
       "the update archive holds an unsafe entry: ../evil", true},
      // Inside the unpack folder while checked, outside the application folder once installed.
      {"link to the folder holding the application",
       [](Publish& p) {
         // A link target is resolved from the folder that holds the link, so `..` here means the
         // folder around the application.
         p.entries.push_back({Entry::kSymlink, "zelora-0.4.2/up", ".."});
       },
       "the update archive holds an unsafe entry: zelora-0.4.2/up", true},
      {"link out and back in by the package's folder name",
       [](Publish& p) {
         // The path leaves the folder and comes back by name, which works only while the folder is
         // called `zelora-0.4.2`. Once installed it is called `zelora`, and the link would lead to
         // something outside it.
         p.entries.push_back({Entry::kSymlink, "zelora-0.4.2/again", "../zelora-0.4.2"});
       },
       "the update archive holds an unsafe entry: zelora-0.4.2/again", true},
      {"archive without the program",
       [](Publish& p) {
         p.entries = {{Entry::kDir, "zelora-0.4.2", "", 0755},
                      {Entry::kFile, "zelora-0.4.2/README", "x", 0644}};
       },
       "binary for the current target not found in the archive", true},
      {"program of another machine",
       [](Publish& p) {
         // 7 bytes and 57 zeros make 64, the length of a 64-bit ELF header, but with no machine
         // the kernel could run, hence the "Exec format error". The literal is split after \x7f
         // because the `E` is a hex digit and would be read as part of the escape.
         p.entries[1].content = std::string(
                                    "\x7f"
                                    "ELF\x02\x01\x01",
                                    7) +
                                std::string(57, '\0');
       },
       "the update's program cannot be started here: Exec format error; nothing was installed", true},
      {"program that fails", [](Publish& p) { p.entries[1].content = "#!/bin/sh\nexit 3\n"; },
       "the update's program does not run on this machine (--version ended with status 3); nothing was "
       "installed",
       true},
      {"program of another release",
       [](Publish& p) { p.entries[1].content = "#!/bin/sh\necho 'zelora 0.4.3'\n"; },
       "the update's program answers --version with \"zelora 0.4.3\" instead of \"zelora 0.4.2\"; nothing "
       "was "
       "installed",
       true},
      {"package missing on the host", [](Publish& p) { p.url = host_->url("nothing-here.tar.gz"); },
       "Download request failed with status: 404", false},
      {"package over plain http", [](Publish& p) { p.url = "http://127.0.0.1/p.tar.gz"; },
       "The package address must use a secure protocol like `https`.", false},
  };
  // Taken once for all rows: none may change the folder, so damage done by one row would also show
  // in the rows after it.
  const auto before = snapshot(app_);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    events_.clear();
    Publish p;
    c.adjust(p);
    publish("refused-" + std::to_string(n++), p);
    auto r = install({.rid = check_rid()});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // What the manifest, the signature's own data or the response status gives away must be
    // refused before the first event; faults in the content can only show after the download has
    // reported some.
    EXPECT_EQ(events_.empty(), !c.downloads);
    EXPECT_EQ(snapshot(app_), before);
    expect_no_leftovers();
  }
}

// An update host that sends more than a package may weigh is cut off before the disk fills up,
// whether it says so in advance (Content-Length) or only sends on and on (chunked).
TEST_F(UpdaterTest, PackagesOverTheSizeCapAreRefusedWhileDownloading) {
  struct Case {
    const char* what;
    bool chunked;
    // -1 puts the cap one byte below the package and 0 exactly on it: a package of 900 bytes is
    // refused with a cap of 899 and installed with 900.
    std::int64_t cap_minus_size;
    bool installs;
  } cases[] = {{"announced too large", false, -1, false},
               {"sent too large", true, -1, false},
               {"announced at exactly the cap", false, 0, true},
               {"sent up to exactly the cap", true, 0, true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Two of the rows install, so the old application is put back before every row.
    fs::remove_all(app_);
    for (const auto& [name, content] : kOldApp) write_file(app_ / name, content, fs::perms::owner_all);
    const auto before = snapshot(app_);
    events_.clear();
    const std::string name = "capped-" + std::to_string(n++);
    publish(name, {});
    if (c.chunked) {
      serve_manifest(
          name + ".json",
          manifest("0.4.2",
                   {{"linux-x86_64-tar",
                     {{"url", host_->url("chunked/" + name + ".tar.gz")},
                      {"signature", key_.sign(host_->root() / (name + ".tar.gz"), comment_for("0.4.2"))}}}})
              .dump());
    }
    // Has to follow publish, which measures the package. The sum is done in signed numbers because
    // the difference can be -1.
    settings_.max_package_bytes =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(package_size_) + c.cap_minus_size);
    auto r = install({.rid = check_rid()});
    if (c.installs) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(read_file(app_ / "zelora"), kNewProgram);
    } else {
      ASSERT_FALSE(r);
      // The text names the cap, not the size of the package, which is unknown when the body comes
      // in chunks. In that case the excess shows only as bytes arrive, so events have been sent by
      // then.
      EXPECT_EQ(r.error(), "the update package is larger than " +
                               std::to_string(settings_.max_package_bytes) + " bytes; nothing was installed");
      EXPECT_EQ(snapshot(app_), before);
      // Announced too large: refused before a byte is taken.
      EXPECT_EQ(events_.empty(), !c.chunked);
    }
    expect_no_leftovers();
  }
}

TEST_F(UpdaterTest, QuittingEndsADownloadAndInstallsNothing) {
  for (const auto& [name, content] : kOldApp) write_file(app_ / name, content, fs::perms::owner_all);
  const auto before = snapshot(app_);
  publish("stopped", {});
  const auto rid = check_rid();
  std::stop_source quitting;
  // Asked for before the install begins, so the result does not depend on how fast the download
  // runs.
  quitting.request_stop();
  auto r = download_and_install(
      state_, settings_, {.rid = rid}, [&](const json& e) { events_.push_back(e); }, quitting.get_token());
  ASSERT_FALSE(r);
  // Only the stop text has to appear in the message; the words around it are left open.
  EXPECT_NE(r.error().find(zel::updater::http::kStoppedText), std::string::npos) << r.error();
  EXPECT_EQ(snapshot(app_), before);
  expect_no_leftovers();
}

TEST_F(UpdaterTest, OnlyMarkedFoldersAreReplacedAndOnlyByMarkedOnes) {
  // With a mark set, two folders need the file: the installed one, looked at before the download,
  // and the one in the package, which can be looked at only afterwards. The other install tests
  // leave the setting alone and need no mark.
  settings_.folder_mark = "zelora.self-update";
  const Entry mark{Entry::kFile, "zelora-0.4.2/zelora.self-update", "", 0644};
  struct Case {
    const char* what;
    bool installed_marked;
    bool package_marked;
    std::string error;  // empty: installed
    bool downloads;
  } cases[] = {
      {"a folder without the mark, such as /usr/bin", false, true,
       "this installation does not update itself: " + app_.string() + " holds no zelora.self-update", false},
      {"a package without the mark", true, false,
       "the update's application folder holds no zelora.self-update", true},
      {"both marked", true, true, "", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(app_);
    for (const auto& [name, content] : kOldApp) write_file(app_ / name, content, fs::perms::owner_all);
    // Written before the snapshot, so the mark is part of what a refused install must leave
    // unchanged.
    if (c.installed_marked) write_file(app_ / "zelora.self-update", "");
    const auto before = snapshot(app_);
    events_.clear();
    Publish p;
    if (c.package_marked) p.entries.push_back(mark);
    publish("marked-" + std::to_string(n++), p);
    auto r = install({.rid = check_rid()});
    EXPECT_EQ(events_.empty(), !c.downloads);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(read_file(app_ / "zelora"), kNewProgram);
      // The mark has to arrive with the new folder; without it the next update would be refused as
      // in the first row.
      EXPECT_TRUE(fs::is_regular_file(app_ / "zelora.self-update"));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(snapshot(app_), before);
    }
    expect_no_leftovers();
  }
}

TEST_F(UpdaterTest, NothingBesideTheFolderIsTouchedWhileAnotherProcessInstalls) {
  settings_.folder_mark = "zelora.self-update";
  // Has the shape of an unpack folder from an install that was cut short: `.zelora.update-`, six
  // characters, and the package's own folder inside.
  const fs::path leftover = apps_ / ".zelora.update-Ab12Cd/zelora-0.4.2/zelora";
  struct Case {
    const char* what;
    bool marked;
    bool locked;
    bool cleared;
  } cases[] = {
      {"another process is installing", true, true, false},
      {"a folder that is not the application's own", false, false, false},
      {"a start after a crash", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Leftover and mark are set up anew on each pass, so no row depends on what the one before it
    // cleared.
    write_file(leftover, "half unpacked");
    fs::remove(app_ / "zelora.self-update");
    if (c.marked) write_file(app_ / "zelora.self-update", "");
    // Holds the lock until the end of the pass, so the recovery below meets it and the next row
    // starts without it.
    std::optional<Result<InstallLock>> held;
    if (c.locked) held.emplace(InstallLock::try_acquire(app_));
    auto r = recover_at_start(settings_);
    // Leaving things alone is not an error: the recovery succeeds in all three rows, and only the
    // leftover tells them apart.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(fs::exists(leftover), !c.cleared);
  }

  // An install while another holds the lock is refused, and leaves the folder and the leftover be.
  const auto installed = snapshot(app_);
  // Both sides of this contest live in one process, so the lock must also shut out a second
  // attempt from the same process. fcntl record locks would not do that, as they belong to the
  // process.
  auto held = InstallLock::try_acquire(app_);
  ASSERT_TRUE(held);
  write_file(leftover, "half unpacked");
  Publish marked;
  marked.entries.push_back({Entry::kFile, "zelora-0.4.2/zelora.self-update", "", 0644});
  publish("while-locked", marked);
  auto r = install({.rid = check_rid()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kInstallBusy);
  EXPECT_EQ(snapshot(app_), installed);
  EXPECT_TRUE(fs::exists(leftover));
}

TEST_F(UpdaterTest, InstallClearsWhatAnInterruptedInstallLeft) {
  // Two traces of a crash: an older application folder set aside and a half unpacked new one. The
  // install has to remove both by itself, as recover_at_start is not called here.
  write_file(apps_ / ".zelora.previous/zelora", "older program");
  write_file(apps_ / ".zelora.update-Ab12Cd/zelora-0.4.2/zelora", "half unpacked");
  publish("after-crash", {});
  auto r = install({.rid = check_rid()});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(app_ / "zelora"), kNewProgram);
  expect_no_leftovers();
}

// Compares with the build's constants instead of literal hosts or keys, so the test holds for any
// configuration; the folder checks apply to the Linux profile only.
TEST(DefaultSettings, ComeFromTheBuild) {
  const Settings s = default_settings();
  EXPECT_EQ(s.endpoints,
            std::vector<std::string>{std::string("https://") + build::kUpdateHost + "/app/manifest.json"});
  EXPECT_EQ(s.pubkey_b64, build::kUpdaterPubkey);
  EXPECT_EQ(s.target_keys, target_keys(zel::config::kProfile, build_arch()));
  EXPECT_TRUE(s.require_signed_version);
  EXPECT_TRUE(s.ca_file.empty());
  EXPECT_TRUE(parse_semver(s.current_version));
  // This is the test binary itself: the program name and the application folder have to come from
  // the running process, not from a constant.
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(s.executable_name, exe.filename());
  if (zel::config::kProfile == zel::config::Profile::Linux) {
    EXPECT_EQ(s.app_dir, exe.parent_path());
    EXPECT_EQ(s.folder_mark, kLinuxFolderMark);
  }
  // GTEST_SKIP returns from the test, so everything that needs no key has to be checked above this
  // line.
  if (std::string_view(build::kUpdaterPubkey).empty()) GTEST_SKIP() << "this build trusts no update key";
  auto key = parse_public_key(build::kUpdaterPubkey);
  EXPECT_TRUE(key) << key.error();
}

TEST(ProgramCheck, AProgramThatWritesWithoutEndIsStopped) {
  Scratch dir;
  const fs::path program = dir.path() / "zelora";
  // `exec` puts `yes` in the place of the shell, so the process that was started is the one that
  // writes, and stopping it leaves no child running.
  write_file(program, "#!/bin/sh\nexec yes zelora\n", fs::perms::owner_all);
  // Refused once it has written more than a version, long before the time limit.
  auto r = check_program_version(program, "zelora 0.4.2", std::chrono::hours(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the update's program answers --version with more than a version");
}

// The first line of the answer is the version, to the letter: a longer version that starts with the
// expected one is another version.
TEST(ProgramCheck, TheFirstLineIsTheVersionExactly) {
  struct Case {
    const char* answer;  // what the program writes on its standard output
    bool accepted;
  };
  // The near misses cover both directions: `zelora 0.4.20` would pass if only the start were
  // compared, and `zelora 0.4.` is itself the start of the expected text. With a leading newline
  // the first line is empty, and the right text on the second does not count.
  const Case cases[] = {
      {"zelora 0.4.2\n", true},   {"zelora 0.4.2", true},        {"zelora 0.4.2\nbuilt on a Tuesday\n", true},
      {"zelora 0.4.20\n", false}, {"zelora 0.4.2-rc1\n", false}, {"zelora 0.4.2 \n", false},
      {"zelora 0.4.\n", false},   {" zelora 0.4.2\n", false},    {"\nzelora 0.4.2\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Scratch dir;
    const fs::path program = dir.path() / "zelora";
    // Inside single quotes the newlines reach printf unchanged, and `%s` adds none, so the second
    // row really ends without one. An answer containing a single quote would break the script.
    write_file(program, std::string("#!/bin/sh\nprintf '%s' '") + c.answer + "'\n", fs::perms::owner_all);
    auto r = check_program_version(program, "zelora 0.4.2");
    EXPECT_EQ(r.ok(), c.accepted) << (r ? "" : r.error());
    if (!c.accepted && !r) {
      // Works out the line the error must quote: in "zelora 0.4.20\n" the newline is at 13, so the
      // first 13 characters are kept; with a leading newline it is at 0, and the quoted text is
      // empty.
      const std::string first = std::string(c.answer).substr(0, std::string(c.answer).find('\n'));
      EXPECT_EQ(r.error(),
                "the update's program answers --version with \"" + first + "\" instead of \"zelora 0.4.2\"");
    }
  }
}

TEST(ProgramCheck, AProgramThatDoesNotAnswerIsStoppedAtTheLimit) {
  Scratch dir;
  const fs::path program = dir.path() / "zelora";
  // Sleeps for 30 s against a limit of 300 ms, so the program cannot end by itself first; `exec`
  // again keeps it to one process.
  write_file(program, "#!/bin/sh\nexec sleep 30\n", fs::perms::owner_all);
  auto r = check_program_version(program, "zelora 0.4.2", std::chrono::milliseconds(300));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the update's program did not answer --version in time");
  // A program that is not there must be told apart from one that stays silent: the message carries
  // the system's reason instead of the time limit.
  auto missing = check_program_version(dir.path() / "nothing", "zelora 0.4.2");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the update's program cannot be started here: No such file or directory");
}

}  // namespace
}  // namespace zel::updater
