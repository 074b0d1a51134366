#include "uploader/upload_queue.h"

#include "state/records_json.h"
#include "state/state_file.h"

namespace vantoria {

std::expected<void, std::string> UploadQueue::commit(Wake wake) {
  auto saved = save_state(app_.state());
  app_.state().bump_revision();
  if (wake == Wake::yes)
    app_.notify_upload_queue();
  return saved;
}

std::expected<void, std::string> UploadQueue::append(const std::vector<UploadTask>& tasks) {
  {
    auto data = app_.state().state.write();
    data->uploads.reserve(data->uploads.size() + tasks.size());
    for (const auto& task : tasks)
      data->uploads.push_back(clone_upload_task(task));
  }
  return commit(Wake::yes);
}

std::vector<UploadTask> UploadQueue::tasks() const {
  return app_.state().state.read()->uploads;
}

}  // namespace vantoria
