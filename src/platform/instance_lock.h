#pragma once
// One process per state folder: an exclusive lock on a file in that folder, held for the life of
// the process and dropped by the kernel however the process ends. Works without a session bus.

#include <expected>
#include <filesystem>
#include <string>

namespace vantoria {

class InstanceLock {
 public:
  // Owns an open descriptor that holds the lock.
  explicit InstanceLock(int fd) : fd_(fd) {}
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

 private:
  int fd_ = -1;
};

enum class LockRefusal { held_elsewhere, failed };

struct LockError {
  LockRefusal refusal = LockRefusal::failed;
  std::string text;
};

// Takes the lock of `folder` (creating the folder and the lock file as needed) without waiting.
// A folder that is a link or another user's is refused.
[[nodiscard]] std::expected<InstanceLock, LockError> try_lock_state_folder(
    const std::filesystem::path& folder);

}  // namespace vantoria
