#pragma once
// The upload queue: every change of the upload list, its running-task map and its limit, each made
// within one hold of the state lock's write side, then saved, counted in the revision and announced
// to the scheduler. The lock is never held across a save or a request.

#include <expected>
#include <string>
#include <vector>

#include "core/app_handle.h"

namespace vantoria {

class UploadQueue {
 public:
  explicit UploadQueue(AppHandle app) : app_(std::move(app)) {}

  // Appends queued records at the end of the list (one step for the whole batch).
  [[nodiscard]] std::expected<void, std::string> append(const std::vector<UploadTask>& tasks);

  [[nodiscard]] std::vector<UploadTask> tasks() const;

 private:
  enum class Wake { yes, no };
  // Save, revision, wake-up: the steps after every change, whatever the save returned.
  [[nodiscard]] std::expected<void, std::string> commit(Wake wake);

  AppHandle app_;
};

}  // namespace vantoria
