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
  std::unique_ptr<GError, GErrorFree> error(raw);
  return std::unexpected(std::string(error ? error->message : "unknown error"));
}

bool is_web_address(std::string_view text) {
  return text.starts_with("http://") || text.starts_with("https://");
}

}  // namespace

std::expected<void, std::string> open_in_browser(std::string_view url) {
  auto browser = start_browser_from_environment(url);
  if (browser)
    return {};
  auto fallback = launch_uri(std::string(url).c_str());
  if (fallback || !std::getenv("BROWSER") || !*std::getenv("BROWSER"))
    return fallback;
  return std::unexpected(fmt::format("{}; default handler: {}", browser.error(), fallback.error()));
}

std::expected<void, std::string> open_with_default_handler(std::string_view target) {
  std::error_code ec;
  const std::filesystem::path path{std::string(target)};
  if (!target.empty() && std::filesystem::exists(path, ec)) {
    std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(path.c_str()),
                                                           &g_object_unref);
    std::unique_ptr<char, GFree> uri(g_file_get_uri(file.get()));
    return launch_uri(uri.get());
  }
  if (is_web_address(target))
    return open_in_browser(target);
  return launch_uri(std::string(target).c_str());
}

}  // namespace vantoria
