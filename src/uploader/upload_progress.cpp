/*
 * Feeds a request body to the HTTP client piece by piece and reports progress on the way. The
 * callback from attach_chunk_body keeps calling next_piece, which first reports if a report is
 * due, then fills the piece from memory or from the file. File data may be just a part of the
 * body, so progress counts that part and adds its place in the file. When a file read fails, the
 * client gets the error and the stream keeps the reason for its owner to look up.
 */
#include "uploader/upload_progress.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "core/transfer_bookkeeping.h"
#include "uploader/local_file_version.h"

namespace vantoria {

void report_upload_progress(const UploadProgressContext& context, std::uint64_t transferred,
                            std::uint64_t speed) {
  update_task_progress(context.app,
                       TransferProgress{context.task_id, "upload", transferred, context.file_size,
                                        speed, TaskStatus::uploading, std::nullopt});
}

std::uint64_t upload_speed(std::uint64_t bytes, std::chrono::steady_clock::duration elapsed) {
  // The floor of 1 ms keeps the divisor above zero: 1000 bytes in no time count as about 1000000
  // per second.
  const double seconds = std::max(std::chrono::duration<double>(elapsed).count(), 0.001);
  const double rate = static_cast<double>(bytes) / seconds;
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
  // Written as a negation so that not-a-number lands here too.
  if (!(rate > 0))
    return 0;
  // As a double the maximum rounds up to 2^64, and converting a rate that large back would be
  // undefined, so equality must saturate too.
  if (rate >= kMax)
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rate);
}

namespace {

std::uint64_t byte_count(const BodyBytes& bytes) {
  if (const auto* buffer = std::get_if<std::shared_ptr<const std::string>>(&bytes))
    return (*buffer)->size();
  return std::get<FileRange>(bytes).length;
}

}  // namespace

// last_report_time_ reads the clock from the member timing_, since the parameter has been moved
// from by then; timing_ must stay declared before it.
ChunkBodyStream::ChunkBodyStream(UploadProgressContext context, BodyBytes bytes,
                                 std::uint64_t counted_start, std::uint64_t counted_end,
                                 std::uint64_t base_offset, UploadTiming timing)
    : context_(std::move(context)),
      bytes_(std::move(bytes)),
      counted_start_(counted_start),
      counted_end_(counted_end),
      base_offset_(base_offset),
      timing_(std::move(timing)),
      last_report_time_(timing_.now()) {}

std::uint64_t ChunkBodyStream::size() const {
  return byte_count(bytes_);
}

std::expected<std::size_t, std::string> ChunkBodyStream::next_piece(std::span<char> out) {
  const std::uint64_t length = size();
  if (position_ >= length)
    return 0;
  const std::uint64_t end =
      std::min({position_ + kPiece, length, position_ + static_cast<std::uint64_t>(out.size())});
  // File bytes up to the end of this piece. With file data from 300 to 1300 in a body of 1340
  // bytes, an end of 1340 counts 1000, and an end of 200 counts 0 instead of wrapping below zero.
  const std::uint64_t counted_upto = std::min(end, counted_end_);
  const std::uint64_t counted = counted_upto < counted_start_ ? 0 : counted_upto - counted_start_;

  const auto now = timing_.now();
  const auto elapsed = now > last_report_time_ ? now - last_report_time_
                                               : std::chrono::steady_clock::duration::zero();
  if (counted > last_reported_ && elapsed >= kReportInterval) {
    report_upload_progress(context_, base_offset_ + counted,
                           upload_speed(counted - last_reported_, elapsed));
    last_reported_ = counted;
    last_report_time_ = timing_.now();
  }

  const std::size_t piece = static_cast<std::size_t>(end - position_);
  if (const auto* buffer = std::get_if<std::shared_ptr<const std::string>>(&bytes_)) {
    std::memcpy(out.data(), (*buffer)->data() + position_, piece);
  } else {
    const FileRange& range = std::get<FileRange>(bytes_);
    std::size_t filled = 0;
    // pread may give fewer bytes than asked, so the piece is filled in a loop. It takes an
    // explicit offset and leaves the descriptor's own position alone.
    while (filled < piece) {
      const ssize_t n = ::pread(range.fd, out.data() + filled, piece - filled,
                                static_cast<off_t>(range.offset + position_ + filled));
      if (n < 0 && errno == EINTR)
        continue;
      // The file ended inside the range, so it is shorter than when the range was laid out.
      if (n == 0) {
        file_changed_ = true;
        return std::unexpected(std::string(kFileChanged));
      }
      if (n < 0) {
        read_error_ = fmt::format("Failed to read chunk: {}", std::strerror(errno));
        return std::unexpected(*read_error_);
      }
      filled += static_cast<std::size_t>(n);
    }
    if (range.sent)
      range.sent->add(std::span<const char>(out.data(), piece));
    bytes_read_ += piece;
    // The last piece is already read and hashed, yet returning an error instead of its size holds
    // it back.
    if (range.before_last_piece && end == length) {
      const auto proven = range.before_last_piece();
      if (!proven) {
        read_error_ = fmt::format("Failed to read chunk: {}", proven.error());
        return std::unexpected(*read_error_);
      }
      if (!*proven) {
        file_changed_ = true;
        return std::unexpected(std::string(kFileChanged));
      }
    }
  }
  position_ = end;
  return piece;
}

// The callback shares ownership of the stream, which therefore lives as long as the request needs
// it; the caller's own pointer still gives read_error and file_changed afterwards.
void attach_chunk_body(net::Request& request, const std::shared_ptr<ChunkBodyStream>& stream) {
  request.body_size = stream->size();
  // Several pieces per call: the client sends what one call gave it, and larger sends cost less.
  request.body_source = [stream](std::span<char> out) -> std::expected<std::size_t, std::string> {
    std::size_t filled = 0;
    while (filled < out.size()) {
      auto piece = stream->next_piece(out.subspan(filled));
      // An error also drops the pieces already filled in this call, since no size is returned for
      // them.
      if (!piece)
        return piece;
      // There is still room in the buffer here, so 0 can mean only the end of the body.
      if (*piece == 0)
        break;
      filled += *piece;
    }
    return filled;
  };
}

}  // namespace vantoria
