/*
 * Keeps the state, the desktop callbacks, the executor and both wake channels in one shared block,
 * so a copied handle acts on the same ones. Only the wake channels can be replaced after
 * construction, so only they have a mutex. Events and spawned work go straight on to the callback
 * or the executor.
 */
#include "core/app_handle.h"

#include "core/cached_executor.h"

#include <cstdio>
#include <cstdlib>

namespace vantoria {

AppHandle::AppHandle(std::shared_ptr<AppState> state, DesktopServices desktop,
                     CachedExecutor* executor)
    : shared_(std::make_shared<Shared>()) {
  shared_->state = std::move(state);
  shared_->desktop = std::move(desktop);
  shared_->executor = executor ? executor : &CachedExecutor::shared();
}

void AppHandle::emit(std::string_view event, std::string payload_json) const {
  // An empty std::function throws when called, so a host without an event sink is skipped.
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
  std::shared_ptr<WakeChannel> channel;
  {
    // Copy the pointer under the lock and send after it: the channel then outlives a new
    // registration, and wake_mutex is not held while send takes the channel's own mutex.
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

std::expected<void, std::string> AppHandle::try_spawn(std::function<void()> work) const {
  return shared_->executor->run(std::move(work));
}

void AppHandle::spawn(std::function<void()> work) const {
  if (auto started = try_spawn(std::move(work)); !started) {
    std::fprintf(stderr, "Vantoria %s\n", started.error().c_str());
    // _Exit runs no destructors or exit handlers, so threads still working do not see globals torn
    // down.
    std::_Exit(1);
  }
}

}  // namespace vantoria
