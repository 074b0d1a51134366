// Downloads onto the drives users plug in, mounted for real. Those that keep no owners show every
// file with the one owner of the mount, which is the user only by chance: root after a plain
// mount, or whoever an fstab line's uid= names. There the engine's own files show that owner too,
// and are still its own. NTFS mounted with `permissions` keeps owners as a local disk does, and
// another user's file at a partial name is still refused there.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "download_fixture.h"
#include "downloader/download_tasks.h"
#include "downloader/partial_files.h"
#include "downloader/placed_download_recovery.h"
#include "support/mounted_drive.h"

namespace vantoria {
namespace {

using testing::DownloadFixture;
using testing::DriveFormat;
using testing::names_in;
using testing::read_file;
namespace fs = std::filesystem;

std::string by_id(const std::string& id) {
  return fmt::format(R"({{"taskId":"{}"}})", id);
}

// A package whose first file is cut off part-way: the others complete, the cut one resumes from
// its partial file, and once every "completed" is saved only the files are left in the folder,
// also after a restart and "Clear Completed". A paused task's partial file goes with its removal,
// unless, where owners are kept, another user owns it.
TEST(DownloadsOnDrives, APackageCompletesResumesAndLeavesNothingWhateverOwnerTheDriveShows) {
  for (const auto format : {DriveFormat::ntfs, DriveFormat::exfat, DriveFormat::ntfs_other_owner,
                            DriveFormat::exfat_other_owner, DriveFormat::ntfs_permissions}) {
    SCOPED_TRACE(testing::drive_format_name(format));
    testing::MountedDrive drive(format);
    if (const auto& reason = drive.skip_reason())
      GTEST_SKIP() << *reason;
    const fs::path base = drive.fresh_folder() / "Pkg";
    DownloadFixture f;
    // One at a time, so that the first request is the first file's.
    f.app.state().state.write()->max_concurrent_downloads = 1;
    f.start_scheduler();
    constexpr std::size_t kFiles = 4;
    constexpr std::size_t kCut = 60'000;
    nlohmann::json items = nlohmann::json::array();
    std::vector<std::string> names;
    std::vector<std::shared_ptr<const std::string>> bytes;
    for (std::size_t i = 0; i < kFiles; ++i) {
      const auto id = fmt::format("file-{}", i);
      bytes.push_back(f.add_file(id, 150'000 + 1000 * i));
      names.push_back(id + ".bin");
      items.push_back({{"id", id},
                       {"name", names.back()},
                       {"mime_type", "application/octet-stream"},
                       {"size", bytes.back()->size()},
                       {"relative_path", names.back()}});
    }
    f.drive().fault_next(1, {.drop_after = kCut});
    const nlohmann::json args = {
        {"folderName", "Pkg"}, {"baseDestDir", base.string()}, {"items", items}};
    const auto answer = invoke_command(f.app.handle(), "add_folder_download_tasks", args.dump());
    ASSERT_TRUE(answer) << answer.error();
    std::vector<std::string> ids;
    for (const auto& task : Json::parse(*answer))
      ids.push_back(task["id"].get<std::string>());

    ASSERT_TRUE(f.wait_for_status(ids[0], TaskStatus::failed));
    for (std::size_t i = 1; i < kFiles; ++i) {
      ASSERT_TRUE(f.wait_for_status(ids[i], TaskStatus::completed))
          << f.task(ids[i])->error_message.value_or("");
    }
    const auto cut_partial = *partial_download_path((base / names[0]).string(), ids[0]);
    ASSERT_EQ(fs::file_size(cut_partial), kCut);
    ASSERT_TRUE(invoke_command(f.app.handle(), "start_download_task", by_id(ids[0])));
    ASSERT_TRUE(f.wait_for_status(ids[0], TaskStatus::completed))
        << f.task(ids[0])->error_message.value_or("");
    EXPECT_EQ(f.content.requests().back().header("Range"), fmt::format("bytes={}-", kCut));
    for (std::size_t i = 0; i < kFiles; ++i)
      EXPECT_TRUE(read_file(base / names[i]) == *bytes[i]) << names[i];
    EXPECT_TRUE(DownloadFixture::wait_until([&] { return names_in(base) == names; },
                                            testing::kEventDeadline))
        << fmt::format("{}", fmt::join(names_in(base), " "));

    const auto restarted = f.app.reloaded();
    complete_placed_downloads(*restarted);
    *f.app.state().state.write() = std::move(*restarted->state.write());
    ASSERT_TRUE(invoke_command(f.app.handle(), "clear_completed_downloads", "{}"));
    EXPECT_EQ(names_in(base), names);

    const bool keeps_owners = format == DriveFormat::ntfs_permissions;
    for (const bool another_users : {false, true}) {
      if (another_users && !keeps_owners)
        continue;
      DownloadTask paused = make_download_task("file-0", "n", (base / "paused.bin").string(), 0);
      paused.status = TaskStatus::paused;
      f.app.state().state.write()->downloads.push_back(paused);
      const auto partial = *partial_download_path(paused.destination_path, paused.id);
      testing::write_partial(partial, bytes[0]->substr(0, 1000));
      if (another_users) {
        ASSERT_EQ(::chown(partial.c_str(), testing::kOtherOwner, testing::kOtherOwner), 0);
      }
      ASSERT_TRUE(invoke_command(f.app.handle(), "remove_download_task", by_id(paused.id)));
      EXPECT_EQ(fs::exists(partial), another_users);
      fs::remove(partial);
    }
  }
}

// A cut download resumes from its partial file wherever the drive gives that file other numbers:
// once the kernel forgot it (exFAT numbers a file as it is read in again, as after a busy spell),
// and once the drive came back under another device number (plugged in again after another).
// Drops the kernel's caches: held apart from the other tests that do by the "kernel_caches" lock.
TEST(DownloadsOnDrives, ACutDownloadResumesOnceTheKernelForgetsItsFileOrTheDriveComesBack) {
  enum class Away { forgotten, plugged_in_again };
  struct Case {
    DriveFormat format;
    Away away;
  };
  const Case cases[] = {{DriveFormat::exfat, Away::forgotten},
                        {DriveFormat::exfat, Away::plugged_in_again},
                        {DriveFormat::ntfs, Away::plugged_in_again}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}, {}", testing::drive_format_name(c.format),
                             c.away == Away::forgotten ? "forgotten" : "plugged in again"));
    testing::MountedDrive drive(c.format);
    if (const auto& reason = drive.skip_reason())
      GTEST_SKIP() << *reason;
    DownloadFixture f;
    f.start_scheduler();
    constexpr std::size_t kCut = 100'000;
    const auto bytes = f.add_file("f", 300'000);
    f.drive().fault_next(1, {.drop_after = kCut});
    const auto dest = (drive.fresh_folder() / "f.bin").string();
    const auto id = f.queue("f", dest, bytes->size());
    ASSERT_TRUE(f.wait_for_status(id, TaskStatus::failed));
    ASSERT_EQ(fs::file_size(*partial_download_path(dest, id)), kCut);

    const auto away = c.away == Away::forgotten ? testing::MountedDrive::forget_cached_files()
                                                : drive.remount_as_another_device();
    ASSERT_FALSE(away) << *away;
    ASSERT_TRUE(invoke_command(f.app.handle(), "start_download_task", by_id(id)));
    ASSERT_TRUE(f.wait_for_status(id, TaskStatus::completed))
        << f.task(id)->error_message.value_or("");
    EXPECT_EQ(f.content.requests().back().header("Range"), fmt::format("bytes={}-", kCut));
    EXPECT_TRUE(read_file(dest) == *bytes);
  }
}

}  // namespace
}  // namespace vantoria
