#pragma once
// How an upload tells the queue how far it got: one report routine, and the request body that
// reports while the HTTP client takes it, at most once per 200 ms and only when file bytes went
// out since the last report.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "core/app_handle.h"
#include "net/http_client.h"
#include "platform/content_hash.h"
#include "state/records.h"
#include "uploader/upload_timing.h"

namespace vantoria {

struct UploadProgressContext {
  AppHandle app;
  std::string task_id;
  std::uint64_t file_size = 0;
};

void report_upload_progress(const UploadProgressContext& context, std::uint64_t transferred,
                            std::uint64_t speed);

// Bytes per second, saturating: not-a-number or negative gives 0, too large gives the maximum.
// The elapsed time counts as at least 1 ms.
[[nodiscard]] std::uint64_t upload_speed(std::uint64_t bytes,
                                         std::chrono::steady_clock::duration elapsed);

// A range of the open file, read with pread() as the body is sent: a chunk of up to 64 MiB is
// never held in memory, and every attempt reads the file afresh.
struct FileRange {
  int fd = -1;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  // Every byte read is added to it: the hash of what the body sent.
  std::shared_ptr<ContentHash> sent;
  // When set, asked once every byte of the range has been read, before the last piece goes out:
  // false holds that piece back, so that a body that ends the upload never carries bytes of two
  // versions; an error text fails the body as a read error.
  std::function<std::expected<bool, std::string>()> before_last_piece;
};
using BodyBytes = std::variant<std::shared_ptr<const std::string>, FileRange>;

class ChunkBodyStream {
 public:
  static constexpr std::size_t kPiece = 64 * 1024;
  static constexpr auto kReportInterval = std::chrono::milliseconds(200);

  // Bytes from `counted_start` to `counted_end` of the body are file bytes; the first of them is
  // byte `base_offset` of the file.
  ChunkBodyStream(UploadProgressContext context, BodyBytes bytes, std::uint64_t counted_start,
                  std::uint64_t counted_end, std::uint64_t base_offset, UploadTiming timing);

  [[nodiscard]] std::uint64_t size() const;
  // Fills the next piece (at most kPiece bytes) into `out`; 0 at the end.
  [[nodiscard]] std::expected<std::size_t, std::string> next_piece(std::span<char> out);
  // Set when reading the file failed while the body was sent.
  [[nodiscard]] const std::optional<std::string>& read_error() const { return read_error_; }
  // Set when the body stopped because the file is no longer the version it began to send: it
  // ended early (a save that shortened it), or its last piece was held back.
  [[nodiscard]] bool file_changed() const { return file_changed_; }
  // The file's bytes read into the body so far, the piece held back included.
  [[nodiscard]] std::uint64_t bytes_read() const { return bytes_read_; }

 private:
  UploadProgressContext context_;
  BodyBytes bytes_;
  std::uint64_t counted_start_;
  std::uint64_t counted_end_;
  std::uint64_t base_offset_;
  UploadTiming timing_;
  std::uint64_t position_ = 0;
  std::uint64_t last_reported_ = 0;
  std::chrono::steady_clock::time_point last_report_time_;
  std::optional<std::string> read_error_;
  bool file_changed_ = false;
  std::uint64_t bytes_read_ = 0;
};

// Makes `request` stream the body: Content-Length is the stream's size.
void attach_chunk_body(net::Request& request, const std::shared_ptr<ChunkBodyStream>& stream);

}  // namespace vantoria
