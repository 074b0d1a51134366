/*
 * Answers requests for the app's scheme from files embedded in the program. register_app_scheme
 * hooks serve into the context; serve checks the address, finds and decompresses the file, and
 * returns it as a stream of small pieces with its security headers. Each path through serve
 * finishes the request once, either through fail or with a response.
 */
#include "shell/scheme_handler.h"

#include <libsoup/soup.h>

#include <string>

#include "shell/app_origin.h"
#include "shell/file_table.h"
#include "shell/gobject_ptr.h"
#include "shell/piece_input_stream.h"

namespace vantoria::shell {

namespace {

// WebKit sends a message of up to 4 KiB inline; the rest of each message is its header.
constexpr std::size_t kPieceBytes = 3584;

// Reports each failure as "not found", with the cause only in the message. It finishes the
// request, so the caller has to return straight after.
void fail(WebKitURISchemeRequest* request, const std::string& message) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  if (!is_app_uri(webkit_uri_scheme_request_get_uri(request))) {
    fail(request, "unknown host");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedFile* file = find_file(embedded_files(), path != nullptr ? path : "/");
  if (file == nullptr) {
    fail(request, "no entry document");
    return;
  }
  auto body = decompress(*file);
  if (!body) {
    fail(request, body.error());
    return;
  }

  // g_bytes_new copies the data: WebKit may still be reading the stream after serve has returned
  // and `body` is gone.
  GBytes* bytes = g_bytes_new(body->data(), body->size());
  GObjectPtr<GInputStream> stream(piece_input_stream_new(bytes, kPieceBytes));
  g_bytes_unref(bytes);
  // The length is that of the whole decompressed file, not of one piece, since the stream delivers
  // it over several reads.
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body->size())));
  const std::string type(content_type_for(file->key));
  // The header set replaces every header, the content type's among them: it goes in first.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_app_scheme(WebKitWebContext* context) {
  const std::string scheme(kAppScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure keeps the scheme from being treated as mixed content; CORS-enabled permits cross-origin
  // requests to it.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
}

}  // namespace vantoria::shell
