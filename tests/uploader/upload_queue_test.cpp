/*
 * Drives the upload queue from three sides: named commands with JSON payloads through
 * invoke_command, direct calls to UploadQueue, and a scheduler working against a fake Drive
 * server. A task's life runs from a queued record, through a claim that takes a slot in
 * running_uploads, to finish(), which writes the outcome and gives the slot back. Commands and
 * transfers share the locked state, a cancel flag per running task, a revision counter and a wake
 * channel, so most tests compare these before and after one step. A revision is read after the
 * setup and a wake counter is registered before the step under test, otherwise the differences
 * would measure the setup or miss the signal.
 */
#include "uploader/upload_queue.h"

#include <gtest/gtest.h>

#include <set>

#include "state/state_file.h"
#include "support/thread_gate.h"
#include "upload_fixture.h"
#include "uploader/upload_scheduler.h"

namespace vantoria {
namespace {

using testing::kMiB;
using testing::sample_upload;
using testing::UploadFixture;
using S = TaskStatus;

// Builds a task whose other fields agree with its status: a failed one carries an error text, and
// one that is neither queued nor uploading has no speed. Queued records keep the sample's speed.
UploadTask record(std::string id, S status, std::optional<std::string> package = std::nullopt,
                  std::optional<std::string> folder_name = std::nullopt) {
  UploadTask t = sample_upload(std::move(id), status);
  t.package_id = std::move(package);
  t.folder_name = std::move(folder_name);
  if (status == S::failed)
    t.error_message = "boom";
  if (status != S::queued && status != S::uploading)
    t.speed = 0;
  return t;
}

// Condenses a list to one comparable line, so that order, membership, status and the presence of
// an error are checked together. A queued a followed by a failed d with an error gives "a=queued
// d=failed!".
std::string summary(const std::vector<UploadTask>& uploads) {
  std::string out;
  for (const auto& t : uploads) {
    out += fmt::format("{}{}={}", out.empty() ? "" : " ", t.id, task_status_name(t.status));
    if (t.error_message)
      out += "!";
  }
  return out;
}

// Counts the wake-ups sent to a fresh upload channel.
class WakeCounter {
 public:
  // The first channel registered is a throwaway, because the two senders are registered together
  // and the count concerns the second. Construct the counter before the action whose signal is to
  // be counted.
  explicit WakeCounter(const AppHandle& app) : channel_(std::make_shared<WakeChannel>()) {
    app.register_wake_senders(std::make_shared<WakeChannel>(), channel_);
  }
  // Usable once per counter, since it closes the channel it reads from.
  int count() {
    // Closing comes before draining: the loop ends when receive() yields nothing, and on an open
    // channel it could wait for a signal that does not come.
    channel_->close();
    int n = 0;
    while (channel_->receive())
      ++n;
    return n;
  }

 private:
  std::shared_ptr<WakeChannel> channel_;
};

// Starting point for the command tests: each status occurs in package P, g has a folder name but
// no package, and h has neither. The constructor leaves the state file unwritten, so a file found
// later was made by a command.
struct QueueState {
  testing::TestApp app;
  std::map<std::string, CancelFlag> flags;

  QueueState() {
    auto data = app.state().state.write();
    data->tokens = GoogleTokens{"token", std::nullopt, std::nullopt, "Bearer", std::nullopt};
    data->uploads = {record("a", S::queued, "P"),
                     record("b", S::uploading, "P"),
                     record("c", S::paused, "P"),
                     record("d", S::failed, "P"),
                     record("e", S::completed, "P"),
                     record("f", S::cancelled, "P"),
                     record("g", S::paused, std::nullopt, "Photos"),
                     record("h", S::queued)};
    // A speed unlike zero on the running task lets the pause cases show that pausing resets it.
    data->uploads[1].speed = 500;
    // b runs; c was paused but its worker has not returned yet.
    for (const char* id : {"b", "c"}) {
      // The test's map and running_uploads hold the same flag object. A command that raises a flag
      // through the state is therefore visible here, even after the task's record has been
      // removed.
      flags[id] = std::make_shared<std::atomic<bool>>(false);
      data->running_uploads[id] = flags[id];
    }
  }
  // Gives the ids whose workers have been told to stop. It reads the test's own pointers, so the
  // result does not depend on what is left in the state.
  [[nodiscard]] std::set<std::string> set_flags() const {
    std::set<std::string> out;
    for (const auto& [id, flag] : flags) {
      if (flag->load())
        out.insert(id);
    }
    return out;
  }
};

TEST(UploadQueueCommands, ChangeTheListSaveCountAndWake) {
  // One row is a command with the list it must leave, the cancel flags it must raise and whether
  // it must wake the scheduler.
  struct Case {
    const char* command;
    const char* payload;
    const char* after;
    std::set<std::string> flags;
    bool wakes = true;
  };
  // Rows that change no task, such as starting the completed e, an unknown id or pausing folder
  // "photos", still answer, save, count and wake. Starting d also drops its error. Resuming a
  // folder requeues its failed task, while resuming everything leaves d failed; neither touches
  // the cancelled f. A folder is matched by package id, or by folder name for g, and case matters:
  // "Photos" finds g, "photos" does not. Pausing c by id raises its flag again, but pausing its
  // folder does not, as c is already paused.
  const Case cases[] = {
      {"start_upload_task",
       R"({"taskId":"c"})",
       "a=queued b=uploading c=queued d=failed! e=completed f=cancelled g=paused h=queued",
       {}},
      {"start_upload_task",
       R"({"taskId":"d"})",
       "a=queued b=uploading c=paused d=queued e=completed f=cancelled g=paused h=queued",
       {}},
      {"start_upload_task",
       R"({"taskId":"f"})",
       "a=queued b=uploading c=paused d=failed! e=completed f=queued g=paused h=queued",
       {}},
      {"start_upload_task",
       R"({"taskId":"e"})",
       "a=queued b=uploading c=paused d=failed! e=completed f=cancelled g=paused h=queued",
       {}},
      {"start_upload_task",
       R"({"taskId":"nothing"})",
       "a=queued b=uploading c=paused d=failed! e=completed f=cancelled g=paused h=queued",
       {}},
      {"pause_upload_task",
       R"({"taskId":"a"})",
       "a=paused b=uploading c=paused d=failed! e=completed f=cancelled g=paused h=queued",
       {}},
      {"pause_upload_task",
       R"({"taskId":"b"})",
       "a=queued b=paused c=paused d=failed! e=completed f=cancelled g=paused h=queued",
       {"b"}},
      {"pause_upload_task",
       R"({"taskId":"c"})",
       "a=queued b=uploading c=paused d=failed! e=completed f=cancelled g=paused h=queued",
       {"c"}},
      {"pause_upload_folder",
       R"({"packageId":"P"})",
       "a=paused b=paused c=paused d=failed! e=completed f=cancelled g=paused h=queued",
       {"b"}},
      {"resume_upload_folder",
       R"({"packageId":"P"})",
       "a=queued b=uploading c=queued d=queued e=completed f=cancelled g=paused h=queued",
       {}},
      {"resume_upload_folder",
       R"({"packageId":"Photos"})",
       "a=queued b=uploading c=paused d=failed! e=completed f=cancelled g=queued h=queued",
       {}},
      {"pause_all_uploads",
       "",
       "a=paused b=paused c=paused d=failed! e=completed f=cancelled g=paused h=paused",
       {"b"}},
      {"resume_all_uploads",
       "",
       "a=queued b=uploading c=queued d=failed! e=completed f=cancelled g=queued h=queued",
       {}},
      {"remove_upload_task",
       R"({"taskId":"b"})",
       "a=queued c=paused d=failed! e=completed f=cancelled g=paused h=queued",
       {"b"}},
      {"remove_upload_folder", R"({"packageId":"P"})", "g=paused h=queued", {"b", "c"}},
      {"remove_upload_folder",
       R"({"packageId":"photos"})",
       "a=queued b=uploading c=paused d=failed! e=completed f=cancelled g=paused h=queued",
       {}},
      {"clear_all_uploads", "", "", {"b", "c"}},
      {"clear_completed_uploads",
       "",
       "a=queued b=uploading c=paused d=failed! f=cancelled g=paused h=queued",
       {},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.command, c.payload));
    // A new state for each row keeps one command's effects out of the next row's expectation.
    QueueState q;
    WakeCounter wakes(q.app.handle());
    const auto revision = q.app.state().revision.load();
    const auto answer = invoke_command(q.app.handle(), c.command, c.payload);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "null");
    // Plain auto makes a copy of the list, so the later checks do not depend on the state staying
    // readable through this statement's temporary.
    const auto uploads = q.app.state().state.read()->uploads;
    EXPECT_EQ(summary(uploads), c.after);
    EXPECT_EQ(q.set_flags(), c.flags);
    // Exactly one step per command, however many tasks it changed: pausing all touches a, b and h
    // and still counts one.
    EXPECT_EQ(q.app.state().revision.load(), revision + 1);
    EXPECT_EQ(wakes.count(), c.wakes ? 1 : 0);
    // Saved, and nothing leaves the running map: slots free only when their workers return.
    const auto saved = Json::parse(testing::read_file(q.app.state_file()));
    // The file must hold the same statuses as memory, queued and uploading included. Turning those
    // into paused happens when a state is loaded, not when it is saved.
    EXPECT_EQ(summary(read_upload_task_list(saved["uploads"]).value()), c.after);
    // Both entries stay even when b and c were removed from the list. Dropping them here would let
    // the scheduler start new transfers beside workers that are still winding down.
    EXPECT_EQ(q.app.state().state.read()->running_uploads.size(), 2u);
    for (const auto& t : uploads) {
      if (t.status == S::paused) {
        EXPECT_EQ(t.speed, 0u) << t.id;
      }
    }
  }
}

// Commands that requeue work are refused both without tokens and with a cookie session. The
// refusal has to come before any change, so list, revision, wake count and state file are all
// checked for traces.
TEST(UploadQueueCommands, RestartsNeedAGoogleSignIn) {
  const std::optional<GoogleTokens> sign_ins[] = {
      std::nullopt, GoogleTokens{"", std::nullopt, std::nullopt, "Cookie", "SID=1"}};
  const std::pair<const char*, const char*> commands[] = {
      {"start_upload_task", R"({"taskId":"c"})"},
      {"resume_upload_folder", R"({"packageId":"P"})"},
      {"resume_all_uploads", ""}};
  for (const auto& tokens : sign_ins) {
    for (const auto& [command, payload] : commands) {
      SCOPED_TRACE(command);
      QueueState q;
      // Replaces the bearer token that QueueState put in place, before the revision is read.
      q.app.state().state.write()->tokens = tokens;
      WakeCounter wakes(q.app.handle());
      const auto revision = q.app.state().revision.load();
      EXPECT_EQ(invoke_command(q.app.handle(), command, payload).error(),
                "Sign in with Google to resume uploads");
      EXPECT_EQ(summary(q.app.state().state.read()->uploads),
                "a=queued b=uploading c=paused d=failed! e=completed f=cancelled g=paused "
                "h=queued");
      EXPECT_EQ(q.app.state().revision.load(), revision);
      EXPECT_EQ(wakes.count(), 0);
      // A refused command must not save either; QueueState wrote no file, so its mere existence
      // would show a save.
      EXPECT_FALSE(std::filesystem::exists(q.app.state_file()));
    }
  }
}

// The stored limit lies in 1 to 40: 0 becomes 1, 41 and 1000 become 40, and values between pass
// unchanged. The setter answers with the value it stored, not the one it was given.
TEST(UploadQueueCommands, LimitIsClampedStoredAndAnswered) {
  testing::TestApp app;
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{0, 1},   {1, 1},   {7, 7},
                                                           {40, 40}, {41, 40}, {1000, 40}};
  for (const auto& [count, stored] : cases) {
    // The app is shared by the rows but the counter is not, since counting closes its channel. The
    // second row stores 1 over 1 and must still wake the scheduler once.
    WakeCounter wakes(app.handle());
    EXPECT_EQ(invoke_command(app.handle(), "set_max_concurrent_uploads",
                             fmt::format(R"({{"count":{}}})", count)),
              std::to_string(stored));
    EXPECT_EQ(invoke_command(app.handle(), "get_max_concurrent_uploads", ""),
              std::to_string(stored));
    EXPECT_EQ(wakes.count(), 1);
    EXPECT_EQ(Json::parse(testing::read_file(app.state_file()))["max_concurrent_uploads"], stored);
  }
  // A negative count fails while the arguments are read, with an error answer, and does not reach
  // the clamp that would turn it into 1.
  EXPECT_EQ(invoke_command(app.handle(), "set_max_concurrent_uploads", R"({"count":-1})").error(),
            "invalid args `count` for command `set_max_concurrent_uploads`: invalid value: "
            "integer `-1`, expected u64");
}

// The answer is parsed back with the reader used for the state file and compared as a summary,
// which covers ids, order and statuses but not the other fields.
TEST(UploadQueueCommands, GetUploadTasksAnswersTheListInOrder) {
  QueueState q;
  const auto answer = invoke_command(q.app.handle(), "get_upload_tasks", "");
  ASSERT_TRUE(answer);
  EXPECT_EQ(summary(read_upload_task_list(Json::parse(*answer)).value()),
            summary(q.app.state().state.read()->uploads));
}

// What the window gets of a task whose session recorded the file's version: the record's 14 fields
// in their order, in command results and snapshots alike. The version stays in the state file.
TEST(UploadQueueCommands, TheWindowGetsTheFourteenFieldsOfAnUploadWithASession) {
  UploadFixture f;
  const auto job = f.put_task(f.make_file("big.bin", 10 * kMiB));
  // Two entries are lined up for chunk calls, a default one and then a status 400. The run thus
  // ends as failed while the task still has its session, which is the condition the field check
  // needs.
  f.uploads.fault_next(fake::UploadCall::chunk, 1, {});
  f.uploads.fault_next(fake::UploadCall::chunk, 1, fake::UploadFault{.status = 400});
  ASSERT_EQ(f.run(job).end, UploadOutcome::End::failed);
  ASSERT_TRUE(f.task(job.task_id)->session_url);

  const std::vector<std::string> fields = {
      "id",          "name",       "file_path",     "total_bytes",   "uploaded_bytes",
      "speed",       "status",     "session_url",   "account_email", "folder_id",
      "folder_name", "package_id", "error_message", "created_at"};
  // In the order written.
  const auto keys = [](const nlohmann::ordered_json& record) {
    std::vector<std::string> out;
    for (const auto& member : record.items())
      out.push_back(member.key());
    return out;
  };
  const auto listed = invoke_command(f.app.handle(), "get_upload_tasks", "");
  ASSERT_TRUE(listed);
  // Comparing the whole key list catches additions as well as omissions, so a file_version
  // slipping into the answer would fail here.
  EXPECT_EQ(keys(nlohmann::ordered_json::parse(*listed).at(0)), fields);
  const auto snapshot =
      invoke_command(f.app.handle(), "get_transfer_snapshot", R"({"revision":0})");
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(keys(nlohmann::ordered_json::parse(*snapshot)["uploads"].at(0)), fields);
  EXPECT_TRUE(
      Json::parse(testing::read_file(f.app.state_file()))["uploads"][0].contains("file_version"));
}

// With two slots and none in use, the pass takes A, skips the paused B, takes C and leaves D
// queued for a later pass.
TEST(UploadScheduler, PassClaimsQueuedTasksInOrderUpToTheFreeSlots) {
  testing::TestApp app;
  {
    auto data = app.state().state.write();
    data->tokens = GoogleTokens{"t", std::nullopt, std::nullopt, "Bearer", std::nullopt};
    data->max_concurrent_uploads = 2;
    data->uploads = {record("A", S::queued), record("B", S::paused), record("C", S::queued),
                     record("D", S::queued)};
    // An old error on a queued task shows that claiming clears it.
    data->uploads[0].error_message = "old";
  }
  const auto revision = app.state().revision.load();
  // A claim carries a copy of the task as it stands after the change to uploading, and the same
  // pass has updated the shared list.
  const auto claims = UploadQueue(app.handle()).claim_queued();
  ASSERT_EQ(claims.size(), 2u);
  EXPECT_EQ(claims[0].task.id, "A");
  EXPECT_EQ(claims[1].task.id, "C");
  EXPECT_EQ(claims[0].task.status, S::uploading);
  EXPECT_FALSE(claims[0].task.error_message);
  EXPECT_EQ(summary(app.state().state.read()->uploads),
            "A=uploading B=paused C=uploading D=queued");
  // The pass counts once although it claimed two tasks.
  EXPECT_EQ(app.state().revision.load(), revision + 1);
  // Full now: the next pass claims nothing and counts nothing.
  EXPECT_TRUE(UploadQueue(app.handle()).claim_queued().empty());
  EXPECT_EQ(app.state().revision.load(), revision + 1);
  // Claiming does not save. A state file still showing such tasks as queued loses nothing, as
  // queued and uploading both load as paused.
  EXPECT_FALSE(std::filesystem::exists(app.state_file()));
}

// Takes the reasons for an empty pass in turn on one app, ending with a pass in which a single
// task is free to start.
TEST(UploadScheduler, PassClaimsNothingSignedOutFullOrAlreadyRunning) {
  testing::TestApp app;
  {
    auto data = app.state().state.write();
    data->uploads = {record("A", S::queued), record("B", S::queued)};
  }
  const auto revision = app.state().revision.load();
  // No tokens have been set yet, so two queued tasks and free slots are not enough.
  EXPECT_TRUE(UploadQueue(app.handle()).claim_queued().empty());
  EXPECT_EQ(app.state().revision.load(), revision);

  {
    auto data = app.state().state.write();
    data->tokens = GoogleTokens{"", std::nullopt, std::nullopt, "Cookie", "SID=1"};
    data->max_concurrent_uploads = 2;
    // Slots are counted from this map, not from the list: x and y have no task record, yet with A
    // they make three running against a limit of two.
    for (const char* id : {"x", "y", "A"})
      data->running_uploads[id] = std::make_shared<std::atomic<bool>>(false);
  }
  // A limit lowered below what runs stops nothing and starts nothing.
  EXPECT_TRUE(UploadQueue(app.handle()).claim_queued().empty());
  // Five minus three running leaves two free slots, but the next pass claims one task: A is queued
  // and also still in the running map, and starting it again would put two workers on the same
  // upload.
  app.state().state.write()->max_concurrent_uploads = 5;
  // A cookie session counts as signed in here; A's earlier transfer has not wound down.
  const auto claims = UploadQueue(app.handle()).claim_queued();
  ASSERT_EQ(claims.size(), 1u);
  EXPECT_EQ(claims[0].task.id, "B");
}

TEST(UploadScheduler, FinishAppliesTheOutcome) {
  // A row pairs the state a worker finds on its return, including a pause given meanwhile, with
  // the result it reports.
  struct Case {
    S status_before;
    bool flag_set;
    UploadOutcome outcome;
    const char* after;
  };
  // Completion wins over a pause, because the file has already arrived. A failure reported after a
  // pause leaves the task paused and records no error, hence "t=paused" without the mark.
  const Case cases[] = {
      {S::uploading, false, UploadOutcome::completed(), "t=completed"},
      {S::paused, true, UploadOutcome::completed(), "t=completed"},
      {S::uploading, false, UploadOutcome::failed("bad"), "t=failed!"},
      {S::paused, true, UploadOutcome::failed("bad"), "t=paused"},
      {S::paused, true, UploadOutcome::stopped(), "t=paused"},
  };
  for (const auto& c : cases) {
    testing::TestApp app;
    WakeCounter wakes(app.handle());
    UploadTask task = record("t", c.status_before);
    task.session_url = "https://www.googleapis.com/upload/drive/v3/files?upload_id=1";
    // Set after record(), which clears the speed of a paused task, so that each row proves
    // finish() resets it.
    task.speed = 9;
    // The claim and the running map share one flag, as they would after a real claim.
    const UploadClaim claim{task, std::make_shared<std::atomic<bool>>(c.flag_set)};
    {
      auto data = app.state().state.write();
      data->uploads = {task};
      data->running_uploads["t"] = claim.cancel;
    }
    const auto revision = app.state().revision.load();
    UploadQueue(app.handle()).finish(claim, c.outcome);
    const auto after = app.state().state.read()->uploads.at(0);
    EXPECT_EQ(summary({after}), c.after);
    EXPECT_EQ(after.speed, 0u);
    const bool completed = c.outcome.end == UploadOutcome::End::completed;
    // Completion drops the session; every other outcome here keeps it, so a later start can
    // continue it.
    EXPECT_EQ(after.session_url.has_value(), !completed);
    // Completion raises the progress to the full size, while the other outcomes leave the sample's
    // 100 bytes alone.
    EXPECT_EQ(after.uploaded_bytes, completed ? after.total_bytes : 100u);
    if (after.status == S::failed) {
      EXPECT_EQ(after.error_message, "bad");
    }
    EXPECT_TRUE(app.state().state.read()->running_uploads.empty());
    EXPECT_EQ(app.state().revision.load(), revision + 1);
    // A slot has become free, so the scheduler must be woken to look for the next queued task.
    EXPECT_EQ(wakes.count(), 1);
    EXPECT_TRUE(std::filesystem::exists(app.state_file()));
  }
}

// The task was removed while its worker ran, so even a completed outcome must not bring the record
// back. The slot is still released, counted and signalled, or it would stay taken.
TEST(UploadScheduler, FinishOfARemovedTaskRecreatesNothing) {
  testing::TestApp app;
  WakeCounter wakes(app.handle());
  const UploadClaim claim{record("gone", S::uploading), std::make_shared<std::atomic<bool>>(true)};
  app.state().state.write()->running_uploads["gone"] = claim.cancel;
  const auto revision = app.state().revision.load();
  UploadQueue(app.handle()).finish(claim, UploadOutcome::completed());
  EXPECT_TRUE(app.state().state.read()->uploads.empty());
  EXPECT_TRUE(app.state().state.read()->running_uploads.empty());
  EXPECT_EQ(app.state().revision.load(), revision + 1);
  EXPECT_EQ(wakes.count(), 1);
}

TEST(UploadScheduler, QueuedFileIsUploadedCompletedAndSaved) {
  UploadFixture f;
  // The scheduler runs before the task is added, and the test sends no wake of its own: the add
  // command's signal has to start the transfer.
  f.start_scheduler();
  // The three extra bytes give a size that is not a whole number of MiB, so a short last piece has
  // to be handled too.
  const auto path = f.make_file("clip.mov", 6 * kMiB + 3);
  const auto answer = invoke_command(f.app.handle(), "add_upload_task",
                                     fmt::format(R"({{"filePath":{}}})", json_quote(path)));
  ASSERT_TRUE(answer) << answer.error();
  const std::string id = Json::parse(*answer)["id"];
  ASSERT_TRUE(f.wait_for_status(id, S::completed));
  const auto task = *f.task(id);
  EXPECT_EQ(task.uploaded_bytes, 6 * kMiB + 3);
  EXPECT_FALSE(task.session_url);
  EXPECT_FALSE(task.error_message);
  const auto session = f.calls(fake::UploadCall::initiate).at(0).session;
  EXPECT_EQ(f.uploaded(session), testing::read_file(path));
  // What a download of the new file gets back is what was uploaded.
  fake::FakeDriveDownloads downloads(f.drive);
  downloads.accept_bearer(UploadFixture::kToken);
  net::Request get;
  get.url = f.drive.api().url() + "/drive/v3/files/" + *f.uploads.file_of(session) + "?alt=media";
  get.headers = {{"Authorization", std::string("Bearer ") + UploadFixture::kToken}};
  EXPECT_EQ(f.app.state().http->send(get)->body, testing::read_file(path));
  // The status in memory and the one in the file are separate facts, so the file is polled until
  // it shows the completion too.
  EXPECT_TRUE(f.wait_until(
      [&] {
        return Json::parse(testing::read_file(f.app.state_file()))["uploads"][0]["status"] ==
               "completed";
      },
      testing::kEventDeadline));
}

// Each row must fail before any upload request is sent and keep the stored session, so the right
// account can continue it later.
TEST(UploadScheduler, AccountAndCredentialChecksFailTheTaskAndKeepItsSession) {
  struct Case {
    std::optional<std::string> queued_by;
    std::optional<GoogleUser> signed_in;
    bool cookie_session;
    std::string error;
  };
  const std::string other_account = "Sign in to the Google account that queued this upload";
  const GoogleUser owner{"1", "owner@example.com", "O", std::nullopt, "oauth"};
  GoogleUser capitals = owner;
  // Differs from the owner's address in one capital letter and must count as another account: the
  // comparison is exact.
  capitals.email = "Owner@example.com";
  // The last row has no recorded account, so there is nothing to mismatch; it gets as far as the
  // credential check and fails there because of the cookie session.
  const Case cases[] = {
      {"owner@example.com", GoogleUser{"2", "other@example.com", "X", std::nullopt, "oauth"}, false,
       other_account},
      {"owner@example.com", std::nullopt, false, other_account},
      {"owner@example.com", capitals, false, other_account},
      {std::nullopt, owner, true, "Sign in with Google to upload files"},
  };
  for (const auto& c : cases) {
    UploadFixture f;
    {
      auto data = f.app.state().state.write();
      data->user = c.signed_in;
      if (c.cookie_session)
        data->tokens = GoogleTokens{"", std::nullopt, std::nullopt, "Cookie", "SID=1"};
    }
    const auto path = f.make_file("a.bin", 100);
    f.put_task(path, "https://www.googleapis.com/upload/drive/v3/files?upload_id=kept");
    {
      auto data = f.app.state().state.write();
      // Status and account are written straight into the state, which signals nobody. That is why
      // the test notifies the queue itself once the scheduler is up.
      data->uploads[0].status = S::queued;
      data->uploads[0].account_email = c.queued_by;
    }
    f.start_scheduler();
    f.app.handle().notify_upload_queue();
    const std::string id = f.app.state().state.read()->uploads[0].id;
    ASSERT_TRUE(f.wait_for_status(id, S::failed));
    EXPECT_EQ(f.task(id)->error_message, c.error);
    EXPECT_EQ(f.task(id)->session_url,
              "https://www.googleapis.com/upload/drive/v3/files?upload_id=kept");
    EXPECT_TRUE(f.uploads.log().empty());
  }
}

// A transfer whose thread cannot start fails with the reason and frees its slot; the process, the
// scheduler and the tasks behind it go on.
TEST(UploadScheduler, ATransferWhoseThreadCannotStartFailsAlone) {
  // Declared before the app, which is given its executor, so it is destroyed after the app.
  testing::ThreadGate gate;
  testing::TestApp app(&gate.executor());
  {
    auto data = app.state().state.write();
    data->tokens = GoogleTokens{"token", std::nullopt, 3600, "Bearer", std::nullopt};
    data->max_concurrent_uploads = 2;
    data->uploads = {record("a", S::queued), record("b", S::queued), record("c", S::queued)};
  }
  auto wake = std::make_shared<WakeChannel>();
  app.handle().register_wake_senders(std::make_shared<WakeChannel>(), wake);
  const AppHandle handle = app.handle();
  // Handle and channel are captured by value, so the thread holds its own. It is a plain
  // std::thread, outside the gate's executor, and is therefore not refused.
  std::thread scheduler([handle, wake] { run_upload_scheduler(handle, wake); });

  gate.refuse(true);
  const auto revision = app.state().revision.load();
  handle.notify_upload_queue();
  // The pass that claims both counts once, each failure once more after its save.
  EXPECT_TRUE(UploadFixture::wait_until([&] { return app.state().revision.load() >= revision + 3; },
                                        std::chrono::seconds(20)));
  // Closing the channel lets the scheduler return, and the join makes sure it changes nothing more
  // while the results are compared.
  wake->close();
  scheduler.join();
  ASSERT_EQ(app.state().revision.load(), revision + 3);
  const std::string reason = "Could not start the upload: could not start a thread: " +
                             std::string(testing::ThreadGate::kReason);
  {
    auto data = app.state().state.read();
    EXPECT_EQ(summary(data->uploads), "a=failed! b=failed! c=queued");
    EXPECT_EQ(data->uploads[0].error_message, reason);
    EXPECT_TRUE(data->running_uploads.empty());
  }
  const auto saved = Json::parse(testing::read_file(app.state_file()));
  EXPECT_EQ(saved["uploads"][1]["status"], "failed");
  EXPECT_EQ(saved["uploads"][2]["status"], "queued");
  EXPECT_EQ(gate.started(), 0);
}

// A record from the state file whose path holds a NUL byte is kept, and when started it fails
// before the system is asked about any file: it never uploads the file the path stops at.
TEST(UploadScheduler, AStoredPathWithANulByteIsKeptButNeverUploaded) {
  UploadFixture f;
  // This file really exists, so code that cut the path at the NUL byte would find it and upload
  // the wrong content.
  const auto precious = f.make_file("precious.txt", 100);
  f.put_task(precious);
  // The NUL is added as a one-character string because a literal appended as a C string would end
  // at that byte and lose the rest of the path.
  const std::string path = precious + std::string(1, '\0') + "/x.bin";
  {
    auto data = f.app.state().state.write();
    data->uploads[0].file_path = path;
    data->uploads[0].status = S::queued;
  }
  ASSERT_TRUE(save_state(f.app.state()));
  // Loads a second state from the file. It shows the path surviving the round trip and the queued
  // task coming back paused, while the task in the fixture's own state stays queued for the
  // scheduler.
  const auto reloaded = f.app.reloaded()->state.read()->uploads;
  ASSERT_EQ(reloaded.size(), 1u);
  EXPECT_EQ(reloaded[0].file_path, path);
  EXPECT_EQ(reloaded[0].status, S::paused);

  f.start_scheduler();
  f.app.handle().notify_upload_queue();
  const std::string id = f.app.state().state.read()->uploads[0].id;
  ASSERT_TRUE(f.wait_for_status(id, S::failed));
  EXPECT_EQ(f.task(id)->error_message,
            "Cannot upload \"" + precious + "\\x00/x.bin\": the path holds a NUL byte");
  EXPECT_EQ(f.task(id)->file_path, path);
  EXPECT_TRUE(f.uploads.log().empty());
}

// The pause lands while the session is being created. The session must still be recorded, so that
// starting again continues it instead of opening another.
TEST(UploadScheduler, PauseDuringAnUploadStopsItAndStartContinuesTheSession) {
  UploadFixture f;
  f.start_scheduler();
  const auto path = f.make_file("big.bin", 40 * kMiB);
  // The session's creation is answered once the pause has been given.
  f.drive.api().fault_next(1, [](fake::Reply& reply) { reply.stall_until_released = true; });
  const auto answer = invoke_command(f.app.handle(), "add_upload_task",
                                     fmt::format(R"({{"filePath":{}}})", json_quote(path)));
  ASSERT_TRUE(answer);
  const std::string id = Json::parse(*answer)["id"];
  // Pausing before the request has reached the server could stop the transfer too early, without a
  // session to continue.
  ASSERT_TRUE(f.drive.api().wait_for_requests(1));
  const std::string payload = fmt::format(R"({{"taskId":"{}"}})", id);
  ASSERT_TRUE(invoke_command(f.app.handle(), "pause_upload_task", payload));
  // Released after the pause, so that the worker gets its session with the stop already requested.
  f.drive.api().release_stalls();
  ASSERT_TRUE(f.wait_for_status(id, S::paused));
  const auto paused = *f.task(id);
  ASSERT_TRUE(paused.session_url);
  EXPECT_LT(paused.uploaded_bytes, 40 * kMiB);

  ASSERT_TRUE(invoke_command(f.app.handle(), "start_upload_task", payload));
  ASSERT_TRUE(f.wait_for_status(id, S::completed));
  const auto log = f.uploads.log();
  // One creation and one status query over both runs: the second run asks the server how far the
  // session got and goes on from there.
  EXPECT_EQ(f.calls(fake::UploadCall::initiate).size(), 1u);
  EXPECT_EQ(f.calls(fake::UploadCall::status_query).size(), 1u);
  // Each chunk starts at the byte count the server already held, so nothing is skipped and nothing
  // is sent twice.
  for (const auto& chunk : f.calls(fake::UploadCall::chunk))
    EXPECT_EQ(chunk.first, chunk.held_before);
  EXPECT_EQ(f.uploaded(log[0].session), testing::read_file(path));
}

TEST(AddUploadTask, BuildsTheRecordFromTheFile) {
  UploadFixture f;
  WakeCounter wakes(f.app.handle());
  // An empty file is accepted, and its size is recorded as zero.
  const auto path = f.make_file("notes.txt", 0);
  const auto answer =
      invoke_command(f.app.handle(), "add_upload_task",
                     fmt::format(R"({{"filePath":{},"folderId":"F1"}})", json_quote(path)));
  ASSERT_TRUE(answer) << answer.error();
  const auto task = read_upload_task(Json::parse(*answer)).value();
  EXPECT_TRUE(is_uuid_text(task.id));
  EXPECT_EQ(task.name, "notes.txt");
  EXPECT_EQ(task.file_path, path);
  EXPECT_EQ(task.total_bytes, 0u);
  EXPECT_EQ(task.status, S::queued);
  EXPECT_EQ(task.account_email, UploadFixture::kEmail);
  EXPECT_EQ(task.folder_id, "F1");
  EXPECT_FALSE(task.session_url || task.folder_name || task.package_id || task.error_message);
  // The state file alone keeps what the path led to.
  auto stored = f.app.state().state.read()->uploads;
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].queued_file,
            (QueuedFile{std::filesystem::canonical(path).string(), ::geteuid()}));
  // The check above needs this field, and the answer to the command does not carry it. Once it is
  // cleared, the stored task must equal the answered one in every compared field.
  stored[0].queued_file.reset();
  EXPECT_EQ(stored, std::vector<UploadTask>{task});
  EXPECT_EQ(wakes.count(), 1);
}

// The same path gives two different errors. Once the tokens are gone the sign-in message replaces
// the one about the file, so the sign-in check comes first. Neither attempt leaves a task behind.
TEST(AddUploadTask, Failures) {
  UploadFixture f;
  const auto missing = (f.files.path() / "missing.bin").string();
  const std::string payload = fmt::format(R"({{"filePath":{}}})", json_quote(missing));
  EXPECT_EQ(invoke_command(f.app.handle(), "add_upload_task", payload).error(),
            "Local file does not exist");
  f.app.state().state.write()->tokens.reset();
  EXPECT_EQ(invoke_command(f.app.handle(), "add_upload_task", payload).error(),
            "Sign in to Google Drive to upload files");
  EXPECT_TRUE(f.app.state().state.read()->uploads.empty());
}

TEST(AddUploadTask, FailedSaveIsTheAnswerButTheTaskStays) {
  UploadFixture f;
  // Folders cannot be created under /proc, so saving fails whatever rights the test runs with.
  f.app.state().state_file_path = []() -> std::optional<std::filesystem::path> {
    return "/proc/vantoria-no-such-folder/state.json";
  };
  const auto path = f.make_file("a.bin", 10);
  const auto answer = invoke_command(f.app.handle(), "add_upload_task",
                                     fmt::format(R"({{"filePath":{}}})", json_quote(path)));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Could not save Vantoria data: ")) << answer.error();
  // The task is put into the list before the save and is not taken back when that fails, so an
  // error answer does not mean that nothing was queued.
  EXPECT_EQ(f.app.state().state.read()->uploads.size(), 1u);
}

// No worker survives a restart, so u and q load as paused and wait to be started again, while
// failed and cancelled tasks keep their status. Progress and session are kept for continuing; the
// speed of 1000 is reset, as nothing is moving.
TEST(UploadRestart, RunningAndQueuedUploadsComeBackPausedWithTheirSessions) {
  testing::TestApp app;
  {
    auto data = app.state().state.write();
    data->uploads = {record("u", S::uploading), record("q", S::queued), record("x", S::failed),
                     record("c", S::cancelled)};
    data->uploads[0].speed = 1000;
    data->uploads[0].uploaded_bytes = 123;
    data->uploads[0].session_url = "https://www.googleapis.com/upload/drive/v3/files?upload_id=9";
  }
  ASSERT_TRUE(save_state(app.state()));
  const auto reloaded = app.reloaded();
  const auto uploads = reloaded->state.read()->uploads;
  EXPECT_EQ(summary(uploads), "u=paused q=paused x=failed! c=cancelled");
  EXPECT_EQ(uploads[0].speed, 0u);
  EXPECT_EQ(uploads[0].uploaded_bytes, 123u);
  EXPECT_EQ(uploads[0].session_url, "https://www.googleapis.com/upload/drive/v3/files?upload_id=9");
}

}  // namespace
}  // namespace vantoria
