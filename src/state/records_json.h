#pragma once
// The one JSON form of the shared records, the same in the state file and towards the front end.
//
// Writing: compact, members in declared order, every field always written (absent optionals as
// null). Reading is lenient about unknown keys and member order and strict about types: a missing
// required member or a value of the wrong type rejects the record, and one rejected element rejects
// its whole list. A record may also be given as an array of its values in field order.
// The state file's download records carry keys of their own after those (see
// serialize_stored_download_task_list); the front end never gets them.

#include <expected>
#include <string>
#include <vector>

#include "state/json_reader.h"
#include "state/json_writer.h"
#include "state/records.h"

namespace vantoria {

void serialize_google_auth_config(JsonWriter& out, const GoogleAuthConfig& config);
void serialize_google_user(JsonWriter& out, const GoogleUser& user);
void serialize_download_task(JsonWriter& out, const DownloadTask& task);
void serialize_upload_task(JsonWriter& out, const UploadTask& task);
// The state file's form of an upload: the record, then its session's file version when it has one.
void serialize_stored_upload_task(JsonWriter& out, const UploadTask& task);
void serialize_task_status_field(JsonWriter& out, TaskStatus status);
// GoogleTokens has no writer of its own towards the front end: only the state file writes it.
void serialize_google_tokens(JsonWriter& out, const GoogleTokens& tokens);

void serialize_download_task_list(JsonWriter& out, const std::vector<DownloadTask>& tasks);
// The download list as the state file keeps it: each record with its keys of the state file only
// (`size_confirmed`) after those the front end gets.
void serialize_stored_download_task_list(JsonWriter& out, const std::vector<DownloadTask>& tasks);
void serialize_upload_task_list(JsonWriter& out, const std::vector<UploadTask>& tasks);
void serialize_stored_upload_task_list(JsonWriter& out, const std::vector<UploadTask>& tasks);
[[nodiscard]] std::string serialize_download_tasks_response(std::vector<DownloadTask> tasks);
[[nodiscard]] std::string serialize_download_task_response(const DownloadTask& task);
[[nodiscard]] std::string serialize_upload_task_response(const UploadTask& task);

[[nodiscard]] DownloadTask clone_download_task(const DownloadTask& task);
[[nodiscard]] UploadTask clone_upload_task(const UploadTask& task);

[[nodiscard]] std::expected<TaskStatus, std::string> deserialize_task_status(const Json& value);
[[nodiscard]] std::expected<GoogleAuthConfig, std::string> read_google_auth_config(const Json& v);
[[nodiscard]] std::expected<GoogleTokens, std::string> read_google_tokens(const Json& value);
[[nodiscard]] std::expected<GoogleUser, std::string> read_google_user(const Json& value);
[[nodiscard]] std::expected<DownloadTask, std::string> read_download_task(const Json& value);
// Also reads the file version that the state file keeps beside an upload record.
[[nodiscard]] std::expected<UploadTask, std::string> read_upload_task(const Json& value);
[[nodiscard]] std::expected<std::vector<DownloadTask>, std::string> read_download_task_list(
    const Json& value);
[[nodiscard]] std::expected<std::vector<UploadTask>, std::string> read_upload_task_list(
    const Json& value);

// A JSON number written as a whole number, not negative, within 64 bits (no fraction, no exponent).
[[nodiscard]] std::expected<std::uint64_t, std::string> read_unsigned(const Json& value);
// How a value is named in reader errors, e.g. "integer `-1`", "string \"x\"".
[[nodiscard]] std::string describe_json_value(const Json& value);

}  // namespace vantoria
