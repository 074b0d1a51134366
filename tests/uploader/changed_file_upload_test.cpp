// A file saved again with other bytes of the same size while its upload is under way, paused,
// failed or cut off by a kill: Drive ends with one whole version of it, never the first chunks of
// one and the rest of another.

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "upload_fixture.h"

namespace vantoria {
namespace {

using fake::UploadCall;
using fake::UploadFault;
using testing::kMiB;
using testing::save_by_rename;
using testing::save_in_place;
using testing::UploadFixture;

constexpr std::uint64_t kSize = 10 * kMiB;  // a chunk of 8 MiB, then the last one of 2 MiB

CancelFlag new_flag() {
  return std::make_shared<std::atomic<bool>>(false);
}

// Runs `action` when the fake Drive takes the `nth` chunk, before it answers.
void at_chunk(UploadFixture& f, int nth, std::function<void()> action) {
  f.uploads.fault_each([count = 0, nth, action](UploadCall call) mutable {
    if (call == UploadCall::chunk && ++count == nth)
      action();
    return std::optional<UploadFault>();
  });
}

// The SHA-256 of every Drive file the sessions made.
std::vector<std::string> drive_files(UploadFixture& f) {
  std::vector<std::string> files;
  for (const auto& session : f.uploads.sessions()) {
    if (f.uploads.file_of(session))
      files.push_back(testing::sha256_hex(f.uploaded(session)));
  }
  return files;
}

std::vector<std::string> only(const std::string& path) {
  return {testing::sha256_hex(testing::read_file(path))};
}

// The first run of `job` stopped by a pause once its first chunk is acknowledged.
void pause_after_first_chunk(UploadFixture& f, const UploadJob& job) {
  const auto cancel = new_flag();
  at_chunk(f, 1, [cancel] { cancel->store(true); });
  ASSERT_EQ(f.run(job, cancel), UploadOutcome::stopped());
  f.uploads.fault_each(nullptr);
}

TEST(ChangedFileUpload, DriveEndsWithOneWholeVersionWhenTheFileIsSavedAgain) {
  struct Moment {
    const char* what;
    // The story up to the run that ends the upload; returns that run's outcome.
    std::function<UploadOutcome(UploadFixture&, const UploadJob&)> story;
  };
  const Moment moments[] = {
      {"between a pause and the resume",
       [](UploadFixture& f, const UploadJob& job) {
         pause_after_first_chunk(f, job);
         save_in_place(job.file_path, 7);
         return f.run(f.stored_job(job.task_id));
       }},
      {"by a rename that keeps the times, between a pause and the resume",
       [](UploadFixture& f, const UploadJob& job) {
         pause_after_first_chunk(f, job);
         save_by_rename(job.file_path, 7);
         return f.run(f.stored_job(job.task_id));
       }},
      {"between a kill and the start of the restarted app",
       [](UploadFixture& f, const UploadJob& job) {
         // The worker's run alone: the state file holds what it saved with its session.
         pause_after_first_chunk(f, job);
         save_in_place(job.file_path, 7);
         const auto state = f.app.reloaded();
         state->http = f.app.state().http;
         f.drive.point(*state);
         const AppHandle restarted(state, {});
         const UploadTask task = state->state.read()->uploads.at(0);
         return upload_file(restarted, *state->http, UploadFixture::kToken, upload_job_of(task),
                            new_flag(), f.clock.timing());
       }},
      {"while the first chunk is answered",
       [](UploadFixture& f, const UploadJob& job) {
         at_chunk(f, 1, [path = job.file_path] { save_in_place(path, 7); });
         return f.run(job);
       }},
      {"while the last chunk is read",
       [](UploadFixture& f, const UploadJob& job) {
         // Progress reports, which come only as time passes, tell that the chunk is on its way.
         f.clock.set_step(std::chrono::milliseconds(100));
         f.clock.on_reading([&f, job, saved = false]() mutable {
           if (!saved && f.task(job.task_id)->uploaded_bytes > 8 * kMiB) {
             saved = true;
             save_in_place(job.file_path, 7);
           }
         });
         return f.run(job);
       }},
      {"during the retry wait after the last chunk failed",
       [](UploadFixture& f, const UploadJob& job) {
         f.uploads.fault_next(UploadCall::chunk, 1, {});
         f.uploads.fault_next(UploadCall::chunk, 1, UploadFault{.status = 503});
         f.clock.on_wait([path = job.file_path] { save_in_place(path, 7); });
         return f.run(job);
       }},
      {"after a refused chunk failed the run",
       [](UploadFixture& f, const UploadJob& job) {
         f.uploads.fault_next(UploadCall::chunk, 1, {});
         f.uploads.fault_next(UploadCall::chunk, 1, UploadFault{.status = 400});
         EXPECT_EQ(f.run(job).end, UploadOutcome::End::failed);
         save_in_place(job.file_path, 7);
         return f.run(f.stored_job(job.task_id));
       }},
  };
  for (const auto& moment : moments) {
    SCOPED_TRACE(moment.what);
    UploadFixture f;
    const auto job = f.put_task(f.make_file("big.bin", kSize, 3));
    ASSERT_EQ(moment.story(f, job), UploadOutcome::completed());
    EXPECT_EQ(drive_files(f), only(job.file_path));
  }
}

TEST(ChangedFileUpload, AFileSavedAtEveryChunkFailsAndGoesWholeOnceItRests) {
  UploadFixture f;
  const auto job = f.put_task(f.make_file("big.bin", kSize, 3));
  f.uploads.fault_each([path = job.file_path, seed = 10u](UploadCall call) mutable {
    if (call == UploadCall::chunk)
      save_in_place(path, ++seed);
    return std::optional<UploadFault>();
  });
  EXPECT_EQ(f.run(job),
            UploadOutcome::failed("The local file kept changing while it was uploaded"));
  EXPECT_EQ(f.calls(UploadCall::initiate).size(), 3u);
  EXPECT_TRUE(drive_files(f).empty());

  // The user's retry, with the file left alone.
  f.uploads.fault_each(nullptr);
  ASSERT_EQ(f.run(f.stored_job(job.task_id)), UploadOutcome::completed());
  EXPECT_EQ(f.calls(UploadCall::initiate).size(), 4u);
  EXPECT_EQ(drive_files(f), only(job.file_path));
}

// The session was opened for the queued size: a file that grew or shrank during the run has no
// whole version to send in it.
TEST(ChangedFileUpload, AFileOfAnotherSizeDuringTheRunFailsAsChanged) {
  for (const std::uint64_t new_size : {kSize + 1, kSize - 1}) {
    SCOPED_TRACE(new_size);
    UploadFixture f;
    const auto job = f.put_task(f.make_file("big.bin", kSize, 3));
    at_chunk(f, 1, [&] { std::filesystem::resize_file(job.file_path, new_size); });
    EXPECT_EQ(f.run(job), UploadOutcome::failed("The local file changed after it was queued"));
    EXPECT_TRUE(drive_files(f).empty());
  }
}

}  // namespace
}  // namespace vantoria
