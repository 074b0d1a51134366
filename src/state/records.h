#pragma once
// The records that travel through the whole system: task records, credentials, user, client
// settings. Their JSON form (the same in the state file and towards the front end) lives in
// records_json.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_version.h"

namespace vantoria {

// What a download's last attempt of this run left at its partial name, for the next attempt to
// compare with what it finds there by the one rule of platform/file_version.h, which holds across a
// re-plug and a kernel that forgot the file. Kept in memory only: a kill leaves a file longer than
// any record saved before it.
struct PartialFileLeft {
  bool has_file = false;  // else the attempt left no file of its own there
  FileVersion version;    // its size is what the attempt wrote

  bool operator==(const PartialFileLeft&) const = default;
};

enum class TaskStatus { queued, downloading, uploading, paused, completed, failed, cancelled };

[[nodiscard]] std::string_view task_status_name(TaskStatus status);
[[nodiscard]] std::optional<TaskStatus> task_status_from_name(std::string_view name);

struct DownloadTask {
  std::string id;
  std::string file_id;
  std::string name;
  std::optional<std::string> folder_name;
  std::optional<std::string> package_id;
  std::uint64_t total_bytes = 0;
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t speed = 0;
  TaskStatus status = TaskStatus::queued;
  std::string destination_path;
  std::optional<std::string> error_message;
  std::string created_at;
  // Never written to the state file nor sent to the front end; nullopt until an attempt ends.
  std::optional<PartialFileLeft> partial_left;
  // An answer of the Drive named total_bytes as the size of the file whose bytes the partial file
  // holds. Written to the state file only, never sent to the front end. A new process resumes a
  // partial file only where the saved record says so; else the file is fetched from its first
  // byte, since its bytes may be of a version whose size was never saved. Records saved before it
  // was kept read as true: those builds saved such a size before writing a byte of it.
  bool size_confirmed = false;

  bool operator==(const DownloadTask&) const = default;
};

// The version of a local file whose bytes an upload session holds.
struct SessionFileVersion {
  FileVersion version;
  // Versions saved before the change time was kept have none, and carry the inode number of
  // every drive, also of those that number their files anew.
  bool change_time_known = true;

  bool operator==(const SessionFileVersion&) const = default;
};

// How many of its file's first bytes an upload session holds, and their hash (32 hex digits of
// XXH3-128), as the worker counted them when Drive last acknowledged them.
struct SessionSentBytes {
  std::uint64_t length = 0;
  std::string hash;
  // Whether the file's times alone prove the session's `file_version`: its last change lay more
  // than a clock tick before the look, on a drive that stamps change times itself.
  bool version_settled = false;

  bool operator==(const SessionSentBytes&) const = default;
};

// What a local path led to when its upload was queued, links resolved: every run reads the file
// there, following no link on the way, so that a link put in the place of the file or of one of
// its folders later never leads a run elsewhere.
struct QueuedFile {
  std::string resolved_path;
  std::uint32_t owner = 0;  // counts only where each file shows its own

  bool operator==(const QueuedFile&) const = default;
};

// The hashes of the first `from + step`, `from + 2 * step`, ... bytes of the file (32 hex digits of
// XXH3-128 each, one after another), as they were read before a chunk from `from` went out: Drive
// keeps what reached it of a chunk cut off on the way in multiples of `step`, and a later run
// proves whatever length it reports.
struct SessionSentProof {
  std::uint64_t from = 0;
  std::uint64_t step = 0;
  std::string hashes;

  bool operator==(const SessionSentProof&) const = default;
};

struct UploadTask {
  std::string id;
  std::string name;
  std::string file_path;
  std::uint64_t total_bytes = 0;
  std::uint64_t uploaded_bytes = 0;
  std::uint64_t speed = 0;
  TaskStatus status = TaskStatus::queued;
  std::optional<std::string> session_url;
  std::optional<std::string> account_email;
  std::optional<std::string> folder_id;
  std::optional<std::string> folder_name;
  std::optional<std::string> package_id;
  std::optional<std::string> error_message;
  std::string created_at;
  // The version of the local file whose bytes the session at `session_url` holds; written and
  // cleared with it. Kept in the state file only, never sent to the front end; absent in records
  // whose session was stored without one.
  std::optional<SessionFileVersion> file_version;
  // The bytes that session holds; kept like `file_version`, absent in records of older builds.
  std::optional<SessionSentBytes> sent_bytes;
  // Kept in the state file only, for the task's whole life; absent in records of older builds,
  // whose runs open `file_path` as it leads.
  std::optional<QueuedFile> queued_file;
  // And the bytes of the chunk sent after them; kept like `sent_bytes`.
  std::optional<SessionSentProof> sent_proof;

  bool operator==(const UploadTask&) const = default;
};

struct GoogleTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> token_type;
  std::optional<std::string> cookies;

  // A cookie session sends its Drive requests to the web client's API host.
  [[nodiscard]] bool is_cookie_session() const {
    return cookies.has_value() || token_type == std::optional<std::string>("Cookie");
  }
  bool operator==(const GoogleTokens&) const = default;
};

struct GoogleUser {
  std::optional<std::string> id;
  std::string email;
  std::string name;
  std::optional<std::string> picture;
  std::optional<std::string> auth_method;

  bool operator==(const GoogleUser&) const = default;
};

struct GoogleAuthConfig {
  std::string client_id;
  std::string client_secret;

  bool operator==(const GoogleAuthConfig&) const = default;
};

// The client settings configured for the build; AppState starts with them and loading falls back to
// them when the stored identifier is blank.
[[nodiscard]] GoogleAuthConfig default_auth_config();

// A package key groups the tasks of one folder transfer.
[[nodiscard]] inline const std::optional<std::string>& package_key(const DownloadTask& task) {
  return task.package_id ? task.package_id : task.folder_name;
}
[[nodiscard]] inline const std::optional<std::string>& package_key(const UploadTask& task) {
  return task.package_id ? task.package_id : task.folder_name;
}

}  // namespace vantoria
