#pragma once
// The web view of the main window, locked to the app's own origin: it never navigates away, opens
// no window, takes no download and grants no permission but the clipboard read.

#include <webkit2/webkit2.h>

namespace vantoria::shell {

struct WebViewOptions {
  WebKitWebContext* context;
  WebKitUserContentManager* content;
  bool controlled_by_automation = false;
};

// A floating widget reference, as GTK widgets come.
[[nodiscard]] WebKitWebView* create_web_view(const WebViewOptions& options);

}  // namespace vantoria::shell
