// Finishing a download is safe at every moment a process can be killed: the on-disk leftovers of
// each moment, loaded by a new process, end with the whole file at its destination and the task
// completed (or resumable), never with a task that can't be started. And a partial file is always
// an exact prefix of the download, whatever a write did.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "download_fixture.h"
#include "downloader/download_queue.h"
#include "downloader/download_tasks.h"
#include "downloader/finalize_download.h"
#include "downloader/move_without_replacing.h"
#include "downloader/partial_file_writer.h"
#include "downloader/partial_files.h"
#include "downloader/placed_download_recovery.h"
#include "state/state_file.h"
#include "support/file_call_spy.h"
#include "support/mounted_drive.h"

namespace vantoria {
namespace {

using testing::DownloadFixture;
using testing::FileSizeLimit;
using testing::ManualTransfers;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

std::string partial_of(const DownloadTask& task) {
  return *partial_download_path(task.destination_path, task.id);
}

// Where a kill can land while the engine finishes one download.
enum class KilledAt {
  before_placing,        // the partial file is whole, the destination not made yet
  placed_before_saving,  // the destination is the partial file, "completed" not saved
  saved_before_release,  // "completed" saved, the partial name not released yet
};

struct Leftovers {
  DownloadTask task;
  std::shared_ptr<const std::string> bytes;
};

// Writes to disk what a kill at `moment` leaves: the state file and the files.
Leftovers leave_behind(DownloadFixture& f, KilledAt moment) {
  auto bytes = f.add_file("f", 300 * 1024);
  DownloadTask task = make_download_task("f", "n", f.dest("f.bin"), 0);
  task.status = TaskStatus::downloading;
  if (moment == KilledAt::saved_before_release) {
    task.status = TaskStatus::completed;
    task.total_bytes = task.downloaded_bytes = bytes->size();
  }
  f.app.state().state.write()->downloads.push_back(task);
  EXPECT_TRUE(save_state(f.app.state()));
  testing::write_partial(partial_of(task), *bytes);
  if (moment != KilledAt::before_placing) {
    EXPECT_EQ(::link(partial_of(task).c_str(), task.destination_path.c_str()), 0);
  }
  return {task, bytes};
}

TEST(DownloadFinishing, EveryKillMomentEndsWithTheWholeFileAndACompletedTask) {
  for (const auto moment :
       {KilledAt::before_placing, KilledAt::placed_before_saving, KilledAt::saved_before_release}) {
    SCOPED_TRACE(static_cast<int>(moment));
    DownloadFixture f;
    const auto [task, bytes] = leave_behind(f, moment);

    // The next start: load, recover, and start whatever came back paused, as the user would.
    const auto restarted = f.app.reloaded();
    complete_placed_downloads(*restarted);
    auto& data = *restarted;
    {
      auto live = f.app.state().state.write();
      *live = std::move(*data.state.write());
    }
    f.start_scheduler();
    if (f.task(task.id)->status == TaskStatus::paused) {
      ASSERT_TRUE(invoke_command(f.app.handle(), "start_download_task",
                                 fmt::format(R"({{"taskId":"{}"}})", task.id)));
    }
    ASSERT_TRUE(f.wait_for_status(task.id, TaskStatus::completed));
    EXPECT_EQ(read_file(task.destination_path), *bytes);
    EXPECT_EQ(f.task(task.id)->downloaded_bytes, bytes->size());
    // Released once "completed" is saved, just after the task shows completed.
    EXPECT_TRUE(DownloadFixture::wait_until([&] { return !fs::exists(partial_of(task)); },
                                            testing::kEventDeadline));
    // And "completed" is what the file says, so the start after this one agrees.
    const auto again = f.app.reloaded();
    EXPECT_EQ(again->state.read()->downloads.front().status, TaskStatus::completed);
  }
}

TEST(DownloadFinishing, APlacedFileIsCompletedEvenWhenTheStartUpStepCouldNotSave) {
  DownloadFixture f;
  const auto [task, bytes] = leave_behind(f, KilledAt::placed_before_saving);
  f.app.state().state.write()->downloads.front().status = TaskStatus::paused;
  f.start_scheduler();
  ASSERT_TRUE(invoke_command(f.app.handle(), "start_download_task",
                             fmt::format(R"({{"taskId":"{}"}})", task.id)));
  ASSERT_TRUE(f.wait_for_status(task.id, TaskStatus::completed));
  EXPECT_EQ(f.content.request_count(), 0u);
  EXPECT_EQ(read_file(task.destination_path), *bytes);
  EXPECT_TRUE(DownloadFixture::wait_until([&] { return !fs::exists(partial_of(task)); },
                                          testing::kEventDeadline));
}

TEST(DownloadFinishing, AnUnrelatedFileAtTheDestinationIsNeverTakenForTheDownload) {
  DownloadFixture f;
  const auto [task, bytes] = leave_behind(f, KilledAt::before_placing);
  write_file(task.destination_path, "the user's own file");
  complete_placed_downloads(f.app.state());
  EXPECT_EQ(f.task(task.id)->status, TaskStatus::downloading);
  EXPECT_EQ(read_file(task.destination_path), "the user's own file");
  EXPECT_EQ(read_file(partial_of(task)), *bytes);
}

// Also where renameat2 answers EINVAL to its flags: then the move claims the name with a new empty
// file first, and replaces only that.
TEST(DownloadFinishing, MovingNeverReplacesAnExistingFile) {
  for (const bool flags_refused : {false, true}) {
    SCOPED_TRACE(flags_refused ? "rename flags refused" : "rename flags honoured");
    testing::FileCallSpy spy;
    if (flags_refused)
      spy.refuse_rename_flags();
    testing::TempFolder folder;
    const auto from = (folder.path() / "from").string();
    const auto to = (folder.path() / "to").string();
    write_file(from, "new");
    write_file(to, "old");
    const auto moved = move_without_replacing(AT_FDCWD, from, to);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), EEXIST);
    EXPECT_EQ(read_file(to), "old");
    EXPECT_EQ(read_file(from), "new");
    fs::remove(to);
    ASSERT_TRUE(move_without_replacing(AT_FDCWD, from, to));
    EXPECT_EQ(read_file(to), "new");
    EXPECT_FALSE(fs::exists(from));
  }
}

// A completed task's partial name, left by a failed save of "completed" or by a kill before its
// release, goes at the next start and when the task is removed or cleared; the file at the
// destination, the download's or one the user put there, stays.
TEST(DownloadFinishing, ACompletedTasksPartialNameIsReleasedAtStartUpAndWhenTheTaskGoes) {
  enum class Dest { same_file, users_file };
  struct Case {
    const char* when;  // a command, or "start-up"
    Dest dest;
  };
  const Case cases[] = {
      {"start-up", Dest::same_file},
      {"start-up", Dest::users_file},
      {"remove_download_task", Dest::same_file},
      {"remove_download_task", Dest::users_file},
      {"remove_download_folder", Dest::same_file},
      {"clear_completed_downloads", Dest::same_file},
      {"clear_completed_downloads", Dest::users_file},
      {"clear_all_downloads", Dest::same_file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.when, static_cast<int>(c.dest)));
    DownloadFixture f;
    auto [task, bytes] = leave_behind(f, KilledAt::saved_before_release);
    task.package_id = "pkg";
    f.app.state().state.write()->downloads.front().package_id = "pkg";
    if (c.dest == Dest::users_file) {
      fs::remove(task.destination_path);
      write_file(task.destination_path, "the user's own file");
    }
    if (std::string_view(c.when) == "start-up") {
      complete_placed_downloads(f.app.state());
    } else {
      const auto payload = fmt::format(R"({{"taskId":"{}","packageId":"pkg"}})", task.id);
      ASSERT_TRUE(invoke_command(f.app.handle(), c.when, payload));
    }
    EXPECT_FALSE(fs::exists(partial_of(task)));
    EXPECT_EQ(read_file(task.destination_path),
              c.dest == Dest::users_file ? "the user's own file" : *bytes);
  }
}

using Bytes = std::vector<std::shared_ptr<const std::string>>;

void break_saves(DownloadFixture& f) {
  f.app.state().state_file_path = []() -> std::optional<fs::path> {
    return "/proc/vantoria-no-such-folder/state.json";
  };
}

// Where hard links and rename flags are both refused (FUSE mounts whose daemon answers EINVAL to
// them), finishing still never loses a file: a destination is taken by one download only, a failed
// save does not fail a finished download, and the next start keeps the second of two files that
// waited for one destination.
TEST(DownloadFinishing, WithoutHardLinksOrRenameFlagsNoFileIsLostAndNoneReplaced) {
  struct Case {
    const char* name;
    int tasks;
    std::function<void(DownloadFixture&, const std::vector<DownloadTask>&, const Bytes&)> run;
    std::vector<TaskStatus> statuses;
    bool second_partial_kept;
  };
  const Case cases[] = {
      {"two downloads finish onto one destination",
       2,
       [](DownloadFixture& f, const std::vector<DownloadTask>&, const Bytes&) {
         ManualTransfers transfers{f};
         ASSERT_EQ(transfers.claims.size(), 2u);
         transfers.download_all();
         EXPECT_EQ(transfers.outcomes[0].end, DownloadOutcome::End::completed);
         EXPECT_EQ(transfers.outcomes[1].end, DownloadOutcome::End::failed);
         transfers.finish_all();
       },
       {TaskStatus::completed, TaskStatus::failed},
       true},
      {"the save of completed fails",
       1,
       [](DownloadFixture& f, const std::vector<DownloadTask>&, const Bytes&) {
         ManualTransfers transfers{f};
         transfers.download_all();
         break_saves(f);
         transfers.finish_all();
       },
       {TaskStatus::completed},
       false},
      {"two files wait for their move onto one destination at start-up",
       2,
       [](DownloadFixture& f, const std::vector<DownloadTask>& tasks, const Bytes& bytes) {
         {
           auto data = f.app.state().state.write();
           for (auto& t : data->downloads) {
             t.status = TaskStatus::completed;
             t.downloaded_bytes = t.total_bytes;
           }
         }
         ASSERT_TRUE(save_state(f.app.state()));
         for (std::size_t i = 0; i < tasks.size(); ++i)
           testing::write_partial(partial_of(tasks[i]), *bytes[i]);
         const auto restarted = f.app.reloaded();
         complete_placed_downloads(*restarted);
         *f.app.state().state.write() = std::move(*restarted->state.write());
       },
       {TaskStatus::completed, TaskStatus::failed},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture f;
    testing::FileCallSpy spy;
    spy.refuse_hard_links(EPERM);
    spy.refuse_rename_flags();
    const auto dest = f.dest("same.bin");
    std::vector<DownloadTask> tasks;
    Bytes bytes;
    for (int i = 0; i < c.tasks; ++i) {
      const std::string id = fmt::format("file-{}", i);
      bytes.push_back(f.add_file(id, 100'000 + 1000 * static_cast<std::size_t>(i)));
      tasks.push_back(make_download_task(id, "n", dest, bytes.back()->size()));
    }
    f.app.state().state.write()->downloads = tasks;
    c.run(f, tasks, bytes);

    for (int i = 0; i < c.tasks; ++i) {
      const auto task = f.task(tasks[i].id);
      ASSERT_TRUE(task);
      EXPECT_EQ(task->status, c.statuses[i]) << i << " " << task->error_message.value_or("");
      if (c.statuses[i] == TaskStatus::failed) {
        EXPECT_EQ(task->error_message, "A file already exists at " + dest);
      }
    }
    // Compared whole, so that a mismatch does not print 100 kB.
    EXPECT_TRUE(read_file(dest) == *bytes[0]);
    EXPECT_FALSE(fs::exists(partial_of(tasks[0])));
    if (c.tasks > 1) {
      EXPECT_EQ(fs::exists(partial_of(tasks[1])), c.second_partial_kept);
      if (c.second_partial_kept) {
        EXPECT_TRUE(read_file(partial_of(tasks[1])) == *bytes[1]);
      }
    }
  }
}

// A save of "completed" that fails keeps the partial name as a second name of the file. The user
// deletes the file: whatever settles that name later removes it, never puts the file back.
TEST(DownloadFinishing, AFileTheUserDeletedAfterAFailedSaveNeverComesBack) {
  for (const std::string when :
       {"clear_completed_downloads", "remove_download_task", "a later save, then the next start"}) {
    SCOPED_TRACE(when);
    DownloadFixture f;
    const auto bytes = f.add_file("f", 100'000);
    const auto task = make_download_task("f", "n", f.dest("f.bin"), bytes->size());
    f.app.state().state.write()->downloads = {task};
    ManualTransfers transfers{f};
    transfers.download_all();
    const auto saving = f.app.state().state_file_path;
    break_saves(f);
    transfers.finish_all();
    ASSERT_EQ(f.task(task.id)->status, TaskStatus::completed);
    ASSERT_TRUE(fs::exists(partial_of(task)));
    f.app.state().state_file_path = saving;
    fs::remove(task.destination_path);

    if (when.starts_with("a later save")) {
      ASSERT_TRUE(invoke_command(f.app.handle(), "set_max_concurrent_downloads", R"({"count":3})"));
      complete_placed_downloads(*f.app.reloaded());
    } else {
      ASSERT_TRUE(
          invoke_command(f.app.handle(), when, fmt::format(R"({{"taskId":"{}"}})", task.id)));
    }
    EXPECT_FALSE(fs::exists(task.destination_path));
    EXPECT_FALSE(fs::exists(partial_of(task)));
  }
}

// Wherever the file is moved into place (hard links refused), a task reads "completed" only once
// its file is at its name with its bytes and no partial file is left: in the queue's list, as the
// window's snapshot takes it, and in the state file. Looked at as often as the machine allows while
// a few downloads finish one after the other.
TEST(DownloadFinishing, ATaskReadsCompletedOnlyOnceItsFileIsAtItsName) {
  struct Case {
    const char* name;
    std::optional<testing::DriveFormat> drive;
    bool refuse_links = false;
    bool refuse_rename_flags = false;
    bool refuse_symbolic_links = false;
  };
  // The mounts last: where mounting is refused (not root), the local cases have run.
  const Case cases[] = {
      {"local, without hard links", std::nullopt, true},
      {"local, without hard links or rename flags", std::nullopt, true, true},
      {"local, without hard links, rename flags or symbolic links", std::nullopt, true, true, true},
      {"exFAT through exfat-fuse", testing::DriveFormat::exfat},
      {"exFAT showing another owner", testing::DriveFormat::exfat_other_owner},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<testing::MountedDrive> drive;
    if (c.drive) {
      drive.emplace(*c.drive);
      if (const auto& reason = drive->skip_reason())
        GTEST_SKIP() << *reason;
    }
    DownloadFixture f;
    const fs::path folder = drive ? drive->fresh_folder() : f.downloads.path();
    testing::FileCallSpy spy;
    if (c.refuse_links)
      spy.refuse_hard_links(EPERM);
    if (c.refuse_rename_flags)
      spy.refuse_rename_flags();
    if (c.refuse_symbolic_links)
      spy.refuse_symbolic_links();
    f.app.state().state.write()->max_concurrent_downloads = 1;
    f.start_scheduler();
    std::map<std::string, std::shared_ptr<const std::string>> bytes;
    std::vector<std::string> ids;
    for (int i = 0; i < 4; ++i) {
      const auto file_id = fmt::format("file-{}", i);
      const auto dest = (folder / (file_id + ".bin")).string();
      bytes[dest] = f.add_file(file_id, 200'000 + 1000 * static_cast<std::size_t>(i));
      ids.push_back(f.queue(file_id, dest));
    }
    // Whether a task that reads "completed" has its whole file at its name and nothing beside.
    const auto in_place = [&](const std::string& id, const std::string& dest) {
      return fs::symlink_status(dest).type() == fs::file_type::regular &&
             read_file(dest) == *bytes.at(dest) &&
             !fs::exists(fs::symlink_status(*partial_download_path(dest, id)));
    };
    const DownloadQueue queue(f.app.handle());
    std::set<std::string> seen_in_memory;
    std::set<std::string> seen_in_file;
    const bool all_seen = DownloadFixture::wait_until(
        [&] {
          for (const auto& task : queue.tasks()) {
            if (task.status == TaskStatus::completed && seen_in_memory.insert(task.id).second) {
              EXPECT_TRUE(in_place(task.id, task.destination_path)) << "in memory: " << task.id;
            }
          }
          const auto saved = Json::parse(read_file(f.app.state_file()), nullptr, false);
          if (!saved.is_discarded()) {
            for (const auto& task : saved["downloads"]) {
              const auto id = task["id"].get<std::string>();
              if (task["status"] == "completed" && seen_in_file.insert(id).second) {
                EXPECT_TRUE(in_place(id, task["destination_path"].get<std::string>()))
                    << "in the state file: " << id;
              }
            }
          }
          return seen_in_memory.size() == ids.size() && seen_in_file.size() == ids.size();
        },
        testing::kEventDeadline);
    EXPECT_TRUE(all_seen);
  }
}

// On exFAT (no hard links) a file moved into place right before a kill, its "completed" not saved
// yet, is known by the saved record of its move once the drive is back: plugged in again, which
// gives it other numbers, or mounted only after a start that kept the record for the next.
TEST(DownloadFinishing, AFileMovedRightBeforeAKillIsCompletedOnceItsDriveIsBack) {
  enum class Away { plugged_in_again, absent_at_a_start };
  for (const auto away : {Away::plugged_in_again, Away::absent_at_a_start}) {
    SCOPED_TRACE(away == Away::plugged_in_again ? "plugged in again" : "absent at a start");
    testing::MountedDrive drive(testing::DriveFormat::exfat);
    if (const auto& reason = drive.skip_reason())
      GTEST_SKIP() << *reason;
    DownloadFixture f;
    const auto bytes = f.add_file("f", 200'000);
    const auto task =
        make_download_task("f", "n", (drive.fresh_folder() / "f.bin").string(), bytes->size());
    f.app.state().state.write()->downloads = {task};
    std::string killed;  // the state file as a kill right after the move leaves it
    {
      ManualTransfers transfers{f};
      transfers.download_all();
      ASSERT_EQ(transfers.outcomes[0].end, DownloadOutcome::End::completed)
          << transfers.outcomes[0].error;
      // What the end of the transfer saves before the move.
      ASSERT_TRUE(save_state(f.app.state()));
      killed = read_file(f.app.state_file());
      transfers.finish_all();
    }
    ASSERT_TRUE(read_file(task.destination_path) == *bytes);
    write_file(f.app.state_file(), killed);
    if (away == Away::plugged_in_again) {
      const auto failed = drive.remount_as_another_device();
      ASSERT_FALSE(failed) << *failed;
    } else {
      auto failed = drive.unmount();
      ASSERT_FALSE(failed) << *failed;
      const auto early = f.app.reloaded();
      complete_placed_downloads(*early);
      EXPECT_NE(early->state.read()->downloads.front().status, TaskStatus::completed);
      // Whatever that run saves keeps the record.
      ASSERT_TRUE(save_state(*early));
      failed = drive.mount_again();
      ASSERT_FALSE(failed) << *failed;
    }
    const auto restarted = f.app.reloaded();
    complete_placed_downloads(*restarted);
    const auto now = restarted->state.read()->downloads.front();
    EXPECT_EQ(now.status, TaskStatus::completed) << now.error_message.value_or("");
    EXPECT_EQ(now.downloaded_bytes, bytes->size());
    EXPECT_TRUE(read_file(task.destination_path) == *bytes);
    EXPECT_FALSE(fs::exists(partial_of(task)));
  }
}

// Where hard links are refused, a partial file that another program pads after the finish checked
// it and before its move (while the state is saved) is not put in place: the task fails, and the
// next attempt downloads the file again from its first byte.
TEST(DownloadFinishing, AFilePaddedBeforeItsMoveIsNotPutInPlace) {
  for (const bool on_exfat : {false, true}) {
    SCOPED_TRACE(on_exfat ? "exFAT through exfat-fuse" : "local, without hard links");
    std::optional<testing::MountedDrive> drive;
    if (on_exfat) {
      drive.emplace(testing::DriveFormat::exfat);
      if (const auto& reason = drive->skip_reason())
        GTEST_SKIP() << *reason;
    }
    DownloadFixture f;
    testing::FileCallSpy spy;
    spy.refuse_hard_links(EPERM);
    const auto bytes = f.add_file("f", 200'000);
    const auto dest = drive ? (drive->fresh_folder() / "f.bin").string() : f.dest("f.bin");
    const auto task = make_download_task("f", "n", dest, bytes->size());
    f.app.state().state.write()->downloads = {task};
    {
      ManualTransfers transfers{f};
      transfers.download_all();
      ASSERT_EQ(transfers.outcomes[0].end, DownloadOutcome::End::completed)
          << transfers.outcomes[0].error;
      std::ofstream(partial_of(task), std::ios::app) << std::string(4096, 'p');
      transfers.finish_all();
    }
    const auto failed = f.task(task.id);
    EXPECT_EQ(failed->status, TaskStatus::failed);
    EXPECT_NE(failed->error_message.value_or("").find("was changed in size"), std::string::npos)
        << failed->error_message.value_or("");
    EXPECT_FALSE(fs::exists(dest));

    f.start_scheduler();
    ASSERT_TRUE(invoke_command(f.app.handle(), "start_download_task",
                               fmt::format(R"({{"taskId":"{}"}})", task.id)));
    ASSERT_TRUE(f.wait_for_status(task.id, TaskStatus::completed))
        << f.task(task.id)->error_message.value_or("");
    EXPECT_FALSE(f.content.requests().back().header("Range"));
    EXPECT_TRUE(read_file(dest) == *bytes);
  }
}

TEST(PartialFileWriter, AFailedWriteLeavesAnExactPrefixAndCountsOnlyWhatTheFileHolds) {
  struct Case {
    const char* name;
    std::size_t piece;  // gathered below 256 KiB, written directly from 256 KiB
  };
  for (const Case c : {Case{"gathered", 40 * 1024}, Case{"direct", 300 * 1024}}) {
    SCOPED_TRACE(c.name);
    testing::TempFolder folder;
    const auto path = (folder.path() / "p.part").string();
    const std::string data = *fake::make_file_bytes(4 * 1024 * 1024, 3);
    auto writer = PartialFileWriter::create(AT_FDCWD, path);
    ASSERT_TRUE(writer);
    std::size_t offered = 0;
    std::expected<void, std::string> written;
    {
      FileSizeLimit limit(1000 * 1000);
      while (offered < data.size()) {
        written = writer->write(std::string_view(data).substr(offered, c.piece));
        if (!written)
          break;
        offered += c.piece;
      }
      ASSERT_FALSE(written);
      EXPECT_TRUE(written.error().starts_with("Disk write error: ")) << written.error();
      limit.lift();
      // The space comes back: flushing writes what is left of the gathered bytes, once.
      ASSERT_TRUE(writer->flush());
    }
    const std::string held = read_file(path);
    EXPECT_EQ(writer->bytes_in_file(), held.size());
    EXPECT_LE(held.size(), offered + c.piece);
    EXPECT_EQ(held, data.substr(0, held.size()));
  }
}

TEST(PartialFileWriter, AFailedFlushIsAFlushError) {
  testing::TempFolder folder;
  const auto path = (folder.path() / "p.part").string();
  auto writer = PartialFileWriter::create(AT_FDCWD, path);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write(std::string(40 * 1024, 'x')));  // gathered, not written yet
  FileSizeLimit limit(1000);
  const auto flushed = writer->flush();
  ASSERT_FALSE(flushed);
  EXPECT_TRUE(flushed.error().starts_with("Disk flush error: ")) << flushed.error();
}

TEST(PartialFileWriter, AppendingCountsWhatTheFileHeldBefore) {
  testing::TempFolder folder;
  const auto path = (folder.path() / "p.part").string();
  write_file(path, "12345");
  fs::permissions(path, fs::perms(0644));
  auto opened = PartialFileWriter::open_existing(AT_FDCWD, path, path);
  ASSERT_TRUE(opened && *opened);
  auto& writer = *opened;
  EXPECT_EQ(writer->bytes_in_file(), 5u);
  ASSERT_TRUE(writer->write(std::string_view("678")));
  EXPECT_EQ(writer->bytes_in_file(), 5u);  // still gathered
  ASSERT_TRUE(writer->flush());
  EXPECT_EQ(writer->bytes_in_file(), 8u);
  EXPECT_EQ(read_file(path), "12345678");
}

}  // namespace
}  // namespace vantoria
