#pragma once
// The web context of the window: the app's scheme, a persistent data folder (so the page's local
// storage survives a restart) and, only when asked for, WebDriver automation.

#include <webkit2/webkit2.h>

#include <string>

#include "shell/gobject_ptr.h"

namespace vantoria::shell {

struct WebContextOptions {
  std::string data_dir;
  std::string cache_dir;
  bool automation = false;
};

[[nodiscard]] GObjectPtr<WebKitWebContext> create_web_context(const WebContextOptions& options);

}  // namespace vantoria::shell
