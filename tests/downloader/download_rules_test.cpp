// The pure rules of the download engine: range and status checks, the confirm token, package
// paths, over-long names and the pacing of progress reports.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "downloader/download_tasks.h"
#include "downloader/partial_files.h"
#include "downloader/progress_pacer.h"
#include "downloader/response_checks.h"
#include "platform/name_length.h"

namespace vantoria {
namespace {

TEST(DownloadRules, ContentRange) {
  struct Case {
    const char* value;
    std::optional<std::array<std::uint64_t, 3>> expected;
  };
  const std::vector<Case> cases = {
      {"bytes 5000-9999/10000", {{5000, 9999, 10000}}},
      {"bytes +0-+0/+1", {{0, 0, 1}}},
      {"bytes 0-18446744073709551614/18446744073709551615",
       {{0, 18446744073709551614ull, 18446744073709551615ull}}},
      {"bytes 0-1/18446744073709551616", std::nullopt},
      {"bytes 5000-9999/*", std::nullopt},
      {"bytes */10000", std::nullopt},
      {"bytes -9999/10000", std::nullopt},
      {"bytes 10-5/100", std::nullopt},
      {"bytes 0-100/100", std::nullopt},
      {"bytes 0 -1/2", std::nullopt},
      {"Bytes 0-1/2", std::nullopt},
      {"bytes 0-1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto range = parse_content_range(c.value);
    ASSERT_EQ(range.has_value(), c.expected.has_value());
    if (range) {
      EXPECT_EQ(range->start, (*c.expected)[0]);
      EXPECT_EQ(range->end, (*c.expected)[1]);
      EXPECT_EQ(range->total, (*c.expected)[2]);
    }
  }
  EXPECT_EQ(strip_unsatisfied_range_prefix("bytes */5000"), "5000");
  EXPECT_EQ(strip_unsatisfied_range_prefix("bytes */"), "");
  EXPECT_FALSE(strip_unsatisfied_range_prefix("bytes 0-1/2"));
  EXPECT_FALSE(strip_unsatisfied_range_prefix(std::nullopt));
}

TEST(DownloadRules, ResponseChecks) {
  const auto head = [](long status, std::vector<net::Header> headers) {
    return net::ResponseHead{status, std::move(headers), "http://x/"};
  };
  const std::string page =
      "Google Drive returned a web page instead of the file. Check access and retry.";
  // 200 html without Content-Disposition is a page; with it, the file.
  auto check =
      check_download_response(head(200, {{"Content-Type", "text/html; charset=utf-8"}}), 0);
  EXPECT_EQ(std::get<CheckFailed>(check).error, page);
  check = check_download_response(head(200, {{"Content-Type", "text/html"},
                                             {"Content-Disposition", "attachment"},
                                             {"Content-Length", "12"}}),
                                  0);
  EXPECT_EQ(std::get<StartAt>(check).expected_size, 12u);
  check = check_download_response(head(206, {{"Content-Type", "text/html"}}), 5);
  EXPECT_EQ(std::get<CheckFailed>(check).error, page);
  // A Content-Disposition that is not readable text counts as absent.
  check = check_download_response(
      head(200, {{"Content-Type", "text/html"}, {"Content-Disposition", "attachment; \xC3\xA9"}}),
      0);
  EXPECT_EQ(std::get<CheckFailed>(check).error, page);
  // 200 restarts at 0 whatever was asked; no length means no expected size, and a body that must
  // reach the size the task knows, which one cut short does not.
  check = check_download_response(head(200, {}), 5000);
  EXPECT_EQ(std::get<StartAt>(check).start, 0u);
  EXPECT_FALSE(std::get<StartAt>(check).expected_size);
  EXPECT_EQ(std::get<StartAt>(check).at_least, 0u);
  EXPECT_EQ(std::get<StartAt>(check_download_response(head(200, {}), 0, 3000)).at_least, 3000u);
  EXPECT_EQ(
      std::get<StartAt>(check_download_response(head(200, {{"Content-Length", "12"}}), 0, 3000))
          .at_least,
      0u);
  // Only a body with neither a length nor chunks ends at its connection's close.
  EXPECT_TRUE(std::get<StartAt>(check_download_response(head(200, {}), 0)).ends_at_close);
  EXPECT_FALSE(
      std::get<StartAt>(check_download_response(head(200, {{"Transfer-Encoding", "Chunked"}}), 0))
          .ends_at_close);
  EXPECT_FALSE(std::get<StartAt>(check_download_response(head(200, {{"Content-Length", "12"}}), 0))
                   .ends_at_close);
  // A Content-Length that is not visible ASCII counts as absent.
  check = check_download_response(head(200, {{"Content-Length", "1\x01"}}), 0);
  EXPECT_FALSE(std::get<StartAt>(check).expected_size);
  // 416 only completes for the partial file's exact size, and only when resuming.
  EXPECT_TRUE(std::holds_alternative<AlreadyComplete>(
      check_download_response(head(416, {{"Content-Range", "bytes */5000"}}), 5000)));
  EXPECT_EQ(
      std::get<CheckFailed>(check_download_response(head(416, {{"Content-Range", "bytes */0"}}), 0))
          .error,
      "Google Drive returned download status 416 Range Not Satisfiable");
  // Only bytes of the file the answer names are resumed: a total, of a 206 or a 416, other than the
  // one the task knows, or a 416 total below the partial file, starts again from the first byte,
  // expecting the total named.
  struct VersionCase {
    long status;
    const char* range;
    std::uint64_t offset;
    std::uint64_t known_total;
    std::optional<std::uint64_t> starts_again_for;
  };
  const VersionCase versions[] = {
      {206, "bytes 5000-8999/9000", 5000, 10'000, 9000},
      {206, "bytes 5000-10999/11000", 5000, 10'000, 11'000},
      {206, "bytes 5000-9999/10000", 5000, 10'000, std::nullopt},
      {206, "bytes 5000-10999/11000", 5000, 0, std::nullopt},  // the task knows no size
      {206, "bytes 0-10999/11000", 0, 10'000, std::nullopt},   // nothing held to throw away
      {416, "bytes */4999", 5000, 0, 4999},
      {416, "bytes */0", 5000, 10'000, 0},
      // A new version as long as the partial file, or a file shorter than the task knew.
      {416, "bytes */5000", 5000, 10'000, 5000},
      {416, "bytes */6000", 5000, 10'000, 6000},
      {416, "bytes */5000", 5000, 5000, std::nullopt},  // already complete
      {416, "bytes */5000", 5000, 0, std::nullopt},     // the task knows no size
  };
  for (const auto& v : versions) {
    SCOPED_TRACE(v.range);
    const auto answer = check_download_response(head(v.status, {{"Content-Range", v.range}}),
                                                v.offset, v.known_total);
    const auto* again = std::get_if<StartAgain>(&answer);
    EXPECT_EQ(again ? std::optional(again->total) : std::nullopt, v.starts_again_for);
  }
  EXPECT_EQ(std::get<CheckFailed>(check_download_response(head(404, {}), 0)).error,
            "Google Drive returned download status 404 Not Found");
  EXPECT_EQ(std::get<CheckFailed>(check_download_response(head(299, {}), 0)).error,
            "Google Drive returned download status 299 <unknown status code>");
}

// The answer to a request for what follows a body whose end no answer named, from its received
// size (also 0: an empty body). A 200 replaces the bytes received only as the whole file again.
TEST(DownloadRules, AnswersThatConfirmABodysEnd) {
  struct Case {
    long status;
    std::vector<net::Header> headers;
    std::uint64_t received;
    bool may_restart;
    std::string expected;
    std::uint64_t known_total = 0;
  };
  const std::string unconfirmed = "Incomplete download: received 5000 bytes";
  const auto refused = [](std::string_view what) {
    return fmt::format(
        "The end of the download could not be confirmed: the request for what follows its 5000 "
        "bytes was answered with {}; the bytes received are kept",
        what);
  };
  const net::Header octets{"Content-Type", "application/octet-stream"};
  const auto length = [](std::uint64_t n) {
    return net::Header{"Content-Length", std::to_string(n)};
  };
  const Case cases[] = {
      {416, {{"Content-Range", "bytes */5000"}}, 5000, false, "complete"},
      {416, {{"Content-Range", "bytes */0"}}, 0, false, "complete"},
      {206, {{"Content-Range", "bytes 5000-8999/9000"}}, 5000, false, "from 5000 of 9000"},
      {206, {{"Content-Range", "bytes 0-8999/9000"}}, 0, false, "from 0 of 9000"},
      {206,
       {{"Content-Range", "bytes 4000-8999/9000"}},
       5000,
       true,
       "Google Drive returned an invalid download range"},
      {416, {{"Content-Range", "bytes */4000"}}, 5000, true, "again for 4000"},
      {416, {{"Content-Range", "bytes */6000"}}, 5000, true, "again for 6000"},
      {416, {{"Content-Range", "bytes */6000"}}, 5000, false, unconfirmed},
      // The whole file again, as long as what was received or longer, and of the size known.
      {200, {octets, length(5000)}, 5000, true, "from 0 of 5000"},
      {200, {octets, length(6000)}, 5000, true, "from 0 of 6000"},
      {200, {octets, length(5000)}, 5000, true, "from 0 of 5000", 5000},
      {200, {octets, length(6000)}, 5000, true, "from 0 of 6000", 4000},  // outgrown
      {200, {octets, length(5000)}, 5000, false, unconfirmed},
      // Anything else is not the rest of the file.
      {200, {octets, length(4999)}, 5000, true, refused("4999 bytes, fewer than those")},
      {200, {octets, length(0)}, 5000, true, refused("an empty answer")},
      {200, {length(0)}, 5000, true, refused("an empty answer")},
      {200,
       {octets, length(6000)},
       5000,
       true,
       refused("6000 bytes, not the file's size of 5000"),
       5000},
      {200,
       {{"Content-Type", "application/json; charset=UTF-8"}, length(45)},
       5000,
       true,
       refused("a JSON page")},
      {200,
       {{"Content-Type", "application/problem+json"}, length(9000)},
       5000,
       true,
       refused("a JSON page")},
      {200,
       {{"Content-Type", "text/html"}, {"Content-Disposition", "attachment"}, length(9000)},
       5000,
       true,
       refused("an HTML page")},
      {200, {octets}, 5000, true, refused("the whole file again, without its length")},
      {200,
       {octets, {"Transfer-Encoding", "chunked"}},
       5000,
       true,
       refused("the whole file again, without its length")},
      {416, {}, 5000, true, "Google Drive returned download status 416 Range Not Satisfiable"},
      {500, {}, 5000, true, "Google Drive returned download status 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    std::string trace = fmt::format("{} after {} of {}:", c.status, c.received, c.known_total);
    for (const auto& h : c.headers)
      trace += fmt::format(" {}: {};", h.name, h.value);
    SCOPED_TRACE(trace);
    const auto check = check_end_confirmation(
        net::ResponseHead{c.status, c.headers, "http://x/"},
        ReceivedBody{c.received, c.known_total, "application/octet-stream"}, c.may_restart);
    std::string got;
    if (std::holds_alternative<AlreadyComplete>(check))
      got = "complete";
    else if (const auto* again = std::get_if<StartAgain>(&check))
      got = fmt::format("again for {}", again->total);
    else if (const auto* failed = std::get_if<CheckFailed>(&check))
      got = failed->error;
    else if (const auto& at = std::get<StartAt>(check); at.expected_size)
      got = fmt::format("from {} of {}", at.start, *at.expected_size);
    else
      got = fmt::format("from {}, at least {}", at.start, at.at_least);
    EXPECT_EQ(got, c.expected);
  }
  // A JSON file may come again as JSON.
  const auto json_again = check_end_confirmation(
      net::ResponseHead{200, {{"Content-Type", "application/json"}, length(5000)}, "http://x/"},
      ReceivedBody{5000, 0, "application/json"}, true);
  EXPECT_TRUE(std::holds_alternative<StartAt>(json_again));
}

TEST(DownloadRules, ConfirmToken) {
  struct Case {
    std::string page;
    std::optional<std::string> token;
  };
  const std::string pad(100, 'x');
  const std::vector<Case> cases = {
      {"<a href=\"/uc?export=download&confirm=Ab_9-z&id=1\">", "Ab_9-z"},
      {"confirm=\xC3\xA9t\xC3\xA9&x", "\xC3\xA9t\xC3\xA9"},  // letters in the Unicode sense
      {"confirm=&x <input name=\"confirm\" value=\"tok en\">", "tok en"},
      {"<input type=\"hidden\" name=\"confirm\" value=\"v1\">", "v1"},
      {"<input name=\"confirm\" " + pad + " value=\"far\">", std::nullopt},
      {"<input name=\"confirm\" value=\"\">", std::nullopt},
      {"nothing here", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(find_confirm_token(c.page), c.token);
  }
}

TEST(DownloadRules, PackagePaths) {
  for (const char* ok :
       {"A/x.txt", "A/B/y.txt", "z.txt", "a//b.txt", "a/./b.txt", ".gitignore", "_con/x"}) {
    EXPECT_TRUE(is_valid_package_path(ok)) << ok;
  }
  for (const char* bad : {"", "../x", "./x", "/x", "\\x", "C:x", "\\\\server\\share\\x",
                          "//server/x", "a/CON", "a/b.", "a/ b", "a/x?y", "a\\..\\b", "a/x\x01",
                          "x.bin/", "sub/.", "a/b/", "a\\", "a/b\\."}) {
    EXPECT_FALSE(is_valid_package_path(bad)) << bad;
  }
  EXPECT_EQ(join_download_path("/home/u/Dl/Photos", "A/x.txt"), "/home/u/Dl/Photos/A/x.txt");
  EXPECT_EQ(join_download_path("/home/u/Dl/", "z.txt"), "/home/u/Dl/z.txt");
  EXPECT_EQ(join_download_path("", "a//b.txt"), "a//b.txt");
}

TEST(DownloadRules, OverLongNamesKeepTheirExtension) {
  const std::string stem(300, 'a');
  EXPECT_EQ(fit_name_length(stem + ".tar.gz"), std::string(252, 'a') + ".gz");
  EXPECT_EQ(fit_name_length("short.txt"), "short.txt");
  // Never cut inside a character: 200 two-byte letters are 400 bytes.
  std::string letters;
  for (int i = 0; i < 200; ++i)
    letters += "\xC3\xA9";
  const auto fitted = fit_name_length(letters + ".pdf");
  EXPECT_LE(fitted.size(), kMaxNameBytes);
  EXPECT_EQ(fitted, letters.substr(0, 250) + ".pdf");
  // An over-long name in a new task is shortened before anything is fetched.
  const auto task = make_download_task("f", stem + ".bin", "/d/" + stem + ".bin", 0);
  EXPECT_EQ(task.destination_path, "/d/" + std::string(251, 'a') + ".bin");
  EXPECT_EQ(task.name, stem + ".bin");
}

TEST(DownloadRules, PartialFilePathNeedsAUuid) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(partial_download_path("/d/x.bin", id), "/d/.vantoria-" + id + ".part");
  EXPECT_EQ(partial_download_path("/d/", id), "/d/.vantoria-" + id + ".part");
  EXPECT_EQ(partial_download_path("x.bin", id), ".vantoria-" + id + ".part");
  for (const char* bad : {"../../x", "", "0F8FAD5B-D9CB-469F-A165-70867728950E", "a/b"})
    EXPECT_FALSE(partial_download_path("/d/x.bin", bad)) << bad;
}

TEST(DownloadRules, ProgressEveryQuarterSecondWithTheSpeedOfItsInterval) {
  auto now = std::chrono::steady_clock::time_point{};
  ProgressPacer pacer([&] { return now; });
  std::vector<std::pair<int, std::uint64_t>> reports;
  for (int ms = 100; ms <= 1000; ms += 100) {
    now = std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(ms);
    if (auto speed = pacer.add(1000))
      reports.emplace_back(ms, *speed);
  }
  // Chunks every 100 ms: reports at 300, 600, 900 ms, each 3000 bytes over 0.3 s.
  EXPECT_EQ(reports,
            (std::vector<std::pair<int, std::uint64_t>>{{300, 10000}, {600, 10000}, {900, 10000}}));
  // A clock that goes backwards counts as no time.
  now -= std::chrono::seconds(5);
  EXPECT_FALSE(pacer.add(1));
}

}  // namespace
}  // namespace vantoria
