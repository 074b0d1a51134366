#pragma once
// Opening things with the desktop's default handlers. Nothing here goes through a shell.

#include <expected>
#include <string>
#include <string_view>

namespace vantoria {

// The file: address of an absolute local path. Anything else is refused: handed to the desktop,
// a text such as "smb://..." or "mailto:...?attach=..." would reach other machines or programs.
[[nodiscard]] std::expected<std::string, std::string> local_item_address(std::string_view path);

// Opens an absolute local path as an item: a file with its program, a folder in the file manager.
// Error: the refusal above, or the system's text.
[[nodiscard]] std::expected<void, std::string> open_local_item(std::string_view path);

// Opens an address in the user's browser: the first command of $BROWSER that starts (see
// browser_command.h), else the default handler for the address.
[[nodiscard]] std::expected<void, std::string> open_in_browser(std::string_view url);

}  // namespace vantoria
