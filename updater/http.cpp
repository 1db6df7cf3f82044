#include "updater/http.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <utility>

#include "config/version.hpp"
#include "platform/glib_handles.hpp"

// How a transfer runs: libsoup's asynchronous API on a main context of the call's own, pushed as the
// calling thread's default before the session is made (a libsoup 3 session belongs to the context it
// was made on). The call starts one operation at a time (send, read, close) and iterates that context
// until the operation's callback has fired, so every operation has ended before the call returns and
// the callbacks of the caller run in plain code, never inside GLib. The limits are sources on the same
// context that cancel the call's GCancellable; so does the stop token, from whichever thread asks for
// the stop (std::stop_callback). A cancelled operation completes at once, whatever it was waiting for:
// the name lookup, the proxy, the connection, the TLS handshake or the body. The synchronous API would
// need a second thread to watch the clock, since nothing iterates a context while soup_session_send
// blocks.

namespace zel::updater::http {
namespace {

using platform::adopt;
using platform::GErrorHolder;
using platform::Owned;
using platform::retain;

constexpr guint kConnectSeconds = 30;  // name lookup, proxy, TCP and TLS of a new connection
constexpr guint kStallSeconds = 60;    // a transfer without data for this long is given up
constexpr int kMaxRedirects = 5;
// The largest piece handed to OnPiece (bench/verify_throughput.cpp reads its file in pieces of this size).
constexpr gsize kPieceBytes = gsize{16} * 1024;

// The texts of the failures, worded as the updater's earlier HTTP client had them where there is a
// counterpart, so that a page sees the texts it always saw.
constexpr const char* kTimedOut = "Timeout was reached";
constexpr const char* kBadUrl = "URL using bad/illegal format or missing URL";
constexpr const char* kNotHttps = "Unsupported protocol";
constexpr const char* kTooManyRedirects = "Number of redirects hit maximum amount";
constexpr const char* kUntrusted = "SSL peer certificate or SSH remote key was not OK";

// How libsoup itself parses an http address (SOUP_HTTP_URI_FLAGS, an int in C++).
constexpr auto kUriFlags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // The casts are needed because tolower is undefined for negative char values.
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// An absolute https address with a host, or null.
Owned<GUri> parse_https(const char* text, GUri* base = nullptr) {
  // A space or a control character would go into the request line as it is.
  for (const char* c = text; *c != '\0'; ++c) {
    if (static_cast<unsigned char>(*c) <= 0x20 || *c == 0x7f) return {};
  }
  Owned<GUri> uri = adopt(base != nullptr ? g_uri_parse_relative(base, text, kUriFlags, nullptr)
                                          : g_uri_parse(text, kUriFlags, nullptr));
  if (!uri) return uri;
  // GUri leaves a host's characters to the name lookup (a space, say); such an address is not one.
  constexpr std::string_view kHostPunct = "-._~!$&'()*+,;=:[]%";
  const std::string_view host = g_uri_get_host(uri.get()) != nullptr ? g_uri_get_host(uri.get()) : "";
  const bool host_chars = std::all_of(host.begin(), host.end(), [&](char c) {
    return g_ascii_isalnum(c) || kHostPunct.find(c) != std::string_view::npos;
  });
  if (host.empty() || !host_chars) return {};
  return uri;
}

bool is_https(GUri* uri) { return g_strcmp0(g_uri_get_scheme(uri), "https") == 0; }

// The text a transport failure is reported with.
std::string failure_text(const GError* error, bool got_headers) {
  if (error->domain == G_RESOLVER_ERROR) return "Couldn't resolve host name";
  if (error->domain == G_TLS_ERROR) {
    return error->code == G_TLS_ERROR_BAD_CERTIFICATE ? kUntrusted : "SSL connect error";
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_TIMED_OUT:
        return kTimedOut;
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return "Couldn't connect to server";
      case G_IO_ERROR_PARTIAL_INPUT:
        return got_headers ? "Transferred a partial file" : "Server returned nothing (no headers, no data)";
      default:
        break;
    }
  }
  if (error->domain == SOUP_SESSION_ERROR) {
    switch (error->code) {
      case SOUP_SESSION_ERROR_PARSING:
      case SOUP_SESSION_ERROR_ENCODING:
        return "Weird server reply";
      case SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS:
        return kTooManyRedirects;
      default:
        break;
    }
  }
  return error->message != nullptr ? error->message : "the request failed";
}

// The call's main context, the calling thread's default while it lives. Declared first, it goes last:
// what the session left on the context is dispatched before the context is let go.
class CallContext {
 public:
  CallContext() : context_(adopt(g_main_context_new())) {
    g_main_context_push_thread_default(context_.get());
  }
  ~CallContext() {
    while (g_main_context_iteration(context_.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(context_.get());
  }
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;
  GMainContext* get() const { return context_.get(); }

 private:
  Owned<GMainContext> context_;
};

// What ends a transfer from outside its operations: the limits, the stop token and a refused certificate.
class Limits {
 public:
  Limits(GMainContext* context, std::optional<long> whole_ms) : cancellable_(adopt(g_cancellable_new())) {
    // One source for the connect and the stall limits, its moment moved on as the transfer goes.
    static GSourceFuncs funcs = {nullptr, nullptr, &Limits::dispatch, nullptr, nullptr, nullptr};
    phase_ = adopt(g_source_new(&funcs, sizeof(GSource)));
    g_source_set_callback(phase_.get(), &Limits::expired, this, nullptr);
    g_source_attach(phase_.get(), context);
    if (whole_ms && *whole_ms > 0) {
      whole_ = adopt(g_timeout_source_new(static_cast<guint>(std::min<long>(*whole_ms, G_MAXUINT))));
      g_source_set_callback(whole_.get(), &Limits::expired, this, nullptr);
      g_source_attach(whole_.get(), context);
    }
  }
  ~Limits() {
    g_source_destroy(phase_.get());
    if (whole_) g_source_destroy(whole_.get());
  }
  Limits(const Limits&) = delete;
  Limits& operator=(const Limits&) = delete;

  GCancellable* cancellable() const { return cancellable_.get(); }
  // A new connection may be on its way: the connect limit.
  void connecting() { arm(kConnectSeconds); }
  // Data came, or the request went out: the stall limit, from now.
  void progressed() { arm(kStallSeconds); }
  // Thread-safe: from the thread that asks for the stop.
  void quit() {
    quitting_ = true;
    g_cancellable_cancel(cancellable_.get());
  }
  // Ends the transfer's operations, for a stop asked on this side.
  void cancel() { g_cancellable_cancel(cancellable_.get()); }
  // Ends the transfer: the host's certificate is not trusted.
  void refuse() {
    untrusted_ = true;
    cancel();
  }

  bool quitting() const { return quitting_; }
  bool timed_out() const { return timed_out_; }
  bool untrusted() const { return untrusted_; }

 private:
  void arm(guint seconds) {
    g_source_set_ready_time(phase_.get(), g_get_monotonic_time() + gint64{seconds} * G_USEC_PER_SEC);
  }
  static gboolean dispatch(GSource* source, GSourceFunc callback, gpointer data) {
    g_source_set_ready_time(source, -1);  // until armed again
    return callback(data);
  }
  static gboolean expired(gpointer data) {
    auto* self = static_cast<Limits*>(data);
    self->timed_out_ = true;
    self->cancel();
    return G_SOURCE_CONTINUE;  // destroyed with the Limits
  }

  Owned<GCancellable> cancellable_;
  Owned<GSource> phase_;
  Owned<GSource> whole_;
  std::atomic<bool> quitting_{false};
  bool timed_out_ = false;
  bool untrusted_ = false;
};

// Runs `context` until the asynchronous operation that `start` begins (given the callback and its data)
// has completed, and returns its result.
template <class Start>
Owned<GAsyncResult> await(GMainContext* context, Start&& start) {
  Owned<GAsyncResult> result;
  start(
      +[](GObject*, GAsyncResult* done, gpointer data) {
        *static_cast<Owned<GAsyncResult>*>(data) = retain(done);
      },
      static_cast<gpointer>(&result));
  while (!result) g_main_context_iteration(context, TRUE);
  return result;
}

// Whether a connection's peer is trusted, checked again after its handshake. glib-networking resumes a
// TLS session it has seen from the same address, and a resumed session is not refused for its
// certificate (its errors are computed, but nothing refuses them), so a host that another request of the
// process reached with other trust (Request::ca_file, in the tests) would be let through. The chain is
// verified here against the connection's own trust and for its own server identity.
bool peer_verified_again(GIOStream* stream) {
  if (!G_IS_TLS_CLIENT_CONNECTION(stream)) return false;
  GTlsConnection* tls = G_TLS_CONNECTION(stream);
  GTlsCertificate* peer = g_tls_connection_get_peer_certificate(tls);
  GTlsDatabase* trust = g_tls_connection_get_database(tls);
  if (peer == nullptr || trust == nullptr || g_tls_connection_get_peer_certificate_errors(tls) != 0)
    return false;
  GSocketConnectable* identity = g_tls_client_connection_get_server_identity(G_TLS_CLIENT_CONNECTION(stream));
  const GTlsCertificateFlags errors =
      g_tls_database_verify_chain(trust, peer, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity, nullptr,
                                  G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
  return errors == 0;
}

// One request of the transfer (the first, or one redirect's), with the signals that move the limits on.
class Hop {
 public:
  Hop(GUri* uri, Limits& limits) : message_(adopt(soup_message_new_from_uri(SOUP_METHOD_GET, uri))) {
    soup_message_set_flags(message_.get(), SOUP_MESSAGE_NO_REDIRECT);
    g_signal_connect(message_.get(), "network-event", G_CALLBACK(&Hop::on_network_event), &limits);
    g_signal_connect(message_.get(), "wrote-headers", G_CALLBACK(&Hop::on_progress), &limits);
    g_signal_connect(message_.get(), "got-headers", G_CALLBACK(&Hop::on_progress), &limits);
    limits_ = &limits;
    limits.connecting();
  }
  ~Hop() { g_signal_handlers_disconnect_by_data(message_.get(), limits_); }
  Hop(const Hop&) = delete;
  Hop& operator=(const Hop&) = delete;

  SoupMessage* get() const { return message_.get(); }

 private:
  static void on_network_event(SoupMessage*, GSocketClientEvent event, GIOStream* stream, gpointer data) {
    auto* limits = static_cast<Limits*>(data);
    if (event == G_SOCKET_CLIENT_TLS_HANDSHAKED && !peer_verified_again(stream)) limits->refuse();
    if (event == G_SOCKET_CLIENT_COMPLETE) limits->progressed();
  }
  static void on_progress(SoupMessage*, gpointer limits) { static_cast<Limits*>(limits)->progressed(); }

  Owned<SoupMessage> message_;
  Limits* limits_ = nullptr;
};

// Closes a response body: after its end, or to give it up (with `limits` cancelled first, so that the
// rest is not read).
void close_body(GMainContext* context, GInputStream* body, Limits& limits) {
  Owned<GAsyncResult> done = await(context, [&](GAsyncReadyCallback callback, gpointer data) {
    g_input_stream_close_async(body, G_PRIORITY_DEFAULT, limits.cancellable(), callback, data);
  });
  (void)g_input_stream_close_finish(body, done.get(), nullptr);
}

// Calls a callback of the caller; one that throws stops the transfer.
template <class F, class... Args>
bool keep_going(const F& callback, Args&&... args) {
  try {
    return callback(std::forward<Args>(args)...);
  } catch (...) {
    return false;
  }
}

void add_headers(SoupMessage* message, const Request& request, bool same_origin) {
  SoupMessageHeaders* headers = soup_message_get_request_headers(message);
  soup_message_headers_replace(headers, "Accept", request.accept.c_str());
  for (const auto& [name, value] : request.headers) {
    // The updater's own identification and content negotiation stay as they are.
    if (iequals(name, "Accept") || iequals(name, "User-Agent")) continue;
    // The page's credentials go only to the host and port it asked, not to where that redirects.
    if (!same_origin && (iequals(name, "Authorization") || iequals(name, "Cookie"))) continue;
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
}

// Both https: the same host and port.
bool same_origin(GUri* a, GUri* b) {
  auto port = [](GUri* uri) { return g_uri_get_port(uri) == -1 ? 443 : g_uri_get_port(uri); };
  return g_ascii_strcasecmp(g_uri_get_host(a), g_uri_get_host(b)) == 0 && port(a) == port(b);
}

}  // namespace

std::string user_agent() { return "zel-updater/" + std::string(config::app_version()); }

bool is_https_url(std::string_view url) {
  const std::string text(url);
  const Owned<GUri> uri = parse_https(text.c_str());
  return uri && is_https(uri.get());
}

// A name must be non-empty and made of token characters: "X-Id" passes, "X Id" does not. A value
// may be empty, but a line break in it would start another header and a NUL would cut the line
// short.
bool is_valid_header(std::string_view name, std::string_view value) {
  constexpr std::string_view kTokenPunct = "!#$%&'*+-.^_`|~";
  auto token_char = [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kTokenPunct.find(c) != std::string_view::npos;
  };
  auto value_char = [](char c) { return c != '\r' && c != '\n' && c != '\0'; };
  return !name.empty() && std::all_of(name.begin(), name.end(), token_char) &&
         std::all_of(value.begin(), value.end(), value_char);
}

Result<long> get(const Request& request, const OnStart& on_start, const OnPiece& on_piece) {
  Owned<GUri> uri = parse_https(request.url.c_str());
  if (!uri) return fail(kBadUrl);
  if (!is_https(uri.get())) return fail(kNotHttps);
  Owned<GTlsDatabase> trust;
  if (!request.ca_file.empty()) {
    GErrorHolder error;
    trust = adopt(g_tls_file_database_new(request.ca_file.c_str(), error.out()));
    if (!trust) return fail(error.text("the trust anchors could not be read"));
  }
  Owned<GProxyResolver> proxy;
  if (!request.proxy.empty()) {
    const std::string address =
        request.proxy.find("://") == std::string::npos ? "http://" + request.proxy : request.proxy;
    proxy = adopt(g_simple_proxy_resolver_new(address.c_str(), nullptr));
  }

  const CallContext context;
  Limits limits(context.get(), request.timeout_ms);
  const std::stop_callback on_stop(request.stop, [&limits] { limits.quit(); });
  if (limits.quitting()) return fail(kStoppedText);

  const Owned<SoupSession> session = adopt(soup_session_new());
  SoupSession* s = session.get();
  soup_session_set_user_agent(s, user_agent().c_str());
  soup_session_set_timeout(s, 0);  // the limits above are the only ones
  // The bytes as the host sends them, as announced by Content-Length: no Accept-Encoding, no decoding.
  soup_session_remove_feature_by_type(s, SOUP_TYPE_CONTENT_DECODER);
  if (trust) soup_session_set_tls_database(s, trust.get());
  if (proxy) soup_session_set_proxy_resolver(s, proxy.get());

  // Why a transfer failed: stopped, timed out, or the operation's own error.
  auto failure = [&](const GErrorHolder& error, bool got_headers) -> Result<long> {
    if (limits.quitting()) return fail(kStoppedText);
    if (limits.untrusted()) return fail(kUntrusted);
    if (limits.timed_out()) return fail(kTimedOut);
    if (!error) return fail("the request failed");
    return fail(failure_text(error.get(), got_headers));
  };

  const Owned<GUri> first = retain(uri.get());
  for (int redirects = 0;; ++redirects) {
    Hop hop(uri.get(), limits);
    add_headers(hop.get(), request, same_origin(uri.get(), first.get()));
    GErrorHolder error;
    Owned<GInputStream> body;
    {
      Owned<GAsyncResult> sent = await(context.get(), [&](GAsyncReadyCallback callback, gpointer data) {
        soup_session_send_async(s, hop.get(), G_PRIORITY_DEFAULT, limits.cancellable(), callback, data);
      });
      body = adopt(soup_session_send_finish(s, sent.get(), error.out()));
    }
    if (!body) return failure(error, false);
    limits.progressed();
    const long status = soup_message_get_status(hop.get());
    SoupMessageHeaders* response = soup_message_get_response_headers(hop.get());

    const char* location = soup_message_headers_get_one(response, "Location");
    if (status >= 300 && status < 400 && status != 304 && location != nullptr) {
      Owned<GUri> next = parse_https(location, uri.get());
      if (!next || !is_https(next.get()) || redirects == kMaxRedirects) {
        limits.cancel();
        close_body(context.get(), body.get(), limits);
        return fail(!next ? kBadUrl : !is_https(next.get()) ? kNotHttps : kTooManyRedirects);
      }
      close_body(context.get(), body.get(), limits);  // a redirect's own body is read and dropped
      if (limits.quitting() || limits.timed_out()) return failure(error, true);
      uri = std::move(next);
      continue;
    }

    std::optional<std::uint64_t> content_length;
    if (soup_message_headers_get_encoding(response) == SOUP_ENCODING_CONTENT_LENGTH) {
      content_length = static_cast<std::uint64_t>(soup_message_headers_get_content_length(response));
    }
    bool stopped = !keep_going(on_start, status, content_length);
    std::vector<char> piece(kPieceBytes);
    while (!stopped) {
      Owned<GAsyncResult> read = await(context.get(), [&](GAsyncReadyCallback callback, gpointer data) {
        g_input_stream_read_async(body.get(), piece.data(), piece.size(), G_PRIORITY_DEFAULT,
                                  limits.cancellable(), callback, data);
      });
      const gssize n = g_input_stream_read_finish(body.get(), read.get(), error.out());
      if (n < 0) {
        close_body(context.get(), body.get(), limits);
        return failure(error, true);
      }
      if (n == 0) break;
      limits.progressed();
      stopped = !keep_going(on_piece, std::string_view(piece.data(), static_cast<std::size_t>(n)));
    }
    if (stopped) limits.cancel();  // the rest of the body is not read
    close_body(context.get(), body.get(), limits);
    return status;
  }
}

}  // namespace zel::updater::http
