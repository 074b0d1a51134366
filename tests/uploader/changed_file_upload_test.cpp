// A file saved again with other bytes of the same size while its upload is under way, paused,
// failed or cut off by a kill: Drive ends with one whole version of it, never the first chunks of
// one and the rest of another.

#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <pthread.h>

#include <thread>

#include "path_swaps.h"
#include "support/child_process.h"
#include "support/mounted_drive.h"
#include "upload_fixture.h"
#include "uploader/upload_source.h"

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

// Where the files lie: the local disk (change times of its own, stamped in clock ticks), an ext4
// image, or a drive that keeps no change time of its own: exfat-fuse (whole seconds, its change
// time is its modification time) and ntfs-3g (its times lag behind its writes).
class Places {
 public:
  Places() {
    using testing::DriveFormat;
    for (const auto& [name, format] :
         {std::pair{"ext4 image", DriveFormat::ext4_few_inodes},
          std::pair{"exfat-fuse", DriveFormat::exfat}, std::pair{"ntfs-3g", DriveFormat::ntfs}}) {
      auto drive = std::make_unique<testing::MountedDrive>(format);
      if (drive->skip_reason()) {
        std::printf("%s skipped: %s\n", name, drive->skip_reason()->c_str());
        continue;
      }
      drives_.emplace_back(name, std::move(drive));
    }
  }
  [[nodiscard]] std::vector<const char*> names() const {
    std::vector<const char*> names = {"local disk"};
    for (const auto& [name, drive] : drives_)
      names.push_back(name);
    return names;
  }
  // A new empty folder there; the one given before goes.
  [[nodiscard]] std::filesystem::path fresh(const char* name) {
    for (const auto& [drive_name, drive] : drives_) {
      if (std::string_view(drive_name) == name)
        return drive->fresh_folder();
    }
    local_ = std::make_unique<testing::TempFolder>();
    return local_->path();
  }

 private:
  std::vector<std::pair<const char*, std::unique_ptr<testing::MountedDrive>>> drives_;
  std::unique_ptr<testing::TempFolder> local_;
};

std::string make_file_at(const std::filesystem::path& folder, const std::string& name,
                         std::uint64_t size, std::uint32_t seed) {
  const auto path = folder / name;
  testing::write_file(path, *fake::make_file_bytes(size, seed));
  return path.string();
}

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
  Places places;
  for (const char* place : places.names()) {
    for (const auto& moment : moments) {
      SCOPED_TRACE(fmt::format("{}, {}", place, moment.what));
      UploadFixture f;
      const auto job = f.put_task(make_file_at(places.fresh(place), "big.bin", kSize, 3));
      ASSERT_EQ(moment.story(f, job), UploadOutcome::completed());
      EXPECT_EQ(drive_files(f), only(job.file_path));
    }
  }
}

// A session stored by older builds, without the hash of its bytes: with no version (the record's
// own form), or with the build before's version (no change time, a device number that a re-plug
// changes). The run continues from the session's status, sending only the missing bytes, unless
// what was recorded tells another version.
TEST(ChangedFileUpload, ASessionStoredWithoutAWholeVersionContinuesFromItsStatus) {
  struct Case {
    const char* what;
    std::function<void(Json& upload, const struct stat& file)> store;
    bool continues;
  };
  const auto as_the_build_before = [](Json& upload, const struct stat& file, std::int64_t moved) {
    upload.erase("sent_bytes");
    upload.erase("file_version");
    upload["file_identity"] = {{"size", file.st_size},
                               {"modified_seconds", file.st_mtim.tv_sec + moved},
                               {"modified_nanoseconds", file.st_mtim.tv_nsec},
                               {"device", file.st_dev + 1},
                               {"inode", file.st_ino}};
  };
  const Case cases[] = {
      {"the sent bytes alone, no chunk on its way",
       [](Json& upload, const struct stat&) { upload.erase("sent_proof"); }, true},
      {"the last build's: its version whole",
       [](Json& upload, const struct stat&) { upload.erase("sent_bytes"); }, true},
      {"no version",
       [](Json& upload, const struct stat&) {
         upload.erase("sent_bytes");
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

// Cut off by a kill once Drive has taken a chunk: the state file holds only what was saved by
// then. The restarted run continues the session on every drive and sends only the rest, the times
// of a file just written proving nothing there.
TEST(ChangedFileUpload, AKillAfterAChunkContinuesTheSessionOnEveryDrive) {
  Places places;
  for (const char* place : places.names()) {
    SCOPED_TRACE(place);
    UploadFixture f;
    const auto job = f.put_task(make_file_at(places.fresh(place), "big.bin", kSize, 3));
    // The second chunk comes once the first one's answer was taken: what the state file holds
    // then is what a kill at that moment leaves.
    const auto cancel = new_flag();
    std::string at_kill;
    f.uploads.fault_each([&, count = 0](UploadCall call) mutable -> std::optional<UploadFault> {
      if (call != UploadCall::chunk || ++count != 2)
        return std::nullopt;
      at_kill = testing::read_file(f.app.state_file());
      cancel->store(true);
      return UploadFault{.status = 503};
    });
    ASSERT_EQ(f.run(job, cancel), UploadOutcome::stopped());
    f.uploads.fault_each(nullptr);
    testing::write_file(f.app.state_file(), at_kill);

    const std::size_t before = f.uploads.log().size();
    ASSERT_EQ(run_after_restart(f), UploadOutcome::completed());
    const auto log = f.uploads.log();
    ASSERT_EQ(log.size(), before + 2);
    EXPECT_EQ(log[before].call, UploadCall::status_query);
    EXPECT_EQ(log[before + 1].content_range, "bytes 8388608-10485759/10485760");
    EXPECT_EQ(drive_files(f), only(job.file_path));
  }
}

// Cut off by a pause or a kill while its second chunk is on its way, of which Drive kept 5 MiB: the
// restarted run continues the session on every drive, also for a file written just before it
// was queued, and sends only what Drive lacks.
TEST(ChangedFileUpload, AChunkCutOnItsWayContinuesTheSessionOnEveryDrive) {
  constexpr std::uint64_t kLarge = 20 * kMiB;  // chunks of 8 MiB
  constexpr std::size_t kKept = 5 * kMiB;
  Places places;
  for (const char* place : places.names()) {
    for (const bool kill : {false, true}) {
      SCOPED_TRACE(fmt::format("{}, {}", place, kill ? "killed" : "paused"));
      UploadFixture f;
      const auto job = f.put_task(make_file_at(places.fresh(place), "big.bin", kLarge, 3));
      const auto cancel = new_flag();
      std::string at_cut;
      f.uploads.fault_each([&, count = 0](UploadCall call) mutable -> std::optional<UploadFault> {
        if (call != UploadCall::chunk || ++count != 2)
          return std::nullopt;
        // What the state file holds while the chunk is on its way is what a kill leaves.
        at_cut = testing::read_file(f.app.state_file());
        cancel->store(true);
        return UploadFault{.keep = kKept, .lose_answer = true};
      });
      ASSERT_EQ(f.run(job, cancel), UploadOutcome::stopped());
      f.uploads.fault_each(nullptr);
      if (kill)
        testing::write_file(f.app.state_file(), at_cut);

      const std::size_t before = f.uploads.log().size();
      ASSERT_EQ(run_after_restart(f), UploadOutcome::completed());
      const auto log = f.uploads.log();
      ASSERT_GE(log.size(), before + 2);
      EXPECT_EQ(log[before].call, UploadCall::status_query);
      EXPECT_EQ(log[before + 1].content_range,
                fmt::format("bytes {}-{}/{}", 8 * kMiB + kKept, kLarge - 1, kLarge));
      EXPECT_EQ(log.size(), before + 2);
      EXPECT_EQ(f.calls(UploadCall::initiate).size(), 1u);
      EXPECT_EQ(drive_files(f), only(job.file_path));
    }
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
  // Looked at again after each wait, in a new session each time.
  using std::chrono::milliseconds;
  EXPECT_EQ(f.clock.waits(), (std::vector<milliseconds>{milliseconds(250), milliseconds(500),
                                                        milliseconds(1000), milliseconds(2000)}));
  EXPECT_EQ(f.calls(UploadCall::initiate).size(), 5u);
  EXPECT_TRUE(drive_files(f).empty());

  // The user's retry, with the file left alone.
  f.uploads.fault_each(nullptr);
  ASSERT_EQ(f.run(f.stored_job(job.task_id)), UploadOutcome::completed());
  EXPECT_EQ(f.calls(UploadCall::initiate).size(), 6u);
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

// The bytes of every chunk the fake Drive took, summed.
std::uint64_t chunk_bytes(UploadFixture& f) {
  std::uint64_t sent = 0;
  for (const auto& chunk : f.calls(UploadCall::chunk))
    sent += chunk.body_size;
  return sent;
}

constexpr std::uint64_t kLarge = 40 * kMiB;  // chunks of 16, 16 and 8 MiB

// Only a change to bytes already sent starts the file again; a change to the metadata alone, or to
// bytes not yet sent, keeps the session, and each byte goes once.
TEST(ChangedFileUpload, ChangesThatLeaveTheSentBytesAloneKeepTheSession) {
  struct Case {
    const char* what;
    bool on_exfat;  // exFAT takes no chmod, link or xattr
    // Done while the fake Drive takes the `nth` chunk.
    std::function<void(const std::string& path, int nth)> change;
  };
  const Case cases[] = {
      {"three chmods", false,
       [](const std::string& path, int nth) {
         if (nth > 3)
           return;
         ASSERT_EQ(::chmod(path.c_str(), nth % 2 ? 0600 : 0644), 0);
       }},
      {"three hard links", false,
       [](const std::string& path, int nth) {
         if (nth > 3)
           return;
         ASSERT_EQ(::link(path.c_str(), fmt::format("{}.{}", path, nth).c_str()), 0);
       }},
      {"three xattrs", false,
       [](const std::string& path, int nth) {
         if (nth > 3)
           return;
         ASSERT_EQ(::setxattr(path.c_str(), fmt::format("user.b{}", nth).c_str(), "1", 1, 0), 0);
       }},
      {"its last MiB saved again with its times, before the last chunk is read", true,
       [](const std::string& path, int nth) {
         if (nth != 2)
           return;
         struct stat before {};
         ASSERT_EQ(::stat(path.c_str(), &before), 0);
         const int fd = ::open(path.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         const std::string tail(kMiB, 'z');
         ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), kLarge - kMiB),
                   static_cast<ssize_t>(kMiB));
         ::close(fd);
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       }},
  };
  Places places;
  for (const char* place : places.names()) {
    for (const auto& c : cases) {
      if (!c.on_exfat && std::string_view(place) == "exfat-fuse")
        continue;
      SCOPED_TRACE(fmt::format("{}, {}", place, c.what));
      UploadFixture f;
      const auto job = f.put_task(make_file_at(places.fresh(place), "big.bin", kLarge, 3));
      f.uploads.fault_each([&, count = 0](UploadCall call) mutable {
        if (call == UploadCall::chunk)
          c.change(job.file_path, ++count);
        return std::optional<UploadFault>();
      });
      ASSERT_EQ(f.run(job), UploadOutcome::completed());
      EXPECT_EQ(f.calls(UploadCall::initiate).size(), 1u);
      EXPECT_EQ(chunk_bytes(f), kLarge);
      EXPECT_EQ(drive_files(f), only(job.file_path));
    }
  }
}

// A save that empties the file and copies the new version in, while a chunk is being read: the
// read comes to the file's end early, and the path is read again once the copy is whole.
TEST(ChangedFileUpload, ASaveThatShortensTheFileWhileAChunkIsReadSendsTheNewVersion) {
  Places places;
  for (const char* place : places.names()) {
    SCOPED_TRACE(place);
    UploadFixture f;
    const auto job = f.put_task(make_file_at(places.fresh(place), "big.bin", kSize, 3));
    const std::string saved = *fake::make_file_bytes(kSize, 9);
    // Progress reports, which come only as time passes, tell how far the first chunk is read.
    f.clock.set_step(std::chrono::milliseconds(100));
    f.clock.on_reading([&f, &job, emptied = false]() mutable {
      if (!emptied && f.task(job.task_id)->uploaded_bytes > 2 * kMiB) {
        emptied = true;
        std::filesystem::resize_file(job.file_path, 0);
      }
    });
    // The copy is whole by the end of the worker's first wait.
    f.clock.on_wait([&, copied = false]() mutable {
      if (!copied) {
        copied = true;
        testing::write_file(job.file_path, saved);
      }
    });
    ASSERT_EQ(f.run(job), UploadOutcome::completed());
    EXPECT_EQ(drive_files(f), only(job.file_path));
    EXPECT_EQ(testing::read_file(job.file_path), saved);
  }
}

// A small file rewritten over and over, whole, while it is uploaded: each upload sends one whole
// version or fails as kept changing, never a mix. The writer goes ahead of every other thread, so
// that the file never rests half rewritten because it was put aside on a busy machine: no reader
// could tell such a file from a saved one. On the local disk only: on a FUSE drive, reads of the
// file can hold the writer's next write back for as long as they go on, which leaves the file
// half rewritten at rest in just that way.
// A slow copy rewrites the file in place, 64 KiB at a time with 2 ms between its writes, and the
// upload begins while it is half way: two reads between its writes agree, so only the file's rest
// tells a finished save. On every drive, a small file and a large one reach Drive as one version.
TEST(ChangedFileUpload, AFileHalfRewrittenByASlowCopyIsReadOnlyOnceItRests) {
  constexpr std::size_t kWrite = 64 * 1024;
  const sched_param ahead{1};
  Places places;
  for (const char* place : places.names()) {
    for (const std::uint64_t size : {4 * kMiB, kSize}) {
      SCOPED_TRACE(fmt::format("{}, {} MiB", place, size / kMiB));
      const std::string copy = *fake::make_file_bytes(size, 2);
      UploadFixture f;
      const auto job = f.put_task(make_file_at(places.fresh(place), "slow.bin", size, 1));
      std::atomic<bool> half = false;
      std::thread writer([&] {
        (void)::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &ahead);
        const int fd = ::open(job.file_path.c_str(), O_WRONLY);
        for (std::size_t at = 0; fd >= 0 && at < size; at += kWrite) {
          (void)::pwrite(fd, copy.data() + at, kWrite, static_cast<off_t>(at));
          if (at == size / 2)
            half = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        half = true;
        if (fd >= 0)
          ::close(fd);
      });
      ASSERT_TRUE(testing::eventually([&] { return half.load(); }));
      const UploadOutcome outcome = f.run(job);
      writer.join();
      if (outcome == UploadOutcome::completed()) {
        std::vector<std::string> files = drive_files(f);
        if (const auto one = f.uploads.file_of(""))
          files.push_back(testing::sha256_hex(f.drive.file_bytes(*one)));
        EXPECT_EQ(files, std::vector{testing::sha256_hex(copy)});
      } else {
        EXPECT_EQ(outcome, UploadOutcome::failed(std::string(kKeptChanging)));
      }
    }
  }
}

TEST(ChangedFileUpload, ASmallFileRewrittenWhileItIsReadReachesDriveAsOneVersion) {
  constexpr std::uint64_t kSmall = 4 * kMiB;
  constexpr int kRuns = 20;
  const std::string versions[2] = {*fake::make_file_bytes(kSmall, 1),
                                   *fake::make_file_bytes(kSmall, 2)};
  const std::set<std::string> whole = {testing::sha256_hex(versions[0]),
                                       testing::sha256_hex(versions[1])};
  const sched_param ahead{1};
  UploadFixture f;
  const auto path = f.make_file("small.bin", kSmall, 1);
  const auto job = f.put_task(path);
  std::atomic<bool> stop = false;
  std::thread writer([&] {
    (void)::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &ahead);
    const int fd = ::open(path.c_str(), O_WRONLY);
    for (int n = 0; fd >= 0 && !stop.load(); ++n) {
      // One write stamps the file as it begins and copies its bytes after.
      (void)::pwrite(fd, versions[n % 2].data(), kSmall, 0);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (fd >= 0)
      ::close(fd);
  });
  int completed = 0;
  for (int run = 0; run < kRuns; ++run) {
    const UploadOutcome outcome = f.run(job);
    if (outcome == UploadOutcome::completed()) {
      ++completed;
      EXPECT_TRUE(whole.contains(testing::sha256_hex(f.uploaded()))) << "run " << run;
    } else {
      EXPECT_EQ(outcome, UploadOutcome::failed(std::string(kKeptChanging))) << "run " << run;
    }
  }
  stop = true;
  writer.join();
  std::printf("%d of %d uploads completed\n", completed, kRuns);
}

// Someone who may write the file's folder puts a link to another file in its place, or a file of
// their own: the run reads neither, and fails.
TEST(ChangedFileUpload, APathThatBecameALinkOrAnotherOwnersFileIsNeverRead) {
  for (const auto& c : testing::kPathSwaps) {
    SCOPED_TRACE(c.what);
    UploadFixture f;
    std::filesystem::create_directories(f.files.path() / "share");
    std::filesystem::create_directories(f.files.path() / "private");
    const auto job = f.put_task(make_file_at(f.files.path() / "share", "report.bin", kSize, 3));
    const auto secret = make_file_at(f.files.path() / "private", "report.bin", kSize, 66);
    at_chunk(f, 1, [&] { c.swap(job.file_path, secret); });
    EXPECT_EQ(f.run(job), UploadOutcome::failed(std::string(c.error)));
    EXPECT_EQ(f.calls(UploadCall::chunk).size(), 1u);
    EXPECT_TRUE(drive_files(f).empty());
  }
}

}  // namespace
}  // namespace vantoria
