#include "downloader/download_worker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "auth/request_credentials.h"
#include "download_fixture.h"
#include "downloader/download_tasks.h"
#include "downloader/partial_file_writer.h"
#include "downloader/partial_files.h"
#include "downloader/placed_download_recovery.h"
#include "state/state_file.h"

namespace vantoria {
namespace {

using testing::DownloadFixture;
using testing::names_in;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

constexpr std::size_t kMiB = 1024 * 1024;

std::string partial_of(const std::string& destination, const std::string& id) {
  return *partial_download_path(destination, id);
}

// A paused task with `prefix` bytes of the file already in its partial file.
std::string paused_task(DownloadFixture& f, const std::string& file_id, const std::string& dest,
                        std::string_view prefix, std::uint64_t total = 0) {
  DownloadTask task = make_download_task(file_id, "n", dest, total);
  task.status = TaskStatus::paused;
  // As a record saved once its first answer named the size (or by an older build) reads.
  task.size_confirmed = true;
  f.app.state().state.write()->downloads.push_back(task);
  if (!prefix.empty())
    testing::write_partial(partial_of(dest, task.id), prefix);
  return task.id;
}

void start(DownloadFixture& f, const std::string& id) {
  ASSERT_TRUE(invoke_command(f.app.handle(), "start_download_task",
                             fmt::format(R"({{"taskId":"{}"}})", id)));
}

// Each credential kind's chain, with bodies that carry their length and with bodies that end at
// their connection's close: the end of such a body is confirmed by one request more, to the
// source of the body with the same credentials, for the bytes after it.
TEST(DownloadChain, RequestsPerCredentialKind) {
  struct Case {
    const char* name;
    std::function<void(DownloadFixture&)> sign_in;
    bool is_public;
    bool needs_confirm;
    // host role and path+query of every request, in order
    std::vector<std::pair<std::string, std::string>> requests;
  };
  const std::string id = "1Fi/le?Id&x";  // hostile on purpose: it must arrive percent-encoded
  const std::string enc = "1Fi%2Fle%3FId%26x";
  const std::vector<Case> cases = {
      {"signed out",
       [](DownloadFixture&) {},
       true,
       false,
       {{"content", "/download?id=" + enc + "&export=download&confirm=t"}}},
      {"oauth",
       [](DownloadFixture& f) { f.sign_in_oauth("tok-1"); },
       false,
       false,
       {{"api", "/drive/v3/files/" + enc + "?alt=media&supportsAllDrives=true"}}},
      {"oauth expired",
       [](DownloadFixture& f) {
         f.sign_in_oauth("tok-1");
         f.app.state().state.write()->tokens->access_token = "stale";
       },
       true,
       false,
       {{"api", "/drive/v3/files/" + enc + "?alt=media&supportsAllDrives=true"},
        {"content", "/download?id=" + enc + "&export=download&confirm=t"}}},
      {"cookies",
       [](DownloadFixture& f) { f.sign_in_cookies("SID=a; SAPISID=b"); },
       false,
       false,
       {{"web_api", "/drive/v3/files/" + enc + "?alt=media"}}},
      {"cookies refused by the api",
       [](DownloadFixture& f) { f.sign_in_cookies("SID=a"); },
       false,
       false,
       {{"web_api", "/drive/v3/files/" + enc + "?alt=media"},
        {"web", "/uc?id=" + enc + "&export=download"}}},
      {"cookies with confirm page",
       [](DownloadFixture& f) { f.sign_in_cookies("SID=a"); },
       false,
       true,
       {{"web_api", "/drive/v3/files/" + enc + "?alt=media"},
        {"web", "/uc?id=" + enc + "&export=download"},
        {"content", "/download?id=" + enc + "&export=download&confirm=Xy_9-confirm"}}},
  };
  // Each kind with bodies that carry a length, then with bodies that end at the close.
  for (std::size_t run = 0; run < 2 * cases.size(); ++run) {
    const auto& c = cases[run % cases.size()];
    const bool close_delimited = run >= cases.size();
    SCOPED_TRACE(fmt::format("{}{}", c.name, close_delimited ? ", ends at close" : ""));
    DownloadFixture f;
    c.sign_in(f);
    f.start_scheduler();
    const auto bytes = f.add_file(id, 300'000, c.is_public, c.needs_confirm);
    if (close_delimited)
      f.drive().fault_each(
          [](const fake::RecordedRequest&) { return fake::DownloadFault{.ends_at_close = true}; });
    const auto task = f.queue(id, f.dest("out.bin"));
    ASSERT_TRUE(f.wait_for_status(task, TaskStatus::completed))
        << f.task(task)->error_message.value_or("");
    EXPECT_EQ(read_file(f.dest("out.bin")), *bytes);
    EXPECT_EQ(f.task(task)->downloaded_bytes, bytes->size());

    std::vector<std::pair<std::string, fake::RecordedRequest>> seen;
    for (auto& [role, server] : std::vector<std::pair<std::string, fake::FakeServer*>>{
             {"api", &f.api}, {"web_api", &f.web_api}, {"web", &f.web}, {"content", &f.content}})
      for (auto& r : server->requests())
        seen.emplace_back(role, r);
    auto expected = c.requests;
    if (close_delimited)
      expected.push_back(c.requests.back());
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const auto& [role, path] = expected[i];
      const bool confirms = i == c.requests.size();
      const auto it = std::ranges::find_if(seen, [&](const auto& s) {
        return s.first == role && s.second.path + "?" + s.second.query == path &&
               s.second.header("Range").has_value() == confirms;
      });
      ASSERT_NE(it, seen.end()) << role << " " << path;
      const auto& r = it->second;
      if (confirms) {
        EXPECT_EQ(r.header("Range"), "bytes=300000-");
      }
      EXPECT_FALSE(r.header("Accept-Encoding"));
      if (role == "api") {
        EXPECT_TRUE(r.header("Authorization")->starts_with("Bearer "));
        EXPECT_FALSE(r.header("Cookie"));
      } else {
        EXPECT_EQ(r.header("User-Agent"), std::string(kBrowserUserAgent));
      }
      if (role == "web_api") {
        EXPECT_EQ(r.header("Origin"), f.web.url());
        EXPECT_EQ(r.header("X-Origin"), f.web.url());
        EXPECT_EQ(r.header("X-Goog-AuthUser"), "0");
      }
      if ((role == "web" || role == "content") && f.app.state().state.read()->tokens &&
          f.app.state().state.read()->tokens->cookies) {
        EXPECT_EQ(r.header("Cookie"), f.app.state().state.read()->tokens->cookies);
        EXPECT_FALSE(r.header("Authorization"));
      }
      if (role == "content" && !f.app.state().state.read()->tokens->cookies) {
        EXPECT_FALSE(r.header("Cookie"));
        EXPECT_FALSE(r.header("Authorization"));
      }
    }
  }
}

TEST(DownloadResume, DropLeavesExactlyTheBytesReceivedAndTheNextRequestAsksForTheRest) {
  DownloadFixture f;
  f.start_scheduler();
  const auto bytes = f.add_file("big", 3 * kMiB + 77);
  const std::size_t cut = kMiB + 123'457;
  f.drive().fault_next(1, {.drop_after = cut});
  const auto dest = f.dest("sub/dir/big.bin");
  const auto id = f.queue("big", dest);
  ASSERT_TRUE(f.wait_for_status(id, TaskStatus::failed));
  EXPECT_TRUE(f.task(id)->error_message->starts_with("Stream read error: "))
      << *f.task(id)->error_message;
  const std::string partial = read_file(partial_of(dest, id));
  EXPECT_EQ(partial.size(), cut);
  EXPECT_EQ(partial, bytes->substr(0, cut));
  EXPECT_FALSE(fs::exists(dest));

  f.content.clear_requests();
  start(f, id);
  ASSERT_TRUE(f.wait_for_status(id, TaskStatus::completed));
  const auto requests = f.content.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Range"), fmt::format("bytes={}-", cut));
  EXPECT_EQ(read_file(dest), *bytes);
  EXPECT_TRUE(DownloadFixture::wait_until([&] { return !fs::exists(partial_of(dest, id)); },
                                          testing::kEventDeadline));
  EXPECT_EQ(f.task(id)->total_bytes, bytes->size());
}

TEST(DownloadChecks, AnswersToAResumedRequest) {
  using Fault = std::function<void(fake::DownloadFault&)>;
  struct Case {
    const char* name;
    Fault fault;
    std::size_t prefix;
    std::optional<std::string> error;  // nullopt: completes with the right bytes
  };
  const auto range = [](std::string value) -> Fault {
    return [value](fake::DownloadFault& f) { f.content_range = value; };
  };
  const std::size_t size = 10'000;
  const std::vector<Case> cases = {
      {"range honoured", [](fake::DownloadFault&) {}, 5000, std::nullopt},
      {"range ignored restarts from byte 0", [](fake::DownloadFault& f) { f.ignore_range = true; },
       5000, std::nullopt},
      {"no content length", [](fake::DownloadFault& f) { f.no_content_length = true; }, 5000,
       std::nullopt},
      {"416 naming the partial size", [](fake::DownloadFault& f) { f.unsatisfiable = true; }, size,
       std::nullopt},
      {"wrong start", range("bytes 0-9999/10000"), 5000,
       "Google Drive returned an invalid download range"},
      {"unknown total", range("bytes 5000-9999/*"), 5000,
       "Google Drive returned an invalid download range"},
      {"short range", range("bytes 5000-8999/10000"), 5000,
       "Google Drive returned an incomplete download range"},
      {"416 for another size",
       [](fake::DownloadFault& f) {
         f.unsatisfiable = true;
         f.content_range = "bytes */6000";
       },
       5000, "Google Drive returned download status 416 Range Not Satisfiable"},
      {"web page", [](fake::DownloadFault& f) { f.web_page = true; }, 5000,
       "Google Drive returned a web page instead of the file. Check access and retry."},
      {"more than announced", range("bytes 5000-5999/6000"), 5000,
       "Google Drive sent more data than expected"},
      {"fewer than announced", range("bytes 5000-19999/20000"), 5000,
       "Incomplete download: received 10000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture f;
    f.start_scheduler();
    const auto bytes = f.add_file("f", size);
    const auto dest = f.dest("f.bin");
    const auto id = paused_task(f, "f", dest, bytes->substr(0, c.prefix));
    fake::DownloadFault fault;
    c.fault(fault);
    f.drive().fault_next(1, fault);
    start(f, id);
    ASSERT_TRUE(f.wait_for_status(id, c.error ? TaskStatus::failed : TaskStatus::completed));
    EXPECT_EQ(f.content.requests().at(0).header("Range"), fmt::format("bytes={}-", c.prefix));
    if (c.error) {
      EXPECT_EQ(f.task(id)->error_message, c.error);
      EXPECT_FALSE(fs::exists(dest));
      EXPECT_TRUE(fs::exists(partial_of(dest, id)));
    } else {
      EXPECT_EQ(read_file(dest), *bytes);
      EXPECT_EQ(f.task(id)->total_bytes, size);
    }
  }
}

// The owner uploads a new version between a drop and the resume: the partial file holds the old
// version's bytes, onto which no part of the new one may be appended. The download starts again
// from the first byte and completes with the new version, whole.
TEST(DownloadResume, AnotherVersionOfTheFileStartsAgainFromTheFirstByte) {
  struct Case {
    const char* name;
    std::size_t old_size;
    std::size_t new_size;
    bool total_known;  // the task knows the old version's size
  };
  const std::size_t prefix = 200'000;
  const Case cases[] = {
      {"206 naming a larger total", 600'000, 900'000, true},
      {"206 naming a smaller total", 600'000, 400'000, true},
      {"416 naming a total below the partial file", 600'000, 150'000, true},
      {"416 naming a total below the partial file, size unknown", 600'000, 150'000, false},
      {"416 naming the partial file's size, not the known one", 600'000, prefix, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture f;
    f.start_scheduler();
    const auto old_bytes = f.add_file("f", c.old_size);
    const auto dest = f.dest("f.bin");
    const auto id =
        paused_task(f, "f", dest, old_bytes->substr(0, prefix), c.total_known ? c.old_size : 0);
    const auto new_bytes = f.change_file("f", c.new_size);
    start(f, id);
    ASSERT_TRUE(f.wait_for_status(id, TaskStatus::completed))
        << f.task(id)->error_message.value_or("");
    EXPECT_TRUE(read_file(dest) == *new_bytes);
    EXPECT_EQ(f.task(id)->total_bytes, c.new_size);
    const auto requests = f.content.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Range"), fmt::format("bytes={}-", prefix));
    EXPECT_FALSE(requests[1].header("Range"));
    EXPECT_TRUE(DownloadFixture::wait_until(
        [&] { return names_in(f.downloads.path()) == std::vector<std::string>{"f.bin"}; },
        testing::kEventDeadline));
  }
}

// A task queued without a size knows it from the first answer on, however soon the attempt is cut
// (here before any progress report): a new version on the Drive is then fetched whole, never
// appended to the old one's first bytes. (What a new process does after a kill is the crash
// loops'.)
TEST(DownloadResume, TheSizeOfTheFirstAnswerIsKeptHoweverSoonTheAttemptIsCut) {
  DownloadFixture f;
  f.start_scheduler();
  const std::size_t size = 300'000;
  f.add_file("f", size);
  f.drive().fault_next(1, {.drop_after = 2000, .hold_after = 1000});
  const auto dest = f.dest("f.bin");
  const auto id = f.queue("f", dest);
  ASSERT_TRUE(f.content.wait_for_requests(1));
  // While the body waits.
  EXPECT_TRUE(DownloadFixture::wait_until([&] { return f.task(id)->total_bytes == size; },
                                          testing::kEventDeadline));
  f.content.release_stalls();
  ASSERT_TRUE(f.wait_for_status(id, TaskStatus::failed));
  ASSERT_EQ(fs::file_size(partial_of(dest, id)), 2000u);

  const auto new_bytes = f.change_file("f", 400'000);
  f.content.clear_requests();
  start(f, id);
  ASSERT_TRUE(f.wait_for_status(id, TaskStatus::completed))
      << f.task(id)->error_message.value_or("");
  EXPECT_TRUE(read_file(dest) == *new_bytes);
  const auto requests = f.content.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Range"), "bytes=2000-");
  EXPECT_FALSE(requests[1].header("Range"));
}

// Starting again is asked for once: from the first byte no Range is sent, so an answer that still
// does not fit ends the attempt with its own error, and the old bytes are gone.
TEST(DownloadResume, AServerThatStillDisagreesAfterStartingAgainFailsTheAttempt) {
  DownloadFixture f;
  f.start_scheduler();
  const auto bytes = f.add_file("f", 10'000);
  const auto dest = f.dest("f.bin");
  const auto id = paused_task(f, "f", dest, bytes->substr(0, 5000), 10'000);
  f.drive().fault_each([](const fake::RecordedRequest&) {
    return fake::DownloadFault{.content_range = "bytes */3000", .unsatisfiable = true};
  });
  start(f, id);
  ASSERT_TRUE(f.wait_for_status(id, TaskStatus::failed));
  EXPECT_EQ(f.task(id)->error_message,
            "Google Drive returned download status 416 Range Not Satisfiable");
  const auto requests = f.content.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Range"), "bytes=5000-");
  EXPECT_FALSE(requests[1].header("Range"));
  EXPECT_EQ(fs::file_size(partial_of(dest, id)), 0u);
  EXPECT_FALSE(fs::exists(dest));
}

// A body whose length no header announces ends where its connection closes, as a cut one does.
// Short of the size the task knows, it fails and resumes; a file that really is shorter is told by
// the resume's answer, and completes at that size from its first byte. At or past that size (an
// estimate, a size the file has since outgrown, or none) its end is confirmed first, by one ranged
// request from it: 416 naming its size completes it, a 206 brings the rest.
TEST(DownloadResume, ABodyEndingAtItsConnectionsCloseIsWholeOnlyOnceItsEndIsConfirmed) {
  struct Case {
    const char* name;
    std::size_t file_size;
    std::size_t queued_size;
    std::optional<std::size_t> cut;  // where the first answer's connection closes
    // Range of each request of each attempt ("" for none); the last attempt completes.
    std::vector<std::vector<std::string>> attempts;
    bool chunked = false;  // instead of ending at the close
  };
  const std::string one_mib = fmt::format("bytes={}-", kMiB);
  const std::string two_mib = fmt::format("bytes={}-", 2 * kMiB);
  const Case cases[] = {
      {"cut at 1 MiB of 3 MiB", 3 * kMiB, 3 * kMiB, kMiB, {{""}, {one_mib}}},
      {"a file shorter than the task knew", kMiB, 3 * kMiB, std::nullopt, {{""}, {one_mib, ""}}},
      {"whole, at the size the task knows", kMiB, kMiB, std::nullopt, {{"", one_mib}}},
      {"whole, longer than an estimate", kMiB, 100'000, std::nullopt, {{"", one_mib}}},
      {"cut after an estimate", 3 * kMiB, 768'000, 2 * kMiB, {{"", two_mib}}},
      {"cut after a size the file outgrew", 3 * kMiB, kMiB, 2 * kMiB, {{"", two_mib}}},
      {"cut with no size known", 3 * kMiB, 0, 2 * kMiB, {{"", two_mib}}},
      // Its last chunk marks the end: a cut one fails its read.
      {"whole and chunked, with no size known", kMiB, 0, std::nullopt, {{""}}, true},
      {"cut and chunked, with no size known", 3 * kMiB, 0, 2 * kMiB, {{""}, {two_mib}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture f;
    f.start_scheduler();
    const auto bytes = f.add_file("f", c.file_size);
    std::atomic<bool> first{true};
    f.drive().fault_each([&](const fake::RecordedRequest&) {
      return fake::DownloadFault{.no_content_length = c.chunked,
                                 .ends_at_close = !c.chunked,
                                 .drop_after = first.exchange(false) ? c.cut : std::nullopt};
    });
    const auto dest = f.dest("f.bin");
    const auto id = f.queue("f", dest, c.queued_size);
    for (std::size_t attempt = 0; attempt < c.attempts.size(); ++attempt) {
      SCOPED_TRACE(fmt::format("attempt {}", attempt + 1));
      if (attempt + 1 < c.attempts.size()) {
        ASSERT_TRUE(f.wait_for_status(id, TaskStatus::failed));
        const std::size_t received = c.cut.value_or(c.file_size);
        const std::string error = f.task(id)->error_message.value_or("");
        if (c.chunked) {
          EXPECT_TRUE(error.starts_with("Stream read error: ")) << error;
        } else {
          EXPECT_EQ(error, fmt::format("Incomplete download: received {} bytes", received));
        }
        EXPECT_EQ(f.task(id)->total_bytes, c.queued_size);
        Json saved;
        EXPECT_TRUE(DownloadFixture::wait_until(
            [&] {
              saved = Json::parse(read_file(f.app.state_file()), nullptr, false);
              return !saved.is_discarded() && saved["downloads"][0]["status"] == "failed";
            },
            testing::kEventDeadline));
        EXPECT_EQ(saved["downloads"][0]["total_bytes"], c.queued_size);
        EXPECT_EQ(fs::file_size(partial_of(dest, id)), received);
        EXPECT_FALSE(fs::exists(dest));
      } else {
        ASSERT_TRUE(f.wait_for_status(id, TaskStatus::completed))
            << f.task(id)->error_message.value_or("");
        EXPECT_TRUE(read_file(dest) == *bytes);
        EXPECT_EQ(f.task(id)->total_bytes, c.file_size);
      }
      std::vector<std::string> ranges;
      for (const auto& r : f.content.requests())
        ranges.push_back(r.header("Range").value_or(""));
      EXPECT_EQ(ranges, c.attempts[attempt]);
      f.content.clear_requests();
      if (attempt + 1 < c.attempts.size())
        start(f, id);
    }
  }
}

// What the source answers to the request that confirms a body's end. An error, an answer that is
// not the rest of the file nor the whole file again (a page, an empty or a shorter body, another
// size than the one known), or no way to confirm it (a source that ignores Range and never names
// a length), fails the task with every byte kept, to be resumed; never completed, never replaced,
// and never asked for over and over. A 416 naming another size starts again from the first byte,
// as at a resume.
TEST(DownloadResume, AnswersToTheConfirmationOfABodysEnd) {
  struct Case {
    const char* name;
    // The answer to a ranged request, the `n`th of them from 0; the others end at the close.
    std::function<fake::DownloadFault(int n)> ranged;
    std::vector<std::string> ranges;   // of every request
    std::optional<std::string> error;  // nullopt: completes
    std::uint64_t queued_size = 0;
  };
  const std::size_t size = 500'000;
  const std::string after = fmt::format("bytes={}-", size);
  const auto refused = [&](std::string_view what) {
    return fmt::format(
        "The end of the download could not be confirmed: the request for what follows its {} "
        "bytes was answered with {}; the bytes received are kept",
        size, what);
  };
  const auto answer = [](std::string type, std::string body) {
    return [type, body](int) {
      return fake::DownloadFault{.other_body = fake::OtherBody{type, body}};
    };
  };
  const std::string json_error = R"({"error":{"code":403,"message":"no"}})";
  const Case cases[] = {
      {"an error",
       [](int) { return fake::DownloadFault{.error_status = 503}; },
       {"", after},
       "Google Drive returned download status 503 Service Unavailable"},
      {"the whole file again, with its length",
       [](int) { return fake::DownloadFault{.ignore_range = true}; },
       {"", after},
       std::nullopt},
      {"the whole file again, without its length",
       [](int) { return fake::DownloadFault{.ignore_range = true, .ends_at_close = true}; },
       {"", after},
       refused("the whole file again, without its length")},
      {"a JSON error", answer("application/json", json_error), {"", after}, refused("a JSON page")},
      {"a JSON error, the size known",
       answer("application/json", json_error),
       {"", after},
       refused("a JSON page"),
       size},
      {"a web page",
       [](int) { return fake::DownloadFault{.web_page = true}; },
       {"", after},
       refused("an HTML page")},
      {"an empty answer",
       answer("application/octet-stream", ""),
       {"", after},
       refused("an empty answer"),
       size},
      {"a shorter body",
       answer("application/octet-stream", std::string(size - 1, 'x')),
       {"", after},
       refused(fmt::format("{} bytes, fewer than those", size - 1))},
      {"a longer body than the size known",
       answer("application/octet-stream", std::string(size + 1, 'x')),
       {"", after},
       refused(fmt::format("{} bytes, not the file's size of {}", size + 1, size)),
       size},
      {"416 naming another size",
       [](int n) {
         return n == 0 ? fake::DownloadFault{.content_range = "bytes */400000",
                                             .unsatisfiable = true,
                                             .ends_at_close = true}
                       : fake::DownloadFault{.ends_at_close = true};
       },
       {"", after, "", after},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture f;
    f.start_scheduler();
    const auto bytes = f.add_file("f", size);
    std::atomic<int> ranged{0};
    f.drive().fault_each([&](const fake::RecordedRequest& r) {
      return r.header("Range") ? c.ranged(ranged++) : fake::DownloadFault{.ends_at_close = true};
    });
    const auto dest = f.dest("f.bin");
    const auto id = f.queue("f", dest, c.queued_size);
    if (c.error) {
      ASSERT_TRUE(f.wait_for_status(id, TaskStatus::failed));
      EXPECT_EQ(f.task(id)->error_message, *c.error);
      EXPECT_TRUE(read_file(partial_of(dest, id)) == *bytes);
      EXPECT_FALSE(fs::exists(dest));
    } else {
      ASSERT_TRUE(f.wait_for_status(id, TaskStatus::completed))
          << f.task(id)->error_message.value_or("");
      EXPECT_TRUE(read_file(dest) == *bytes);
    }
    const auto requests = f.content.requests();
    ASSERT_EQ(requests.size(), c.ranges.size());
    for (std::size_t i = 0; i < requests.size(); ++i)
      EXPECT_EQ(requests[i].header("Range").value_or(""), c.ranges[i]) << i;
    if (c.error) {
      // Once the source confirms, the bytes kept complete the task.
      f.drive().fault_each(nullptr);
      start(f, id);
      ASSERT_TRUE(f.wait_for_status(id, TaskStatus::completed))
          << f.task(id)->error_message.value_or("");
      EXPECT_TRUE(read_file(dest) == *bytes);
    }
  }
}

// A body that arrives slowly enough to act on while it streams.
fake::DownloadFault trickle() {
  return {.trickle_bytes = 16 * 1024, .trickle_pause = std::chrono::milliseconds(10)};
}

// Long enough that a pause which waited for the transfer to end could not end in the bound below:
// 1,024 pieces with a 10 ms sleep after each take more than 10 s, however fast the machine.
constexpr std::size_t kLongTrickleBytes = 4 * kMiB;
constexpr auto kLongTrickleTakesAtLeast = std::chrono::milliseconds(10'240);
fake::DownloadFault long_trickle() {
  return {.trickle_bytes = 4 * 1024, .trickle_pause = std::chrono::milliseconds(10)};
}

TEST(DownloadStream, PauseKeepsEveryByteReceivedAndStartResumesFromThere) {
  DownloadFixture f;
  f.start_scheduler();
  const auto bytes = f.add_file("f", kLongTrickleBytes);
  f.drive().fault_next(1, long_trickle());
  const auto dest = f.dest("f.bin");
  const auto id = f.queue("f", dest);
  // The first progress report: bytes are in the partial file and counted.
  ASSERT_TRUE(DownloadFixture::wait_until([&] { return f.task(id)->downloaded_bytes > 0; },
                                          std::chrono::seconds(20)));
  const auto paused_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(invoke_command(f.app.handle(), "pause_download_task",
                             fmt::format(R"({{"taskId":"{}"}})", id)));
  ASSERT_TRUE(f.wait_for_status(id, TaskStatus::paused));
  EXPECT_LT(std::chrono::steady_clock::now() - paused_at, kLongTrickleTakesAtLeast / 2);
  const std::string partial = read_file(partial_of(dest, id));
  EXPECT_GT(partial.size(), 0u);
  EXPECT_LT(partial.size(), bytes->size());
  EXPECT_EQ(partial, bytes->substr(0, partial.size()));
  EXPECT_EQ(f.task(id)->downloaded_bytes, partial.size());
  EXPECT_EQ(f.task(id)->speed, 0u);

  start(f, id);
  ASSERT_TRUE(f.wait_for_status(id, TaskStatus::completed));
  EXPECT_EQ(f.content.requests().back().header("Range"), fmt::format("bytes={}-", partial.size()));
  EXPECT_EQ(read_file(dest), *bytes);
}

TEST(DownloadStream, RemovalDuringTheStreamDeletesThePartialFileOnceTheWorkerStops) {
  DownloadFixture f;
  f.start_scheduler();
  f.add_file("f", 4 * kMiB);
  f.drive().fault_next(1, trickle());
  const auto dest = f.dest("f.bin");
  const auto id = f.queue("f", dest);
  ASSERT_TRUE(f.content.wait_for_requests(1));
  ASSERT_TRUE(DownloadFixture::wait_until([&] { return fs::exists(partial_of(dest, id)); },
                                          testing::kEventDeadline));
  ASSERT_TRUE(invoke_command(f.app.handle(), "remove_download_task",
                             fmt::format(R"({{"taskId":"{}"}})", id)));
  EXPECT_FALSE(f.task(id));
  ASSERT_TRUE(DownloadFixture::wait_until(
      [&] { return f.app.state().state.read()->running_downloads.empty(); },
      testing::kEventDeadline));
  // The transfer task frees its slot first and deletes the partial file right after.
  EXPECT_TRUE(DownloadFixture::wait_until([&] { return !fs::exists(partial_of(dest, id)); },
                                          testing::kEventDeadline));
  EXPECT_FALSE(fs::exists(dest));
}

TEST(DownloadStream, AFileThatAppearsAtTheDestinationIsNeverReplaced) {
  DownloadFixture f;
  f.start_scheduler();
  f.add_file("f", 2 * kMiB);
  f.drive().fault_next(1, trickle());
  const auto dest = f.dest("f.bin");
  const auto id = f.queue("f", dest);
  ASSERT_TRUE(f.content.wait_for_requests(1));
  write_file(dest, "the user's own file");
  ASSERT_TRUE(f.wait_for_status(id, TaskStatus::failed));
  EXPECT_EQ(f.task(id)->error_message, "A file already exists at " + dest);
  EXPECT_EQ(read_file(dest), "the user's own file");
  EXPECT_EQ(fs::file_size(partial_of(dest, id)), 2 * kMiB);

  // Starting again fails at once, before any request.
  f.content.clear_requests();
  start(f, id);
  ASSERT_TRUE(f.wait_for_status(id, TaskStatus::failed));
  EXPECT_EQ(f.content.request_count(), 0u);
  EXPECT_EQ(read_file(dest), "the user's own file");
}

TEST(DownloadStream, PauseWhileWaitingForTheAnswerStopsWithoutItAndWritesNothing) {
  DownloadFixture f;
  f.start_scheduler();
  f.add_file("f", 1000);
  f.drive().fault_next(1, {.stall_until_released = true});
  const auto dest = f.dest("f.bin");
  const auto id = f.queue("f", dest);
  ASSERT_TRUE(f.content.wait_for_requests(1));
  // The answer never comes while the stall holds: a stop that waited for it would never end.
  ASSERT_TRUE(invoke_command(f.app.handle(), "pause_all_downloads", ""));
  ASSERT_TRUE(f.wait_for_status(id, TaskStatus::paused));
  EXPECT_FALSE(fs::exists(partial_of(dest, id)));
  f.content.release_stalls();
}

TEST(DownloadWorker, StoredTaskWithANonUuidIdTouchesNoFile) {
  DownloadFixture f;
  f.add_file("f", 100);
  DownloadTask task = make_download_task("f", "n", f.dest("x/../../escape"), 0);
  task.id = "../../etc";
  const auto flag = std::make_shared<std::atomic<bool>>(false);
  const auto outcome = download_file(f.app.handle(), *f.app.state().http,
                                     {task.id, "f", task.destination_path, 0, std::nullopt}, flag);
  EXPECT_EQ(outcome.end, DownloadOutcome::End::failed);
  EXPECT_EQ(outcome.error, "The download task has an invalid id");
  EXPECT_EQ(f.content.request_count(), 0u);
  EXPECT_TRUE(fs::is_empty(f.downloads.path()));
}

// In a folder others can write to, a link put at the partial name could point anywhere: it is an
// error, never followed, whether the link's target exists or not and however the file is opened.
TEST(DownloadWorker, ALinkAtThePartialNameIsNeverFollowed) {
  DownloadFixture f;
  f.start_scheduler();
  f.add_file("f", 1000);
  const auto victim = f.dest("victim.txt");
  write_file(victim, "someone's file");
  for (const bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling" : "to a file");
    const auto target = dangling ? f.dest("nowhere.txt") : victim;
    const auto dest = f.dest(dangling ? "b.bin" : "a.bin");
    const auto id = paused_task(f, "f", dest, "");
    fs::create_symlink(target, partial_of(dest, id));
    start(f, id);
    ASSERT_TRUE(f.wait_for_status(id, TaskStatus::failed));
    EXPECT_EQ(f.task(id)->error_message, "Could not read partial download: it is a symbolic link");
    // Neither way of opening the file goes through a link.
    const auto made = PartialFileWriter::create(AT_FDCWD, partial_of(dest, id));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "Failed to open partial download: File exists");
    const auto opened =
        PartialFileWriter::open_existing(AT_FDCWD, partial_of(dest, id), partial_of(dest, id));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "Could not read partial download: it is a symbolic link");
    EXPECT_FALSE(fs::exists(dest));
  }
  EXPECT_EQ(read_file(victim), "someone's file");
  EXPECT_FALSE(fs::exists(f.dest("nowhere.txt")));
  EXPECT_EQ(f.content.request_count(), 0u);
}

// Starts the task again: it asks for the file from its first byte, once, and completes with it.
void start_expecting_the_whole_file(DownloadFixture& f, const std::string& id,
                                    const std::string& dest, const std::string& bytes) {
  f.content.clear_requests();
  start(f, id);
  ASSERT_TRUE(f.wait_for_status(id, TaskStatus::completed))
      << f.task(id)->error_message.value_or("");
  EXPECT_TRUE(read_file(dest) == bytes);
  ASSERT_EQ(f.content.request_count(), 1u);
  EXPECT_FALSE(f.content.requests()[0].header("Range"));
}

// A 2 MiB download started with its answer held by `gate`, so that a test can change the disk
// meanwhile; when `resume`, its first MiB is in the partial file already.
struct HeldDownload {
  std::shared_ptr<const std::string> bytes;
  std::string dest;
  std::string id;
  std::string partial;
};
HeldDownload start_held(DownloadFixture& f, bool resume, const fake::DownloadFault& gate) {
  f.start_scheduler();
  HeldDownload held{f.add_file("f", 2 * kMiB), f.dest("f.bin"), {}, {}};
  held.id =
      paused_task(f, "f", held.dest, resume ? held.bytes->substr(0, kMiB) : "", held.bytes->size());
  held.partial = partial_of(held.dest, held.id);
  f.drive().fault_next(1, gate);
  start(f, held.id);
  return held;
}

// The worker writes into the file whose size it resumed from, and only that file is put in place:
// a partial name removed or replaced while the request waits for its answer, or in the middle of
// the body, fails the task with nothing moved; the bytes written are left where they went. The
// user's file put at the partial name is no file of the download: it leaves the name, and the next
// attempt downloads the whole file into a file of its own.
TEST(DownloadWorker, OnlyTheFileItWroteIsPutInPlace) {
  struct Case {
    const char* name;
    bool resume;               // else a fresh download
    fake::DownloadFault gate;  // where the answer waits for the test
    bool replace;              // else remove the partial name
  };
  const Case cases[] = {
      {"resumed, removed while the request waits", true, {.stall_until_released = true}, false},
      {"resumed, replaced while the request waits", true, {.stall_until_released = true}, true},
      {"fresh, renamed away in the middle of the body and another file put there",
       false,
       {.hold_after = 64 * 1024},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture f;
    const auto [bytes, dest, id, partial] = start_held(f, c.resume, c.gate);
    ASSERT_TRUE(f.content.wait_for_requests(1));
    ASSERT_TRUE(
        DownloadFixture::wait_until([&] { return fs::exists(partial); }, testing::kEventDeadline));
    const auto moved_away = f.dest("moved-away.bin");
    fs::rename(partial, moved_away);
    if (c.replace)
      testing::write_partial(partial, "another file");
    f.content.release_stalls();
    ASSERT_TRUE(f.wait_for_status(id, TaskStatus::failed));
    EXPECT_EQ(f.task(id)->error_message,
              fmt::format("The partial download {} was {} during the download; nothing was put "
                          "in place",
                          partial, c.replace ? "replaced" : "removed"));
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_FALSE(fs::exists(partial));
    // What was written went into the file that was renamed away.
    EXPECT_TRUE(read_file(moved_away) == *bytes);

    start_expecting_the_whole_file(f, id, dest, *bytes);
  }
}

// Something that shortens or lengthens the partial file while the download runs leaves it no prefix
// of the file: nothing is put in place, the task says what happened, and the file leaves its name,
// so that the next attempt downloads from the first byte instead of resuming short of or past the
// bytes that moved. Nothing is left beside the download.
TEST(DownloadWorker, APartialFileChangedInSizeDuringTheDownloadIsDownloadedAgainFromTheStart) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& partial)> change;
  };
  const Case cases[] = {
      {"shortened", [](const fs::path& partial) { fs::resize_file(partial, 1000); }},
      {"lengthened",
       [](const fs::path& partial) {
         std::ofstream(partial, std::ios::binary | std::ios::app) << "ten bytes!";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture f;
    const auto [bytes, dest, id, partial] = start_held(f, true, {.hold_after = 64 * 1024});
    ASSERT_TRUE(f.content.wait_for_requests(1));
    c.change(partial);
    f.content.release_stalls();
    ASSERT_TRUE(f.wait_for_status(id, TaskStatus::failed));
    EXPECT_EQ(f.task(id)->error_message,
              fmt::format("The partial download {} was changed in size during the download; "
                          "nothing was put in place, and the next attempt downloads the file "
                          "again from the start",
                          partial));
    EXPECT_TRUE(fs::is_empty(f.downloads.path()));

    start_expecting_the_whole_file(f, id, dest, *bytes);
    EXPECT_TRUE(DownloadFixture::wait_until(
        [&] { return names_in(f.downloads.path()) == std::vector<std::string>{"f.bin"}; },
        testing::kEventDeadline));
  }
}

void pause(DownloadFixture& f, const std::string& id) {
  ASSERT_TRUE(invoke_command(f.app.handle(), "pause_download_task",
                             fmt::format(R"({{"taskId":"{}"}})", id)));
}

// How a run that another program meddles with ends: by a pause, by a dropped connection, or by a
// pause before the meddling, which then happens while the task waits.
enum class RunEnd { pause, drop, change_while_paused };

// Runs a held download (see start_held) to the end `how`, calling `change` on its partial file
// while it runs or, for change_while_paused, once it has stopped.
void end_run(DownloadFixture& f, const HeldDownload& held, RunEnd how,
             const std::function<void(const fs::path&)>& change) {
  ASSERT_TRUE(f.content.wait_for_requests(1));
  if (how != RunEnd::change_while_paused)
    change(held.partial);
  if (how == RunEnd::drop) {
    f.content.release_stalls();
    ASSERT_TRUE(f.wait_for_status(held.id, TaskStatus::failed));
    return;
  }
  pause(f, held.id);
  ASSERT_TRUE(f.wait_for_status(held.id, TaskStatus::paused));
  f.content.release_stalls();
  if (how == RunEnd::change_while_paused)
    change(held.partial);
}

fake::DownloadFault gate_for(RunEnd how) {
  fake::DownloadFault gate{.hold_after = 64 * 1024};
  if (how == RunEnd::drop)
    gate.drop_after = 128 * 1024;
  return gate;
}

// Another program shortens, lengthens or replaces the partial file while the download runs or
// while it is paused. However the run ends, that file is never resumed: the next attempt downloads
// from the first byte into a file of its own, and completes with the Drive's exact bytes.
TEST(DownloadWorker, APartialFileThatAnotherProgramChangedIsNeverResumed) {
  struct Change {
    const char* name;
    std::function<void(const fs::path&)> apply;
  };
  const Change changes[] = {
      {"shortened", [](const fs::path& partial) { fs::resize_file(partial, 1000); }},
      {"lengthened",
       [](const fs::path& partial) {
         std::ofstream(partial, std::ios::binary | std::ios::app) << "ten bytes!";
       }},
      {"replaced",
       [](const fs::path& partial) {
         fs::rename(partial, fs::path(partial).replace_filename("moved-away.bin"));
         testing::write_partial(partial, "another file");
       }},
  };
  const std::pair<const char*, RunEnd> ends[] = {
      {"during a run that ends by a pause", RunEnd::pause},
      {"during a run that ends by a drop", RunEnd::drop},
      {"while paused", RunEnd::change_while_paused},
  };
  for (const auto& change : changes) {
    for (const auto& [when, how] : ends) {
      SCOPED_TRACE(fmt::format("{} {}", change.name, when));
      DownloadFixture f;
      const auto held = start_held(f, true, gate_for(how));
      end_run(f, held, how, change.apply);

      start_expecting_the_whole_file(f, held.id, held.dest, *held.bytes);
    }
  }
}

// Another local user's file swapped in at the partial name while the download runs is refused
// when the run ends and at the next start: never written, never removed.
TEST(DownloadWorker, AnotherUsersFileSwappedInDuringARunIsNeitherUsedNorRemoved) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "giving a file to another user takes root";
  constexpr uid_t kOtherUser = 12345;
  const auto swap_in = [](const fs::path& partial) {
    fs::rename(partial, fs::path(partial).replace_filename("moved-away.bin"));
    write_file(partial, "another user's file");
    ASSERT_EQ(::chown(partial.c_str(), kOtherUser, kOtherUser), 0);
    fs::permissions(partial, fs::perms(0666));
  };
  for (const auto how : {RunEnd::pause, RunEnd::drop}) {
    SCOPED_TRACE(how == RunEnd::pause ? "ends by a pause" : "ends by a drop");
    DownloadFixture f;
    const auto held = start_held(f, true, gate_for(how));
    end_run(f, held, how, swap_in);
    f.content.clear_requests();
    start(f, held.id);
    ASSERT_TRUE(f.wait_for_status(held.id, TaskStatus::failed));
    EXPECT_EQ(
        f.task(held.id)->error_message,
        fmt::format("Refused the partial download {}: it belongs to another user", held.partial));
    EXPECT_EQ(f.content.request_count(), 0u);
    EXPECT_EQ(read_file(held.partial), "another user's file");
    struct stat owner {};
    ASSERT_EQ(::stat(held.partial.c_str(), &owner), 0);
    EXPECT_EQ(owner.st_uid, kOtherUser);
  }
}

// A download folder can be shared: a file at the partial name that is not the engine's own (another
// user's, or one with a name elsewhere) is never written into nor placed, and the task fails naming
// the file and why. The engine's own partial files pass whatever their mode, and leave it writable
// by their owner only.
TEST(DownloadWorker, APartialFileIsResumedWhenItIsTheEnginesOwnAndNeverOtherwise) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& partial, const fs::path& elsewhere)> plant;
    std::optional<std::string> problem;  // nullopt: the engine's own, resumed to the end
  };
  const auto set_mode = [](fs::perms mode) {
    return [mode](const fs::path& partial, const fs::path&) { fs::permissions(partial, mode); };
  };
  const Case cases[] = {
      {"a second hard link",
       [](const fs::path& partial, const fs::path& elsewhere) {
         fs::create_hard_link(partial, elsewhere);
       },
       "has other links"},
      // The group and others lose their write bits before a byte is written.
      {"writable by the group", set_mode(fs::perms(0664)), std::nullopt},
      {"writable by others", set_mode(fs::perms(0646)), std::nullopt},
      {"the engine's own, made under the umask 002", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture f;
    f.start_scheduler();
    const auto bytes = f.add_file("f", 200'000);
    const auto dest = f.dest("f.bin");
    std::string id;
    if (c.plant) {
      id = paused_task(f, "f", dest, bytes->substr(0, 1000));
      c.plant(partial_of(dest, id), f.dest("elsewhere"));
    } else {
      const mode_t umask_before = ::umask(002);
      f.drive().fault_next(1, {.drop_after = 100'000});
      id = f.queue("f", dest);
      const bool dropped = f.wait_for_status(id, TaskStatus::failed);
      ::umask(umask_before);
      ASSERT_TRUE(dropped);
      ASSERT_EQ(fs::file_size(partial_of(dest, id)), 100'000u);
    }
    const auto partial = partial_of(dest, id);
    const auto before = fs::status(partial).permissions();
    f.content.clear_requests();
    start(f, id);
    ASSERT_TRUE(f.wait_for_status(id, c.problem ? TaskStatus::failed : TaskStatus::completed));
    if (!c.problem) {
      EXPECT_EQ(read_file(dest), *bytes);
      EXPECT_EQ(fs::status(dest).permissions(), fs::perms(0644));
      continue;
    }
    EXPECT_EQ(f.task(id)->error_message,
              fmt::format("Refused the partial download {}: it {}", partial, *c.problem));
    EXPECT_EQ(f.content.request_count(), 0u);
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_EQ(read_file(partial), bytes->substr(0, 1000));
    EXPECT_EQ(fs::status(partial).permissions(), before);
  }
}

// A fresh download makes its partial file exclusively: one put at the name while the request waits
// is neither truncated nor written, and leaves the name for the next attempt's own file.
TEST(DownloadWorker, AFreshDownloadNeverWritesIntoAFileThatAppearsAtThePartialName) {
  DownloadFixture f;
  f.start_scheduler();
  const auto bytes = f.add_file("f", 200'000);
  const auto dest = f.dest("f.bin");
  f.drive().fault_next(1, {.stall_until_released = true});
  const auto id = f.queue("f", dest);
  ASSERT_TRUE(f.content.wait_for_requests(1));
  write_file(partial_of(dest, id), "someone's file");
  const int planted = ::open(partial_of(dest, id).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(planted, 0);
  f.content.release_stalls();
  ASSERT_TRUE(f.wait_for_status(id, TaskStatus::failed));
  EXPECT_EQ(f.task(id)->error_message, "Failed to open partial download: File exists");
  std::string kept(64, '\0');
  kept.resize(static_cast<std::size_t>(::pread(planted, kept.data(), kept.size(), 0)));
  ::close(planted);
  EXPECT_EQ(kept, "someone's file");
  EXPECT_FALSE(fs::exists(dest));

  start(f, id);
  ASSERT_TRUE(f.wait_for_status(id, TaskStatus::completed));
  EXPECT_TRUE(read_file(dest) == *bytes);
}

// Another local user's file at the partial name: never resumed into, never taken as placed, and
// not deleted when the task goes.
TEST(DownloadWorker, AnotherUsersFileAtThePartialNameIsNeitherUsedNorDeleted) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "giving a file to another user takes root";
  constexpr uid_t kOtherUser = 12345;
  for (const bool placed : {false, true}) {
    SCOPED_TRACE(placed ? "placed at the destination" : "to resume");
    DownloadFixture f;
    f.start_scheduler();
    const auto bytes = f.add_file("f", 200'000);
    const auto dest = f.dest("f.bin");
    const auto id = paused_task(f, "f", dest, placed ? *bytes : bytes->substr(0, 1000));
    const auto partial = partial_of(dest, id);
    ASSERT_EQ(::chown(partial.c_str(), kOtherUser, kOtherUser), 0);
    fs::permissions(partial, fs::perms(0666));
    if (placed)
      fs::create_hard_link(partial, dest);
    start(f, id);
    ASSERT_TRUE(f.wait_for_status(id, TaskStatus::failed));
    EXPECT_EQ(f.task(id)->error_message,
              fmt::format("Refused the partial download {}: it belongs to another user", partial));
    EXPECT_EQ(f.content.request_count(), 0u);
    EXPECT_EQ(fs::file_size(partial), placed ? bytes->size() : 1000u);

    const auto removed = invoke_command(f.app.handle(), "remove_download_task",
                                        fmt::format(R"({{"taskId":"{}"}})", id));
    ASSERT_FALSE(removed);
    EXPECT_EQ(
        removed.error(),
        fmt::format("Could not remove partial download: {} belongs to another user", partial));
    EXPECT_TRUE(fs::exists(partial));
    struct stat owner {};
    ASSERT_EQ(::stat(partial.c_str(), &owner), 0);
    EXPECT_EQ(owner.st_uid, kOtherUser);
  }
}

// A link planted in a package's folder, which may lie where others can write (a shared folder),
// would send the package's files into the folder it names: from the package's own folder down no
// link is followed, and the task fails naming it. The folders above, and all of a single file's,
// may be links (a downloads folder on another disk).
TEST(DownloadPaths, NoLinkIsFollowedFromAPackagesOwnFolderDown) {
  struct Case {
    const char* name;
    std::function<void(DownloadFixture&, const fs::path& elsewhere)> plant;
    bool package;
    const char* destination;  // below the downloads folder: the package's base, or the file
    std::optional<std::string> error;  // "{}" for the downloads folder; nullopt: completes
    const char* lands;                 // below `elsewhere` when it completes
  };
  const auto link = [](const char* at) {
    return [at](DownloadFixture& f, const fs::path& elsewhere) {
      fs::create_directories(fs::path(f.dest(at)).parent_path());
      fs::create_symlink(elsewhere, f.dest(at));
    };
  };
  const Case cases[] = {
      {"a link below the package's folder", link("Pkg/sub"), true, "Pkg",
       "Could not create download directory: {}/Pkg/sub is a symbolic link", ""},
      {"the package's own folder is a link", link("Pkg"), true, "Pkg",
       "Could not create download directory: {}/Pkg is a symbolic link", ""},
      {"a link below a package folder not named after the package", link("Mine/sub"), true, "Mine",
       "Could not create download directory: {}/Mine/sub is a symbolic link", ""},
      {"a link above the package's folder", link("disk"), true, "disk/Pkg", std::nullopt,
       "Pkg/sub/x.bin"},
      {"a single file's own folder is a link", link("disk"), false, "disk/x.bin", std::nullopt,
       "x.bin"},
      {"a link at a single file's name", link("x.bin"), false, "x.bin",
       "A file already exists at {}/x.bin", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture f;
    testing::TempFolder elsewhere;
    f.start_scheduler();
    const auto bytes = f.add_file("f", 1000);
    c.plant(f, elsewhere.path());
    std::string id;
    if (c.package) {
      const nlohmann::json args = {{"folderName", "Pkg"},
                                   {"baseDestDir", f.dest(c.destination)},
                                   {"items",
                                    {{{"id", "f"},
                                      {"name", "x.bin"},
                                      {"mime_type", "application/octet-stream"},
                                      {"size", 1000},
                                      {"relative_path", "sub/x.bin"}}}}};
      const auto answer = invoke_command(f.app.handle(), "add_folder_download_tasks", args.dump());
      ASSERT_TRUE(answer);
      id = Json::parse(*answer)[0]["id"].get<std::string>();
    } else {
      id = f.queue("f", f.dest(c.destination));
    }
    ASSERT_TRUE(f.wait_for_status(id, c.error ? TaskStatus::failed : TaskStatus::completed));
    if (c.error) {
      EXPECT_EQ(f.task(id)->error_message,
                fmt::format(fmt::runtime(*c.error), f.downloads.path().string()));
      EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    } else {
      EXPECT_EQ(read_file(elsewhere.path() / c.lands), *bytes);
    }
  }
}

// A NUL byte ends a path for the system: "<folder>/precious.txt" + NUL + "/x.bin" would be the
// user's file. Such paths are refused when a task is made, and a stored record with one is kept
// but never started nor cleaned up. Package paths without a last name are refused there too.
TEST(DownloadPaths, RefusedWhenATaskIsMadeAndAStoredOneTouchesNoFile) {
  DownloadFixture f;
  f.start_scheduler();
  f.add_file("f", 100);
  const auto precious = f.dest("precious.txt");
  write_file(precious, "the user's own file");
  const std::string with_nul = precious + std::string("\0/x.bin", 7);
  const auto item = [](std::string_view relative_path) {
    return nlohmann::json{{"id", "f"},
                          {"name", "x.bin"},
                          {"mime_type", "application/octet-stream"},
                          {"size", 100},
                          {"relative_path", relative_path}};
  };
  struct Case {
    const char* command;
    nlohmann::json args;
    const char* error_part;
  };
  const Case cases[] = {
      {"add_download_task",
       {{"fileId", "f"}, {"name", "x.bin"}, {"destinationPath", with_nul}, {"totalBytes", 0}},
       "holds a NUL byte"},
      {"add_folder_download_tasks",
       {{"folderName", "F"},
        {"baseDestDir", precious + std::string("\0", 1)},
        {"items", {item("x.bin")}}},
       "holds a NUL byte"},
      {"add_folder_download_tasks",
       {{"folderName", "F"}, {"baseDestDir", f.dest("F")}, {"items", {item("x.bin/")}}},
       "A Drive item has an invalid local path"},
      {"add_folder_download_tasks",
       {{"folderName", "F"}, {"baseDestDir", f.dest("F")}, {"items", {item("sub/.")}}},
       "A Drive item has an invalid local path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const auto answer = invoke_command(f.app.handle(), c.command, c.args.dump());
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find(c.error_part), std::string::npos) << answer.error();
  }
  EXPECT_TRUE(f.app.state().state.read()->downloads.empty());
  EXPECT_EQ(read_file(precious), "the user's own file");

  // Stored records, loaded after a restart, each status that a pass of the engine looks at.
  for (const auto status : {TaskStatus::downloading, TaskStatus::queued, TaskStatus::completed}) {
    DownloadTask task = make_download_task("f", "x.bin", "", 0);
    task.destination_path = with_nul;
    task.status = status;
    f.app.state().state.write()->downloads.push_back(task);
  }
  ASSERT_TRUE(save_state(f.app.state()));
  const auto restarted = f.app.reloaded();
  complete_placed_downloads(*restarted);
  {
    auto stored = restarted->state.write();
    ASSERT_EQ(stored->downloads.size(), 3u);
    EXPECT_EQ(stored->downloads.front().destination_path, with_nul);
    *f.app.state().state.write() = std::move(*stored);
  }
  ASSERT_TRUE(invoke_command(f.app.handle(), "resume_all_downloads", ""));
  const auto queued = f.app.state().state.read()->downloads[1].id;
  ASSERT_TRUE(f.wait_for_status(queued, TaskStatus::failed));
  EXPECT_NE(f.task(queued)->error_message->find("holds a NUL byte"), std::string::npos);
  ASSERT_TRUE(invoke_command(f.app.handle(), "clear_all_downloads", ""));
  EXPECT_EQ(f.content.request_count(), 0u);
  EXPECT_EQ(read_file(precious), "the user's own file");
}

}  // namespace
}  // namespace vantoria
