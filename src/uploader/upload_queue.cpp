#include "uploader/upload_queue.h"

#include <algorithm>
#include <cstdio>

#include "core/transfer_bookkeeping.h"
#include "state/records_json.h"
#include "state/state_file.h"

namespace vantoria {

namespace {

constexpr std::uint64_t kMinLimit = 1;
constexpr std::uint64_t kMaxLimit = 40;

bool is_in_package(const UploadTask& task, std::string_view key) {
  const auto& own = package_key(task);
  return own && *own == key;
}

void set_flag(const StateData& data, const std::string& id) {
  if (const auto it = data.running_uploads.find(id); it != data.running_uploads.end())
    it->second->store(true, std::memory_order_release);
}

bool is_pausable(const UploadTask& task) {
  return task.status == TaskStatus::queued || task.status == TaskStatus::uploading;
}

void pause_record(const StateData& data, UploadTask& task) {
  task.status = TaskStatus::paused;
  task.speed = 0;
  set_flag(data, task.id);
}

void requeue(UploadTask& task) {
  task.status = TaskStatus::queued;
  task.error_message.reset();
}

// A cookie session stores an empty access token and cannot upload.
bool has_google_sign_in(const StateData& data) {
  return data.tokens && !data.tokens->access_token.empty();
}

}  // namespace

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

template <class Change>
std::expected<void, std::string> UploadQueue::restart(Change change) {
  {
    auto data = app_.state().state.write();
    if (!has_google_sign_in(*data))
      return std::unexpected(std::string(kResumeNeedsSignIn));
    change(data->uploads);
  }
  return commit(Wake::yes);
}

std::expected<void, std::string> UploadQueue::start_task(std::string_view task_id) {
  return restart([&](std::vector<UploadTask>& uploads) {
    const auto it = std::ranges::find_if(uploads, [&](const UploadTask& t) {
      return t.id == task_id && (t.status == TaskStatus::paused || t.status == TaskStatus::failed ||
                                 t.status == TaskStatus::cancelled);
    });
    if (it != uploads.end())
      requeue(*it);
  });
}

std::expected<void, std::string> UploadQueue::resume_package(std::string_view package_key) {
  return restart([&](std::vector<UploadTask>& uploads) {
    for (auto& task : uploads) {
      if (is_in_package(task, package_key) &&
          (task.status == TaskStatus::paused || task.status == TaskStatus::failed))
        requeue(task);
    }
  });
}

std::expected<void, std::string> UploadQueue::resume_all() {
  return restart([](std::vector<UploadTask>& uploads) {
    for (auto& task : uploads) {
      if (task.status == TaskStatus::paused)
        task.status = TaskStatus::queued;
    }
  });
}

std::expected<void, std::string> UploadQueue::pause_task(std::string_view task_id) {
  {
    auto data = app_.state().state.write();
    set_flag(*data, std::string(task_id));
    const auto it = std::ranges::find_if(
        data->uploads, [&](const UploadTask& t) { return t.id == task_id && is_pausable(t); });
    if (it != data->uploads.end())
      pause_record(*data, *it);
  }
  return commit(Wake::yes);
}

std::expected<void, std::string> UploadQueue::pause_package(std::string_view package_key) {
  {
    auto data = app_.state().state.write();
    for (auto& task : data->uploads) {
      if (is_in_package(task, package_key) && is_pausable(task))
        pause_record(*data, task);
    }
  }
  return commit(Wake::yes);
}

std::expected<void, std::string> UploadQueue::pause_all() {
  {
    auto data = app_.state().state.write();
    for (auto& task : data->uploads) {
      if (is_pausable(task))
        pause_record(*data, task);
    }
  }
  return commit(Wake::yes);
}

std::expected<std::uint64_t, std::string> UploadQueue::set_limit(std::uint64_t count) {
  const std::uint64_t limit = std::clamp(count, kMinLimit, kMaxLimit);
  app_.state().state.write()->max_concurrent_uploads = limit;
  if (auto saved = commit(Wake::yes); !saved)
    return std::unexpected(saved.error());
  return limit;
}

std::uint64_t UploadQueue::limit() const {
  return app_.state().state.read()->max_concurrent_uploads;
}

std::vector<UploadTask> UploadQueue::tasks() const {
  return app_.state().state.read()->uploads;
}

template <class Matches>
std::expected<void, std::string> UploadQueue::remove_matching(Matches matches) {
  {
    auto data = app_.state().state.write();
    std::vector<std::string> removed;
    std::erase_if(data->uploads, [&](const UploadTask& task) {
      if (!matches(task))
        return false;
      removed.push_back(task.id);
      return true;
    });
    for (const auto& id : removed)
      set_flag(*data, id);
  }
  return commit(Wake::yes);
}

std::expected<void, std::string> UploadQueue::remove_task(std::string_view task_id) {
  return remove_matching([&](const UploadTask& t) { return t.id == task_id; });
}

std::expected<void, std::string> UploadQueue::remove_package(std::string_view package_key) {
  return remove_matching([&](const UploadTask& t) { return is_in_package(t, package_key); });
}

std::expected<void, std::string> UploadQueue::clear_all() {
  {
    auto data = app_.state().state.write();
    data->uploads.clear();
    for (const auto& [id, flag] : data->running_uploads)
      flag->store(true, std::memory_order_release);
  }
  return commit(Wake::yes);
}

std::expected<void, std::string> UploadQueue::clear_completed() {
  {
    auto data = app_.state().state.write();
    std::erase_if(data->uploads,
                  [](const UploadTask& t) { return t.status == TaskStatus::completed; });
  }
  return commit(Wake::no);
}

std::vector<UploadClaim> UploadQueue::claim_queued() {
  std::vector<UploadClaim> claims;
  {
    auto data = app_.state().state.write();
    const std::uint64_t running = data->running_uploads.size();
    if (data->max_concurrent_uploads <= running || !data->tokens)
      return claims;
    const std::uint64_t free_slots = data->max_concurrent_uploads - running;
    for (auto& task : data->uploads) {
      if (claims.size() >= free_slots)
        break;
      auto flag =
          claim_queued_task(data->running_uploads, task.id, task.status, TaskStatus::uploading);
      if (!flag)
        continue;
      task.error_message.reset();
      claims.push_back(UploadClaim{clone_upload_task(task), std::move(*flag)});
    }
  }
  if (!claims.empty())
    app_.state().bump_revision();
  return claims;
}

void UploadQueue::finish(const UploadClaim& claim, const UploadOutcome& outcome) {
  end_transfer(claim, outcome, Wake::yes);
}

void UploadQueue::fail_unstarted(const UploadClaim& claim, std::string error) {
  std::fprintf(stderr, "%s\n", error.c_str());
  end_transfer(claim, UploadOutcome::failed(std::move(error)), Wake::no);
}

void UploadQueue::end_transfer(const UploadClaim& claim, const UploadOutcome& outcome, Wake wake) {
  {
    auto data = app_.state().state.write();
    data->running_uploads.erase(claim.task.id);
    const auto it = std::ranges::find(data->uploads, claim.task.id, &UploadTask::id);
    if (it != data->uploads.end()) {
      it->speed = 0;
      switch (outcome.end) {
        case UploadOutcome::End::completed:
          it->status = TaskStatus::completed;
          it->uploaded_bytes = it->total_bytes;
          it->error_message.reset();
          it->session_url.reset();
          it->file_version.reset();
          it->sent_bytes.reset();
          it->sent_proof.reset();
          break;
        case UploadOutcome::End::stopped:
          break;
        case UploadOutcome::End::failed:
          if (!claim.cancel->load(std::memory_order_acquire)) {
            it->status = TaskStatus::failed;
            it->error_message = outcome.error;
          }
          break;
      }
    }
  }
  if (auto saved = save_state(app_.state()); !saved)
    std::fprintf(stderr, "%s\n", saved.error().c_str());
  app_.state().bump_revision();
  if (wake == Wake::yes)
    app_.notify_upload_queue();
}

}  // namespace vantoria
