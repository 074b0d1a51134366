#pragma once
// The download queue: every change of the download list, its running-task map and its limit, each
// made within one hold of the state lock's write side, then saved, counted in the revision and
// announced to the scheduler. The lock is never held across a save, a request or a file deletion.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "downloader/download_worker.h"

namespace vantoria {

// One task taken by a scheduler pass: a copy of its record right after the claim, and its flag.
struct DownloadClaim {
  DownloadTask task;
  CancelFlag cancel;
  std::string package_folder;  // see DownloadPlaces
};

class DownloadQueue {
 public:
  explicit DownloadQueue(AppHandle app) : app_(std::move(app)) {}

  // Appends queued records at the end of the list (one step for the whole batch).
  [[nodiscard]] std::expected<void, std::string> append(const std::vector<DownloadTask>& tasks);

  [[nodiscard]] std::expected<void, std::string> start_task(std::string_view task_id);
  [[nodiscard]] std::expected<void, std::string> pause_task(std::string_view task_id);
  [[nodiscard]] std::expected<void, std::string> pause_package(std::string_view package_key);
  [[nodiscard]] std::expected<void, std::string> resume_package(std::string_view package_key);
  [[nodiscard]] std::expected<void, std::string> pause_all();
  [[nodiscard]] std::expected<void, std::string> resume_all();
  // Stores the limit clamped to 1..40 and returns it.
  [[nodiscard]] std::expected<std::uint64_t, std::string> set_limit(std::uint64_t count);
  [[nodiscard]] std::uint64_t limit() const;
  [[nodiscard]] std::vector<DownloadTask> tasks() const;

  // Removals cancel running tasks (their transfer tasks delete the partial files) and delete the
  // partial files of the others themselves; a completed task's finished file stays, and its
  // partial name is settled as the table in finished_partials.cpp says. Records go whatever the
  // disk says; a partial file that stays is the error, unless the save's error comes first.
  [[nodiscard]] std::expected<void, std::string> remove_task(std::string_view task_id);
  [[nodiscard]] std::expected<void, std::string> remove_package(std::string_view package_key);
  [[nodiscard]] std::expected<void, std::string> clear_all();
  // Takes out completed records only; wakes nothing, and settles only their partial names.
  [[nodiscard]] std::expected<void, std::string> clear_completed();

  // A scheduler pass: claims queued tasks that are not running, in list order, up to the free
  // slots, and gives the credentials snapshot taken with them.
  struct Pass {
    std::vector<DownloadClaim> claims;
    std::optional<GoogleTokens> credentials;
  };
  [[nodiscard]] Pass claim_queued();

  // The end of a transfer: frees its slot, records the outcome, deletes the partial file of a
  // task removed meanwhile, saves, counts and wakes the scheduler.
  void finish(const DownloadClaim& claim, const DownloadOutcome& outcome);
  // A claim whose transfer could not be started: fails the task with `error` like finish, but
  // wakes nothing, so the next queued tasks are not claimed into the same failure at once.
  void fail_unstarted(const DownloadClaim& claim, std::string error);

 private:
  enum class Wake { yes, no };
  // Save, revision, wake-up: the steps after every change, whatever the save returned.
  [[nodiscard]] std::expected<void, std::string> commit(Wake wake);
  template <class Matches>
  [[nodiscard]] std::expected<void, std::string> remove_matching(Matches matches);
  void end_transfer(const DownloadClaim& claim, const DownloadOutcome& outcome, Wake wake);

  AppHandle app_;
};

}  // namespace vantoria
