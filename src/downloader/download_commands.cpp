#include "downloader/download_commands.h"

#include "platform/known_folders.h"
#include "platform/utf8_text.h"
#include "state/json_writer.h"

namespace vantoria {

std::string default_download_dir() {
  if (auto folder = downloads_folder())
    return path_to_utf8(*folder);
  // Neither the user-dirs file nor a home folder is known.
  return "/tmp";
}

CommandResult get_default_download_dir(const AppHandle&, const CommandArgs&) {
  return json_quote(default_download_dir());
}

}  // namespace vantoria
