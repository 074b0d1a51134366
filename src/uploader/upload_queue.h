#pragma once
// The upload queue: every change of the upload list, its running-task map and its limit, each made
// within one hold of the state lock's write side, then saved, counted in the revision and announced
// to the scheduler. The lock is never held across a save or a request.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "uploader/upload_run.h"

namespace vantoria {

// One task taken by a scheduler pass: a copy of its record right after the claim, and its flag.
struct UploadClaim {
  UploadTask task;
  CancelFlag cancel;
};

inline constexpr std::string_view kResumeNeedsSignIn = "Sign in with Google to resume uploads";

class UploadQueue {
 public:
  explicit UploadQueue(AppHandle app) : app_(std::move(app)) {}

  // Appends queued records at the end of the list (one step for the whole batch).
  [[nodiscard]] std::expected<void, std::string> append(const std::vector<UploadTask>& tasks);

  // The three restarting changes need a Google sign-in with an access token; without one they
  // change nothing, save nothing and wake nothing.
  [[nodiscard]] std::expected<void, std::string> start_task(std::string_view task_id);
  [[nodiscard]] std::expected<void, std::string> resume_package(std::string_view package_key);
  [[nodiscard]] std::expected<void, std::string> resume_all();

  [[nodiscard]] std::expected<void, std::string> pause_task(std::string_view task_id);
  [[nodiscard]] std::expected<void, std::string> pause_package(std::string_view package_key);
  [[nodiscard]] std::expected<void, std::string> pause_all();
  // Stores the limit clamped to 1..40 and returns it.
  [[nodiscard]] std::expected<std::uint64_t, std::string> set_limit(std::uint64_t count);
  [[nodiscard]] std::uint64_t limit() const;
  [[nodiscard]] std::vector<UploadTask> tasks() const;

  // Removals set the cancel flags of running tasks; nothing is sent to Drive and an open session
  // is forgotten with its record.
  [[nodiscard]] std::expected<void, std::string> remove_task(std::string_view task_id);
  [[nodiscard]] std::expected<void, std::string> remove_package(std::string_view package_key);
  [[nodiscard]] std::expected<void, std::string> clear_all();
  // Takes out completed records only; wakes nothing.
  [[nodiscard]] std::expected<void, std::string> clear_completed();

  // A scheduler pass: while signed in, claims queued tasks that are not running, in list order,
  // up to the free slots.
  [[nodiscard]] std::vector<UploadClaim> claim_queued();

  // The end of a transfer: frees its slot, records the outcome, saves, counts and wakes the
  // scheduler.
  void finish(const UploadClaim& claim, const UploadOutcome& outcome);
  // A claim whose transfer could not be started: fails it with `error` (also on the standard error
  // stream) and frees its slot. Wakes nothing, so the tasks behind it are not failed the same way.
  void fail_unstarted(const UploadClaim& claim, std::string error);

 private:
  enum class Wake { yes, no };
  void end_transfer(const UploadClaim& claim, const UploadOutcome& outcome, Wake wake);
  // Save, revision, wake-up: the steps after every change, whatever the save returned.
  [[nodiscard]] std::expected<void, std::string> commit(Wake wake);
  template <class Change>
  [[nodiscard]] std::expected<void, std::string> restart(Change change);
  template <class Matches>
  [[nodiscard]] std::expected<void, std::string> remove_matching(Matches matches);

  AppHandle app_;
};

}  // namespace vantoria
