#include "uploader/add_upload_task.h"

#include <sys/stat.h>

#include "platform/random_id.h"
#include "platform/time_text.h"
#include "platform/utf8_text.h"
#include "uploader/upload_credentials.h"
#include "uploader/upload_paths.h"
#include "uploader/upload_queue.h"
#include "uploader/upload_source.h"

namespace vantoria {

std::string upload_name_of(std::string_view file_path) {
  // Trailing separators and "." components name no file of their own.
  for (;;) {
    if (file_path.ends_with('/'))
      file_path.remove_suffix(1);
    else if (file_path.ends_with("/."))
      file_path.remove_suffix(2);
    else
      break;
  }
  const auto slash = file_path.rfind('/');
  const std::string_view last =
      slash == std::string_view::npos ? file_path : file_path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..")
    return "upload_file";
  return to_valid_utf8(last);
}

std::expected<UploadTask, std::string> add_upload_task(const AppHandle& app,
                                                       const std::string& file_path,
                                                       std::optional<std::string> folder_id) {
  auto credentials = get_upload_credentials(app);
  if (!credentials)
    return std::unexpected(credentials.error());
  if (auto checked = check_upload_path(file_path); !checked)
    return std::unexpected(std::move(checked.error()));
  // One look at what the path leads to now, which every run of the task then reads.
  const auto target = look_up_queued_path(file_path);
  if (!target)
    return std::unexpected("Local file does not exist");
  // A pipe, socket or device has no size to send and could block the worker's read for ever.
  if (!S_ISREG(target->info.st_mode) && !S_ISDIR(target->info.st_mode))
    return std::unexpected(std::string(kNotAFileOrFolder));
  if (auto checked = check_upload_path(target->resolved_path); !checked)
    return std::unexpected(std::move(checked.error()));

  UploadTask task;
  task.id = new_uuid_v4();
  task.name = upload_name_of(file_path);
  task.file_path = file_path;
  task.total_bytes = static_cast<std::uint64_t>(target->info.st_size);
  task.status = TaskStatus::queued;
  task.account_email = std::move(credentials->email);
  task.folder_id = std::move(folder_id);
  task.created_at = rfc3339_local_now();
  task.queued_file = queued_file_of(*target);
  if (auto appended = UploadQueue(app).append({task}); !appended)
    return std::unexpected(appended.error());
  return task;
}

}  // namespace vantoria
