/*
 * Decides whether bytes read from an open file belong to one unchanged version: by the file's
 * times where they can be relied on, else by hashing the bytes again. A proof starts as a look
 * that records the version and the rest still needed; the resting loop repeats such looks until
 * the file is still or the waits are spent. Later checks run against that proof and may replace
 * it, so it carries state from one check to the next. Sessions stored by an earlier run are tested
 * with the same looks and hashes.
 */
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

// Whether the hashes stored for a chunk on its way name `hash` as that of the first `length` bytes.
bool chunk_holds(const SessionSentProof& chunk, std::uint64_t length, std::string_view hash) {
  // The hashes lie end to end in one string, this many characters each.
  constexpr std::size_t kDigits = 32;
  // The order matters: a zero step would divide by zero, and a length at or before `from` would
  // wrap around in the unsigned subtraction.
  if (chunk.step == 0 || length <= chunk.from || (length - chunk.from) % chunk.step != 0)
    return false;
  // With `from` 1000, `step` 500 and `length` 2000 this is 1, the second hash, at characters 32 to
  // 63.
  const std::uint64_t nth = (length - chunk.from) / chunk.step - 1;
  if (nth >= chunk.hashes.size() / kDigits)
    return false;
  return std::string_view(chunk.hashes).substr(nth * kDigits, kDigits) == hash;
}

}  // namespace

std::expected<VersionProof, std::string> VersionProof::begin(int fd) {
  // The clock is read before the file. A write that slips in between then looks newer than `now`
  // and lengthens the rest; the other order could count a file just written as rested.
  timespec clock{};
  ::clock_gettime(CLOCK_REALTIME, &clock);
  auto version = look_at_open_file(fd);
  if (!version)
    return std::unexpected(version.error());
  const auto now = since_epoch(clock.tv_sec, static_cast<std::uint64_t>(clock.tv_nsec));
  const auto margin = std::max<std::chrono::nanoseconds>(change_time_tick(), kWriteUnderWay);
  const bool own_change_time = keeps_change_time(fd);
  // The last change, and how long after it the file counts as rested.
  const auto changed = own_change_time
                           ? since_epoch(version->changed_seconds, version->changed_nanoseconds)
                           : since_epoch(version->modified_seconds, version->modified_nanoseconds);
  // A modification time kept in coarse steps may lie up to one step before the real write, so that
  // step is added.
  const auto rest = own_change_time ? margin : margin + modification_time_grain(fd);
  // Changed at 10.0 s with a rest of 1 s and looked at at 10.4 s, the file has 601 ms left. The
  // extra millisecond carries a wait past the strict comparison and keeps `left` above zero for
  // every file not yet rested.
  const auto left = changed + rest < now ? std::chrono::nanoseconds::zero()
                                         : changed + rest - now + std::chrono::milliseconds(1);
  return VersionProof(*version, own_change_time && left == std::chrono::nanoseconds::zero(), left);
}

// A look that fails counts as no proof rather than as an error, which sends `holds` on to the
// bytes.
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
  // Looked at before the second read, so that a change during that read shows when the two looks
  // are compared.
  auto before = begin(fd);
  // A file found changed is an answer, false; only other failures are passed on as errors.
  if (!before)
    return before.error() == kFileChanged ? std::expected<bool, std::string>(false)
                                          : std::unexpected(before.error());
  ContentHash again;
  const auto got = add_file_range(again, fd, 0, length);
  if (!got)
    return std::unexpected(got.error());
  if (*got != length || again.digest() != read.digest())
    return false;
  // Equal looks around the read tie the bytes to that version, and the proof starts afresh from
  // it. Otherwise the bytes agreed although the version moved, as after a chmod: the newer version
  // is kept but unsettled, so the next check must hash again.
  const auto after = look_at_open_file(fd);
  if (after && *after == before->version_) {
    *this = *before;
  } else {
    *this = VersionProof(after ? *after : before->version_, false, before->rest_left_);
  }
  return true;
}

std::expected<VersionProof, NoRest> RestingFile::await(int fd, ChangeWaits& waits,
                                                       const CancelFlag& cancel) {
  // The longest rest a drive asks for: its grain and the margin. Times further ahead of the clock
  // are waited for no longer.
  constexpr std::chrono::milliseconds kLongestRest{3100};
  for (;;) {
    auto look = VersionProof::begin(fd);
    if (!look)
      return std::unexpected(NoRest{false, std::move(look.error())});
    if (look->rested())
      return std::move(*look);
    // A file stamped an hour ahead would otherwise be waited for that long.
    const auto left = std::min<std::chrono::nanoseconds>(look->rest_left(), kLongestRest);
    if (wait_in_real_time(std::chrono::ceil<std::chrono::milliseconds>(left), cancel))
      return std::unexpected(NoRest{true, {}});
    auto again = VersionProof::begin(fd);
    if (!again)
      return std::unexpected(NoRest{false, std::move(again.error())});
    if (again->version() == look->version()) {
      // Unchanged through the wait but still not rested by the clock, as with times ahead of it.
      // The rest is set to zero so that the file counts as rested, and unsettled so that only its
      // bytes can prove it.
      if (!again->rested())
        *again = VersionProof(again->version_, false, std::chrono::nanoseconds::zero());
      return std::move(*again);
    }
    // The file changed during the wait. `waits` belongs to the caller, so looks spent here stay
    // spent in later calls that are given the same object.
    switch (waits.wait()) {
      case ChangeWaits::After::stopped:
        return std::unexpected(NoRest{true, {}});
      case ChangeWaits::After::gave_up:
        return std::unexpected(NoRest{false, std::string(kKeptChanging)});
      case ChangeWaits::After::look_again:
        break;
    }
  }
}

// Four waits add up to 3,750 ms; the fifth call gives up without waiting. A wait that was
// cancelled is not counted.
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
    const std::optional<SessionFileVersion>& recorded, const std::optional<SessionSentBytes>& sent,
    const std::optional<SessionSentProof>& chunk) {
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
    // The times can vouch for the stored bytes only if they were reliable when recorded, are
    // reliable on this drive now, and show the same version in the record, the proof and a fresh
    // look.
    const bool unchanged_since_recorded =
        recorded && recorded->change_time_known && sent->version_settled && keeps_change_time(fd) &&
        recorded->version == proof.version() && proof.times_prove(fd);
    const std::string hash = now.digest();
    // Any one proof is enough. The stored hash covers exactly `sent->length` bytes, so it says
    // nothing about another length; the hashes of a chunk cover the steps within it.
    held = unchanged_since_recorded || (sent->length == length && sent->hash == hash) ||
           (chunk && chunk_holds(*chunk, length, hash));
  }
  if (!held)
    return std::nullopt;
  return now;
}

}  // namespace vantoria
