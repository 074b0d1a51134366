/*
 * Checks the bookkeeping around transfers: claiming a queued task, recording progress, answering
 * snapshot requests by revision, and waking a scheduler. The claim and channel tests use bare
 * objects, while the progress and snapshot tests run on a TestApp, whose state and revision
 * counter they change directly. A snapshot relies on that counter to tell whether anything
 * changed.
 */
#include "core/transfer_bookkeeping.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/command_table.h"
#include "state/records_json.h"
#include "support/deadlines.h"
#include "support/test_app.h"

namespace vantoria {
namespace {

using testing::sample_download;
using testing::sample_upload;
using testing::TestApp;

// A claim needs both a queued status and no entry in the running map. The map is empty during the
// loop, so there the status alone refuses, and it must be left unchanged.
TEST(Claim, OnlyQueuedTasksThatAreNotRunning) {
  std::map<std::string, CancelFlag> running;
  for (auto status : {TaskStatus::paused, TaskStatus::failed, TaskStatus::completed,
                      TaskStatus::cancelled, TaskStatus::downloading}) {
    TaskStatus s = status;
    EXPECT_FALSE(claim_queued_task(running, "t", s, TaskStatus::downloading));
    EXPECT_EQ(s, status);
  }
  TaskStatus s = TaskStatus::queued;
  auto flag = claim_queued_task(running, "t", s, TaskStatus::downloading);
  ASSERT_TRUE(flag);
  EXPECT_EQ(s, TaskStatus::downloading);
  // The map and the caller hold the same flag, so a cancel set through the map can reach the
  // transfer.
  EXPECT_EQ(running.at("t"), *flag);
  EXPECT_FALSE((*flag)->load());

  // Paused and started again while the old transfer winds down: stays queued.
  s = TaskStatus::queued;
  EXPECT_FALSE(claim_queued_task(running, "t", s, TaskStatus::downloading));
  EXPECT_EQ(s, TaskStatus::queued);
  // Removing the entry is what frees the id for a new claim.
  running.erase("t");
  EXPECT_TRUE(claim_queued_task(running, "t", s, TaskStatus::downloading));
}

TEST(Progress, WritesCountsAlwaysAndSpeedOnlyWhileTransferring) {
  TestApp app;
  {
    // The block ends this write access before the reports change the same state.
    auto data = app.state().state.write();
    data->downloads = {sample_download("d", TaskStatus::downloading),
                       sample_download("p", TaskStatus::paused)};
    data->downloads[1].speed = 0;
    data->uploads = {sample_upload("u", TaskStatus::uploading)};
  }
  auto revision = app.state().revision.load();
  // The report for "p" says downloading although the stored task is paused. Its speed still stays
  // 0, so the stored status decides, not the reported one.
  auto report = [&](std::string id, std::string type, std::uint64_t speed) {
    update_task_progress(
        app.handle(),
        {id, type, 600, 2000, speed,
         type == "upload" ? TaskStatus::uploading : TaskStatus::downloading, std::nullopt});
  };
  report("d", "download", 50);
  report("p", "download", 50);
  report("gone", "download", 50);
  report("d", "other", 60);  // any type but "upload" means the download list
  report("u", "upload", 0);
  report("u", "upload", 70);
  // Each report counts, even the one for "gone", which matches no task.
  EXPECT_EQ(app.state().revision.load(), revision + 6);

  auto data = app.state().state.read();
  EXPECT_EQ(data->downloads[0].downloaded_bytes, 600u);
  EXPECT_EQ(data->downloads[0].speed, 60u);
  EXPECT_EQ(data->downloads[1].downloaded_bytes, 600u);
  EXPECT_EQ(data->downloads[1].total_bytes, 2000u);
  EXPECT_EQ(data->downloads[1].speed, 0u);
  EXPECT_EQ(data->uploads[0].speed, 70u);

  const auto events = app.events();
  // Of six reports only the last leaves an event: neither the downloads nor the upload at speed 0
  // do.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "upload-progress");
  EXPECT_EQ(events[0].payload,
            R"({"task_id":"u","task_type":"upload","transferred_bytes":600,"total_bytes":2000,)"
            R"("speed":70,"status":"uploading","error":null})");
}

// Revisions are compared for equality, so 99, ahead of the current 1, still gets a full snapshot.
TEST(Snapshot, NullOnlyForTheCurrentRevision) {
  TestApp app;
  EXPECT_EQ(*invoke_command(app.handle(), "get_transfer_snapshot", R"({"revision":0})"),
            R"({"revision":1,"downloads":[],"uploads":[]})");
  EXPECT_EQ(*invoke_command(app.handle(), "get_transfer_snapshot", R"({"revision":1})"), "null");
  EXPECT_NE(*invoke_command(app.handle(), "get_transfer_snapshot", R"({"revision":99})"), "null");
  // Writing does not raise the revision by itself. Without the bump below, a caller holding
  // revision 1 would be told null and miss the new task.
  app.state().state.write()->downloads = {sample_download("d")};
  app.state().bump_revision();
  EXPECT_EQ(*invoke_command(app.handle(), "get_transfer_snapshot", R"({"revision":1})"),
            R"({"revision":2,"downloads":[)" +
                serialize_download_task_response(sample_download("d")) + R"(],"uploads":[]})");
}

// Messages sent before anyone receives are counted, not merged, and closing adds no pass of its
// own.
TEST(WakeChannel, EveryMessageIsOnePass) {
  WakeChannel channel;
  channel.send();
  channel.send();
  channel.send();
  std::atomic<int> passes = 0;
  std::thread scheduler([&] {
    while (channel.receive())
      ++passes;
  });
  // Closing wakes a receiver that waits for a fourth message.
  EXPECT_TRUE(testing::eventually([&] { return passes.load() >= 3; }));
  // Must come before join, or the thread would wait in receive forever. The check above is not
  // fatal, so both still run if it fails; leaving with a joinable thread would terminate the
  // program.
  channel.close();
  scheduler.join();
  EXPECT_EQ(passes.load(), 3);
}

TEST(WakeChannel, TimedReceiveTakesOneMessageOrGivesUp) {
  WakeChannel channel;
  channel.send();
  EXPECT_TRUE(channel.receive_for(std::chrono::seconds(0)));
  EXPECT_FALSE(channel.receive_for(std::chrono::milliseconds(1)));
  channel.send();
  channel.close();
  EXPECT_TRUE(channel.receive_for(std::chrono::seconds(0))) << "a closed channel is drained first";
  // The hour is never waited out: closed and empty, the channel has nothing more to wait for.
  EXPECT_FALSE(channel.receive_for(std::chrono::hours(1))) << "then it answers at once";
}

}  // namespace
}  // namespace vantoria
