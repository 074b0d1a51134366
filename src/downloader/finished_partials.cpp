#include "downloader/finished_partials.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

namespace vantoria {

namespace {

// One record for the process: task ids are random UUIDs, so tasks never meet by chance.
struct Records {
  std::mutex mutex;
  std::map<std::string, FinishedPartial, std::less<>> by_task;
};

Records& records() {
  static Records instance;
  return instance;
}

}  // namespace

void remember_finished_partial(const std::string& task_id, FinishedPartial partial) {
  auto& r = records();
  const std::scoped_lock lock(r.mutex);
  r.by_task.insert_or_assign(task_id, std::move(partial));
}

std::optional<FinishedPartial> finished_partial(std::string_view task_id) {
  auto& r = records();
  const std::scoped_lock lock(r.mutex);
  const auto it = r.by_task.find(task_id);
  if (it == r.by_task.end())
    return std::nullopt;
  return it->second;
}

void forget_finished_partial(std::string_view task_id) {
  auto& r = records();
  const std::scoped_lock lock(r.mutex);
  if (const auto it = r.by_task.find(task_id); it != r.by_task.end())
    r.by_task.erase(it);
}

bool is_claimed_by_another(const struct stat& folder, std::string_view file_name,
                           std::string_view task_id) {
  auto& r = records();
  const std::scoped_lock lock(r.mutex);
  for (const auto& [id, partial] : r.by_task) {
    if (id != task_id && partial.role == PartialRole::awaits_move &&
        partial.folder_device == folder.st_dev && partial.folder_inode == folder.st_ino &&
        partial.file_name == file_name)
      return true;
  }
  return false;
}

void mark_release_pending(std::string_view task_id) {
  auto& r = records();
  const std::scoped_lock lock(r.mutex);
  if (const auto it = r.by_task.find(task_id); it != r.by_task.end())
    it->second.release_pending = true;
}

std::vector<std::pair<std::string, FinishedPartial>> take_pending_releases(const AppState& app) {
  auto& r = records();
  const std::scoped_lock lock(r.mutex);
  std::vector<std::pair<std::string, FinishedPartial>> out;
  for (auto it = r.by_task.begin(); it != r.by_task.end();) {
    if (it->second.release_pending && it->second.app == &app) {
      out.emplace_back(it->first, std::move(it->second));
      it = r.by_task.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

}  // namespace vantoria
