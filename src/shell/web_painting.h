#pragma once
// How the web view paints: chosen once, before any thread or helper process starts, because
// WebKit's helper processes read the choice from the environment they inherit.

namespace vantoria::shell {

// On a machine whose GL is software only, the page is painted by Skia on the CPU.
void choose_web_painting();

}  // namespace vantoria::shell
