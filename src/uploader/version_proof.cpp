#include "uploader/version_proof.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "uploader/local_file_version.h"

namespace vantoria {

namespace {

// A write stamps the file as it begins and may copy its bytes for a while after: a file changed
// within this long before a look may still be being written with the times the look saw.
constexpr std::chrono::seconds kWriteUnderWay{1};

std::chrono::nanoseconds since_epoch(std::int64_t seconds, std::uint64_t nanoseconds) {
  return std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds);
}

}  // namespace

std::expected<VersionProof, std::string> VersionProof::begin(int fd) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  auto version = look_at_open_file(fd);
  if (!version)
    return std::unexpected(version.error());
  const bool settled =
      keeps_change_time(fd) &&
      since_epoch(version->changed_seconds, version->changed_nanoseconds) +
              std::max<std::chrono::nanoseconds>(change_time_tick(), kWriteUnderWay) <
          since_epoch(now.tv_sec, static_cast<std::uint64_t>(now.tv_nsec));
  return VersionProof(*version, settled);
}

bool VersionProof::times_prove(int fd) const {
  if (!settled_)
    return false;
  const auto now = look_at_open_file(fd);
  return now && *now == version_;
}

std::expected<bool, std::string> VersionProof::holds(int fd, std::uint64_t length,
                                                     const ContentHash& read) {
  if (length > version_.size)
    return false;
  if (times_prove(fd))
    return true;
  auto before = begin(fd);
  if (!before)
    return before.error() == kFileChanged ? std::expected<bool, std::string>(false)
                                          : std::unexpected(before.error());
  ContentHash again;
  const auto got = add_file_range(again, fd, 0, length);
  if (!got)
    return std::unexpected(got.error());
  if (*got != length || again.digest() != read.digest())
    return false;
  const auto after = look_at_open_file(fd);
  if (after && *after == before->version_) {
    *this = *before;
  } else {
    *this = VersionProof(after ? *after : before->version_, false);
  }
  return true;
}

ChangeWaits::After ChangeWaits::wait() {
  if (waits_ == kLooks)
    return After::gave_up;
  if (timing_.wait_unless_cancelled(kFirstWait * (1 << waits_), cancel_))
    return After::stopped;
  ++waits_;
  return After::look_again;
}

std::expected<std::optional<ContentHash>, std::string> stored_session_bytes(
    const VersionProof& proof, int fd, std::uint64_t length,
    const std::optional<SessionFileVersion>& recorded,
    const std::optional<SessionSentBytes>& sent) {
  ContentHash now;
  const auto got = add_file_range(now, fd, 0, length);
  if (!got)
    return std::unexpected(got.error());
  if (*got != length)
    return std::nullopt;
  bool held = false;
  if (!sent) {
    held = !recorded || is_recorded_version(*recorded, proof.version());
  } else {
    const bool unchanged_since_recorded =
        recorded && recorded->change_time_known && sent->version_settled && keeps_change_time(fd) &&
        recorded->version == proof.version() && proof.times_prove(fd);
    held = unchanged_since_recorded || (sent->length == length && sent->hash == now.digest());
  }
  if (!held)
    return std::nullopt;
  return now;
}

}  // namespace vantoria
