/*
 * Calls the upload helper functions directly on tables of inputs, with no fake Drive and no app
 * behind them. The tables hold the limits on both sides of each decision: chunk sizes, the meaning
 * of a session's answer, MIME types, metadata and file names. Failures in the table loops print
 * the input beside the mismatch.
 */
#include <gtest/gtest.h>

#include "uploader/add_upload_task.h"
#include "uploader/upload_mime_type.h"
#include "uploader/upload_responses.h"
#include "uploader/upload_run.h"

namespace vantoria {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(UploadRules, ChunkSizeGrowsWithTheFile) {
  // Each limit belongs to the smaller chunk: 32 MiB still gives 8 MiB, and one byte more gives 16
  // MiB. UINT64_MAX shows that the choice does not overflow and stays at 64 MiB.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {5 * kMiB + 1, 8 * kMiB},    {32 * kMiB, 8 * kMiB},       {32 * kMiB + 1, 16 * kMiB},
      {128 * kMiB, 16 * kMiB},     {128 * kMiB + 1, 32 * kMiB}, {512 * kMiB, 32 * kMiB},
      {512 * kMiB + 1, 64 * kMiB}, {UINT64_MAX, 64 * kMiB}};
  for (const auto& [size, chunk] : cases)
    EXPECT_EQ(chunk_size_for(size), chunk) << size;
}

TEST(UploadRules, ClassifiesSessionAnswers) {
  using Kind = UploadResponseKind::Kind;
  const std::string invalid = "Google Drive returned an invalid upload range";
  struct Case {
    long status;
    std::optional<std::string> range;
    std::expected<UploadResponseKind, std::string> expected;
  };
  // The last byte of this file has the index 10485759, which the table uses as its upper limit.
  const std::uint64_t size = 10 * kMiB;
  // The end of a range is inclusive, so "bytes=0-1048575" means 1048576 bytes held, and a 308
  // without a range means none. An end of 18446744073709551615 fits 64 bits but would wrap to 0
  // when one is added, and the longer number does not fit at all. Finished and expired sessions
  // report 0 whatever the range says.
  const Case cases[] = {
      {200, std::nullopt, UploadResponseKind{Kind::complete, 0}},
      {201, "bytes=0-5", UploadResponseKind{Kind::complete, 0}},
      {308, std::nullopt, UploadResponseKind{Kind::incomplete, 0}},
      {308, "bytes=0-1048575", UploadResponseKind{Kind::incomplete, kMiB}},
      {308, "bytes=0-+1048575", UploadResponseKind{Kind::incomplete, kMiB}},
      {308, "bytes=0-0", UploadResponseKind{Kind::incomplete, 1}},
      {308, "bytes=0-10485759", std::unexpected(invalid)},  // reaches the last byte
      {308, "bytes=1-100", std::unexpected(invalid)},
      {308, "bytes=0-", std::unexpected(invalid)},
      {308, "bytes=0-+", std::unexpected(invalid)},
      {308, "bytes=0--5", std::unexpected(invalid)},
      {308, "bytes=0-5 ", std::unexpected(invalid)},
      {308, "bytes=0-18446744073709551615", std::unexpected(invalid)},
      {308, "bytes=0-99999999999999999999", std::unexpected(invalid)},
      {308, "bytes=0-1\x80", std::unexpected(invalid)},
      {404, std::nullopt, UploadResponseKind{Kind::expired, 0}},
      {410, std::nullopt, UploadResponseKind{Kind::expired, 0}},
      {400, std::nullopt, std::unexpected("Google Drive returned upload status 400 Bad Request")},
      {503, std::nullopt,
       std::unexpected("Google Drive returned upload status 503 Service Unavailable")},
      {599, std::nullopt,
       std::unexpected("Google Drive returned upload status 599 <unknown status code>")},
  };
  for (const auto& c : cases) {
    // The range header comes second and in lower case, so the lookup must pass over other headers
    // and accept this spelling.
    std::vector<net::Header> headers = {{"X-Other", "1"}};
    if (c.range)
      headers.push_back({"range", *c.range});
    EXPECT_EQ(classify_upload_response(c.status, headers, size), c.expected)
        << c.status << " " << c.range.value_or("-");
  }
}

TEST(UploadRules, NoProgressErrorKeepsTheLastFailure) {
  EXPECT_EQ(no_progress_error(std::nullopt), "Google Drive did not acknowledge upload progress");
  EXPECT_EQ(no_progress_error("x"), "x");
}

TEST(UploadRules, MimeTypeByExtension) {
  // Only the last extension of the last path component counts, in either case: "doc.tar.gz" is
  // judged by "gz", while the dot in "/dir.pdf/file" and the leading dot of ".bashrc" give no
  // type.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/photo.JPG", "image/jpeg"},
      {"/a/photo.jpg", "image/jpeg"},
      {"/a/doc.tar.gz", "application/gzip"},
      {"/a/README", "application/octet-stream"},
      {"/a/.bashrc", "application/octet-stream"},
      {"/a/x.unknownext", "application/octet-stream"},
      {"/a/b.c/..", "application/octet-stream"},
      {"/a/v.Mp4", "video/mp4"},
      {"/dir.pdf/file", "application/octet-stream"}};
  for (const auto& [path, type] : cases)
    EXPECT_EQ(upload_mime_type(path), type) << path;
}

TEST(UploadRules, MetadataNamesTheTrimmedParentOnly) {
  // A parent that is blank after trimming is left out like an absent one, so no empty id reaches
  // Drive.
  EXPECT_EQ(upload_metadata_json("a \"b\".txt", std::nullopt), R"({"name":"a \"b\".txt"})");
  EXPECT_EQ(upload_metadata_json("a", "  F1\t"), R"({"name":"a","parents":["F1"]})");
  EXPECT_EQ(upload_metadata_json("a", " \n "), R"({"name":"a"})");
}

TEST(UploadRules, NameOfAQueuedFile) {
  // A trailing slash is dropped before the name is taken, and a path that leaves no usable name
  // gets the fixed one. The byte \xff is not valid UTF-8 and becomes U+FFFD, the three bytes ef bf
  // bd.
  const std::pair<std::string, std::string> cases[] = {{"/home/u/report.pdf", "report.pdf"},
                                                       {"report.pdf", "report.pdf"},
                                                       {"/home/u/dir/", "dir"},
                                                       {"/", "upload_file"},
                                                       {"/home/u/..", "upload_file"},
                                                       {"", "upload_file"},
                                                       {"/x/a\xff.txt", "a\xef\xbf\xbd.txt"}};
  for (const auto& [path, name] : cases)
    EXPECT_EQ(upload_name_of(path), name) << path;
}

}  // namespace
}  // namespace vantoria
