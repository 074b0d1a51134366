#include "downloader/partial_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "platform/random_id.h"
#include "state/json_writer.h"

namespace vantoria {

std::expected<void, std::string> refuse_nul_byte(std::string_view path) {
  if (path.find('\0') == std::string_view::npos)
    return {};
  return std::unexpected(fmt::format("The download path {} holds a NUL byte", json_quote(path)));
}

std::expected<std::string, std::string> partial_download_path(std::string_view destination,
                                                              std::string_view task_id) {
  if (!is_uuid_text(task_id))
    return std::unexpected(std::string("The download task has an invalid id"));
  if (auto usable = refuse_nul_byte(destination); !usable)
    return std::unexpected(std::move(usable.error()));
  const auto slash = destination.rfind('/');
  // A destination ending in "/" has no last component: the name is appended.
  const std::string_view folder =
      slash == std::string_view::npos ? std::string_view() : destination.substr(0, slash + 1);
  return fmt::format("{}.vantoria-{}.part", folder, task_id);
}

void remove_partial_download(std::string_view destination, std::string_view task_id) {
  auto path = partial_download_path(destination, task_id);
  if (!path) {
    std::fprintf(stderr, "Could not remove partial download: %s\n", path.error().c_str());
    return;
  }
  if (::unlink(path->c_str()) == 0 || errno == ENOENT || errno == ENOTDIR)
    return;
  std::fprintf(stderr, "Could not remove partial download: %s\n", std::strerror(errno));
}

}  // namespace vantoria
