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
using testing::save_keeping_times;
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

// The worker's run alone in an app started again over the state file: what it saved with its
// session is all the run knows.
UploadOutcome run_after_restart(UploadFixture& f) {
  const auto state = f.app.reloaded();
  state->http = f.app.state().http;
  f.drive.point(*state);
  const AppHandle restarted(state, {});
  const UploadTask task = state->state.read()->uploads.at(0);
  return upload_file(restarted, *state->http, UploadFixture::kToken, upload_job_of(task),
                     new_flag(), f.clock.timing());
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
      {"with its times put back, between a pause and the resume",
       [](UploadFixture& f, const UploadJob& job) {
         pause_after_first_chunk(f, job);
         save_keeping_times(job.file_path, 7);
         return f.run(f.stored_job(job.task_id));
       }},
      {"between a kill and the start of the restarted app",
       [](UploadFixture& f, const UploadJob& job) {
         pause_after_first_chunk(f, job);
         save_in_place(job.file_path, 7);
         return run_after_restart(f);
       }},
      {"with its times put back, between a kill and the start of the restarted app",
       [](UploadFixture& f, const UploadJob& job) {
         pause_after_first_chunk(f, job);
         save_keeping_times(job.file_path, 7);
         return run_after_restart(f);
       }},
      {"while the first chunk is answered",
       [](UploadFixture& f, const UploadJob& job) {
         at_chunk(f, 1, [path = job.file_path] { save_in_place(path, 7); });
         return f.run(job);
       }},
      {"with its times put back, while the first chunk is answered",
       [](UploadFixture& f, const UploadJob& job) {
         at_chunk(f, 1, [path = job.file_path] { save_keeping_times(path, 7); });
         return f.run(job);
       }},
      // The descriptor the run holds stays on the old file: the new one is the one to send.
      {"by a rename, while the first chunk is answered",
       [](UploadFixture& f, const UploadJob& job) {
         at_chunk(f, 1, [path = job.file_path] { save_by_rename(path, 7); });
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

// A session stored with no version (the record's own form), or with the build before's version
// (no change time, a device number that a re-plug changes): the run continues from the session's
// status, sending only the missing bytes, unless what was recorded tells another version.
TEST(ChangedFileUpload, ASessionStoredWithoutAWholeVersionContinuesFromItsStatus) {
  struct Case {
    const char* what;
    std::function<void(Json& upload, const struct stat& file)> store;
    bool continues;
  };
  const auto as_the_build_before = [](Json& upload, const struct stat& file, std::int64_t moved) {
    upload.erase("file_version");
    upload["file_identity"] = {{"size", file.st_size},
                               {"modified_seconds", file.st_mtim.tv_sec + moved},
                               {"modified_nanoseconds", file.st_mtim.tv_nsec},
                               {"device", file.st_dev + 1},
                               {"inode", file.st_ino}};
  };
  const Case cases[] = {
      {"no version",
       [](Json& upload, const struct stat&) {
         upload.erase("file_version");
         upload.erase("file_identity");
       },
       true},
      {"the build before's, the drive plugged in again",
       [&](Json& upload, const struct stat& file) { as_the_build_before(upload, file, 0); }, true},
      {"the build before's, the file saved again since",
       [&](Json& upload, const struct stat& file) { as_the_build_before(upload, file, 1); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UploadFixture f;
    const auto job = f.put_task(f.make_file("big.bin", kSize, 3));
    pause_after_first_chunk(f, job);
    struct stat file {};
    ASSERT_EQ(::stat(job.file_path.c_str(), &file), 0);
    Json state = Json::parse(testing::read_file(f.app.state_file()));
    c.store(state["uploads"][0], file);
    testing::write_file(f.app.state_file(), state.dump());

    const std::size_t before = f.uploads.log().size();
    ASSERT_EQ(run_after_restart(f), UploadOutcome::completed());
    const auto log = f.uploads.log();
    ASSERT_GT(log.size(), before + 1);
    EXPECT_EQ(log[before].call, UploadCall::status_query);
    if (c.continues) {
      EXPECT_EQ(log.size(), before + 2);
      EXPECT_EQ(log[before + 1].content_range, "bytes 8388608-10485759/10485760");
    } else {
      EXPECT_EQ(log[before + 1].call, UploadCall::initiate);
    }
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
