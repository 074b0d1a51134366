/*
 * Checks the path inspection and picker commands by the JSON text or error they return. Inspection
 * runs on real files, folders, links and a pipe made below the fixture's folder. The picker tests
 * put FakePickers behind the DesktopServices callbacks of a handle that shares the fixture's
 * state, so no real dialog opens. When held, a fake dialog blocks its command's thread until
 * released, which lets a test look at two commands in progress.
 */
#include "uploader/local_path_inspection.h"

#include <sys/stat.h>

#include <condition_variable>
#include <thread>

#include "support/deadlines.h"
#include "upload_creation_fixture.h"
#include "uploader/upload_creation_commands.h"

namespace vantoria::testing {
namespace {

using nlohmann::json;

class InspectTest : public UploadTest {};

TEST_F(InspectTest, AnswersAndErrors) {
  put("docs/report.pdf", "12345");
  put("docs/sub/notes.txt", "123");
  std::filesystem::create_directories(local("empty"));
  // Large enough to stand out: counted through the link in docs, it would turn 2 files and 8 bytes
  // into 3 files and 1008 bytes.
  put("big/x.bin", std::string(1000, 'x'));
  std::filesystem::create_symlink(local("big"), local("docs/big-link"));
  std::filesystem::create_symlink(local("docs/report.pdf"), local("file-link"));
  std::filesystem::create_symlink(local("docs"), local("folder-link"));
  std::filesystem::create_symlink(local("nowhere"), local("dangling"));
  ASSERT_EQ(::mkfifo(local("pipe").c_str(), 0600), 0);

  // A plain string is a successful answer and std::unexpected an error. Answers are compared as
  // text, so the order of the JSON keys counts too.
  struct Case {
    std::string path;
    CommandResult expected;
  };
  // A link chosen as the path itself is followed but keeps its own name: file-link reports the 5
  // bytes of report.pdf. Spaces around a path are not trimmed, and a dangling link counts as
  // missing, whereas the pipe exists but is of the wrong kind.
  const Case cases[] = {
      {local("docs/report.pdf").string(),
       R"({"is_folder":false,"name":"report.pdf","total_files":1,"total_bytes":5})"},
      // The link inside the folder does not count the big folder's file.
      {local("docs").string(),
       R"({"is_folder":true,"name":"docs","total_files":2,"total_bytes":8})"},
      {local("docs").string() + "/",
       R"({"is_folder":true,"name":"docs","total_files":2,"total_bytes":8})"},
      {local("empty").string(),
       R"({"is_folder":true,"name":"empty","total_files":0,"total_bytes":0})"},
      {local("file-link").string(),
       R"({"is_folder":false,"name":"file-link","total_files":1,"total_bytes":5})"},
      {local("folder-link").string(),
       R"({"is_folder":true,"name":"folder-link","total_files":2,"total_bytes":8})"},
      {"", std::unexpected("Path does not exist on disk")},
      {" " + local("docs").string() + " ", std::unexpected("Path does not exist on disk")},
      {local("dangling").string(), std::unexpected("Path does not exist on disk")},
      {local("pipe").string(), std::unexpected("Selected path is not a file or directory")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(invoke("inspect_local_upload_path", {{"path", c.path}}), c.expected) << c.path;
}

// A picker that records its titles and, when held, keeps every dialog open until released.
struct FakePickers {
  explicit FakePickers(bool held = false) : held(held) {}

  // Records the title and wakes wait_open before it blocks. Waiting gives up the mutex, so a
  // second dialog can open and release can get in. The deadline's outcome is ignored: a dialog
  // nobody releases answers late instead of hanging the test.
  std::optional<std::string> show(std::string_view title, std::optional<std::string> answer) {
    std::unique_lock lock(mutex);
    titles.emplace_back(title);
    changed.notify_all();
    changed.wait_for(lock, kEventDeadline, [&] { return !held; });
    return answer;
  }
  // Counts the dialogs opened so far, which equals those open now only while they are held.
  // Returns false once the deadline passes.
  bool wait_open(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kEventDeadline, [&] { return titles.size() >= count; });
  }
  void release() {
    const std::scoped_lock lock(mutex);
    held = false;
    changed.notify_all();
  }

  // Guards `held` and `titles` while commands run on other threads.
  std::mutex mutex;
  std::condition_variable changed;
  bool held;
  std::vector<std::string> titles;
};

TEST_F(UploadTest, PickersAnswerThePathOrNull) {
  FakePickers pickers;
  // The callbacks capture both answers by reference, so assigning a new value changes what the
  // next call returns.
  std::optional<std::string> file_answer = "/home/u/My \"File\".txt";
  std::optional<std::string> folder_answer;
  const AppHandle handle(
      app.handle().shared_state(),
      DesktopServices{
          .pick_file = [&](auto title) { return pickers.show(title, file_answer); },
          .pick_folder = [&](auto title) { return pickers.show(title, folder_answer); },
      });
  EXPECT_EQ(invoke_command(handle, "pick_local_file", ""), R"("/home/u/My \"File\".txt")");
  EXPECT_EQ(invoke_command(handle, "pick_local_folder", ""), "null");
  file_answer = std::nullopt;
  // JSON text must be valid UTF-8, so the stray byte is expected back as U+FFFD.
  folder_answer = "/home/u/bad\xFF";
  EXPECT_EQ(invoke_command(handle, "pick_local_file", ""), "null");
  EXPECT_EQ(invoke_command(handle, "pick_local_folder", ""), "\"/home/u/bad\xEF\xBF\xBD\"");
  // Four titles for four calls: a dialog that gives no path was still shown.
  EXPECT_EQ(pickers.titles,
            (std::vector<std::string>{"Select File to Upload", "Select Folder to Upload",
                                      "Select File to Upload", "Select Folder to Upload"}));
  // Without a window there is nothing to pick.
  EXPECT_EQ(invoke_command(app.handle(), "pick_local_file", ""), "null");
}

TEST_F(UploadTest, TwoPickersAreOpenAtOnceWhileTheStateStaysFree) {
  FakePickers pickers(true);
  const AppHandle handle(
      app.handle().shared_state(),
      DesktopServices{.pick_folder = [&](auto title) { return pickers.show(title, "/chosen"); }});
  // Sized before the threads start, because each writes through a reference to its own element and
  // growing the vector would invalidate it.
  std::vector<CommandResult> answers(2);
  std::vector<std::thread> calls;
  for (auto& answer : answers)
    calls.emplace_back([&] { answer = invoke_command(handle, "pick_local_folder", ""); });
  // Both dialogs are open at once, and neither command holds the state lock meanwhile.
  EXPECT_TRUE(pickers.wait_open(2));
  {
    // This would block for as long as a command kept the state locked. The inner scope ends the
    // write access before the dialogs are released.
    auto data = app.state().state.write();
    data->max_concurrent_uploads = 7;
  }
  // Must come before the joins, which would otherwise wait until the held dialogs reach their
  // deadline.
  pickers.release();
  for (auto& call : calls)
    call.join();
  EXPECT_EQ(answers, (std::vector<CommandResult>{"\"/chosen\"", "\"/chosen\""}));
}

}  // namespace
}  // namespace vantoria::testing
