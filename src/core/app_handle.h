#pragma once
// The application handle: what every command and every background task receives. Through it they
// reach AppState, the two wake-up senders, the events to the web views and the desktop services.
// Copies are cheap and share everything.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/wake_channel.h"
#include "state/app_state.h"

namespace vantoria {

// What the window (or a test) offers the back end. Every member may be left empty.
struct DesktopServices {
  // Sends an event to every web view; must not block (it is called under the state lock).
  std::function<void(std::string_view event, std::string payload_json)> emit;
  // Shows a native dialog and waits for the choice; nullopt when cancelled.
  std::function<std::optional<std::string>(std::string_view title)> pick_file;
  std::function<std::optional<std::string>(std::string_view title)> pick_folder;
};

class CachedExecutor;

class AppHandle {
 public:
  // executor: where spawned work runs; CachedExecutor::shared() when null.
  AppHandle(std::shared_ptr<AppState> state, DesktopServices desktop,
            CachedExecutor* executor = nullptr);

  [[nodiscard]] AppState& state() const { return *shared_->state; }
  [[nodiscard]] const std::shared_ptr<AppState>& shared_state() const { return shared_->state; }
  [[nodiscard]] const DesktopServices& desktop() const { return shared_->desktop; }

  void emit(std::string_view event, std::string payload_json) const;

  // Registered once by the set-up hook; until then the notifications do nothing.
  void register_wake_senders(std::shared_ptr<WakeChannel> download,
                             std::shared_ptr<WakeChannel> upload) const;
  void notify_download_queue() const;
  void notify_upload_queue() const;

  // Runs work on a thread at once (an idle one or a new one), so that no long command or transfer
  // delays another. Error (the work dropped, never run): no thread could be started.
  [[nodiscard]] std::expected<void, std::string> try_spawn(std::function<void()> work) const;
  // For start-up, where a thread that cannot be started is a broken assumption: try_spawn, and on
  // failure one line on the standard error stream and the end of the process.
  void spawn(std::function<void()> work) const;

 private:
  struct Shared {
    std::shared_ptr<AppState> state;
    DesktopServices desktop;
    CachedExecutor* executor = nullptr;
    std::mutex wake_mutex;
    std::shared_ptr<WakeChannel> download_wake;
    std::shared_ptr<WakeChannel> upload_wake;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace vantoria
