#pragma once
// How the web view paints: chosen once, before any thread or helper process starts, because
// WebKit's helper processes read the choice from the environment they inherit.

#include <webkit2/webkit2.h>

namespace vantoria::shell {

// On a machine whose GL is software only, the page is painted by Skia on the CPU.
void choose_web_painting();

// On such a machine, a scrolling box is painted with the rest of the page instead of on layers
// of its own. Each new layer's textures make llvmpipe compile its texture program again (about
// 40 ms a time), and a box first gets its layers when it first overflows: opening a package.
void choose_web_scrolling(WebKitSettings* settings);

}  // namespace vantoria::shell
