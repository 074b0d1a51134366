/*
 * Runs the explorer's download commands through invoke_command on a test app whose HTTP client
 * talks to a fake Drive. The first test starts a real scheduler beside the app, sees the folder
 * command refused without tokens, then accepted, polls the shared state until the queued tasks are
 * completed and compares the files on disk. The second test attaches the same two fakes but asks
 * for metadata, so both kinds of request have to be answered on one Drive.
 */
#include "downloader/explorer_downloads.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "app/command_table.h"
#include "downloader/download_scheduler.h"
#include "net/http_client.h"
#include "state/records_json.h"
#include "support/fake_drive.h"
#include "support/fake_drive_downloads.h"
#include "support/temp_folder.h"
#include "support/test_app.h"

namespace vantoria {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// The user's story: a folder chosen in the explorer lands, file by file, in the Downloads folder.
TEST(ExplorerDownloads, AFolderIsCrawledQueuedAndDownloadedIntoTheDownloadsFolder) {
  // Declared before the app, so it is destroyed after it, and the folder outlives the transfers
  // that write into it.
  testing::TempFolder downloads;
  ::setenv("XDG_DOWNLOAD_DIR", downloads.path().c_str(), 1);
  fake::FakeDrive drive;
  fake::FakeDriveDownloads routes(drive);
  // The names are ones Windows refuses: CON is a reserved device name, and ":" and "?" may not
  // stand in a file name. On disk they are expected as "_CON", "a_b" and "x_.txt".
  const auto folder = drive.add_folder(fake::FakeDrive::kRoot, "CON");
  const auto sub = drive.add_folder(folder, "a:b");
  drive.add_file(folder, "x?.txt", "first file");
  drive.add_file(sub, "y.bin", std::string(300'000, 'y'));
  drive.accept_bearer("tok");
  routes.accept_bearer("tok");

  testing::TestApp app;
  app.state().http = *net::HttpClient::create();
  drive.point(app.state());
  // The app and the scheduler share this channel, so a command can wake the scheduler, and closing
  // it at the end reaches the scheduler too.
  auto wake = std::make_shared<WakeChannel>();
  app.handle().register_wake_senders(wake, std::make_shared<WakeChannel>());
  const AppHandle handle = app.handle();
  handle.spawn([handle, wake] { run_download_scheduler(handle, wake); });

  const auto signed_out =
      invoke_command(app.handle(), "download_folder_from_explorer",
                     fmt::format(R"({{"folderId":"{}","folderName":"CON"}})", folder));
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), "Google Drive login is required");
  app.state().state.write()->tokens = GoogleTokens{"tok", std::nullopt, std::nullopt, "Bearer", {}};
  const auto answer =
      invoke_command(app.handle(), "download_folder_from_explorer",
                     fmt::format(R"({{"folderId":"{}","folderName":"CON"}})", folder));
  ASSERT_TRUE(answer) << answer.error();
  const auto tasks = Json::parse(*answer);
  // One task for each file, x?.txt and y.bin; the subfolder gets none of its own and shows up only
  // in a destination path.
  ASSERT_EQ(tasks.size(), 2u);
  for (const auto& t : tasks) {
    EXPECT_EQ(t["folder_name"], "CON");
    EXPECT_EQ(t["package_id"], tasks[0]["package_id"]);
  }
  // Polls for about 10 s at most (2000 rounds of 5 ms). The read handle lives in an inner scope,
  // so it is gone before the sleep and the workers can write their progress.
  const bool done = [&] {
    for (int i = 0; i < 2000; ++i) {
      {
        auto data = app.state().state.read();
        if (std::ranges::all_of(data->downloads, [](const DownloadTask& t) {
              return t.status == TaskStatus::completed;
            }))
          return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }();
  ASSERT_TRUE(done);
  EXPECT_EQ(read_file(downloads.path() / "_CON" / "x_.txt"), "first file");
  EXPECT_EQ(read_file(downloads.path() / "_CON" / "a_b" / "y.bin"), std::string(300'000, 'y'));

  // A single file needs no sign-in; its name is kept, its file name sanitised.
  app.state().state.write()->tokens.reset();
  // No file "abc" was added to the fake Drive; only the queued task in the answer is checked, not
  // its transfer.
  const auto file = invoke_command(app.handle(), "download_file_from_explorer",
                                   R"({"fileId":"abc","name":"a:b?.txt","size":0})");
  ASSERT_TRUE(file);
  EXPECT_EQ(Json::parse(*file)["name"], "a:b?.txt");
  EXPECT_EQ(Json::parse(*file)["destination_path"], (downloads.path() / "a_b_.txt").string());
  ::unsetenv("XDG_DOWNLOAD_DIR");
  {
    // Raises the flag of each running download, then waits up to 2 s (400 rounds of 5 ms) for the
    // map to empty before the channel is closed.
    auto data = app.state().state.write();
    for (auto& [id, flag] : data->running_downloads)
      flag->store(true);
  }
  for (int i = 0; i < 400 && !app.state().state.read()->running_downloads.empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  wake->close();
}

// Inspection and downloads meet the same fake Drive: the media routes leave the metadata
// answers on their paths to it.
TEST(ExplorerDownloads, InspectionStillAnswersWithTheDownloadRoutesAttached) {
  fake::FakeDrive drive;
  fake::FakeDriveDownloads routes(drive);
  const auto file = drive.add_file(fake::FakeDrive::kRoot, "notes.txt", "hello");
  drive.accept_bearer("tok");
  routes.accept_bearer("tok");
  testing::TestApp app;
  app.state().http = *net::HttpClient::create();
  drive.point(app.state());
  app.state().state.write()->tokens = GoogleTokens{"tok", std::nullopt, std::nullopt, "Bearer", {}};
  const auto info =
      invoke_command(app.handle(), "inspect_drive_link",
                     fmt::format(R"({{"link":"https://drive.google.com/file/d/{}/view"}})", file));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(Json::parse(*info)["metadata"]["name"], "notes.txt");
}

}  // namespace
}  // namespace vantoria
