/*
 * Tests the download queue at three levels: commands that change task statuses, the claim and
 * finish steps of DownloadQueue, and one pass of the real scheduler loop. Most tests put task
 * records straight into the application state, run a command or claim tasks, then compare
 * statuses, the revision counter, the saved file and the wake channel. A claim takes a queued task
 * to downloading and enters its cancel flag in running_downloads; finish removes that entry and
 * settles the status. Until finish has run, the entry holds both the slot and the task id, which
 * several tests rely on.
 */
#include "downloader/download_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "app/command_table.h"
#include "downloader/download_scheduler.h"
#include "downloader/partial_files.h"
#include "state/records_json.h"
#include "support/test_app.h"
#include "support/thread_gate.h"

namespace vantoria {
namespace {

using testing::read_file;
using testing::sample_download;
using testing::TestApp;
using testing::write_file;
namespace fs = std::filesystem;

// Task ids in UUID form, so that partial files can be formed from them.
std::string uuid(int n) {
  // The number is padded to twelve digits to fill the last group, so uuid(1) ends in 000000000001
  // and different small numbers give different ids.
  return fmt::format("00000000-0000-4000-8000-{:012d}", n);
}

// An application with a wake channel the test reads itself. No scheduler loop is started here, so
// a queued task stays queued until the test calls claim_queued, and wake messages stay in the
// channel for woke() to find.
struct QueueFixture {
  TestApp app;
  std::shared_ptr<WakeChannel> wake = std::make_shared<WakeChannel>();
  QueueFixture() { app.handle().register_wake_senders(wake, std::make_shared<WakeChannel>()); }

  // Replaces the whole list directly in the state rather than through a command, so a test can
  // begin from statuses that no sequence of commands would give, duplicates of an id included.
  void set(std::vector<DownloadTask> tasks) {
    app.state().state.write()->downloads = std::move(tasks);
  }
  std::vector<TaskStatus> statuses() {
    std::vector<TaskStatus> out;
    for (const auto& t : app.state().state.read()->downloads)
      out.push_back(t.status);
    return out;
  }
  CommandResult run(std::string_view name, std::string payload = "") {
    return invoke_command(app.handle(), name, payload);
  }
  // Whether the command woke the scheduler (takes the message). Commands send before they return,
  // so a message that is there comes at once; the limit only bounds the wait for one that is not.
  bool woke() { return wake->receive_for(std::chrono::milliseconds(20)); }
};

// Runs each command over one record per listed status and checks the side effects together: new
// statuses, one revision step, a saved file, a wake-up, and which records lose their speed and
// error.
TEST(DownloadQueueCommands, StatusChangesByCommand) {
  using S = TaskStatus;
  // The lists before and after match by index: entry i of after is what the record that started as
  // entry i of before must become.
  struct Case {
    const char* command;
    std::string payload;
    std::vector<S> before;
    std::vector<S> after;
  };
  const std::vector<S> all = {S::queued, S::downloading, S::paused,   S::completed,
                              S::failed, S::cancelled,   S::uploading};
  const std::vector<Case> cases = {
      {"start_download_task",
       R"({"taskId":"t"})",
       all,
       {S::queued, S::downloading, S::queued, S::completed, S::failed, S::cancelled, S::uploading}},
      {"pause_download_task",
       R"({"taskId":"t"})",
       all,
       {S::paused, S::downloading, S::paused, S::completed, S::failed, S::cancelled, S::uploading}},
      {"pause_folder",
       R"({"packageId":"pkg"})",
       all,
       {S::paused, S::paused, S::paused, S::completed, S::failed, S::cancelled, S::uploading}},
      {"resume_folder",
       R"({"packageId":"pkg"})",
       all,
       {S::queued, S::downloading, S::queued, S::completed, S::queued, S::cancelled, S::uploading}},
      {"pause_all_downloads",
       "",
       all,
       {S::paused, S::paused, S::paused, S::completed, S::failed, S::cancelled, S::uploading}},
      {"resume_all_downloads",
       "",
       all,
       {S::queued, S::downloading, S::queued, S::completed, S::failed, S::cancelled, S::uploading}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    QueueFixture f;
    std::vector<DownloadTask> tasks;
    // All records share the id "t" and the package "pkg". A folder command therefore reaches all
    // of them, while a command by id meets duplicates and has to settle on one.
    for (auto s : c.before) {
      auto t = sample_download("t", s);
      t.package_id = "pkg";
      t.error_message = "old error";
      tasks.push_back(t);
    }
    f.set(tasks);
    // Read after the list is set, so that the comparison below counts the command alone.
    const auto revision = f.app.state().revision.load();
    ASSERT_EQ(f.run(c.command, c.payload), "null");
    // By id: only the first accepted record changes.
    auto expected = c.after;
    // Keeps the first difference between before and after and turns later ones back. For
    // pause_download_task that is index 0, queued to paused; the downloading record at index 1
    // stays as it is, although pause_folder does pause it.
    if (std::string_view(c.command).ends_with("_task")) {
      bool changed = false;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] != c.before[i]) {
          if (changed)
            expected[i] = c.before[i];
          changed = true;
        }
      }
    }
    EXPECT_EQ(f.statuses(), expected);
    // One command is one revision step however many records it changes: pause_folder changes two
    // records here and still adds 1.
    EXPECT_EQ(f.app.state().revision.load(), revision + 1);
    EXPECT_TRUE(fs::exists(f.app.state_file()));
    EXPECT_TRUE(f.woke());
    const auto data = f.app.state().state.read();
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const auto& t = data->downloads[i];
      // Only records this command paused are checked; the one that was already paused may keep the
      // speed it had.
      if (t.status == S::paused && c.before[i] != S::paused) {
        EXPECT_EQ(t.speed, 0u);
      }
      // Going back to queued clears the old error, except through resume_all_downloads. With
      // resume_folder the failed record at index 4 is queued and loses "old error"; with
      // resume_all_downloads the paused record at index 2 is queued and keeps it.
      const bool requeued = t.status == S::queued && c.before[i] != S::queued;
      const bool clears = requeued && std::string_view(c.command) != "resume_all_downloads";
      EXPECT_EQ(t.error_message.has_value(), !clears) << i;
    }
  }
}

// The folder name counts only for a task without a package id. Task b is also in "Photos", but its
// key is "p1", so pausing "Photos" pauses a and leaves b queued.
TEST(DownloadQueueCommands, PackageKeyIsPackageIdElseFolderName) {
  QueueFixture f;
  auto a = sample_download("a");
  a.folder_name = "Photos";
  auto b = sample_download("b");
  b.folder_name = "Photos";
  b.package_id = "p1";
  auto c = sample_download("c");  // neither
  f.set({a, b, c});
  ASSERT_EQ(f.run("pause_folder", R"({"packageId":"Photos"})"), "null");
  EXPECT_EQ(f.statuses(),
            (std::vector{TaskStatus::paused, TaskStatus::queued, TaskStatus::queued}));
  ASSERT_EQ(f.run("pause_folder", R"({"packageId":""})"), "null");
  EXPECT_EQ(f.statuses()[2], TaskStatus::queued);
}

// Whole numbers outside 1 to 40 are moved to the nearer bound, and the command answers with the
// value stored, not the one asked for: 0 gives 1, 41 gives 40.
TEST(DownloadQueueCommands, LimitIsClampedAndRejectsNonIntegers) {
  QueueFixture f;
  for (auto [count, stored] : std::vector<std::pair<const char*, const char*>>{
           {"0", "1"}, {"41", "40"}, {"1000", "40"}, {"40", "40"}, {"7", "7"}}) {
    EXPECT_EQ(f.run("set_max_concurrent_downloads", fmt::format(R"({{"count":{}}})", count)),
              stored);
    EXPECT_EQ(f.run("get_max_concurrent_downloads"), stored);
  }
  EXPECT_FALSE(f.run("set_max_concurrent_downloads", R"({"count":-1})"));
  EXPECT_FALSE(f.run("set_max_concurrent_downloads", R"({"count":2.5})"));
  // A refused value leaves the limit alone. The last accepted value was 7, which is neither bound,
  // so a clamped or reset limit would show here.
  EXPECT_EQ(f.run("get_max_concurrent_downloads"), "7");
}

// Removing a folder drops all its records at once, but what happens on disk depends on whether a
// task is running: partial files of idle tasks go, while a running task is only told to stop.
TEST(DownloadQueueRemoval, DeletesPartialFilesOfTasksNotRunningAndNeverAFinishedFile) {
  QueueFixture f;
  testing::TempFolder dir;
  std::vector<DownloadTask> tasks;
  const std::vector<TaskStatus> statuses = {TaskStatus::paused, TaskStatus::failed,
                                            TaskStatus::completed, TaskStatus::downloading};
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    auto t = sample_download(uuid(static_cast<int>(i)), statuses[i]);
    t.package_id = "pkg";
    t.destination_path = (dir.path() / fmt::format("f{}", i)).string();
    write_file(*partial_download_path(t.destination_path, t.id), "partial");
    write_file(t.destination_path + ".done", "finished");
    tasks.push_back(t);
  }
  // The completed task gets a file at its destination itself, which has to outlive the removal of
  // its record.
  write_file(tasks[2].destination_path, "finished file");
  f.set(tasks);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // The entry in running_downloads stands for a live transfer. The flag is shared with the test,
  // so it can still be read after the record has gone.
  f.app.state().state.write()->running_downloads[tasks[3].id] = flag;

  ASSERT_EQ(f.run("remove_download_folder", R"({"packageId":"pkg"})"), "null");
  EXPECT_TRUE(f.app.state().state.read()->downloads.empty());
  EXPECT_FALSE(fs::exists(*partial_download_path(tasks[0].destination_path, tasks[0].id)));
  EXPECT_FALSE(fs::exists(*partial_download_path(tasks[1].destination_path, tasks[1].id)));
  // The running task's partial file is its transfer task's to delete.
  EXPECT_TRUE(fs::exists(*partial_download_path(tasks[3].destination_path, tasks[3].id)));
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(read_file(tasks[2].destination_path), "finished file");
  EXPECT_TRUE(f.woke());
}

// Completed tasks hold no slot and wait for nothing, so clearing them gives the scheduler no new
// work; the change still counts as one revision step.
TEST(DownloadQueueRemoval, ClearCompletedTakesOnlyCompletedAndWakesNothing) {
  QueueFixture f;
  f.set({sample_download("a", TaskStatus::completed), sample_download("b", TaskStatus::paused),
         sample_download("c", TaskStatus::completed)});
  const auto revision = f.app.state().revision.load();
  ASSERT_EQ(f.run("clear_completed_downloads"), "null");
  EXPECT_EQ(f.statuses(), std::vector{TaskStatus::paused});
  EXPECT_EQ(f.app.state().revision.load(), revision + 1);
  EXPECT_FALSE(f.woke());
}

// The limit is 2 and the list is p, a, b, c. The paused p is passed over without using up a slot,
// so a and b are claimed and c waits.
TEST(DownloadScheduler, ClaimsInListOrderUpToTheFreeSlots) {
  QueueFixture f;
  f.app.state().state.write()->max_concurrent_downloads = 2;
  f.set({sample_download("p", TaskStatus::paused), sample_download("a"), sample_download("b"),
         sample_download("c")});
  DownloadQueue queue(f.app.handle());
  const auto revision = f.app.state().revision.load();
  auto pass = queue.claim_queued();
  ASSERT_EQ(pass.claims.size(), 2u);
  EXPECT_EQ(pass.claims[0].task.id, "a");
  EXPECT_EQ(pass.claims[1].task.id, "b");
  EXPECT_EQ(pass.claims[0].task.status, TaskStatus::downloading);
  EXPECT_EQ(f.app.state().revision.load(), revision + 1);
  // No free slot: nothing claimed, the revision stays.
  EXPECT_TRUE(queue.claim_queued().claims.empty());
  EXPECT_EQ(f.app.state().revision.load(), revision + 1);
  // A lower limit stops nothing.
  f.app.state().state.write()->max_concurrent_downloads = 1;
  // With the limit now 1 and two transfers running, the first finish leaves one running, which
  // still fills the only slot. Only the second finish, a failure, makes room for c.
  queue.finish(pass.claims[0], DownloadOutcome::completed());
  EXPECT_TRUE(queue.claim_queued().claims.empty());
  queue.finish(pass.claims[1], DownloadOutcome::failed("boom"));
  auto next = queue.claim_queued();
  ASSERT_EQ(next.claims.size(), 1u);
  EXPECT_EQ(next.claims[0].task.id, "c");
  EXPECT_EQ(f.statuses()[1], TaskStatus::completed);
  EXPECT_EQ(f.statuses()[2], TaskStatus::failed);
}

// A finished transfer frees its slot before its end is saved: the scheduler is woken and claims
// the next task while that save is under way, so that the ends of short transfers meet in one save.
TEST(DownloadScheduler, TheNextTaskIsClaimedWhileAFinishedTransfersEndIsSaved) {
  QueueFixture f;
  f.app.state().state.write()->max_concurrent_downloads = 1;
  f.set({sample_download("a"), sample_download("b")});
  DownloadQueue queue(f.app.handle());
  auto first = queue.claim_queued();
  ASSERT_EQ(first.claims.size(), 1u);
  // What the queue offers while the end of "a" is written: the save asks for the file's path.
  bool saving = false;
  bool woken = false;
  std::vector<std::string> claimed;
  // The hook keeps a copy of the original path function, so the save still writes to the real
  // state file after the test has acted in the middle of it.
  f.app.state().state_file_path = [&, path = f.app.state().state_file_path] {
    // The exchange lets the body run at the first request for the path only. Later requests,
    // including one made from within the body, just get the path.
    if (!std::exchange(saving, true)) {
      woken = f.woke();
      for (const auto& claim : queue.claim_queued().claims)
        claimed.push_back(claim.task.id);
    }
    return path();
  };
  queue.finish(first.claims[0], DownloadOutcome::completed());
  EXPECT_TRUE(saving);
  EXPECT_TRUE(woken);
  EXPECT_EQ(claimed, std::vector<std::string>{"b"});
  // The claim of b made during the save must not be overwritten when finish returns, so both
  // changes have to be present in the state.
  EXPECT_EQ(f.statuses(), (std::vector{TaskStatus::completed, TaskStatus::downloading}));
  // The end's save holds "completed".
  const auto saved = Json::parse(read_file(f.app.state_file()));
  EXPECT_EQ(saved["downloads"][0]["status"], "completed");
}

// Pause and start in quick succession put the task back to queued while its first transfer still
// exists. A second claim at that point would have two transfers writing for the same task id.
TEST(DownloadScheduler, APausedTaskStartedAgainIsNotClaimedWhileItsOldWorkerWindsDown) {
  QueueFixture f;
  f.set({sample_download(uuid(1))});
  DownloadQueue queue(f.app.handle());
  auto first = queue.claim_queued();
  ASSERT_EQ(first.claims.size(), 1u);
  ASSERT_EQ(f.run("pause_download_task", fmt::format(R"({{"taskId":"{}"}})", uuid(1))), "null");
  EXPECT_TRUE(first.claims[0].cancel->load());
  ASSERT_EQ(f.run("start_download_task", fmt::format(R"({{"taskId":"{}"}})", uuid(1))), "null");
  EXPECT_EQ(f.statuses()[0], TaskStatus::queued);
  // The old worker has not returned: its entry still holds the slot and the id.
  EXPECT_TRUE(queue.claim_queued().claims.empty());
  EXPECT_EQ(f.statuses()[0], TaskStatus::queued);

  // The stopped outcome belongs to the earlier pause. Since the user has started the task again,
  // finish must leave it queued and not turn it back to paused.
  queue.finish(first.claims[0], DownloadOutcome::stopped());
  EXPECT_EQ(f.statuses()[0], TaskStatus::queued);
  EXPECT_TRUE(f.woke());
  auto second = queue.claim_queued();
  ASSERT_EQ(second.claims.size(), 1u);
  // The old flag is still true, so a new claim that shared it would be cancelled from the start.
  // Each claim here has its own flag.
  EXPECT_NE(second.claims[0].cancel, first.claims[0].cancel);
  EXPECT_FALSE(second.claims[0].cancel->load());
}

// A completed transfer wins over a pause that came too late, while a failure during a pause is
// dropped: the task stays paused and shows no error.
TEST(DownloadScheduler, TransferEndsByOutcomeAndFlag) {
  struct Case {
    const char* name;
    DownloadOutcome outcome;
    bool flag_set;
    // The status a command gave the task while the transfer ran, written by hand before finish is
    // called.
    TaskStatus status_meanwhile;
    TaskStatus expected;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"completed", DownloadOutcome::completed(), false, TaskStatus::downloading,
       TaskStatus::completed, std::nullopt},
      {"completed just after a pause", DownloadOutcome::completed(), true, TaskStatus::paused,
       TaskStatus::completed, std::nullopt},
      {"failed", DownloadOutcome::failed("boom"), false, TaskStatus::downloading,
       TaskStatus::failed, "boom"},
      {"failed while pausing", DownloadOutcome::failed("boom"), true, TaskStatus::paused,
       TaskStatus::paused, std::nullopt},
      {"stopped", DownloadOutcome::stopped(), true, TaskStatus::paused, TaskStatus::paused,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QueueFixture f;
    f.set({sample_download("t")});
    DownloadQueue queue(f.app.handle());
    auto pass = queue.claim_queued();
    ASSERT_EQ(pass.claims.size(), 1u);
    {
      // The inner scope gives up write access before finish, which has to change the same record.
      auto data = f.app.state().state.write();
      data->downloads[0].status = c.status_meanwhile;
      // A speed other than zero, so that the check for 0 below proves that finish resets it.
      data->downloads[0].speed = 99;
    }
    pass.claims[0].cancel->store(c.flag_set);
    queue.finish(pass.claims[0], c.outcome);
    const auto t = f.app.state().state.read()->downloads[0];
    EXPECT_EQ(t.status, c.expected);
    EXPECT_EQ(t.error_message, c.error);
    EXPECT_EQ(t.speed, 0u);
    if (c.expected == TaskStatus::completed) {
      EXPECT_EQ(t.downloaded_bytes, t.total_bytes);
    }
    EXPECT_TRUE(f.app.state().state.read()->running_downloads.empty());
    EXPECT_TRUE(f.woke());
  }
}

// A transfer whose thread cannot start fails with the reason; the tasks behind it are not pulled
// into the same failure, and the scheduler keeps running.
TEST(DownloadScheduler, ATransferWhoseThreadCannotStartFailsAlone) {
  // Declared before the application, so it is destroyed after it and the executor outlives its
  // user.
  testing::ThreadGate gate;
  TestApp app(&gate.executor());
  app.state().state.write()->max_concurrent_downloads = 2;
  app.state().state.write()->downloads = {sample_download("a"), sample_download("b"),
                                          sample_download("c")};
  // The scheduler reads its own channel; what the engine sends lands in `sent`, for the test to
  // look at once the scheduler has ended.
  auto wake = std::make_shared<WakeChannel>();
  auto sent = std::make_shared<WakeChannel>();
  app.handle().register_wake_senders(sent, std::make_shared<WakeChannel>());
  const AppHandle handle = app.handle();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // The scheduler gets its own thread before the gate starts to refuse; otherwise the loop itself
  // could not start. The ended flag is shared because the task may outlive the test body if the
  // wait below gives up.
  ASSERT_TRUE(handle.try_spawn([handle, wake, ended] {
    run_download_scheduler(handle, wake);
    ended->store(true);
  }));

  gate.refuse(true);
  const auto revision = app.state().revision.load();
  // One pass, then the scheduler ends: every pass a wake-up of the engine would cause is over.
  wake->send();
  // The message sent before the close is still received, which gives exactly one pass before the
  // loop ends.
  wake->close();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ended->load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(ended->load());
  // The pass that claims both counts once, each failure once more after its save.
  ASSERT_EQ(app.state().revision.load(), revision + 3);
  // Two slots mean a and b are claimed and both fail to start. Their failures free the slots
  // again, yet c must still be queued.
  std::vector<TaskStatus> statuses;
  for (const auto& t : app.state().state.read()->downloads)
    statuses.push_back(t.status);
  ASSERT_EQ(statuses,
            (std::vector<TaskStatus>{TaskStatus::failed, TaskStatus::failed, TaskStatus::queued}));
  const std::string reason = "Could not start the download: could not start a thread: " +
                             std::string(testing::ThreadGate::kReason);
  {
    auto data = app.state().state.read();
    EXPECT_EQ(data->downloads[0].error_message, reason);
    EXPECT_TRUE(data->running_downloads.empty());
  }
  const auto saved = Json::parse(read_file(app.state_file()));
  EXPECT_EQ(saved["downloads"][1]["status"], "failed");
  EXPECT_EQ(saved["downloads"][2]["status"], "queued");
  // Nothing woke the queue, so the third task is not pulled into the same failure.
  sent->close();
  // On a closed channel receive returns false once no message is left, so this shows that neither
  // failure sent a wake-up, without waiting for a time limit.
  EXPECT_FALSE(sent->receive());
}

}  // namespace
}  // namespace vantoria
