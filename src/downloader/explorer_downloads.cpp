/*
 * Works out a path below the default download folder and passes it to the code that creates the
 * tasks. A folder is crawled to the end before its package is built, so a failed crawl queues
 * nothing. The first step that fails ends the call with its error.
 */
#include "downloader/explorer_downloads.h"

#include "downloader/download_commands.h"
#include "downloader/download_tasks.h"
#include "drive/folder_crawl.h"
#include "platform/local_names.h"
#include "platform/name_length.h"

namespace vantoria {

std::expected<DownloadTask, std::string> download_file_from_explorer(const AppHandle& app,
                                                                     std::string file_id,
                                                                     std::string name,
                                                                     std::uint64_t size) {
  const auto folder = default_download_dir();
  if (!folder)
    return std::unexpected(folder.error());
  // Built before the return statement moves `name` away; only the path gets the sanitised name.
  std::string destination = join_download_path(*folder, local_file_name(name));
  return add_download_task(app, std::move(file_id), std::move(name), std::move(destination), size);
}

std::expected<std::vector<DownloadTask>, std::string> download_folder_from_explorer(
    const AppHandle& app, const std::string& folder_id, const std::string& folder_name) {
  // A copy, so that the read lock ends with the block instead of keeping writers waiting through
  // the crawl.
  std::optional<GoogleTokens> tokens;
  {
    auto data = app.state().state.read();
    tokens = data->tokens;
  }
  if (!tokens)
    return std::unexpected(std::string("Google Drive login is required"));
  const auto folder = default_download_dir();
  if (!folder)
    return std::unexpected(folder.error());
  const std::string base = join_download_path(*folder, local_file_name(folder_name));
  auto items = list_drive_folder_recursive(app, folder_id, folder_name, &*tokens);
  if (!items)
    return std::unexpected(items.error());
  return create_package_download_tasks(app, folder_name, base, *items);
}

}  // namespace vantoria
