// Downloads onto the drives users plug in, mounted for real. Those that keep no owners show every
// file with the one owner of the mount, which is the user only by chance: root after a plain
// mount, or whoever an fstab line's uid= names. There the engine's own files show that owner too,
// and are still its own. NTFS mounted with `permissions` keeps owners as a local disk does, and
// another user's file at a partial name is still refused there.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "download_fixture.h"
#include "downloader/download_tasks.h"
#include "downloader/partial_files.h"
#include "downloader/placed_download_recovery.h"
#include "state/json_reader.h"
#include "support/child_process.h"
#include "support/drive_limits.h"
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

// A command's error text; empty when it succeeded.
std::string error_of(const std::expected<std::string, std::string>& answer) {
  return answer ? std::string() : answer.error();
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
      const auto removed = invoke_command(f.app.handle(), "remove_download_task", by_id(paused.id));
      if (another_users) {
        EXPECT_EQ(
            error_of(removed),
            fmt::format("Could not remove partial download: {} belongs to another user", partial));
      } else {
        EXPECT_TRUE(removed) << removed.error();
      }
      EXPECT_EQ(fs::exists(partial), another_users);
      fs::remove(partial);
    }
  }
}

// The task once its transfer has ended, whatever its end.
std::optional<DownloadTask> once_ended(DownloadFixture& f, const std::string& id) {
  (void)DownloadFixture::wait_until(
      [&] {
        const auto task = f.task(id);
        return task && task->status != TaskStatus::queued &&
               task->status != TaskStatus::downloading &&
               !f.app.state().state.read()->running_downloads.contains(id);
      },
      testing::kEventDeadline);
  return f.task(id);
}

// A paused task of the Drive file `file_id` with the first bytes of it in its partial file.
DownloadTask paused_with(DownloadFixture& f, const fs::path& destination,
                         const std::string& file_id, std::string_view kept) {
  DownloadTask task = make_download_task(file_id, "n", destination.string(), 0);
  task.status = TaskStatus::paused;
  task.size_confirmed = true;  // paused after an answer, as its partial file says
  f.app.state().state.write()->downloads.push_back(task);
  testing::write_partial(*partial_download_path(task.destination_path, task.id), kept);
  return task;
}

// A drive with no room left takes no probe of who owns a new file; that is no sign that the user's
// partial file is another user's. Where the drive shows another owner for every file, the file is
// resumed and fails as the drive says, and removing its task gives the space back. Where owners
// are kept, another user's file is still refused and kept.
TEST(DownloadsOnDrives, AFullDriveIsFullNotAnotherUsers) {
  const std::pair<DriveFormat, bool> drives[] = {{DriveFormat::ntfs_other_owner, false},
                                                 {DriveFormat::exfat_other_owner, false},
                                                 {DriveFormat::ntfs_permissions, true}};
  for (const auto& [format, another_users] : drives) {
    SCOPED_TRACE(testing::drive_format_name(format));
    testing::MountedDrive drive(format);
    if (const auto& reason = drive.skip_reason())
      GTEST_SKIP() << *reason;
    const fs::path folder = drive.fresh_folder();
    DownloadFixture f;
    f.start_scheduler();
    constexpr std::size_t kKept = 1 << 20;
    const auto bytes = f.add_file("f", 3 * kKept);
    const auto task = paused_with(f, folder / "f.bin", "f", bytes->substr(0, kKept));
    const auto partial = *partial_download_path(task.destination_path, task.id);
    if (another_users) {
      ASSERT_EQ(::chown(partial.c_str(), testing::kOtherOwner, testing::kOtherOwner), 0);
    }
    ASSERT_EQ(testing::fill_to_the_last_byte(folder), std::nullopt);
    const auto free_when_full = fs::space(folder).available;

    ASSERT_TRUE(invoke_command(f.app.handle(), "start_download_task", by_id(task.id)));
    ASSERT_TRUE(f.wait_for_status(task.id, TaskStatus::failed));
    const auto removed = [&] {
      return invoke_command(f.app.handle(), "remove_download_task", by_id(task.id));
    };
    if (another_users) {
      EXPECT_EQ(
          f.task(task.id)->error_message,
          fmt::format("Refused the partial download {}: it belongs to another user", partial));
      EXPECT_EQ(f.content.request_count(), 0u);
      EXPECT_EQ(
          error_of(removed()),
          fmt::format("Could not remove partial download: {} belongs to another user", partial));
      EXPECT_EQ(fs::file_size(partial), kKept);
      continue;
    }
    EXPECT_EQ(f.task(task.id)->error_message, "Disk write error: No space left on device");
    ASSERT_GE(f.content.request_count(), 1u);
    EXPECT_EQ(f.content.requests().back().header("Range"), fmt::format("bytes={}-", kKept));
    const auto left = read_file(partial);
    EXPECT_TRUE(left.size() >= kKept && bytes->starts_with(left)) << left.size();

    const auto answer = removed();
    EXPECT_TRUE(answer) << answer.error();
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_GE(fs::space(folder).available, free_when_full + kKept);
  }
}

// A full drive takes no probe of who owns a new file, and that lets no other user's file pass as
// the user's. In a folder another user owns, which the user's group may write (a shared folder
// hands its group on), that user swaps the partial file for an empty one of their own, mode 0666:
// on ext4 with no inode left, and on NTFS with `permissions` and no byte left, Start refuses it,
// fetches nothing and writes nothing into it, and a removal leaves it. The tests run as root: a
// file given an unused uid is another user's.
TEST(DownloadsOnDrives, AFullDriveLetsNoOtherUsersFilePassAsTheUsers) {
  for (const auto format : {DriveFormat::ext4_few_inodes, DriveFormat::ntfs_permissions}) {
    SCOPED_TRACE(testing::drive_format_name(format));
    testing::MountedDrive drive(format);
    if (const auto& reason = drive.skip_reason())
      GTEST_SKIP() << *reason;
    const fs::path folder = drive.fresh_folder();
    ASSERT_EQ(::chown(folder.c_str(), testing::kOtherOwner, ::getegid()), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
    DownloadFixture f;
    f.start_scheduler();
    const auto bytes = f.add_file("f", 300'000);
    const auto task = paused_with(f, folder / "f.bin", "f", bytes->substr(0, 100'000));
    const auto partial = *partial_download_path(task.destination_path, task.id);
    ASSERT_TRUE(fs::remove(partial));
    testing::write_file(partial, "");
    ASSERT_EQ(::chown(partial.c_str(), testing::kOtherOwner, ::getegid()), 0);
    ASSERT_EQ(::chmod(partial.c_str(), 0666), 0);
    if (format == DriveFormat::ext4_few_inodes) {
      const fs::path names = drive.path() / "names";
      fs::create_directory(names);
      ASSERT_EQ(testing::use_every_inode(names), std::nullopt);
    } else {
      ASSERT_EQ(testing::fill_to_the_last_byte(folder), std::nullopt);
    }

    ASSERT_TRUE(invoke_command(f.app.handle(), "start_download_task", by_id(task.id)));
    const auto ended = once_ended(f, task.id);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, TaskStatus::failed);
    EXPECT_EQ(ended->error_message,
              fmt::format("Refused the partial download {}: it belongs to another user", partial));
    EXPECT_EQ(f.content.request_count(), 0u);
    EXPECT_FALSE(fs::exists(task.destination_path));
    const auto removed = invoke_command(f.app.handle(), "remove_download_task", by_id(task.id));
    EXPECT_EQ(
        error_of(removed),
        fmt::format("Could not remove partial download: {} belongs to another user", partial));
    struct stat left {};
    ASSERT_EQ(::stat(partial.c_str(), &left), 0);
    EXPECT_EQ(left.st_size, 0);
    EXPECT_EQ(left.st_uid, testing::kOtherOwner);
  }
}

// Where a drive makes no unnamed files, the probe of who owns a new file is made at the partial
// name + ".owner" first. Whatever else sits there (a file, a folder, a link) neither makes the
// user's partial file another user's nor is touched, and the probes leave nothing behind.
TEST(DownloadsOnDrives, NothingAtTheProbesNameMakesAPartialFileAnotherUsers) {
  struct Plant {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool needs_symbolic_links = false;
  };
  const Plant plants[] = {
      {"a file", [](const fs::path& at) { testing::write_file(at, "someone's bytes"); }},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
      {"a symbolic link", [](const fs::path& at) { fs::create_symlink("elsewhere", at); }, true},
  };
  for (const auto format : {DriveFormat::ntfs_other_owner, DriveFormat::exfat_other_owner}) {
    SCOPED_TRACE(testing::drive_format_name(format));
    testing::MountedDrive drive(format);
    if (const auto& reason = drive.skip_reason())
      GTEST_SKIP() << *reason;
    for (const auto& plant : plants) {
      if (plant.needs_symbolic_links && format == DriveFormat::exfat_other_owner)
        continue;
      SCOPED_TRACE(plant.name);
      const fs::path folder = drive.fresh_folder();
      DownloadFixture f;
      f.start_scheduler();
      const auto bytes = f.add_file("f", 300'000);
      std::vector<std::string> planted;
      const auto plant_beside = [&](const DownloadTask& task) {
        const fs::path at = *partial_download_path(task.destination_path, task.id) + ".owner";
        plant.make(at);
        planted.push_back(at.filename().string());
      };

      const auto gone = paused_with(f, folder / "gone.bin", "f", bytes->substr(0, 1000));
      plant_beside(gone);
      const auto removed = invoke_command(f.app.handle(), "remove_download_task", by_id(gone.id));
      EXPECT_TRUE(removed) << removed.error();
      EXPECT_FALSE(fs::exists(*partial_download_path(gone.destination_path, gone.id)));

      const auto resumed = paused_with(f, folder / "f.bin", "f", bytes->substr(0, 100'000));
      plant_beside(resumed);
      ASSERT_TRUE(invoke_command(f.app.handle(), "start_download_task", by_id(resumed.id)));
      ASSERT_TRUE(f.wait_for_status(resumed.id, TaskStatus::completed))
          << f.task(resumed.id)->error_message.value_or("");
      ASSERT_GE(f.content.request_count(), 1u);
      EXPECT_EQ(f.content.requests().back().header("Range"), "bytes=100000-");
      EXPECT_TRUE(read_file(folder / "f.bin") == *bytes);
      planted.emplace_back("f.bin");
      std::ranges::sort(planted);
      EXPECT_TRUE(DownloadFixture::wait_until([&] { return names_in(folder) == planted; },
                                              testing::kEventDeadline))
          << fmt::format("{}", fmt::join(names_in(folder), " "));
    }
  }
}

// A removal that cannot take a task's partial file says why, and the task still goes: on the local
// disk, and on a drive that shows another owner, where no probe of the owner can be made either.
TEST(DownloadsOnDrives, ARemovalThatLeavesThePartialFileSaysWhy) {
  for (const auto format : std::initializer_list<std::optional<DriveFormat>>{
           std::nullopt, DriveFormat::ntfs_other_owner}) {
    SCOPED_TRACE(format ? testing::drive_format_name(*format) : "the local disk");
    std::unique_ptr<testing::MountedDrive> drive;
    testing::TempFolder local;
    fs::path folder = local.path();
    if (format) {
      drive = std::make_unique<testing::MountedDrive>(*format);
      if (const auto& reason = drive->skip_reason())
        GTEST_SKIP() << *reason;
      folder = drive->fresh_folder();
    }
    if (::geteuid() != 0)
      GTEST_SKIP() << "a read-only view takes root";
    testing::ReadOnlyView view(folder);
    if (const auto& reason = view.skip_reason())
      GTEST_SKIP() << *reason;
    DownloadFixture f;
    DownloadTask task = make_download_task("f", "n", (view.path() / "f.bin").string(), 0);
    task.status = TaskStatus::paused;
    f.app.state().state.write()->downloads.push_back(task);
    const fs::path partial =
        folder / fs::path(*partial_download_path(task.destination_path, task.id)).filename();
    testing::write_partial(partial, "the bytes so far");

    const auto removed = invoke_command(f.app.handle(), "remove_download_task", by_id(task.id));
    EXPECT_EQ(error_of(removed), "Could not remove partial download: Read-only file system");
    EXPECT_FALSE(f.task(task.id));
    EXPECT_TRUE(Json::parse(read_file(f.app.state_file()))["downloads"].empty());
    EXPECT_EQ(read_file(partial), "the bytes so far");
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

// The state file the crash child wrote, or a discarded value.
Json saved_state(const fs::path& state_file) {
  return Json::parse(read_file(state_file), nullptr, false);
}

// On a drive that takes no hard links a finished file waits under its partial name for its move.
// Ended right after that move, or right after the move's claim (a symbolic link at the name, where
// rename flags are refused too), before "completed" was saved, and started again while the drive
// was not mounted, the task reads paused with the record of its waiting file kept. Once the drive
// is back, Start completes it with the file there, as the next start would: nothing is fetched,
// and the record goes with the save of "completed".
TEST(DownloadsOnDrives, AFileMovedBeforeAKillCompletesOnStartOnceTheDriveIsBack) {
  enum class Left { moved, claimed };
  struct Case {
    DriveFormat format;
    Left left;
  };
  for (const auto& [format, left] :
       {Case{DriveFormat::exfat, Left::moved}, Case{DriveFormat::ntfs, Left::claimed}}) {
    SCOPED_TRACE(fmt::format("{}, {}", testing::drive_format_name(format),
                             left == Left::moved ? "moved" : "claimed"));
    testing::MountedDrive drive(format);
    if (const auto& reason = drive.skip_reason())
      GTEST_SKIP() << *reason;
    DownloadFixture f;
    const auto bytes = f.add_file("f", 1 << 20);
    const fs::path out = drive.fresh_folder();
    const fs::path dest = out / "waiting.bin";
    const std::vector<std::string> args = {
        std::string(VANTORIA_TEST_PROGRAMS_DIR) + "/download_crash_child", f.app.folder().string(),
        "f", dest.string()};
    // Only the download's own changes are counted: the state file's saves, some made in the
    // background whenever the machine's speed has them come, would move the change sought from run
    // to run, and a search could step over it.
    std::vector<std::string> env = {
        "VANTORIA_GOOGLE_API_URL=" + f.api.url(), "VANTORIA_DRIVE_WEB_API_URL=" + f.web_api.url(),
        "VANTORIA_DRIVE_WEB_URL=" + f.web.url(), "VANTORIA_DRIVE_CONTENT_URL=" + f.content.url(),
        "VANTORIA_TEST_COUNT_CHANGES_UNDER=" + out.string()};
    if (left == Left::claimed) {
      env.push_back("VANTORIA_TEST_REFUSE_LINKS_UNDER=" + out.string());
      env.emplace_back("VANTORIA_TEST_REFUSE_RENAME_FLAGS=1");
    }
    // The change after which the file waits as the case says and its task is not saved completed.
    const auto is_left = [&] {
      const auto saved = saved_state(f.app.state_file());
      const auto names = names_in(out);
      const bool waits = !saved.is_discarded() && saved.contains("downloads_waiting_to_move") &&
                         saved["downloads"][0]["status"] != "completed";
      if (left == Left::moved)
        return waits && names == std::vector<std::string>{"waiting.bin"};
      return waits && names.size() == 2 && fs::is_symlink(dest);
    };
    bool found = false;
    for (int changes = 1; changes <= 60 && !found; ++changes) {
      for (const auto& entry : fs::directory_iterator(out))
        fs::remove(entry.path());
      fs::remove(f.app.state_file());
      auto ending = env;
      ending.push_back(fmt::format("VANTORIA_TEST_EXIT_AFTER_CHANGES={}", changes));
      testing::ChildProcess child(args, ending);
      ASSERT_TRUE(child.started());
      // A run that writes nothing for two minutes is stuck; a loaded machine only slows the rest.
      ASSERT_EQ(child.wait_while_writing(std::chrono::minutes(2)), 86)
          << "no change left the file waiting";
      found = is_left();
    }
    ASSERT_TRUE(found);

    ASSERT_EQ(drive.unmount(), std::nullopt);
    const auto restarted = f.app.reloaded();
    complete_placed_downloads(*restarted);
    *f.app.state().state.write() = std::move(*restarted->state.write());
    const std::string id = f.app.state().state.read()->downloads.at(0).id;
    EXPECT_EQ(f.task(id)->status, TaskStatus::paused);
    ASSERT_EQ(drive.mount_again(), std::nullopt);

    f.start_scheduler();
    const auto requests = f.content.request_count();
    ASSERT_TRUE(invoke_command(f.app.handle(), "start_download_task", by_id(id)));
    const auto ended = once_ended(f, id);
    ASSERT_TRUE(ended);
    ASSERT_EQ(ended->status, TaskStatus::completed) << ended->error_message.value_or("");
    EXPECT_EQ(f.content.request_count(), requests);
    EXPECT_EQ(ended->downloaded_bytes, bytes->size());
    ASSERT_EQ(fs::symlink_status(dest).type(), fs::file_type::regular);
    EXPECT_TRUE(read_file(dest) == *bytes);
    // The task reads completed before its end's save is written, and its second name goes once
    // that save is in place: both are waited for.
    Json saved;
    EXPECT_TRUE(DownloadFixture::wait_until(
        [&] {
          saved = saved_state(f.app.state_file());
          return !saved.is_discarded() && saved["downloads"][0]["status"] == "completed";
        },
        testing::kEventDeadline))
        << saved.dump();
    EXPECT_FALSE(saved.contains("downloads_waiting_to_move"));
    EXPECT_TRUE(DownloadFixture::wait_until(
        [&] { return names_in(out) == std::vector<std::string>{"waiting.bin"}; },
        testing::kEventDeadline))
        << fmt::format("{}", fmt::join(names_in(out), " "));
  }
}

}  // namespace
}  // namespace vantoria
