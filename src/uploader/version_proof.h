#pragma once
// The one rule by which an upload knows that the bytes it read are one version of its file.
//
// A file is read only once it has rested: two reads of a file that rests half rewritten between a
// save's writes agree, so no byte proof can tell that state from a finished save; only time can.
// Where the drive stamps a change time of its own from the kernel's clock, the file has rested
// once its last change lies back more than the margin (the larger of that clock's tick and a
// second: a write within the tick of a look leaves every time as the look saw it, and a write
// stamps the file as it begins and may still be copying its bytes); a later look that shows the
// same version then proves that nothing was written since. Elsewhere (exfat-fuse keeps whole
// seconds and no change time of its own, ntfs-3g's times lag behind its writes) the modification
// time must lie back more than the drive's grain and the margin, and the bytes still prove the
// version, since a save there may put the old time back: they are hashed as they are read, again
// as they are sent, and the two hashes compared. A change to the metadata alone (a chmod, an
// xattr, a hard link) moves the change time but no byte, so it passes the byte proof and never
// counts as a change.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/content_hash.h"
#include "platform/file_version.h"
#include "state/records.h"
#include "uploader/upload_timing.h"

namespace vantoria {

class VersionProof {
 public:
  // Looks at the open file before a read begins; kFileChanged when it is no regular file, "Failed
  // to read file metadata: {}" when it cannot be asked.
  [[nodiscard]] static std::expected<VersionProof, std::string> begin(int fd);

  // The version the look saw, and whether the file's times can prove later looks against it.
  [[nodiscard]] const FileVersion& version() const { return version_; }
  [[nodiscard]] bool settled() const { return settled_; }
  // Whether the file had rested at the look, and how long it is still to rest when not.
  [[nodiscard]] bool rested() const { return rest_left_ == std::chrono::nanoseconds::zero(); }
  [[nodiscard]] std::chrono::nanoseconds rest_left() const { return rest_left_; }

  // Whether the times alone prove that the file is still the version this proof began with.
  [[nodiscard]] bool times_prove(int fd) const;

  // The bytes to prove were read before this look (from the file the path led to before): only
  // they can prove themselves, once.
  void forget_times() { settled_ = false; }

  // Whether the file's first `length` bytes are the ones hashed into `read`: by the times, else by
  // reading them again. Proven by bytes, the proof begins again from the look before that read, so
  // that the times may prove what follows. The system's error text when the file cannot be read.
  [[nodiscard]] std::expected<bool, std::string> holds(int fd, std::uint64_t length,
                                                       const ContentHash& read);

 private:
  VersionProof(FileVersion version, bool settled, std::chrono::nanoseconds rest_left)
      : version_(version), settled_(settled), rest_left_(rest_left) {}
  friend class RestingFile;

  FileVersion version_;
  bool settled_ = false;
  std::chrono::nanoseconds rest_left_{0};
};

// A file found changing is looked at again after a short wait, a few times, so that a save still
// being written (a copy from a slow source takes a second or more) is sent once it is whole.
class ChangeWaits {
 public:
  static constexpr int kLooks = 4;
  static constexpr std::chrono::milliseconds kFirstWait{250};

  ChangeWaits(const UploadTiming& timing, const CancelFlag& cancel)
      : timing_(timing), cancel_(cancel) {}

  enum class After { look_again, stopped, gave_up };
  // Waits before the next look (250, 500, 1,000, 2,000 ms); gave_up once those looks are spent.
  [[nodiscard]] After wait();

 private:
  const UploadTiming& timing_;
  const CancelFlag& cancel_;
  int waits_ = 0;
};

// Why a file could not be had at rest: the run was stopped, or the text it fails with.
struct NoRest {
  bool stopped = false;
  std::string text;
};

class RestingFile {
 public:
  // The open file once it has rested: looked at, and when it has not, looked at again once the
  // margin since its last change has passed. Still changing then, it is looked at again after
  // `waits`; once they are spent it fails with kKeptChanging. Where its times lie ahead of the
  // clock, a whole margin without a change is its rest, and its times prove nothing.
  [[nodiscard]] static std::expected<VersionProof, NoRest> await(int fd, ChangeWaits& waits,
                                                                 const CancelFlag& cancel);
};

// A session stored by an earlier run, which Drive says holds the file's first `length` bytes:
// the hash of those bytes as the file holds them now, when the session is proven to hold them
// (by the stored hash, or by the file's times since the stored version was looked at); nullopt
// when it cannot be, and the file is to be sent whole in a new session. A session stored without
// a hash, as older builds stored them, is trusted as they did: when its recorded version, if any,
// is what `proof` saw. A length within a chunk that was on its way is proven by the hash stored
// for it before the chunk went out.
[[nodiscard]] std::expected<std::optional<ContentHash>, std::string> stored_session_bytes(
    const VersionProof& proof, int fd, std::uint64_t length,
    const std::optional<SessionFileVersion>& recorded, const std::optional<SessionSentBytes>& sent,
    const std::optional<SessionSentProof>& chunk);

}  // namespace vantoria
