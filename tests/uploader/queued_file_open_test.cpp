// What a path led to when its upload was queued is what every run reads: a link or another
// owner's file put there while the task waits, is paused or the app is closed is never read, and
// paths that were links when they were queued keep uploading across a pause and a restart.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "path_swaps.h"
#include "support/child_process.h"
#include "support/mounted_drive.h"
#include "upload_fixture.h"
#include "uploader/add_upload_task.h"
#include "uploader/upload_source.h"
#include "uploader/upload_task_creation.h"

namespace vantoria {
namespace {

namespace fs = std::filesystem;
using fake::UploadCall;
using fake::UploadFault;
using testing::kMiB;
using testing::UploadFixture;

constexpr std::uint64_t kLarge = 10 * kMiB;  // a chunk of 8 MiB, then the last one of 2 MiB
constexpr std::uint64_t kSmall = kMiB;       // one multipart request

std::string make_file_at(const fs::path& folder, const std::string& name, std::uint64_t size,
                         std::uint32_t seed) {
  fs::create_directories(folder);
  const auto path = folder / name;
  testing::write_file(path, *fake::make_file_bytes(size, seed));
  return path.string();
}

CancelFlag new_flag() {
  return std::make_shared<std::atomic<bool>>(false);
}

// The worker's run alone in an app started again over the state file.
UploadOutcome run_after_restart(UploadFixture& f, const std::string& id) {
  const auto state = f.app.reloaded();
  state->http = f.app.state().http;
  f.drive.point(*state);
  const AppHandle restarted(state, {});
  const auto tasks = state->state.read()->uploads;
  const auto task = std::ranges::find(tasks, id, &UploadTask::id);
  EXPECT_NE(task, tasks.end());
  if (task == tasks.end())
    return UploadOutcome::failed("no such task after the restart");
  return upload_file(restarted, *state->http, UploadFixture::kToken, upload_job_of(*task),
                     new_flag(), f.clock.timing());
}

// The first run stopped by a pause once Drive took its first chunk.
void pause_after_first_chunk(UploadFixture& f, const std::string& id) {
  const auto cancel = new_flag();
  f.uploads.fault_each([cancel](UploadCall call) {
    if (call == UploadCall::chunk)
      cancel->store(true);
    return std::optional<UploadFault>();
  });
  ASSERT_EQ(f.run(f.stored_job(id), cancel), UploadOutcome::stopped());
  f.uploads.fault_each(nullptr);
}

std::string queue(UploadFixture& f, const std::string& path) {
  auto task = add_upload_task(f.app.handle(), path, std::nullopt);
  EXPECT_TRUE(task) << task.error();
  return task ? task->id : std::string();
}

// SHA-256 of bytes, so that a failed comparison prints no megabytes.
std::string hash(const std::string& bytes) {
  return testing::sha256_hex(bytes);
}

// Whether any Drive file, whole or in part, holds the first MiB of `bytes`.
bool drive_holds(UploadFixture& f, const std::string& bytes) {
  const std::string head = bytes.substr(0, kMiB);
  for (const auto& session : f.uploads.sessions()) {
    if (f.uploaded(session).starts_with(head))
      return true;
  }
  return f.uploaded().starts_with(head);
}

// When the swap comes: the story from the queued task to the run that meets the swap.
struct Moment {
  const char* what;
  std::uint64_t size;
  std::function<UploadOutcome(UploadFixture&, const std::string& id, const std::function<void()>&)>
      story;
};

const Moment kMoments[] = {
    {"while a large file is queued", kLarge,
     [](UploadFixture& f, const std::string& id, const std::function<void()>& swap) {
       swap();
       return f.run(f.stored_job(id));
     }},
    {"while a small file is queued", kSmall,
     [](UploadFixture& f, const std::string& id, const std::function<void()>& swap) {
       swap();
       return f.run(f.stored_job(id));
     }},
    {"while paused", kLarge,
     [](UploadFixture& f, const std::string& id, const std::function<void()>& swap) {
       pause_after_first_chunk(f, id);
       swap();
       return f.run(f.stored_job(id));
     }},
    {"between a pause and the restarted app", kLarge,
     [](UploadFixture& f, const std::string& id, const std::function<void()>& swap) {
       pause_after_first_chunk(f, id);
       swap();
       return run_after_restart(f, id);
     }},
    {"while queued, before the restarted app", kLarge,
     [](UploadFixture& f, const std::string& id, const std::function<void()>& swap) {
       swap();
       return run_after_restart(f, id);
     }},
};

TEST(QueuedFileOpen, ASwapWhileQueuedPausedOrClosedIsNeverRead) {
  for (const auto& moment : kMoments) {
    for (const auto& swap : testing::kPathSwaps) {
      SCOPED_TRACE(fmt::format("{} {}", swap.what, moment.what));
      UploadFixture f;
      const auto path = make_file_at(f.files.path() / "share", "report.bin", moment.size, 3);
      const auto secret = make_file_at(f.files.path() / "private", "report.bin", moment.size, 66);
      ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
      const auto id = queue(f, path);
      const auto outcome = moment.story(f, id, [&] { swap.swap(path, secret); });
      EXPECT_EQ(outcome, UploadOutcome::failed(std::string(swap.error)));
      EXPECT_FALSE(drive_holds(f, testing::read_file(secret)));
    }
  }
}

// A bind mount for the length of a test.
class BindMount {
 public:
  BindMount(const fs::path& from, const fs::path& at) : at_(at) {
    fs::create_directories(at);
    mounted_ = ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~BindMount() {
    if (mounted_)
      ::umount2(at_.c_str(), MNT_DETACH);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  [[nodiscard]] bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// The user's own ways to a file: each uploads it whole across a pause, a save by rename while
// paused, and a restart.
TEST(QueuedFileOpen, PathsThatWereLinksWhenQueuedKeepUploading) {
  struct Way {
    const char* what;
    // Makes the file below `base` and returns the path the user queues.
    std::function<std::string(const fs::path& base)> make;
  };
  const Way ways[] = {
      {"a linked folder",
       [](const fs::path& base) {
         make_file_at(base / "real", "report.bin", kLarge, 3);
         fs::create_directory_symlink(base / "real", base / "alias");
         return (base / "alias" / "report.bin").string();
       }},
      {"a home reached through two links",
       [](const fs::path& base) {
         make_file_at(base / "data" / "home" / "user", "report.bin", kLarge, 3);
         fs::create_directory_symlink(base / "data" / "home", base / "home2");
         fs::create_directory_symlink(base / "home2", base / "home");
         return (base / "home" / "user" / "report.bin").string();
       }},
      {"a link to the file",
       [](const fs::path& base) {
         const auto real = make_file_at(base / "real", "report.bin", kLarge, 3);
         fs::create_symlink(real, base / "report-link.bin");
         return (base / "report-link.bin").string();
       }},
      {"a folder of another owner",
       [](const fs::path& base) {
         const auto path = make_file_at(base / "theirs", "report.bin", kLarge, 3);
         EXPECT_EQ(::chown((base / "theirs").c_str(), testing::kOtherOwner, testing::kOtherOwner),
                   0);
         EXPECT_EQ(::chmod((base / "theirs").c_str(), 0777), 0);
         return path;
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    UploadFixture f;
    const auto path = way.make(f.files.path());
    const auto id = queue(f, path);
    pause_after_first_chunk(f, id);
    testing::save_by_rename(fs::canonical(path).string(), 7);
    ASSERT_EQ(run_after_restart(f, id), UploadOutcome::completed());
    EXPECT_EQ(hash(f.uploaded(f.uploads.sessions().back())), hash(testing::read_file(path)));
  }
  // A bind mount: the path runs through another mount of the same folder.
  UploadFixture f;
  make_file_at(f.files.path() / "real", "report.bin", kLarge, 3);
  const BindMount bind(f.files.path() / "real", f.files.path() / "bound");
  if (!bind.mounted())
    GTEST_SKIP() << "no bind mount: " << std::strerror(errno);
  const auto path = (f.files.path() / "bound" / "report.bin").string();
  const auto id = queue(f, path);
  pause_after_first_chunk(f, id);
  ASSERT_EQ(run_after_restart(f, id), UploadOutcome::completed());
  EXPECT_EQ(hash(f.uploaded(f.uploads.sessions().back())), hash(testing::read_file(path)));
}

// A folder's walk follows no link below the folder, whatever link led to the folder itself: no
// later run follows one put there since.
TEST(QueuedFileOpen, NoRunOfAFoldersFilesFollowsALinkBelowIt) {
  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "after a restart" : "in the same app");
    UploadFixture f;
    const fs::path real = f.files.path() / "real";
    make_file_at(real / "sub", "inner.bin", kSmall, 3);
    make_file_at(real, "top.bin", kSmall, 4);
    // Another user's file the user may read, as in a shared folder: it is what the walk found.
    const auto theirs = make_file_at(real, "theirs.bin", kSmall, 5);
    ASSERT_EQ(::chown(theirs.c_str(), testing::kOtherOwner, testing::kOtherOwner), 0);
    const auto secret = make_file_at(f.files.path() / "private" / "sub", "inner.bin", kSmall, 66);
    fs::create_directory_symlink(real, f.files.path() / "alias");
    auto tasks = create_upload_tasks(f.app.handle(), (f.files.path() / "alias").string(), "root",
                                     std::nullopt);
    ASSERT_TRUE(tasks) << tasks.error();
    ASSERT_EQ(tasks->size(), 3u);
    fs::rename(real / "sub", real / "sub.old");
    fs::create_directory_symlink(f.files.path() / "private" / "sub", real / "sub");
    for (const auto& task : *tasks) {
      SCOPED_TRACE(task.name);
      const auto outcome = restarted ? run_after_restart(f, task.id) : f.run(f.stored_job(task.id));
      if (task.name == "inner.bin") {
        EXPECT_EQ(outcome, UploadOutcome::failed(std::string(kReplacedByLink)));
      } else {
        EXPECT_EQ(outcome, UploadOutcome::completed());
        EXPECT_EQ(hash(f.uploaded()), hash(testing::read_file(real / task.name)));
      }
    }
    EXPECT_FALSE(drive_holds(f, testing::read_file(secret)));
  }
}

// The main path of an upload on every drive the tests mount: queued, paused, the drive taken away
// and plugged in again (its device and file numbers new), the app restarted, resumed: the whole
// file, the stored session continued. On drives that take links, a link put in the file's place
// afterwards is refused.
TEST(QueuedFileOpen, QueuedPausedReplugedRestartedAndResumedOnEveryDrive) {
  using testing::DriveFormat;
  for (const auto format : {DriveFormat::ntfs, DriveFormat::exfat, DriveFormat::exfat_umask_022,
                            DriveFormat::ntfs_other_owner, DriveFormat::exfat_other_owner,
                            DriveFormat::ntfs_permissions, DriveFormat::ext4_few_inodes}) {
    SCOPED_TRACE(testing::drive_format_name(format));
    testing::MountedDrive drive(format);
    if (const auto& reason = drive.skip_reason())
      GTEST_SKIP() << *reason;
    UploadFixture f;
    const fs::path folder = drive.fresh_folder();
    const auto path = make_file_at(folder, "report.bin", kLarge, 3);
    const auto id = queue(f, path);
    pause_after_first_chunk(f, id);
    if (format == DriveFormat::ext4_few_inodes) {
      ASSERT_EQ(drive.unmount(), std::nullopt);
      ASSERT_EQ(drive.mount_again(), std::nullopt);
    } else {
      ASSERT_EQ(drive.remount_as_another_device(), std::nullopt);
    }
    ASSERT_EQ(run_after_restart(f, id), UploadOutcome::completed());
    EXPECT_EQ(f.uploads.sessions().size(), 1u);
    EXPECT_EQ(hash(f.uploaded(f.uploads.sessions().back())), hash(testing::read_file(path)));

    const bool takes_links = format != DriveFormat::exfat &&
                             format != DriveFormat::exfat_umask_022 &&
                             format != DriveFormat::exfat_other_owner;
    if (!takes_links)
      continue;
    const auto secret = make_file_at(folder / "private", "secret.bin", kSmall, 66);
    const auto second = make_file_at(folder, "second.bin", kSmall, 5);
    const auto second_id = queue(f, second);
    fs::remove(second);
    fs::create_symlink(secret, second);
    EXPECT_EQ(run_after_restart(f, second_id), UploadOutcome::failed(std::string(kReplacedByLink)));
    EXPECT_FALSE(drive_holds(f, testing::read_file(secret)));
  }
}

}  // namespace
}  // namespace vantoria
