/*
 * Runs single upload jobs against a fake Drive with a controlled clock and checks the outcome, the
 * requests, the waits and the stored progress. To change a file in the middle of a read, the
 * program defines read and pread itself and forwards them to the next definition.
 * RewrittenWhileRead arms a shared record with a path, a count and a writer; a matching read then
 * returns half of what was asked for, after the writer has run. The remaining tests cover the
 * checks made before any request and the choice between multipart and resumable uploads.
 */
#include "uploader/upload_worker.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include <gtest/gtest.h>

#include "state/state_file.h"
#include "support/child_process.h"
#include "support/fake_server.h"
#include "upload_fixture.h"
#include "uploader/multipart_upload.h"

// Another program writing a file while this one reads it: the next reads of the file at a path
// from its start stop halfway, and the writer runs before the read returns what it got.
namespace {

// What the armed reads need, guarded by the mutex. The path must be in resolved form, because it
// is compared with the target of a /proc link, and a count of zero means that no read is
// interrupted.
struct ReadInterruption {
  std::mutex mutex;
  std::string path;
  int reads_left = 0;
  std::function<void()> writer;
};
// Lets ordinary reads skip the lock and the path lookup. It is raised after the record is filled
// and checked again through reads_left under the lock, so a stale true does no harm.
std::atomic<bool> interruption_armed{false};
// Built at first use, because the replaced read functions may be called before this file's own
// globals are set up.
ReadInterruption& interruption() {
  static ReadInterruption instance;
  return instance;
}

// readlink adds no terminator, so the returned size sets the length of the text. A failure gives
// an empty string, which matches no armed path.
std::string path_of_descriptor(int fd) {
  std::array<char, 4096> buffer{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t size = ::readlink(link.c_str(), buffer.data(), buffer.size() - 1);
  return size > 0 ? std::string(buffer.data(), static_cast<std::size_t>(size)) : std::string();
}

}  // namespace

namespace {

// The writer to run in the middle of this read of the file's start, if one is armed for it.
std::function<void()> interrupting_writer(int fd, size_t count, off_t offset) {
  // Half of a one-byte read would be zero bytes, which a caller takes for the end of the file. The
  // offset test also rejects the -1 that lseek gives for pipes and sockets.
  if (!interruption_armed.load(std::memory_order_acquire) || count < 2 || offset != 0)
    return nullptr;
  auto& state = interruption();
  const std::scoped_lock lock(state.mutex);
  if (state.reads_left == 0 || path_of_descriptor(fd) != state.path)
    return nullptr;
  // The last permitted interruption lowers the flag, so later reads take the short way again.
  if (--state.reads_left == 0)
    interruption_armed.store(false, std::memory_order_release);
  // The caller gets a copy and runs it after the lock is released. The writer may therefore read
  // or write files itself without waiting on its own mutex.
  return state.writer;
}

template <class F>
F next_symbol(const char* name) {
  // RTLD_NEXT finds the definition that follows this one in the search order, which is the real
  // function; a plain lookup could return the replacement and recurse without end.
  void* found = ::dlsym(RTLD_NEXT, name);
  if (found == nullptr)
    std::abort();
  return reinterpret_cast<F>(found);
}

}  // namespace

// Takes the place of the C library's read for this whole program, so it must behave exactly like
// the original whenever no interruption applies.
extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  using Read = ssize_t (*)(int, void*, size_t);
  static const Read next = next_symbol<Read>("read");
  // read is given no offset, so the current position has to be asked for. That extra system call
  // is made only while an interruption is armed.
  const auto writer = interruption_armed.load(std::memory_order_acquire)
                          ? interrupting_writer(fd, count, ::lseek(fd, 0, SEEK_CUR))
                          : nullptr;
  if (!writer)
    return next(fd, buffer, count);
  // The first half is read before the writer runs. The caller then holds old bytes and gets new
  // ones from its next read, the mixture that the upload has to notice.
  const ssize_t got = next(fd, buffer, count / 2);
  writer();
  return got;
}

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  using Pread = ssize_t (*)(int, void*, size_t, off_t);
  static const Pread next = next_symbol<Pread>("pread");
  // The offset is an argument here, so no position lookup is needed and the flag is checked inside
  // the call.
  const auto writer = interrupting_writer(fd, count, offset);
  if (!writer)
    return next(fd, buffer, count, offset);
  const ssize_t got = next(fd, buffer, count / 2, offset);
  writer();
  return got;
}

namespace vantoria {
namespace {

// Arms the interruption of the next `reads` reads of `path` from its start, for the life of the
// object.
class RewrittenWhileRead {
 public:
  RewrittenWhileRead(const std::string& path, int reads, std::function<void()> writer) {
    auto& state = interruption();
    const std::scoped_lock lock(state.mutex);
    // Resolves links so that the text equals what /proc reports for an open descriptor. The file
    // must already exist, otherwise this throws.
    state.path = std::filesystem::canonical(path).string();
    state.reads_left = reads;
    state.writer = std::move(writer);
    // Raised last, so a read that sees the flag finds the complete record.
    interruption_armed.store(true, std::memory_order_release);
  }
  ~RewrittenWhileRead() {
    // The flag goes down first, then the count. A read that saw the flag earlier but has not yet
    // taken the lock finds zero left and does not call a writer that refers to the test's ended
    // variables.
    interruption_armed.store(false, std::memory_order_release);
    auto& state = interruption();
    const std::scoped_lock lock(state.mutex);
    state.reads_left = 0;
  }
  // A copy would disarm the interruption as soon as either object was destroyed.
  RewrittenWhileRead(const RewrittenWhileRead&) = delete;
  RewrittenWhileRead& operator=(const RewrittenWhileRead&) = delete;
};

using fake::UploadCall;
using fake::UploadFault;
using std::chrono::milliseconds;
using testing::kMiB;
using testing::UploadFixture;

// ---- multipart ----

TEST(MultipartUpload, SendsTheExactBodyAndDriveHoldsTheFile) {
  UploadFixture f;
  const std::string folder = f.drive.add_folder(fake::FakeDrive::kRoot, "Target");
  const auto path = f.make_file("Report.PDF", 70'000);
  // The spaces around the folder id must be gone from the metadata compared below.
  const auto job = f.put_task(path, std::nullopt, "  " + folder + " ");
  ASSERT_EQ(f.run(job), UploadOutcome::completed());

  const auto requests = f.drive.api().requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/upload/drive/v3/files");
  EXPECT_EQ(r.query, "uploadType=multipart");
  EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + UploadFixture::kToken);
  const std::string type = r.header("Content-Type").value_or("");
  ASSERT_TRUE(type.starts_with("multipart/related; boundary=vantoria_")) << type;
  // The text "multipart/related; boundary=" is 28 characters long. What follows is "vantoria_", 9
  // characters, and then 32 hexadecimal digits.
  const std::string boundary = type.substr(28);
  EXPECT_EQ(boundary.size(), 9u + 32u);
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef", 9), std::string::npos);

  const std::string bytes = testing::read_file(path);
  const std::string expected =
      "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" +
      R"({"name":"Report.PDF","parents":[")" + folder + R"("]})" + "\r\n--" + boundary +
      "\r\nContent-Type: application/pdf\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
  // The length is compared with the full expected body, since the logged body may be shorter.
  EXPECT_EQ(r.header("Content-Length"), std::to_string(expected.size()));
  // The log keeps the start of the body; the fake checked the rest byte for byte.
  EXPECT_EQ(r.body, expected.substr(0, r.body.size()));
  EXPECT_EQ(f.uploaded(), bytes);
  const auto item = f.drive.item(*f.uploads.file_of(""));
  EXPECT_EQ(item->parent, folder);
  EXPECT_EQ(item->mime_type, "application/pdf");
  EXPECT_EQ(f.task(job.task_id)->uploaded_bytes, 70'000u);
}

TEST(MultipartUpload, BodyLayoutCountsOnlyTheFileBytes) {
  const auto body = build_multipart_body("B", R"({"name":"x"})", "text/plain", "abc");
  EXPECT_EQ(*body.bytes,
            "--B\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n{\"name\":\"x\"}\r\n"
            "--B\r\nContent-Type: text/plain\r\n\r\nabc\r\n--B--\r\n");
  // The counted range is half open and leaves out the headers and boundaries, so progress can
  // never exceed the size of the file.
  EXPECT_EQ(body.bytes->substr(body.counted_start, body.counted_end - body.counted_start), "abc");
}

TEST(MultipartUpload, EmptyFileSendsPartsAloneAndRaisesNoEvent) {
  UploadFixture f;
  const auto job = f.put_task(f.make_file("empty", 0));
  ASSERT_EQ(f.run(job), UploadOutcome::completed());
  EXPECT_EQ(f.uploaded(), "");
  EXPECT_EQ(f.drive.item(*f.uploads.file_of(""))->parent, "root");
  // With no file bytes to count, there is no progress to announce, although the upload itself
  // completes.
  EXPECT_TRUE(f.progress_events().empty());
  EXPECT_EQ(f.task(job.task_id)->uploaded_bytes, 0u);
}

TEST(MultipartUpload, BlankFolderIdSendsNoParents) {
  UploadFixture f;
  const auto job = f.put_task(f.make_file("a.txt", 10), std::nullopt, "   ");
  ASSERT_EQ(f.run(job), UploadOutcome::completed());
  EXPECT_NE(f.drive.api().requests()[0].body.find(R"({"name":"a.txt"})"), std::string::npos);
  EXPECT_EQ(f.drive.item(*f.uploads.file_of(""))->parent, "root");
}

TEST(MultipartUpload, FourRateLimitsFailAfterGrowingWaits) {
  UploadFixture f;
  f.uploads.fault_next(UploadCall::multipart, 4, UploadFault{.status = 429});
  const auto outcome = f.run(f.put_task(f.make_file("a.bin", 100)));
  ASSERT_EQ(outcome.end, UploadOutcome::End::failed);
  EXPECT_TRUE(outcome.error.starts_with("Multipart upload failed (429 Too Many Requests): {"))
      << outcome.error;
  // Four refusals have three waits between them, each twice the one before: 500, 1000 and 2000 ms.
  // The fourth answer ends the upload without another wait.
  EXPECT_EQ(f.clock.waits(),
            (std::vector<milliseconds>{milliseconds(500), milliseconds(1000), milliseconds(2000)}));
  EXPECT_EQ(f.drive.api().request_count(), 4u);
}

TEST(MultipartUpload, OtherStatusFailsAtOnceWithItsBody) {
  UploadFixture f;
  f.uploads.fault_next(UploadCall::multipart, 1, UploadFault{.status = 403});
  const auto outcome = f.run(f.put_task(f.make_file("a.bin", 100)));
  EXPECT_TRUE(outcome.error.starts_with("Multipart upload failed (403 Forbidden): {"))
      << outcome.error;
  // Unlike a rate limit, a 403 is not tried again, so the clock is never asked to wait.
  EXPECT_TRUE(f.clock.waits().empty());
}

TEST(MultipartUpload, LostAnswerIsANetworkErrorWithoutRetry) {
  UploadFixture f;
  // Drive may have stored the file before its answer was lost, so sending it again could create a
  // second copy. That is why a single request is expected.
  f.uploads.fault_next(UploadCall::multipart, 1, UploadFault{.lose_answer = true});
  const auto outcome = f.run(f.put_task(f.make_file("a.bin", 100)));
  EXPECT_TRUE(outcome.error.starts_with("Network error during multipart upload: "))
      << outcome.error;
  // The server's address must not appear in an error that is shown to the user.
  EXPECT_EQ(outcome.error.find("127.0.0.1"), std::string::npos);
  EXPECT_EQ(f.drive.api().request_count(), 1u);
}

// The status decides: a success whose body is cut off is a stored file (a failure here would
// upload it again at the next start); an error whose body is cut off keeps its status.
TEST(MultipartUpload, TheStatusDecidesWhateverBecomesOfTheBody) {
  struct Case {
    // Without a value no error is injected and the upload succeeds.
    std::optional<int> status;
    UploadOutcome outcome;
  };
  const Case cases[] = {
      {std::nullopt, UploadOutcome::completed()},
      {500, UploadOutcome::failed("Multipart upload failed (500 Internal Server Error): ")},
  };
  for (const auto& c : cases) {
    UploadFixture f;
    const auto job = f.put_task(f.make_file("a.bin", 1000));
    if (c.status)
      f.uploads.fault_next(UploadCall::multipart, 1, UploadFault{.status = c.status});
    // This works on the finished reply, so it also cuts the error answer set above. The partial
    // body is left out of the message, which is why the expected text ends after the colon.
    f.drive.api().fault_next(1, [](fake::Reply& reply) { reply.drop_after = 1; });
    EXPECT_EQ(f.run(job), c.outcome);
    EXPECT_EQ(f.drive.api().request_count(), 1u);
    if (!c.status) {
      EXPECT_EQ(f.uploaded(), testing::read_file(job.file_path));
      EXPECT_EQ(f.task(job.task_id)->uploaded_bytes, 1000u);
    }
  }
}

TEST(MultipartUpload, ReadsAtMostOneByteMoreThanTheQueuedSize) {
  UploadFixture f;
  const auto path = f.make_file("ten.bin", 10);
  const auto pipe = (f.files.path() / "pipe").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Calls the reading step alone, with a run built by hand. The source is opened at its own path
  // while the job keeps the regular file, as if the file had been replaced after it was queued.
  const auto read = [&](const std::string& at, std::uint64_t expected) {
    const AppHandle app = f.app.handle();
    const UploadJob job = f.put_task(path);
    const CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
    const UploadTiming timing = f.clock.timing();
    const UploadRun run{
        app,    *f.app.state().http,         UploadFixture::kToken, job, cancel, timing,
        "text", {app, job.task_id, expected}};
    auto source = UploadSource::open(at);
    EXPECT_TRUE(source) << at;
    return read_upload_file(run, *source, expected);
  };
  struct Case {
    std::string path;
    std::uint64_t expected;
    std::expected<std::size_t, UploadOutcome> read;
  };
  // The one extra byte is what reveals a file that has grown: 4 expected of 10 gives 5, while 20
  // expected gives the 10 that exist. The limit also keeps a growing file from filling the memory.
  const Case cases[] = {
      {path, 4, 5},
      {path, 10, 10},
      {path, 20, 10},
      // Put in the file's place after its check: refused at once, not waited on for a writer.
      {pipe, 10, std::unexpected(UploadOutcome::failed(std::string(kFileChanged)))},
  };
  for (const auto& c : cases) {
    const auto bytes = read(c.path, c.expected);
    if (c.read) {
      ASSERT_TRUE(bytes) << bytes.error().error;
      EXPECT_EQ(bytes->size(), *c.read) << c.expected;
    } else {
      ASSERT_FALSE(bytes) << c.path;
      EXPECT_EQ(bytes.error(), c.read.error());
    }
  }
  EXPECT_EQ(read(path, 4).value(), testing::read_file(path).substr(0, 5));
}

// What the one request sends is one version of the file, read whole: a file written to while it
// was read is read again, and one that changes at every read is not sent.
TEST(MultipartUpload, AFileRewrittenWhileItIsReadIsReadAgain) {
  struct Case {
    const char* what;
    int rewrites;
    std::function<void(const std::string&, std::uint32_t)> save;
    std::optional<std::string> error;
  };
  // Putting the times back defeats a check of the modification time alone. The 100 rewrites are
  // meant to outlast the attempts, so that the upload gives up.
  const Case cases[] = {
      {"once, in place", 1, testing::save_in_place, std::nullopt},
      {"once, its times put back", 1, testing::save_keeping_times, std::nullopt},
      {"at every read", 100, testing::save_in_place,
       "The local file kept changing while it was uploaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UploadFixture f;
    const auto path = f.make_file("four.bin", 4 * kMiB, 3);
    const auto job = f.put_task(path);
    // Every save gets a new seed, which gives each version its own contents.
    std::uint32_t seed = 10;
    // Declared before the run and alive until the end of the case, so it covers all reads the
    // upload makes.
    const RewrittenWhileRead rewrites(path, c.rewrites, [&] { c.save(path, ++seed); });
    const auto outcome = f.run(job);
    if (c.error) {
      EXPECT_EQ(outcome, UploadOutcome::failed(*c.error));
      // The file is read completely before anything is sent, so giving up costs no request.
      EXPECT_EQ(f.drive.api().request_count(), 0u);
    } else {
      ASSERT_EQ(outcome, UploadOutcome::completed());
      // The upload must equal the file as it is now, after the rewrite. Comparing hashes keeps 4
      // MiB of bytes out of a failure message.
      EXPECT_EQ(testing::sha256_hex(f.uploaded()), testing::sha256_hex(testing::read_file(path)));
    }
  }
}

TEST(MultipartUpload, PauseBeforeAnAttemptReportsZeroAndDuringAWaitReportsNothing) {
  UploadFixture f;
  auto job = f.put_task(f.make_file("a.bin", 100));
  const auto cancel = std::make_shared<std::atomic<bool>>(true);
  // An arbitrary earlier progress value, which makes a reset to zero visible.
  f.app.state().state.write()->uploads[0].uploaded_bytes = 55;
  EXPECT_EQ(f.run(job, cancel), UploadOutcome::stopped());
  EXPECT_EQ(f.task(job.task_id)->uploaded_bytes, 0u);
  EXPECT_EQ(f.drive.api().request_count(), 0u);

  cancel->store(false);
  f.app.state().state.write()->uploads[0].uploaded_bytes = 55;
  f.uploads.fault_next(UploadCall::multipart, 1, UploadFault{.status = 429});
  // The flag is raised from inside the wait that follows the 429, so the pause falls between two
  // attempts.
  f.clock.on_wait([&] { cancel->store(true); });
  EXPECT_EQ(f.run(job, cancel), UploadOutcome::stopped());
  // The stored 55 shows that neither the refused attempt nor the pause during the wait reported
  // any progress.
  EXPECT_EQ(f.task(job.task_id)->uploaded_bytes, 55u);
}

// ---- checks before any request ----

TEST(UploadWorker, FileChecksFailBeforeAnyRequest) {
  UploadFixture f;
  const auto path = f.make_file("a.bin", 100);
  std::filesystem::create_directory(f.files.path() / "dir");
  struct Case {
    std::string path;
    std::uint64_t total;
    std::string error;
  };
  // A size that is off by one in either direction counts as a change, and a directory in the
  // file's place gets the same message. A missing file is told apart by the system's error text.
  const Case cases[] = {
      {path, 99, "The local file changed after it was queued"},
      {path, 101, "The local file changed after it was queued"},
      {(f.files.path() / "dir").string(), 4096, "The local file changed after it was queued"},
      {(f.files.path() / "gone").string(), 1,
       "Failed to read file metadata: No such file or directory"},
      // As a stored record may hold it: the system would read a.bin itself.
      {path + std::string(1, '\0') + "/x.bin", 100,
       "Cannot upload \"" + path + "\\x00/x.bin\": the path holds a NUL byte"},
  };
  for (const auto& c : cases) {
    // The job is built by hand and never stored, so it can hold paths and sizes that the commands
    // would refuse to queue.
    const UploadJob job{"id", "n", c.path, c.total, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(f.run(job), UploadOutcome::failed(c.error)) << c.path;
  }
  EXPECT_EQ(f.drive.api().request_count(), 0u);
}

TEST(UploadWorker, MultipartUpToFiveMiBResumableAboveOrWithASession) {
  UploadFixture f;
  struct Case {
    std::uint64_t size;
    bool stored_session;
    UploadCall first_call;
  };
  // Exactly 5 MiB still goes in one request and one byte more opens a session. A stored session
  // overrides the size: even 1000 bytes continue it, starting with a status query.
  const Case cases[] = {{5 * kMiB, false, UploadCall::multipart},
                        {5 * kMiB + 1, false, UploadCall::initiate},
                        {1000, true, UploadCall::status_query}};
  for (const auto& c : cases) {
    std::optional<std::string> session;
    if (c.stored_session)
      session = f.open_session("small", c.size);
    const auto job = f.put_task(f.make_file(fmt::format("f{}", c.size), c.size), session);
    // The log is shared by all cases and may already hold the opening of the stored session, so
    // the first call of this run is the entry at this index.
    const std::size_t before = f.uploads.log().size();
    ASSERT_EQ(f.run(job), UploadOutcome::completed()) << c.size;
    ASSERT_GT(f.uploads.log().size(), before);
    EXPECT_EQ(f.uploads.log()[before].call, c.first_call) << c.size;
  }
}

}  // namespace
}  // namespace vantoria
