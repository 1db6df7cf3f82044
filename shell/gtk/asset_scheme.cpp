// Serves the packaged boot page under <asset scheme>://localhost/ from the embedded table, with the
// page policy sent as a response header, and refused to every frame.
#include "shell/gtk/asset_scheme.hpp"

#include <libsoup/soup.h>

#include <string>

#include "config/assets.hpp"
#include "platform/glib_handles.hpp"
#include "shell/gtk/webkit_handles.hpp"
#include "zel/build_settings.hpp"

namespace zel::gtk {

namespace {

void refuse(WebKitURISchemeRequest* request, const char* why) {
  const platform::Owned<GError> error =
      platform::adopt(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve(WebKitURISchemeRequest* request, gpointer /*data*/) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const platform::Owned<GUri> parsed = platform::adopt(g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr));
  if (!parsed) return refuse(request, "invalid address");
  const char* host = g_uri_get_host(parsed.get());
  bool from_boot_host = host != nullptr && std::string(host) == "localhost" &&
                        g_uri_get_port(parsed.get()) == -1 && g_uri_get_userinfo(parsed.get()) == nullptr;
  std::string path = g_uri_get_path(parsed.get());
  if (!from_boot_host) return refuse(request, "not a packaged asset");
  auto asset = config::load_asset(path);
  if (!asset) return refuse(request, "not a packaged asset");

  auto* body = new std::string(std::move(asset->body));
  // The stream owns the body: it is freed with the stream.
  platform::Owned<GInputStream> stream = platform::adopt(g_memory_input_stream_new());
  g_memory_input_stream_add_data(G_MEMORY_INPUT_STREAM(stream.get()), body->data(),
                                 static_cast<gssize>(body->size()), nullptr);
  g_object_set_data_full(G_OBJECT(stream.get()), "zel-body", body,
                         [](gpointer p) { delete static_cast<std::string*>(p); });

  platform::Owned<WebKitURISchemeResponse> owned_response =
      platform::adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body->size())));
  WebKitURISchemeResponse* response = owned_response.get();
  std::string mime(asset->mime);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", asset->csp.c_str());
  // The packaged pages show in the window's top frame only: a frame of a service page gets none of
  // them, whatever the content rules (shell/frame_rules.hpp) and the navigation policy let by.
  soup_message_headers_append(headers, "Content-Security-Policy", "frame-ancestors 'none'");
  soup_message_headers_append(headers, "X-Frame-Options", "DENY");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, build::kAssetScheme, serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // A secure context like https, so the boot page may probe the service without mixed-content rules.
  webkit_security_manager_register_uri_scheme_as_secure(security, build::kAssetScheme);
}

}  // namespace zel::gtk
