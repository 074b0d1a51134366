// What a path led to when its upload was queued: kept in the state file only, after the record's
// own fields, and read back as written; records of older builds keep none.

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "state/json_writer.h"
#include "state/records_json.h"
#include "support/test_app.h"

namespace vantoria {
namespace {

// The task as the state file holds it; serialize_upload_task_response gives the form without the
// queued file.
std::string stored(const UploadTask& t) {
  std::string text;
  JsonWriter out(text);
  serialize_stored_upload_task(out, t);
  return text;
}

TEST(QueuedFileJson, TheStateFileAloneKeepsWhatAPathLedTo) {
  UploadTask t = testing::sample_upload("u1");
  // The owner is the highest 32-bit value; one more is refused in the cases below.
  t.queued_file = QueuedFile{"/home/ü/Docs/report.pdf", 4294967295u};
  const std::string text = stored(t);
  // The expected text is the response cut where queued_file starts, which drops its closing brace,
  // with the new member put after it. Both forms must agree up to there.
  EXPECT_EQ(text, serialize_upload_task_response(t).substr(0, text.find(",\"queued_file\"")) +
                      R"(,"queued_file":{"resolved_path":"/home/ü/Docs/report.pdf",)"
                      R"("owner":4294967295}})");
  EXPECT_EQ(serialize_upload_task_response(t).find("queued_file"), std::string::npos);
  // Most paths lead to themselves: the path is then not written twice.
  UploadTask direct = t;
  direct.queued_file->resolved_path = direct.file_path;
  EXPECT_TRUE(stored(direct).ends_with(R"(,"queued_file":{"owner":4294967295}})"));
  // With no resolved_path in the text the reader fills it from file_path, so the task comes back
  // equal.
  EXPECT_EQ(read_upload_task(Json::parse(stored(direct))), direct);

  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    bool accepted;
    // Compared only where the record is accepted.
    std::optional<QueuedFile> queued;
  };
  const Case cases[] = {
      {"as written", [](Json&) {}, true, t.queued_file},
      {"none, as an older build wrote it", [](Json& j) { j.erase("queued_file"); }, true,
       std::nullopt},
      {"null", [](Json& j) { j["queued_file"] = nullptr; }, true, std::nullopt},
      {"an owner beyond 32 bits", [](Json& j) { j["queued_file"]["owner"] = 4294967296u; }, false,
       std::nullopt},
      {"no path: the path itself", [](Json& j) { j["queued_file"].erase("resolved_path"); }, true,
       QueuedFile{"/home/u/photo.jpg", 4294967295u}},
      {"no owner", [](Json& j) { j["queued_file"].erase("owner"); }, false, std::nullopt},
      {"a path that is no text", [](Json& j) { j["queued_file"]["resolved_path"] = 7; }, false,
       std::nullopt},
      {"not an object", [](Json& j) { j["queued_file"] = "/home"; }, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Parsed anew for each case, so that one change does not carry over to the next.
    Json j = Json::parse(text);
    c.change(j);
    auto read = read_upload_task(j);
    ASSERT_EQ(read.has_value(), c.accepted);
    if (!read)
      continue;
    EXPECT_EQ(read->queued_file, c.queued);
    // What was read must survive being stored and read again, also where the reader filled in the
    // path and the writer then leaves it out.
    EXPECT_EQ(read_upload_task(Json::parse(stored(*read))), *read);
  }
}

}  // namespace
}  // namespace vantoria
