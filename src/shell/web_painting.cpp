#include "shell/web_painting.h"

#include <glib.h>

#include "platform/software_gl.h"

namespace vantoria::shell {

void choose_web_painting() {
  // WebKit paints with Skia on the GPU by default. Where GL is Mesa's software rasterizer that
  // GPU is the CPU running shaders that LLVM compiles first: each new kind of drawing waits for
  // the compiler (a package opened for the first time took a second to show). Skia's own CPU
  // painting draws the same page without that wait. A choice in the user's environment stands.
  if (gl_is_software_only())
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

void choose_web_scrolling(WebKitSettings* settings) {
  if (!gl_is_software_only())
    return;
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "AsyncOverflowScrolling") == 0)
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

}  // namespace vantoria::shell
