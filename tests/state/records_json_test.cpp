/*
 * Pins down how task, user, token and auth config records are written as JSON and read back.
 * Written text is compared byte for byte, and readers get changed copies of a valid record to show
 * what they accept. A task has two written forms: the response for the front end, and the stored
 * form, which adds members meant for the state file alone. One reader per task type takes both,
 * and also an array that lists the front end's fields in order.
 */
#include "state/records_json.h"

#include <gtest/gtest.h>

#include "support/test_app.h"

namespace vantoria {
namespace {

using testing::sample_download;
using testing::sample_upload;

// The front end's form, without size_confirmed; the stored form has its own writer.
std::string written(const DownloadTask& t) {
  return serialize_download_task_response(t);
}

TEST(RecordsJson, DownloadTaskExactBytes) {
  DownloadTask t = sample_download("11111111-2222-4333-8444-555555555555", TaskStatus::paused);
  t.error_message = "line one\nsaid \"no\" \\ \x01 /ünï";
  EXPECT_EQ(
      written(t),
      R"({"id":"11111111-2222-4333-8444-555555555555","file_id":"1AbCdEfGhIjKlMnOpQrStUvWxYz",)"
      R"("name":"report.pdf","folder_name":null,"package_id":null,"total_bytes":1000,)"
      R"("downloaded_bytes":250,"speed":77,"status":"paused",)"
      R"("destination_path":"/home/u/Downloads/report.pdf",)"
      R"("error_message":"line one\nsaid \"no\" \\ \u0001 /ünï",)"
      R"("created_at":"2026-12-15T07:30:00.123+01:00"})");
  auto back = read_download_task(Json::parse(written(t)));
  ASSERT_TRUE(back) << back.error();
  // Without the state file's own key it reads as a record of an older build.
  t.size_confirmed = true;
  EXPECT_EQ(*back, t);
}

// The state file keeps whether an answer named the size after the twelve keys the front end gets;
// records without it (older builds, the front end's form) read as confirmed.
TEST(RecordsJson, DownloadSizeConfirmedIsKeptInTheStateFileOnly) {
  // The sample has size_confirmed false, the opposite of what a missing key gives, so a reader
  // that ignored the key would be noticed.
  DownloadTask t = sample_download("d1", TaskStatus::paused);
  std::string text;
  JsonWriter out(text);
  serialize_stored_download_task_list(out, {t});
  EXPECT_EQ(text,
            "[" + written(t).substr(0, written(t).size() - 1) + R"(,"size_confirmed":false}])");
  EXPECT_EQ(Json::parse(written(t)).size(), 12u);

  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    std::optional<bool> read;  // nullopt: rejected
  };
  const Case cases[] = {
      {"as written", [](Json&) {}, false},
      {"true", [](Json& j) { j["size_confirmed"] = true; }, true},
      {"saved before it was kept", [](Json& j) { j.erase("size_confirmed"); }, true},
      {"null", [](Json& j) { j["size_confirmed"] = nullptr; }, true},
      {"a number", [](Json& j) { j["size_confirmed"] = 1; }, std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case; the stored text is a list, so the record is its first element.
    Json j = Json::parse(text)[0];
    c.change(j);
    const auto read = read_download_task(j);
    ASSERT_EQ(read.has_value(), c.read.has_value()) << c.what;
    if (read) {
      EXPECT_EQ(read->size_confirmed, *c.read) << c.what;
    }
  }
  // The array form is the front end's: exactly its twelve fields, read as confirmed.
  const Json object = Json::parse(text)[0];
  // An array carries no names, so the values must be pushed in the order of the record's fields.
  Json array = Json::array();
  for (const char* key :
       {"id", "file_id", "name", "folder_name", "package_id", "total_bytes", "downloaded_bytes",
        "speed", "status", "destination_path", "error_message", "created_at"})
    array.push_back(object[key]);
  EXPECT_EQ(read_download_task(array)->size_confirmed, true);
  // A thirteenth element is refused, even though the object form takes this same value as
  // size_confirmed.
  array.push_back(false);
  EXPECT_FALSE(read_download_task(array));
}

TEST(RecordsJson, UploadTaskAndUserExactBytes) {
  UploadTask t = sample_upload("u1");
  t.session_url = "https://upload.example/s?id=1";
  // The session's file version stays in the state file; the window's record has 14 fields.
  t.file_version = SessionFileVersion{FileVersion{5000, 1, 2, 3, 4, 5}, true};
  EXPECT_EQ(serialize_upload_task_response(t),
            R"({"id":"u1","name":"photo.jpg","file_path":"/home/u/photo.jpg","total_bytes":5000,)"
            R"("uploaded_bytes":100,"speed":9,"status":"queued",)"
            R"("session_url":"https://upload.example/s?id=1","account_email":"a@example.com",)"
            R"("folder_id":null,"folder_name":null,"package_id":null,"error_message":null,)"
            R"("created_at":"2026-12-15T07:30:00+00:00"})");

  std::string user;
  JsonWriter out(user);
  serialize_google_user(out, {std::nullopt, "a@b.c", "A B", std::nullopt, "cookie"});
  EXPECT_EQ(user,
            R"({"id":null,"email":"a@b.c","name":"A B","picture":null,"auth_method":"cookie"})");
}

// The state file's form: the front end's record, followed by whichever of file_version, sent_bytes
// and sent_proof are set.
std::string stored(const UploadTask& t) {
  std::string text;
  JsonWriter out(text);
  serialize_stored_upload_task(out, t);
  return text;
}

TEST(RecordsJson, TheStateFileKeepsASessionsFileVersionAfterTheUploadRecord) {
  UploadTask t = sample_upload("u1");
  // With none of the state file's own members set, both forms are the same text.
  EXPECT_EQ(stored(t), serialize_upload_task_response(t));
  t.file_version = SessionFileVersion{FileVersion{5000, -86401, 999'999'999, 131074, 7, 8}, true};
  const std::string text = stored(t);
  // The position found in the stored text is where the response has its closing brace; cutting
  // there leaves an open record to append the member to.
  EXPECT_EQ(text, serialize_upload_task_response(t).substr(0, text.find(",\"file_version\"")) +
                      R"(,"file_version":{"size":5000,"modified_seconds":-86401,)"
                      R"("modified_nanoseconds":999999999,"inode":131074,"changed_seconds":7,)"
                      R"("changed_nanoseconds":8}})");

  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    bool accepted;
    std::optional<SessionFileVersion> version;
  };
  // The version as written with only the modified seconds replaced, which is what the cases at
  // both ends of the 64-bit range expect back.
  auto with_seconds = [&](std::int64_t seconds) {
    SessionFileVersion version = *t.file_version;
    version.version.modified_seconds = seconds;
    return version;
  };
  // The build before kept no change time, and a device number that a re-plug changes.
  const Json identity = Json::parse(
      R"({"size":5000,"modified_seconds":12,"modified_nanoseconds":34,"device":2049,"inode":56})");
  // The order is size, modified seconds and nanoseconds, inode, then the change time. The device
  // 2049 is dropped, both change fields are 0, and the false at the end tells these zeros from a
  // real change time.
  const SessionFileVersion without_change_time{FileVersion{5000, 12, 34, 56, 0, 0}, false};
  // A missing or null file_version leaves the task without one, but a damaged one refuses the
  // whole record. The number 9223372036854775808 is INT64_MAX plus one, so it is parsed from text
  // instead of being written as a signed literal.
  const Case cases[] = {
      {"as written", [](Json&) {}, true, t.file_version},
      {"none, as in the record's own form", [](Json& j) { j.erase("file_version"); }, true,
       std::nullopt},
      {"null", [](Json& j) { j["file_version"] = nullptr; }, true, std::nullopt},
      {"lowest time", [](Json& j) { j["file_version"]["modified_seconds"] = INT64_MIN; }, true,
       with_seconds(INT64_MIN)},
      {"highest time", [](Json& j) { j["file_version"]["modified_seconds"] = INT64_MAX; }, true,
       with_seconds(INT64_MAX)},
      {"time beyond 64 signed bits",
       [](Json& j) { j["file_version"]["modified_seconds"] = Json::parse("9223372036854775808"); },
       false, std::nullopt},
      {"time as text", [](Json& j) { j["file_version"]["modified_seconds"] = "1"; }, false,
       std::nullopt},
      {"no change time", [](Json& j) { j["file_version"].erase("changed_seconds"); }, false,
       std::nullopt},
      {"not an object", [](Json& j) { j["file_version"] = 5; }, false, std::nullopt},
      {"as the build before kept it",
       [&](Json& j) {
         // This has to go, because file_version wins over file_identity when both are there.
         j.erase("file_version");
         j["file_identity"] = identity;
       },
       true, without_change_time},
      {"the build before's, without its inode",
       [&](Json& j) {
         j.erase("file_version");
         j["file_identity"] = identity;
         // The older form is checked as strictly: without its inode the record is refused, not
         // read with a zero.
         j["file_identity"].erase("inode");
       },
       false, std::nullopt},
      {"both: the newer counts", [&](Json& j) { j["file_identity"] = identity; }, true,
       t.file_version},
  };
  for (const auto& c : cases) {
    Json j = Json::parse(text);
    c.change(j);
    auto read = read_upload_task(j);
    ASSERT_EQ(read.has_value(), c.accepted) << c.what;
    if (!read)
      continue;
    // For the older form this includes the false flag, which must also outlast the round trip
    // below.
    EXPECT_EQ(read->file_version, c.version) << c.what;
    // Every value read is one the state file's writer gives back as it was.
    EXPECT_EQ(read_upload_task(Json::parse(stored(*read))), *read) << c.what;
  }

  // The array form has the record's 14 fields, no more.
  const Json object = Json::parse(text);
  Json array = Json::array();
  for (const char* key : {"id", "name", "file_path", "total_bytes", "uploaded_bytes", "speed",
                          "status", "session_url", "account_email", "folder_id", "folder_name",
                          "package_id", "error_message", "created_at"}) {
    array.push_back(object[key]);
  }
  EXPECT_TRUE(read_upload_task(array));
  array.push_back(object["file_version"]);
  EXPECT_FALSE(read_upload_task(array));
}

// The hash of the bytes a session holds lies beside its version, in the state file only.
TEST(RecordsJson, TheStateFileKeepsTheHashOfASessionsSentBytes) {
  UploadTask t = sample_upload("u1");
  t.file_version = SessionFileVersion{FileVersion{5000, 1, 2, 3, 4, 5}, true};
  // 32 hex digits make the 128 bits of one hash.
  t.sent_bytes = SessionSentBytes{4096, std::string(32, 'a'), true};
  const std::string text = stored(t);
  EXPECT_TRUE(text.ends_with(
      R"(,"sent_bytes":{"length":4096,"xxh3_128":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
      R"("version_settled":true}})"))
      << text;
  EXPECT_EQ(serialize_upload_task_response(t).find("sent_bytes"), std::string::npos);
  EXPECT_EQ(read_upload_task(Json::parse(text)), t);
  // Each fault is in a member the front end does not get, yet it refuses the whole record instead
  // of only dropping sent_bytes.
  const std::pair<const char*, std::function<void(Json&)>> faults[] = {
      {"no length", [](Json& j) { j["sent_bytes"].erase("length"); }},
      {"a hash that is no text", [](Json& j) { j["sent_bytes"]["xxh3_128"] = 5; }},
      {"settled as text", [](Json& j) { j["sent_bytes"]["version_settled"] = "true"; }},
  };
  for (const auto& [what, change] : faults) {
    Json j = Json::parse(text);
    change(j);
    EXPECT_FALSE(read_upload_task(j)) << what;
  }
}

// So do the hashes of the chunk sent after them.
TEST(RecordsJson, TheStateFileKeepsTheHashesOfAChunkOnItsWay) {
  UploadTask t = sample_upload("u1");
  // The text is twice as long as the single hash in the test above, as it holds more than one.
  // Neither file_version nor sent_bytes is set: this member is written and read without them.
  t.sent_proof = SessionSentProof{8388608, 262144, std::string(64, 'b')};
  const std::string text = stored(t);
  EXPECT_TRUE(text.ends_with(R"(,"sent_proof":{"from":8388608,"step":262144,"xxh3_128":")" +
                             std::string(64, 'b') + R"("}})"))
      << text;
  EXPECT_EQ(serialize_upload_task_response(t).find("sent_proof"), std::string::npos);
  EXPECT_EQ(read_upload_task(Json::parse(text)), t);
  const std::pair<const char*, std::function<void(Json&)>> faults[] = {
      {"no step", [](Json& j) { j["sent_proof"].erase("step"); }},
      {"hashes that are no text", [](Json& j) { j["sent_proof"]["xxh3_128"] = 5; }},
  };
  for (const auto& [what, change] : faults) {
    Json j = Json::parse(text);
    change(j);
    EXPECT_FALSE(read_upload_task(j)) << what;
  }
}

TEST(RecordsJson, InvalidUtf8IsWrittenAsReplacementCharacter) {
  DownloadTask t = sample_download("x");
  // FF cannot occur in UTF-8, and C3 needs a second byte that n is not. Each bad byte becomes one
  // U+FFFD, written as EF BF BD, and the n is kept.
  t.name = "bad\xFF\xC3name";
  const std::string text = written(t);
  EXPECT_NE(text.find("bad\xEF\xBF\xBD\xEF\xBF\xBDname"), std::string::npos);
  EXPECT_TRUE(Json::accept(text));
}

TEST(RecordsJson, CookieSessionTokensRoundTrip) {
  // There is no refresh token and no expiry: both are written as null and come back as nullopt.
  GoogleTokens tokens{"", std::nullopt, std::nullopt, "Cookie", "SID=1; HSID=2"};
  std::string text;
  JsonWriter out(text);
  serialize_google_tokens(out, tokens);
  EXPECT_EQ(text,
            R"({"access_token":"","refresh_token":null,"expires_in":null,"token_type":"Cookie",)"
            R"("cookies":"SID=1; HSID=2"})");
  auto back = read_google_tokens(Json::parse(text));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, tokens);
  EXPECT_TRUE(back->is_cookie_session());
}

// A valid record to spoil, parsed anew on each call so that callers can change it freely.
Json download_json() {
  return Json::parse(written(sample_download("d1")));
}

TEST(RecordsJson, DownloadReadingRules) {
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    bool accepted;
  };
  // The error_message may be absent and folder_name may be null, but status and created_at must be
  // there. Status is a lower-case name, or an object with that name as its one member and null as
  // its value. Byte counts are unsigned 64-bit integers: 5.0 is refused although its value is
  // whole, and so is 18446744073709551616, one past the highest.
  const Case cases[] = {
      {"unknown member ignored", [](Json& j) { j["extra"] = 1; }, true},
      {"no error_message", [](Json& j) { j.erase("error_message"); }, true},
      {"no status", [](Json& j) { j.erase("status"); }, false},
      {"no created_at", [](Json& j) { j.erase("created_at"); }, false},
      {"capital status", [](Json& j) { j["status"] = "Paused"; }, false},
      {"status object", [](Json& j) { j["status"] = Json::parse(R"({"paused":null})"); }, true},
      {"status object value 1", [](Json& j) { j["status"] = Json::parse(R"({"paused":1})"); },
       false},
      {"status object two members",
       [](Json& j) { j["status"] = Json::parse(R"({"paused":null,"queued":null})"); }, false},
      {"status number", [](Json& j) { j["status"] = 3; }, false},
      {"total 5.0", [](Json& j) { j["total_bytes"] = Json::parse("5.0"); }, false},
      {"total 5e0", [](Json& j) { j["total_bytes"] = Json::parse("5e0"); }, false},
      {"total -1", [](Json& j) { j["total_bytes"] = -1; }, false},
      {"total 0", [](Json& j) { j["total_bytes"] = 0; }, true},
      {"total max", [](Json& j) { j["total_bytes"] = Json::parse("18446744073709551615"); }, true},
      {"total max+1", [](Json& j) { j["total_bytes"] = Json::parse("18446744073709551616"); },
       false},
      {"name not text", [](Json& j) { j["name"] = 5; }, false},
      {"folder_name null", [](Json& j) { j["folder_name"] = nullptr; }, true},
      {"folder_name number", [](Json& j) { j["folder_name"] = 1; }, false},
      {"empty texts taken", [](Json& j) { j["name"] = ""; }, true},
  };
  for (const auto& c : cases) {
    Json j = download_json();
    c.change(j);
    EXPECT_EQ(read_download_task(j).has_value(), c.accepted) << c.what;
  }
  // The table checks acceptance only; from here on the values read are checked too.
  auto paused = download_json();
  paused["status"] = Json::parse(R"({"paused":null})");
  EXPECT_EQ(read_download_task(paused)->status, TaskStatus::paused);
  auto max = download_json();
  // This must come back exactly; a detour through double would round it up to 2^64.
  max["total_bytes"] = Json::parse("18446744073709551615");
  EXPECT_EQ(read_download_task(max)->total_bytes, UINT64_MAX);
}

TEST(RecordsJson, ArrayFormNeedsExactlyEveryField) {
  DownloadTask t = sample_download("d1");
  // Read without the state file's own key, as a record of an older build.
  t.size_confirmed = true;
  Json object = download_json();
  Json array = Json::array();
  for (const char* key :
       {"id", "file_id", "name", "folder_name", "package_id", "total_bytes", "downloaded_bytes",
        "speed", "status", "destination_path", "error_message", "created_at"}) {
    array.push_back(object[key]);
  }
  auto read = read_download_task(array);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, t);

  // Eleven elements, then fourteen: a missing last field is not filled in, and extra ones are not
  // ignored, not even a trailing null.
  Json short_array = array;
  short_array.erase(short_array.size() - 1);
  Json long_array = array;
  long_array.push_back(true);
  long_array.push_back(nullptr);
  EXPECT_FALSE(read_download_task(short_array));
  EXPECT_FALSE(read_download_task(long_array));
  EXPECT_FALSE(read_download_task(Json("text")));
  EXPECT_FALSE(read_download_task(Json()));

  // The same rule with two fields, the id and then the secret. One element too few gives an error
  // that names the length found and the count expected.
  auto config = read_google_auth_config(Json::parse(R"(["id","secret"])"));
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, (GoogleAuthConfig{"id", "secret"}));
  EXPECT_EQ(read_google_auth_config(Json::parse(R"(["id"])")).error(),
            "invalid length 1, expected struct GoogleAuthConfig with 2 elements");
}

TEST(RecordsJson, OneBadElementRejectsTheList) {
  Json list = Json::array({download_json(), download_json()});
  EXPECT_EQ(read_download_task_list(list)->size(), 2u);
  // Only the second record is spoilt, yet no part of the list is returned, and the error is the
  // field's own, with no index.
  list[1].erase("status");
  auto read = read_download_task_list(list);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "missing field `status`");
}

// Repeats count within one object: b may appear in two sibling objects, but id twice in the same
// object is refused, even deep inside a list. Text that is not closed fails as well.
TEST(RecordsJson, StrictParseRejectsDuplicateKeys) {
  EXPECT_TRUE(parse_json_strict(R"({"a":{"b":1},"c":{"b":2}})"));
  EXPECT_FALSE(parse_json_strict(R"({"a":1,"a":2})"));
  EXPECT_FALSE(parse_json_strict(R"({"x":[{"id":"1","id":"2"}]})"));
  EXPECT_FALSE(parse_json_strict("{"));
}

}  // namespace
}  // namespace vantoria
