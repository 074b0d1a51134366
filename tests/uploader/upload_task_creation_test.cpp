/*
 * Sends the create_upload_tasks command to an app connected to a fake Drive, then compares the
 * tasks it answers with those it stored and with the folders and requests Drive saw. A test
 * prepares local files, signs in where the case needs it, and goes through create(), which builds
 * the JSON arguments. Refusals are checked from the other side as well: no stored task, and in
 * several tests no request or no new state revision. The last test also calls the path checks
 * directly, because three commands must refuse the same paths.
 */
#include "uploader/upload_task_creation.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <fmt/format.h>

#include "platform/random_id.h"
#include "state/records_json.h"
#include "upload_creation_fixture.h"
#include "uploader/add_upload_task.h"
#include "uploader/local_path_inspection.h"

namespace vantoria::testing {
namespace {

using fake::FakeDrive;
using nlohmann::json;

class CreateUploadTasksTest : public UploadTest {
 protected:
  CommandResult create(const std::filesystem::path& path, std::string_view mode,
                       json folder_id = nullptr) {
    json args = {{"path", path.string()}, {"targetMode", mode}};
    // A null folder id leaves the argument out altogether, while an empty or blank string is sent
    // as it is, so the cases can tell the two apart.
    if (!folder_id.is_null() || folder_id.is_string())
      args["targetFolderId"] = folder_id;
    return invoke("create_upload_tasks", args);
  }
  // Returns a copy, so the read access to the state ends with this statement and a test can run
  // the next command while holding the list.
  std::vector<UploadTask> uploads() { return app.state().state.read()->uploads; }
};

TEST_F(CreateUploadTasksTest, SignedOutTheCredentialsComeFirst) {
  put("a.txt");
  // The missing path gets the same answer as the existing one, which shows that the credentials
  // are checked before the disk.
  for (const auto& path : {local("a.txt"), local("missing")}) {
    EXPECT_EQ(create(path, "root").error(), "Sign in to Google Drive to upload files");
  }
  // Cookie tokens are present but cannot be used for uploads, so the message differs from the one
  // for no tokens at all.
  app.state().state.write()->tokens = GoogleTokens{.token_type = "Cookie", .cookies = "SID=1"};
  EXPECT_EQ(create(local("a.txt"), "default_vantoria").error(),
            "Sign in with Google to upload files");
  EXPECT_EQ(drive.api().request_count(), 0u);
  // The revision still has its starting value: the refusals announced no change, and writing the
  // tokens straight into the state does not count as one.
  EXPECT_EQ(app.state().revision.load(), 1u);
}

TEST_F(CreateUploadTasksTest, AMissingPathAsksNothingOfDrive) {
  sign_in();
  for (const std::string& path :
       {std::string(), " " + local("x").string(), local("missing").string()}) {
    EXPECT_EQ(
        invoke("create_upload_tasks", {{"path", path}, {"targetMode", "default_vantoria"}}).error(),
        "Local path does not exist on disk")
        << path;
  }
  EXPECT_EQ(drive.api().request_count(), 0u);
  EXPECT_TRUE(uploads().empty());
  EXPECT_EQ(app.state().revision.load(), 1u);
}

TEST_F(CreateUploadTasksTest, ASingleFileGoesWhereItsTargetModeSays) {
  sign_in();
  put("report.pdf", "0123456789");
  const auto target = drive.add_folder(FakeDrive::kRoot, "Target");
  struct Case {
    std::string mode;
    json folder_id;
    std::string expected_folder;  // "": the Drive root; "V": the default folder
  };
  // The folder id matters only for "custom" and "existing". There, an id that is absent, blank or
  // "root" after trimming means the Drive root, stored as no folder id. Modes are matched exactly,
  // so "Root" is an unknown mode and goes to the default folder like "anything" does.
  const Case cases[] = {
      {"root", target, ""},         {"custom", "  " + target + "\t", target},
      {"existing", target, target}, {"custom", " root ", ""},
      {"existing", "", ""},         {"custom", "   ", ""},
      {"existing", nullptr, ""},    {"default_vantoria", target, "V"},
      {"Root", nullptr, "V"},       {"anything", nullptr, "V"},
  };
  for (const auto& c : cases) {
    // The cases share one app, so each is measured against the revision just before it and must
    // raise it by exactly one.
    const auto before = app.state().revision.load();
    auto result = create(local("report.pdf"), c.mode, c.folder_id);
    ASSERT_TRUE(result) << c.mode << ": " << result.error();
    const auto answered = read_upload_task_list(json::parse(*result));
    ASSERT_TRUE(answered && answered->size() == 1) << *result;
    const UploadTask& task = answered->front();
    EXPECT_EQ(task.name, "report.pdf");
    EXPECT_EQ(task.file_path, local("report.pdf").string());
    EXPECT_EQ(task.total_bytes, 10u);
    EXPECT_EQ(task.uploaded_bytes, 0u);
    EXPECT_EQ(task.status, TaskStatus::queued);
    EXPECT_EQ(task.account_email, std::string(kUploadEmail));
    EXPECT_TRUE(is_uuid_text(task.id));
    EXPECT_FALSE(task.folder_name || task.package_id || task.session_url || task.error_message);
    // The id of the default folder can be looked up only here, after the command, because the
    // first case that needs the folder creates it.
    const std::optional<std::string> expected_folder =
        c.expected_folder.empty()  ? std::nullopt
        : c.expected_folder == "V" ? std::optional(folder_id("root", "Vantoria"))
                                   : std::optional(c.expected_folder);
    EXPECT_EQ(task.folder_id, expected_folder) << c.mode << " " << c.folder_id;
    // Each case appends one task, so the last stored one is the one just answered.
    EXPECT_EQ(as_the_window_gets({uploads().back()}), std::vector<UploadTask>{task});
    EXPECT_EQ(app.state().revision.load(), before + 1);
  }
  // Found or created once, then found.
  EXPECT_EQ(folder_names("root"), (std::vector<std::string>{"Target", "Vantoria"}));
  // Reading the state again from disk shows that each of the tasks was saved, not just kept in
  // memory.
  const auto saved = app.reloaded()->state.read()->uploads;
  EXPECT_EQ(saved.size(), std::size(cases));
}

TEST_F(CreateUploadTasksTest, AFolderBecomesOnePackageInItsDriveTree) {
  sign_in();
  const auto target = drive.add_folder(FakeDrive::kRoot, "F");
  put("Photos/a.jpg", "aa");
  put("Photos/2024/b.jpg", "bbb");
  put("Photos/2024/trip/c.jpg", "cccc");
  // An empty file is still a file to upload and must get its own task.
  put("Photos/2024/trip/d.jpg", "");
  // Directories with no file anywhere below them must get no folder in Drive; the exact folder
  // lists below would show them.
  std::filesystem::create_directories(local("Photos/empty"));
  std::filesystem::create_directories(local("Photos/only-empty/inner"));

  auto result = create(local("Photos"), "existing", target);
  ASSERT_TRUE(result) << result.error();
  const auto tasks = *read_upload_task_list(json::parse(*result));
  ASSERT_EQ(tasks.size(), 4u);
  EXPECT_EQ(as_the_window_gets(uploads()), tasks);

  const auto photos = folder_id(target, "Photos");
  const auto year = folder_id(photos, "2024");
  const auto trip = folder_id(year, "trip");
  EXPECT_EQ(folder_names(photos), std::vector<std::string>{"2024"});
  EXPECT_EQ(folder_names(year), std::vector<std::string>{"trip"});

  // The four file names differ, so the name alone can serve as the key whatever order the tasks
  // come in.
  std::map<std::string, std::string> folder_of;
  for (const auto& task : tasks) {
    folder_of[task.name] = task.folder_id.value_or("");
    EXPECT_EQ(task.folder_name, "Photos");
    EXPECT_EQ(task.package_id, tasks[0].package_id);
    EXPECT_EQ(task.created_at, tasks[0].created_at);
    EXPECT_EQ(task.account_email, std::string(kUploadEmail));
    EXPECT_EQ(task.total_bytes, std::filesystem::file_size(task.file_path));
  }
  EXPECT_TRUE(is_uuid_text(*tasks[0].package_id));
  EXPECT_EQ(folder_of, (std::map<std::string, std::string>{
                           {"a.jpg", photos}, {"b.jpg", year}, {"c.jpg", trip}, {"d.jpg", trip}}));

  // Every folder path once: a search and a creation each, whatever the number of its files.
  auto requests = folder_requests();
  // With the creations removed, the searches remain: one each for "Photos", "2024" and "trip".
  // Together with three creations they make the six requests counted next, although "trip" holds
  // two files.
  std::erase_if(requests, [](const FolderRequest& r) { return r.method == "POST"; });
  EXPECT_EQ(requests.size(), 3u);
  EXPECT_EQ(drive.api().request_count(), 6u);

  // Again: the folders are found, none is made twice.
  drive.clear_requests();
  auto again = create(local("Photos"), "existing", target);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(drive.api().request_count(), 3u);
  EXPECT_EQ(folder_names(target), std::vector<std::string>{"Photos"});
  // Folders are reused but tasks are not merged: uploading the same folder again adds four more to
  // the first four.
  EXPECT_EQ(uploads().size(), 8u);
}

TEST_F(CreateUploadTasksTest, QuotesAndBackslashesInFolderNames) {
  sign_in();
  // A backslash is an ordinary character in a Linux file name, so this path has two folders,
  // "O'Brien" and "it's\here".
  put(R"(O'Brien/it's\here/a.txt)");
  ASSERT_TRUE(create(local("O'Brien"), "root"));
  const auto root = folder_id("root", "O'Brien");
  EXPECT_EQ(folder_names(root), std::vector<std::string>{R"(it's\here)"});
  const auto requests = folder_requests();
  // Each folder is searched for and then created before its child is, because the child's search
  // needs the parent's id. The names are escaped in two ways: the search puts a backslash before
  // quotes and backslashes, while the creation uses JSON escaping, which leaves the single quote
  // alone.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].detail, folder_search(R"(O\'Brien)", "root"));
  EXPECT_EQ(requests[2].detail, folder_search(R"(it\'s\\here)", root));
  EXPECT_EQ(requests[3].detail, folder_creation(json(R"(it's\here)").dump(), root));

  // The escaped searches find what was made.
  drive.clear_requests();
  ASSERT_TRUE(create(local("O'Brien"), "root"));
  EXPECT_EQ(drive.api().request_count(), 2u);
}

TEST_F(CreateUploadTasksTest, AFolderThatCannotBeCreatedAddsNoTask) {
  sign_in();
  put("Pkg/one/a.txt");
  put("Pkg/two/b.txt");
  put("Pkg/bad/c.txt");
  put("Pkg/three/d.txt");
  const std::string refusal = fake::drive_error_body(500, "Backend Error", "backendError");
  drive.refuse_folder_creation("bad", 500, refusal);

  // The answer names the folder that failed and carries Drive's body unchanged.
  EXPECT_EQ(create(local("Pkg"), "root").error(), "Failed to create folder 'bad': " + refusal);
  // The tasks are added only once the whole folder tree exists, so one failed folder leaves no
  // partial package in memory and no state file on disk.
  EXPECT_TRUE(uploads().empty());
  EXPECT_EQ(app.state().revision.load(), 1u);
  EXPECT_FALSE(std::filesystem::exists(app.state_file()));
  // What was made before the failure stays in Drive; nothing after it was asked for.
  const auto names = folder_names(folder_id("root", "Pkg"));
  EXPECT_LT(names.size(), 3u);
  EXPECT_EQ(std::ranges::count(names, "bad"), 0);
}

TEST_F(CreateUploadTasksTest, AFolderWithoutFiles) {
  sign_in();
  std::filesystem::create_directories(local("Hollow/inner/deeper"));
  put("elsewhere.txt");
  // The link points to a real file, so a walk that followed links inside the folder would find
  // something to upload and miss the expected error.
  std::filesystem::create_symlink(local("elsewhere.txt"), local("Hollow/link.txt"));
  EXPECT_EQ(create(local("Hollow"), "root").error(),
            "The selected folder contains no files to upload");
  // The remote root folder was made first and stays.
  EXPECT_EQ(folder_names("root"), std::vector<std::string>{"Hollow"});
  EXPECT_TRUE(uploads().empty());
}

TEST_F(CreateUploadTasksTest, TheDefaultFolderFailureIsTheAnswer) {
  sign_in();
  put("a.txt");
  drive.refuse_folder_creation("Vantoria", 403, "denied");
  // The failure is returned as it is; the file is not queued for the Drive root instead.
  EXPECT_EQ(create(local("a.txt"), "default_vantoria").error(),
            "Failed to create folder 'Vantoria': denied");
  EXPECT_TRUE(uploads().empty());
}

TEST_F(CreateUploadTasksTest, ALinkGivenAsThePathIsFollowed) {
  sign_in();
  put("Real/a.txt", "abc");
  std::filesystem::create_symlink(local("Real"), local("Alias"));
  // Appending an empty component adds a trailing slash. The folder must still be named "Alias",
  // after the link the user chose and not after its target "Real".
  auto result = create(local("Alias") / "", "root");
  ASSERT_TRUE(result) << result.error();
  const auto task = read_upload_task_list(json::parse(*result))->at(0);
  EXPECT_EQ(task.folder_name, "Alias");
  EXPECT_EQ(task.file_path, local("Alias").string() + "/a.txt");
  EXPECT_EQ(folder_names("root"), std::vector<std::string>{"Alias"});
}

// Paths that no record could name as they are (not UTF-8, a NUL byte the system would stop at) and
// files with no end to read (a pipe, a socket, a device): each of the three commands refuses them,
// naming the path, before Drive is asked for anything.
TEST_F(CreateUploadTasksTest, PathsThatNameNoUploadableFileAreRefused) {
  sign_in();
  // The byte \xe9 alone is not valid UTF-8. The neighbour created next has the very name that
  // results when this byte is replaced by U+FFFD, so a lossy conversion would silently pick the
  // wrong file.
  put("mixed/caf\xe9.txt", "latin-1 name");
  put("mixed/caf\xef\xbf\xbd.txt", "its neighbour");
  // System calls end a path at its first NUL byte, so the NUL case below would open this file if
  // the path were passed on unchecked.
  put("precious.txt", "keep me");
  // Opening a pipe for reading normally blocks until a writer appears, so a command that tried to
  // read it would hang the test.
  ASSERT_EQ(::mkfifo(local("pipe").c_str(), 0600), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = local("socket").string();
  // The comparison is strict because the path is copied with its terminating NUL, which needs one
  // byte of its own.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  // Binding alone creates the socket file; nothing has to listen on it.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const std::string root = files.path().string();
  const std::string not_a_file = "Selected path is not a file or directory";
  struct Case {
    std::string path;
    std::string error;
    bool a_folder;  // add_upload_task takes single files only
  };
  // The messages show the offending byte as readable text, \xe9 or \x00, so that they are valid
  // text themselves. One bad name refuses the whole folder "mixed", and the error names the file
  // inside it.
  const Case cases[] = {
      {root + "/mixed",
       "Cannot upload \"" + root + "/mixed/caf\\xe9.txt\": the path is not valid UTF-8", true},
      {root + "/mixed/caf\xe9.txt",
       "Cannot upload \"" + root + "/mixed/caf\\xe9.txt\": the path is not valid UTF-8", false},
      {root + "/precious.txt" + std::string(1, '\0') + "/x.bin",
       "Cannot upload \"" + root + "/precious.txt\\x00/x.bin\": the path holds a NUL byte", false},
      {root + "/pipe", not_a_file, false},
      {socket_path, not_a_file, false},
      {"/dev/null", not_a_file, false},
  };
  // Turns an unexpected success into text, since error() may not be called on a result that holds
  // a value; the comparison then fails with a readable message.
  const auto error_of = [](const auto& result) {
    return result ? std::string("<accepted>") : result.error();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(error_of(create_upload_tasks(app.handle(), c.path, "root", std::nullopt)), c.error);
    EXPECT_EQ(error_of(inspect_local_upload_path(c.path)), c.error);
    if (!c.a_folder) {
      EXPECT_EQ(error_of(add_upload_task(app.handle(), c.path, std::nullopt)), c.error);
    }
  }
  // Over the bridge a NUL arrives escaped in the JSON text.
  EXPECT_EQ(error_of(create(cases[2].path, "default_vantoria")), cases[2].error);

  EXPECT_TRUE(uploads().empty());
  EXPECT_EQ(drive.api().request_count(), 0u);
  EXPECT_EQ(read_file(local("precious.txt")), "keep me");
  ::close(listener);
}

}  // namespace
}  // namespace vantoria::testing
