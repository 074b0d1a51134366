/*
 * Runs the upload worker against a fake Drive that logs its calls and can be told to fail the next
 * few, then compares the outcome, the log, the stored record and the recorded waits. A test
 * typically makes a local file, puts a record for it in the app's state, queues faults and calls
 * run. Faults are queued per kind of call and used up in order, so they must be set before the run
 * they are meant for. The last three tests leave the worker out and pull pieces straight from
 * ChunkBodyStream, to check its progress reports and how it tells a changed file from a read
 * error.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "state/state_file.h"
#include "support/fake_server.h"
#include "upload_fixture.h"
#include "uploader/upload_progress.h"
#include "uploader/version_proof.h"

namespace vantoria {
namespace {

using fake::UploadCall;
using fake::UploadFault;
using std::chrono::milliseconds;
using testing::kMiB;
using testing::UploadFixture;

// The wait doubles from 600 ms. Four waits stand between five attempts, 9000 ms in all on the fake
// clock.
const std::vector<milliseconds> kAllRetryWaits = {milliseconds(600), milliseconds(1200),
                                                  milliseconds(2400), milliseconds(4800)};

// Every chunk began where the session stood: nothing was sent twice, nothing skipped.
void expect_only_missing_bytes_sent(const UploadFixture& f) {
  for (const auto& chunk : f.calls(UploadCall::chunk)) {
    // A 404 means the session is gone, so there is no offset to hold the chunk to.
    if (chunk.status != 404) {
      // A chunk that names no byte range counts as starting at 0.
      EXPECT_EQ(chunk.first.value_or(0), chunk.held_before) << chunk.content_range;
    }
  }
}

// 20 MiB is 20971520 bytes: two full chunks of 8388608 leave 4194304 for the third. Drive answers
// 308 while it wants more and 200 once the file is whole.
TEST(ResumableUpload, TwentyMiBGoesInChunksOfEightEightAndFour) {
  UploadFixture f;
  const auto path = f.make_file("movie.mp4", 20 * kMiB);
  const auto job = f.put_task(path);
  // What the state file holds when the first chunk arrives.
  std::string at_first_chunk;
  f.uploads.fault_each([&](UploadCall call) {
    // The empty() check keeps the first snapshot; later chunks would otherwise overwrite it with
    // later offsets.
    if (call == UploadCall::chunk && at_first_chunk.empty())
      at_first_chunk = testing::read_file(f.app.state_file());
    // No fault: the call is answered as usual.
    return std::optional<UploadFault>();
  });
  ASSERT_EQ(f.run(job), UploadOutcome::completed());

  const auto log = f.uploads.log();
  // One initiate and three chunks: an undisturbed run sends no status query.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].call, UploadCall::initiate);
  const std::vector<std::pair<std::string, int>> chunks = {
      {"bytes 0-8388607/20971520", 308},
      {"bytes 8388608-16777215/20971520", 308},
      {"bytes 16777216-20971519/20971520", 200}};
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(log[i + 1].content_range, chunks[i].first);
    EXPECT_EQ(log[i + 1].status, chunks[i].second);
  }
  EXPECT_EQ(f.uploaded(log[0].session), testing::read_file(path));
  EXPECT_EQ(f.drive.item(*f.uploads.file_of(log[0].session))->mime_type, "video/mp4");

  const auto requests = f.drive.api().requests();
  const auto& initiate = requests[0];
  EXPECT_EQ(initiate.query, "uploadType=resumable");
  EXPECT_EQ(initiate.header("X-Upload-Content-Type"), "video/mp4");
  EXPECT_EQ(initiate.header("X-Upload-Content-Length"), "20971520");
  EXPECT_EQ(initiate.header("Content-Type"), "application/json; charset=UTF-8");
  EXPECT_EQ(initiate.body, R"({"name":"movie.mp4"})");
  // Requests after the first go to the session address, and the bearer token must not travel with
  // them.
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_FALSE(requests[i].header("Authorization")) << i;
    EXPECT_EQ(requests[i].header("Content-Type"), "video/mp4");
  }
  // The address was stored with 0 bytes and saved before the first chunk went out.
  const auto saved = Json::parse(at_first_chunk);
  EXPECT_EQ(saved["uploads"][0]["session_url"], f.uploads.session_url(log[0].session));
  EXPECT_EQ(saved["uploads"][0]["uploaded_bytes"], 0);
  EXPECT_EQ(f.task(job.task_id)->uploaded_bytes, 20 * kMiB);
}

// The first run gets one chunk through and fails on the second with 400, which is not retried, so
// the record stays at 8 MiB. The second run has to ask Drive where the session stands and go on
// from byte 8388608.
TEST(ResumableUpload, StoredSessionContinuesWithAStatusQueryAndSendsOnlyTheRest) {
  UploadFixture f;
  const auto path = f.make_file("big.bin", 20 * kMiB);
  auto job = f.put_task(path);
  // An empty fault lets the first chunk pass, which puts the 400 on the second.
  f.uploads.fault_next(UploadCall::chunk, 1, {});
  f.uploads.fault_next(UploadCall::chunk, 1, UploadFault{.status = 400});
  const auto first = f.run(job);
  EXPECT_EQ(first, UploadOutcome::failed("Google Drive returned upload status 400 Bad Request"));
  EXPECT_EQ(f.task(job.task_id)->uploaded_bytes, 8 * kMiB);

  // The first run stored the session address in the record, not in this copy of the job, so the
  // job is built again.
  job = f.stored_job(job.task_id);
  ASSERT_TRUE(job.session_url);
  const std::size_t before = f.uploads.log().size();
  ASSERT_EQ(f.run(job), UploadOutcome::completed());
  const auto log = f.uploads.log();
  // Three more calls: the query, a chunk of 8 MiB and the last 4 MiB.
  ASSERT_EQ(log.size(), before + 3);
  EXPECT_EQ(log[before].call, UploadCall::status_query);
  EXPECT_EQ(log[before].content_range, "bytes */20971520");
  EXPECT_EQ(log[before + 1].content_range, "bytes 8388608-16777215/20971520");
  // The log and the recorded requests run in step here, so the same index finds the status query
  // in both.
  EXPECT_EQ(f.drive.api().requests()[before].header("Content-Length"), "0");
  expect_only_missing_bytes_sent(f);
  EXPECT_EQ(f.uploaded(log[0].session), testing::read_file(path));
}

TEST(ResumableUpload, FinishedSessionCompletesWithoutSendingOrReporting) {
  UploadFixture f;
  const auto path = f.make_file("big.bin", 6 * kMiB);
  auto job = f.put_task(path);
  ASSERT_EQ(f.run(job), UploadOutcome::completed());
  job = f.stored_job(job.task_id);
  // 7 is a marker. A progress report would write over it, so finding it again at the end shows
  // that none was stored.
  f.app.state().state.write()->uploads[0].uploaded_bytes = 7;
  const std::size_t before = f.uploads.log().size();
  ASSERT_EQ(f.run(job), UploadOutcome::completed());
  ASSERT_EQ(f.uploads.log().size(), before + 1);
  EXPECT_EQ(f.uploads.log().back().call, UploadCall::status_query);
  EXPECT_EQ(f.task(job.task_id)->uploaded_bytes, 7u);
}

// The session opened by hand is log[0], so the worker's own calls start at log[1]: a query
// answered 404, a new initiate, then chunks of 8 MiB and 2 MiB.
TEST(ResumableUpload, ExpiredSessionIsReplacedAndTheFileSentFromTheStart) {
  UploadFixture f;
  const auto path = f.make_file("big.bin", 10 * kMiB);
  const std::string old_session = f.open_session("big.bin", 10 * kMiB);
  // The fake knows a session by its id, the part of the address after the last '='.
  f.uploads.expire_session(old_session.substr(old_session.rfind('=') + 1));
  const auto job = f.put_task(path, old_session);
  ASSERT_EQ(f.run(job), UploadOutcome::completed());
  const auto log = f.uploads.log();
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[1].call, UploadCall::status_query);
  EXPECT_EQ(log[1].status, 404);
  EXPECT_EQ(log[2].call, UploadCall::initiate);
  EXPECT_EQ(log[3].content_range, "bytes 0-8388607/10485760");
  const std::string fresh = f.uploads.session_url(log[2].session);
  EXPECT_EQ(f.task(job.task_id)->session_url, fresh);
  // The saved file is checked as well as the memory, since a restart would otherwise bring back
  // the dead address.
  EXPECT_EQ(Json::parse(testing::read_file(f.app.state_file()))["uploads"][0]["session_url"],
            fresh);
  EXPECT_EQ(f.uploaded(log[2].session), testing::read_file(path));
}

// The 8 MiB sent before the session expired count for nothing: the file goes out whole to a second
// session. A restart is not a back-off, so no wait is recorded.
TEST(ResumableUpload, ChunkAnsweredExpiredRestartsTheSession) {
  UploadFixture f;
  const auto path = f.make_file("big.bin", 10 * kMiB);
  f.uploads.fault_next(UploadCall::chunk, 1, {});
  f.uploads.fault_next(UploadCall::chunk, 1, UploadFault{.expire = true});
  ASSERT_EQ(f.run(f.put_task(path)), UploadOutcome::completed());
  EXPECT_EQ(f.calls(UploadCall::initiate).size(), 2u);
  EXPECT_TRUE(f.clock.waits().empty());
  EXPECT_EQ(f.uploaded(f.calls(UploadCall::initiate)[1].session), testing::read_file(path));
}

// The first try and four retries use up the five faults, and the last 503 finds no wait left and
// becomes the outcome. A status query follows each wait, hence four of them.
TEST(ResumableUpload, FiveServerErrorsInARowFailAfterFourWaits) {
  UploadFixture f;
  f.uploads.fault_next(UploadCall::chunk, 5, UploadFault{.status = 503});
  const auto outcome = f.run(f.put_task(f.make_file("big.bin", 6 * kMiB)));
  EXPECT_EQ(outcome,
            UploadOutcome::failed("Google Drive returned upload status 503 Service Unavailable"));
  EXPECT_EQ(f.clock.waits(), kAllRetryWaits);
  EXPECT_EQ(f.calls(UploadCall::status_query).size(), 4u);
}

// 429 is retried like a server error: one wait of 600 ms, then the upload ends in the session it
// began with.
TEST(ResumableUpload, RateLimitThenSuccessResetsNothingButGoesOn) {
  UploadFixture f;
  const auto path = f.make_file("big.bin", 6 * kMiB);
  f.uploads.fault_next(UploadCall::chunk, 1, UploadFault{.status = 429});
  ASSERT_EQ(f.run(f.put_task(path)), UploadOutcome::completed());
  EXPECT_EQ(f.clock.waits(), std::vector<milliseconds>{milliseconds(600)});
  EXPECT_EQ(f.uploaded(f.calls(UploadCall::initiate)[0].session), testing::read_file(path));
}

// A 503 that would earn a chunk another try is final when the status query gets it. The one wait
// recorded belongs to the chunk's 500.
TEST(ResumableUpload, StatusQueryErrorsEndTheRunAtOnce) {
  UploadFixture f;
  f.uploads.fault_next(UploadCall::chunk, 1, UploadFault{.status = 500});
  f.uploads.fault_next(UploadCall::status_query, 1, UploadFault{.status = 503});
  EXPECT_EQ(f.run(f.put_task(f.make_file("big.bin", 6 * kMiB))),
            UploadOutcome::failed("Google Drive returned upload status 503 Service Unavailable"));
  EXPECT_EQ(f.clock.waits().size(), 1u);

  // libcurl sends a request once more when a reused connection closes without an answer.
  f.uploads.fault_next(UploadCall::status_query, 2, UploadFault{.lose_answer = true});
  auto job = f.put_task(f.make_file("b2.bin", 6 * kMiB));
  // With an address in the job, the run begins with the status query, where the queued faults are
  // waiting.
  job.session_url = f.open_session("b2.bin", 6 * kMiB);
  const auto outcome = f.run(job);
  EXPECT_TRUE(outcome.error.starts_with("Failed to query upload status: ")) << outcome.error;
  // The message must not give away the session address, so the fake's host may not appear in it.
  EXPECT_EQ(outcome.error.find("127.0.0.1"), std::string::npos);
}

// Drive answers but keeps no byte, so each attempt ends where it began. That is counted like an
// error: four waits, then the fifth attempt without progress fails the run with a message of its
// own.
TEST(ResumableUpload, ChunksWithoutProgressGiveUpAfterFourRetries) {
  UploadFixture f;
  f.uploads.fault_next(UploadCall::chunk, 5, UploadFault{.keep = 0});
  EXPECT_EQ(f.run(f.put_task(f.make_file("big.bin", 6 * kMiB))),
            UploadOutcome::failed("Google Drive did not acknowledge upload progress"));
  EXPECT_EQ(f.clock.waits(), kAllRetryWaits);
}

TEST(ResumableUpload, ConnectionCutMidChunkResumesWhereDriveStopped) {
  UploadFixture f;
  const auto path = f.make_file("big.bin", 20 * kMiB);
  f.uploads.fault_next(UploadCall::chunk, 1, {});
  // Drive keeps 1 MiB + 100 bytes on top of the first 8 MiB, but the answer is lost, so the worker
  // learns the offset 9437284 from the status query.
  f.uploads.fault_next(UploadCall::chunk, 1, UploadFault{.keep = kMiB + 100, .lose_answer = true});
  ASSERT_EQ(f.run(f.put_task(path)), UploadOutcome::completed());
  EXPECT_EQ(f.clock.waits(), std::vector<milliseconds>{milliseconds(600)});
  const auto query = f.calls(UploadCall::status_query);
  ASSERT_EQ(query.size(), 1u);
  // The resumed chunk is again a full 8 MiB, counted from the uneven offset and not cut at the old
  // boundary: 9437284 + 8388608 - 1 = 17825891.
  EXPECT_EQ(f.calls(UploadCall::chunk)[2].content_range,
            fmt::format("bytes {}-{}/{}", 9 * kMiB + 100, 17 * kMiB + 99, 20 * kMiB));
  expect_only_missing_bytes_sent(f);
  EXPECT_EQ(f.uploaded(f.calls(UploadCall::initiate)[0].session), testing::read_file(path));
}

// Drive has the whole file although the worker saw no answer. The query's 200 completes the run;
// sending the data again would show as a second chunk call.
TEST(ResumableUpload, LostFinalAnswerIsSettledByTheStatusQuery) {
  UploadFixture f;
  const auto path = f.make_file("big.bin", 6 * kMiB);
  f.uploads.fault_next(UploadCall::chunk, 1, UploadFault{.lose_answer = true});
  ASSERT_EQ(f.run(f.put_task(path)), UploadOutcome::completed());
  EXPECT_EQ(f.calls(UploadCall::chunk).size(), 1u);
  EXPECT_EQ(f.calls(UploadCall::status_query).size(), 1u);
  EXPECT_EQ(f.calls(UploadCall::status_query)[0].status, 200);
  EXPECT_EQ(f.uploaded(f.calls(UploadCall::initiate)[0].session), testing::read_file(path));
}

TEST(ResumableUpload, InvalidRangeFailsAfterReportingTheOffset) {
  UploadFixture f;
  // The range starts at 5, not at 0, so it does not say how much of the file Drive holds from the
  // beginning.
  f.uploads.fault_next(UploadCall::chunk, 1, UploadFault{.keep = 0, .range = "bytes=5-10"});
  const auto job = f.put_task(f.make_file("big.bin", 6 * kMiB));
  f.app.state().state.write()->uploads[0].uploaded_bytes = 3;
  EXPECT_EQ(f.run(job), UploadOutcome::failed("Google Drive returned an invalid upload range"));
  // The planted 3 has given way to 0, the offset the chunk started from, so the report reached the
  // record before the run failed.
  EXPECT_EQ(f.task(job.task_id)->uploaded_bytes, 0u);
}

TEST(ResumableUpload, SessionCreationFailures) {
  UploadFixture f;
  const auto path = f.make_file("big.bin", 6 * kMiB);
  // One way for opening a session to go wrong, and how its message begins. What follows, such as
  // the body of the 500 answer, is not compared.
  struct Case {
    UploadFault fault;
    std::string error_start;
  };
  const Case cases[] = {
      {UploadFault{.status = 500}, "Google Drive returned error initiating upload: {"},
      {UploadFault{.no_location = true}, "No Location header in Google Drive resumable response"},
      {UploadFault{.location = "http://127.0.0.2:9/upload/drive/v3/files?upload_id=x"},
       "Google Drive returned an upload session address on another host"},
      {UploadFault{.lose_answer = true},
       "Failed to initiate upload session: transfer failed: Server returned nothing (no headers, "
       "no data) for url (" +
           f.drive.api().url() + "/upload/drive/v3/files?uploadType=resumable)"},
  };
  // The cases share one fixture, so a fault left over from one would hit the next. The number
  // queued has to match the requests made.
  for (const auto& c : cases) {
    // Twice: libcurl sends a request once more when a reused connection closes unanswered.
    f.uploads.fault_next(UploadCall::initiate, c.fault.lose_answer ? 2 : 1, c.fault);
    const auto outcome = f.run(f.put_task(path));
    EXPECT_TRUE(outcome.error.starts_with(c.error_start)) << outcome.error;
  }
  EXPECT_TRUE(f.calls(UploadCall::chunk).empty());
}

TEST(ResumableUpload, TaskRemovedBeforeItsSessionIsStored) {
  UploadFixture f;
  const auto path = f.make_file("big.bin", 6 * kMiB);
  // No record has this id, as when a task is removed while its session is being opened. With
  // nowhere to store the address, the run ends before file bytes are sent.
  const UploadJob job{"not-in-the-list", "big.bin",    path,        6 * kMiB,
                      std::nullopt,      std::nullopt, std::nullopt};
  EXPECT_EQ(f.run(job), UploadOutcome::failed("Upload was removed"));
  EXPECT_TRUE(f.calls(UploadCall::chunk).empty());
}

TEST(ResumableUpload, StoredAddressOnAnotherHostGetsNothing) {
  UploadFixture f;
  fake::FakeServer elsewhere;
  // 308 is what a session that wants more bytes answers, so a worker that did ask this server
  // would be led on, and the request count would show it.
  elsewhere.route("*", ".*", fake::Reply::text("", 308));
  const auto path = f.make_file("big.bin", 6 * kMiB);
  // Three addresses to turn down: one on another server, one that names that server as localhost,
  // and text that is no address at all.
  for (const std::string& stored :
       {elsewhere.url() + "/upload/drive/v3/files?upload_id=x", elsewhere.localhost_url() + "/u",
        std::string("not an address")}) {
    const auto job = f.put_task(path, stored);
    ASSERT_EQ(f.run(job), UploadOutcome::completed()) << stored;
    EXPECT_EQ(f.task(job.task_id)->session_url,
              f.uploads.session_url(f.calls(UploadCall::initiate).back().session));
  }
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST(ResumableUpload, EmptyFileInANewSessionNamesNoByteRange) {
  UploadFixture f;
  const auto job = f.put_task(f.make_file("empty.bin", 0), "https://elsewhere.example/u?id=1");
  ASSERT_EQ(f.run(job), UploadOutcome::completed());
  const auto log = f.uploads.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].content_range, "bytes */0");
  EXPECT_EQ(f.uploaded(log[0].session), "");
}

TEST(ResumableUpload, PauseBeforeAChunkReportsTheOffsetDuringAWaitNothing) {
  UploadFixture f;
  const auto cancel = std::make_shared<std::atomic<bool>>(false);
  f.uploads.fault_next(UploadCall::chunk, 1, UploadFault{.status = 502});
  // The action runs under the clock's lock, so it may set the flag but must not call the clock,
  // which would lock it again.
  f.clock.on_wait([&] { cancel->store(true); });
  const auto job = f.put_task(f.make_file("big.bin", 6 * kMiB));
  f.app.state().state.write()->uploads[0].uploaded_bytes = 3;  // after the retry's own report
  EXPECT_EQ(f.run(job, cancel), UploadOutcome::stopped());
  EXPECT_EQ(f.task(job.task_id)->uploaded_bytes, 0u);
  // The cancelled wait ends the run, so the query that otherwise follows a wait is not sent.
  EXPECT_EQ(f.calls(UploadCall::status_query).size(), 0u);

  // Set before the run: the stored session is not even asked.
  auto stored = f.put_task(f.make_file("b2.bin", 6 * kMiB), f.open_session("b2.bin", 6 * kMiB));
  // open_session sends an initiate of its own, so the count is taken after it. The flag is still
  // set from the first run.
  const std::size_t before = f.uploads.log().size();
  EXPECT_EQ(f.run(stored, cancel), UploadOutcome::stopped());
  EXPECT_EQ(f.uploads.log().size(), before);
}

TEST(ResumableUpload, ShrunkFileFailsBeforeItsChunk) {
  UploadFixture f;
  const auto path = f.make_file("big.bin", 10 * kMiB);
  auto job = f.put_task(path);
  f.uploads.fault_next(UploadCall::chunk, 1, UploadFault{.status = 400});
  ASSERT_EQ(f.run(job).end, UploadOutcome::End::failed);
  job.session_url = f.task(job.task_id)->session_url;
  std::filesystem::resize_file(path, 9 * kMiB);
  // Job and record both get the new size, so the app's side agrees with the file and only Drive's
  // session still stands at 10 MiB.
  job.total_bytes = 9 * kMiB;
  f.app.state().state.write()->uploads[0].total_bytes = 9 * kMiB;
  // The session was opened for 10 MiB: its own answers no longer fit, which ends the run.
  EXPECT_EQ(f.run(job).end, UploadOutcome::End::failed);
}

// The clock moves 100 ms per reading, so a report falls due at every second piece: five reports
// for ten pieces.
TEST(ChunkBodyStream, ReportsEveryTwoHundredMillisecondsCountingOnlyFileBytes) {
  testing::TestApp app;
  UploadTask task = testing::sample_upload("t", TaskStatus::uploading);
  app.state().state.write()->uploads = {task};
  testing::FakeUploadClock clock(milliseconds(100));
  const std::size_t size = 10 * ChunkBodyStream::kPiece;
  auto bytes = std::make_shared<const std::string>(size, 'x');
  // File bytes fill the body from position 100 up to size - 50; the rest is framing that must not
  // count as progress. 5000 is the file offset the count starts from, and 1'000'000 is the total
  // the events carry, unrelated to this body's size.
  ChunkBodyStream stream({app.handle(), "t", 1'000'000}, bytes, 100, size - 50, 5000,
                         clock.timing());
  std::vector<char> out(1024 * 1024);
  std::string sent;
  for (;;) {
    auto n = stream.next_piece(out);
    ASSERT_TRUE(n);
    // A piece of zero bytes marks the end of the body.
    if (*n == 0)
      break;
    EXPECT_LE(*n, ChunkBodyStream::kPiece);
    sent.append(out.data(), *n);
  }
  EXPECT_EQ(sent, *bytes);
  std::vector<std::uint64_t> reported;
  for (const auto& e : app.events())
    reported.push_back(Json::parse(e.payload)["transferred_bytes"].get<std::uint64_t>());
  // Reports before pieces 2, 4, 6, 8 and 10 go out, for the file bytes of the pieces before.
  std::vector<std::uint64_t> expected;
  // After two pieces, for example, the count is 5000 + 2 * kPiece - 100.
  for (std::uint64_t piece : {2, 4, 6, 8})
    expected.push_back(5000 + piece * ChunkBodyStream::kPiece - 100);
  // The tenth piece also ends in the 50 trailing bytes, so 100 + 50 = 150 come off the size.
  expected.push_back(5000 + size - 150);
  EXPECT_EQ(reported, expected);
  const auto last = Json::parse(app.events().back().payload);
  EXPECT_EQ(last["total_bytes"], 1'000'000);
  EXPECT_EQ(last["task_type"], "upload");
  EXPECT_GT(last["speed"].get<std::uint64_t>(), 0u);
}

TEST(ChunkBodyStream, ReadsTheFileRangeAsItGoesAndTellsAFileThatEndedEarly) {
  testing::TestApp app;
  testing::TempFolder folder;
  const auto path = folder.path() / "f";
  testing::write_file(path, "0123456789");
  const int fd = ::open(path.c_str(), O_RDONLY);
  testing::FakeUploadClock clock;
  ChunkBodyStream stream({app.handle(), "t", 10}, FileRange{fd, 3, 4}, 0, 4, 3, clock.timing());
  std::vector<char> out(100);
  auto n = stream.next_piece(out);
  // Offset 3 and length 4 bound the read, so the larger buffer is not filled beyond "3456".
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(std::string(out.data(), 4), "3456");
  // A save that shortened the file is a change, not a read error.
  ChunkBodyStream past({app.handle(), "t", 10}, FileRange{fd, 8, 4}, 0, 4, 8, clock.timing());
  // The range wants bytes 8 to 11, but the file ends after byte 9.
  EXPECT_FALSE(past.next_piece(out));
  EXPECT_TRUE(past.file_changed());
  EXPECT_FALSE(past.read_error());
  ::close(fd);
}

TEST(ChunkBodyStream, HoldsBackTheLastPieceOfAFileSavedWhileItWasRead) {
  testing::TestApp app;
  testing::TempFolder folder;
  const std::string path = (folder.path() / "f").string();
  // Two pieces, so that a save can fall between the first and the last.
  const std::uint64_t size = 2 * ChunkBodyStream::kPiece;
  testing::write_file(path, *fake::make_file_bytes(size, 1));
  const int fd = ::open(path.c_str(), O_RDONLY);
  testing::FakeUploadClock clock;
  std::vector<char> out(ChunkBodyStream::kPiece);

  for (const bool saved : {false, true}) {
    SCOPED_TRACE(saved);
    // The proof has to begin before the first byte is read, or a save in between could go unseen.
    // Each round needs its own, since the file may differ by then.
    auto proof = VersionProof::begin(fd);
    ASSERT_TRUE(proof) << proof.error();
    auto sent = std::make_shared<ContentHash>();
    // The check compares the file with the hash of what was sent. It holds `proof` by reference,
    // so `proof` must outlive the stream.
    FileRange range{fd, 0, size, sent, [&] { return proof->holds(fd, size, *sent); }};
    ChunkBodyStream stream({app.handle(), "t", size}, range, 0, size, 0, clock.timing());
    ASSERT_EQ(stream.next_piece(out), ChunkBodyStream::kPiece);
    if (saved)
      testing::save_in_place(path, 2);
    const auto last = stream.next_piece(out);
    // Unsaved, the last piece comes out. After a save it is withheld, so the body stays incomplete
    // and no mix of two versions is finished.
    EXPECT_EQ(last.has_value(), !saved);
    EXPECT_EQ(stream.file_changed(), saved);
    EXPECT_FALSE(stream.read_error());
  }
  ::close(fd);
}

}  // namespace
}  // namespace vantoria
