/*
 * Hands addresses to the desktop through GIO and returns its failures as text. A local path is
 * first checked and turned into a URI, so a refused one never reaches launch_uri; a browser
 * address gets there only after the environment's command has failed.
 */
#include "platform/desktop_open.h"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "platform/browser_command.h"

namespace vantoria {

namespace {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GFree {
  void operator()(void* p) const { g_free(p); }
};

std::expected<void, std::string> launch_uri(const char* uri) {
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &raw))
    return {};
  // Takes ownership only after the call has filled raw; the message is copied out before the error
  // is freed.
  std::unique_ptr<GError, GErrorFree> error(raw);
  return std::unexpected(std::string(error ? error->message : "unknown error"));
}

}  // namespace

std::expected<void, std::string> open_in_browser(std::string_view url) {
  auto browser = start_browser_from_environment(url);
  if (browser)
    return {};
  auto fallback = launch_uri(std::string(url).c_str());
  // With BROWSER unset or empty, the handler's error is returned alone; otherwise both errors are
  // joined below.
  if (fallback || !std::getenv("BROWSER") || !*std::getenv("BROWSER"))
    return fallback;
  return std::unexpected(fmt::format("{}; default handler: {}", browser.error(), fallback.error()));
}

std::expected<std::string, std::string> local_item_address(std::string_view path) {
  // c_str() would end at the NUL, so "/a\0b" would open "/a".
  if (path.find('\0') != std::string_view::npos)
    return std::unexpected("A path with a NUL byte cannot be opened");
  const std::string text(path);
  if (!std::filesystem::path(text).is_absolute())
    return std::unexpected(
        fmt::format("Only an absolute local path can be opened, not \"{}\"", text));
  GError* raw = nullptr;
  std::unique_ptr<char, GFree> uri(g_filename_to_uri(text.c_str(), nullptr, &raw));
  std::unique_ptr<GError, GErrorFree> error(raw);
  if (!uri)
    return std::unexpected(std::string(error ? error->message : "unknown error"));
  return std::string(uri.get());
}

std::expected<void, std::string> open_local_item(std::string_view path) {
  const auto address = local_item_address(path);
  if (!address)
    return std::unexpected(address.error());
  return launch_uri(address->c_str());
}

}  // namespace vantoria
