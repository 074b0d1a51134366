#pragma once
// The one rule by which an upload knows that the bytes it read are one version of its file.
//
// A file's times prove it only where the drive stamps a change time of its own from the kernel's
// clock, and only when the file's last change lay well before the look that began the read: more
// than one tick of that clock, since a write within the tick of the look leaves every time as the
// look saw it, and more than a second, since a write stamps the file as it begins and may still be
// copying its bytes. Then a later look that shows the same version proves that nothing was
// written since. Everywhere else (exfat-fuse keeps whole
// seconds and no change time of its own, ntfs-3g's times lag behind its writes, and a file changed
// just before the look) the bytes prove it: they are hashed as they are sent, read again, and the
// two hashes compared. A change to the metadata alone (a chmod, an xattr, a hard link) moves the
// change time but no byte, so it passes the byte proof and never counts as a change.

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
  VersionProof(FileVersion version, bool settled) : version_(version), settled_(settled) {}

  FileVersion version_;
  bool settled_ = false;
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

// A session stored by an earlier run, which Drive says holds the file's first `length` bytes:
// the hash of those bytes as the file holds them now, when the session is proven to hold them
// (by the stored hash, or by the file's times since the stored version was looked at); nullopt
// when it cannot be, and the file is to be sent whole in a new session. A session stored without
// a hash, as older builds stored them, is trusted as they did: when its recorded version, if any,
// is what `proof` saw.
[[nodiscard]] std::expected<std::optional<ContentHash>, std::string> stored_session_bytes(
    const VersionProof& proof, int fd, std::uint64_t length,
    const std::optional<SessionFileVersion>& recorded, const std::optional<SessionSentBytes>& sent);

}  // namespace vantoria
