#pragma once
// Opening things with the desktop's default handlers. Nothing here goes through a shell.

#include <expected>
#include <string>
#include <string_view>

namespace vantoria {

// An existing file or folder opens as an item (its program, or the file manager); anything else
// is handed to the system as it stands (a web address opens the browser). Error: the system's text.
[[nodiscard]] std::expected<void, std::string> open_with_default_handler(std::string_view target);

// Opens an address in the user's browser: the first command of $BROWSER that starts (see
// browser_command.h), else the default handler for the address.
[[nodiscard]] std::expected<void, std::string> open_in_browser(std::string_view url);

}  // namespace vantoria
