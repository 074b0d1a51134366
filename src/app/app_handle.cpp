/*
 * Gives commands and background threads one handle to the state, the desktop callbacks and the two
 * queue wake-up channels, all held in one shared block. The wake-up pointers are guarded by
 * wake_mutex, and work given to spawn runs on a detached thread that is not joined.
 */
#include "app/app_handle.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace vantoria {

AppHandle::AppHandle(std::shared_ptr<AppState> state, DesktopServices desktop)
    : shared_(std::make_shared<Shared>()) {
  shared_->state = std::move(state);
  shared_->desktop = std::move(desktop);
}

void AppHandle::emit(std::string_view event, std::string payload_json) const {
  if (shared_->desktop.emit)
    shared_->desktop.emit(event, std::move(payload_json));
}

void AppHandle::register_wake_senders(std::shared_ptr<WakeChannel> download,
                                      std::shared_ptr<WakeChannel> upload) const {
  std::lock_guard lock(shared_->wake_mutex);
  shared_->download_wake = std::move(download);
  shared_->upload_wake = std::move(upload);
}

void AppHandle::notify_download_queue() const {
  // The pointer is copied under the lock and used after it, so send() runs without wake_mutex held
  // and the channel outlives a re-registration. Before registration it is null and the wake-up is
  // dropped.
  std::shared_ptr<WakeChannel> channel;
  {
    std::lock_guard lock(shared_->wake_mutex);
    channel = shared_->download_wake;
  }
  if (channel)
    channel->send();
}

void AppHandle::notify_upload_queue() const {
  std::shared_ptr<WakeChannel> channel;
  {
    std::lock_guard lock(shared_->wake_mutex);
    channel = shared_->upload_wake;
  }
  if (channel)
    channel->send();
}

void AppHandle::spawn(std::function<void()> work) const {
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error& e) {
    // Without threads no command can answer: a broken assumption, not a user error.
    std::fprintf(stderr, "could not start a thread: %s\n", e.what());
    std::_Exit(1);
  }
}

}  // namespace vantoria
