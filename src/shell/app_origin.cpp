#include "shell/app_origin.h"

#include <glib.h>

namespace vantoria::shell {

bool is_app_uri(const char* uri) {
  if (uri == nullptr)
    return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr)
    return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool own = scheme != nullptr && host != nullptr && scheme == kAppScheme &&
                   host == kAppHost && g_uri_get_port(parsed) == -1 &&
                   g_uri_get_userinfo(parsed) == nullptr;
  g_uri_unref(parsed);
  return own;
}

}  // namespace vantoria::shell
