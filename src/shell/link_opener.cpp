/*
 * Hands a link to a program outside the window once its scheme is found in a fixed list. Web
 * addresses try the environment's browser first; the desktop's handler is launched asynchronously,
 * and its failure surfaces in the callback.
 */
#include "shell/link_opener.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "platform/browser_command.h"
#include "shell/gobject_ptr.h"

namespace vantoria::shell {

namespace {

std::string scheme_of(const std::string& url) {
  const GCharPtr scheme(g_uri_parse_scheme(url.c_str()));
  // Text without a scheme yields an empty string, which the list of allowed schemes does not hold.
  // Lowering the case lets "HTTPS:" match.
  if (!scheme)
    return {};
  const GCharPtr lower(g_ascii_strdown(scheme.get(), -1));
  return lower.get();
}

void launched(GObject*, GAsyncResult* result, gpointer) {
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri_finish(result, &raw)) {
    const GErrorPtr error(raw);
    std::fprintf(stderr, "could not open the link: %s\n", error->message);
  }
}

}  // namespace

void open_external_link(const std::string& url) {
  const std::string scheme = scheme_of(url);
  static constexpr std::array<std::string_view, 4> kAllowed{"http", "https", "mailto", "tel"};
  if (std::ranges::find(kAllowed, scheme) == kAllowed.end())
    return;

  if (scheme == "http" || scheme == "https") {
    const auto browser = start_browser_from_environment(url);
    if (browser)
      return;
    // With the variable unset or empty, falling through to the desktop's handler is the normal
    // course, so nothing is printed.
    const char* variable = g_getenv("BROWSER");
    if (variable != nullptr && *variable != '\0')
      std::fprintf(stderr, "could not start the browser: %s\n", browser.error().c_str());
  }
  g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, launched, nullptr);
}

}  // namespace vantoria::shell
