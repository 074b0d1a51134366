#pragma once
// Opens an address that the page's link opener handed over in the system's handler.

#include <string>

namespace vantoria::shell {

// http(s) goes to the first command of $BROWSER that starts (see platform/browser_command.h),
// else to the desktop's default handler, as do mailto and tel. Other schemes are refused. A failure
// is printed as one line, since no user is waiting for an answer.
void open_external_link(const std::string& url);

}  // namespace vantoria::shell
