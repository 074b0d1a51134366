#pragma once
// A file of at most 5 MiB goes up in one multipart request: the metadata part and the file's bytes
// in one body, built once and sent afresh by each of up to four attempts (429 waits 0.5, 1, 2 s).

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "uploader/upload_run.h"
#include "uploader/upload_source.h"

namespace vantoria {

struct MultipartBody {
  std::shared_ptr<const std::string> bytes;
  std::uint64_t counted_start = 0;  // where the file's bytes begin
  std::uint64_t counted_end = 0;
};

[[nodiscard]] MultipartBody build_multipart_body(std::string_view boundary,
                                                 std::string_view metadata_json,
                                                 std::string_view mime_type,
                                                 std::string_view file_bytes);

// The file's bytes, at most one more than `expected`: enough to tell a file that grew since its
// check without reading all of it, and all of one version (version_proof.h). A file found
// changing, or of another size, is looked at again after a short wait, a few times; one that kept
// changing fails with kKeptChanging, one that stayed at another size is returned as read. A pause
// during a wait stops the run.
[[nodiscard]] std::expected<std::string, UploadOutcome> read_upload_file(const UploadRun& run,
                                                                         UploadSource& source,
                                                                         std::uint64_t expected);

// "vantoria_" and 32 lower-case hex digits of a fresh version-4 UUID.
[[nodiscard]] std::string new_multipart_boundary();

[[nodiscard]] UploadOutcome send_multipart(const UploadRun& run);

}  // namespace vantoria
