/*
 * Prepares the state folder, opens a lock file in it and tries for an exclusive flock without
 * waiting. The lock belongs to the open descriptor, so the returned object has to be kept for as
 * long as the lock is wanted: destroying it closes the descriptor. The file stays behind, since
 * only the lock on it counts.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/known_folders.h"

namespace vantoria {

// The source is left at -1, so its destructor does not close the descriptor that now belongs here.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0)
    ::close(fd_);
}

std::expected<InstanceLock, LockError> try_lock_state_folder(const std::filesystem::path& folder) {
  const auto path = folder / "instance.lock";
  // Never a lock file in a folder that another user could hand us (a link, one they own).
  if (auto made = create_private_folder(folder); !made) {
    // Any other failure to prepare the folder goes on to the open below, which reports its own
    // error if it fails too.
    if (auto refused = foreign_folder_problem(folder)) {
      return std::unexpected(LockError{
          LockRefusal::failed, fmt::format("Could not open {}: {}", path.string(), *refused)});
    }
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return std::unexpected(
        LockError{LockRefusal::failed,
                  fmt::format("Could not open {}: {}", path.string(), std::strerror(errno))});
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
      return std::unexpected(
          LockError{LockRefusal::held_elsewhere, "Vantoria is already running for this user"});
    return std::unexpected(
        LockError{LockRefusal::failed,
                  fmt::format("Could not lock {}: {}", path.string(), std::strerror(error))});
  }
  return InstanceLock(fd);
}

}  // namespace vantoria
