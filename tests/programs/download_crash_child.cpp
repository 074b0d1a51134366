// Downloads one file with the real engine and its state file, as the application would, and exits
// once the task is completed. Started (and killed at random moments) by the download reliability
// test: after a restart it finds its task paused, as the user would, and starts it again; a failed
// attempt (a dropped connection) is started again too, a bounded number of times.
//
// Arguments: state folder, Drive file id, destination path. The Drive hosts come from the
// VANTORIA_*_URL variables.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "app/command_table.h"
#include "core/app_handle.h"
#include "downloader/download_scheduler.h"
#include "net/http_client.h"
#include "platform/data_protection.h"
#include "state/json_writer.h"
#include "state/state_loader.h"

using namespace vantoria;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s STATE_FOLDER FILE_ID DESTINATION\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::string file_id = argv[2];
  const std::string destination = argv[3];

  auto state = std::make_shared<AppState>();
  state->http = *net::HttpClient::create();
  state->endpoints = net::Endpoints::from_environment();
  state->state_file_path = [folder]() -> std::optional<std::filesystem::path> {
    return folder / "state.json";
  };
  state->secrets = std::make_shared<SecretProtector>(folder, KeyBackend::key_file_only);
  load_state(*state);
  const AppHandle app(state, {});
  auto wake = std::make_shared<WakeChannel>();
  app.register_wake_senders(wake, std::make_shared<WakeChannel>());
  app.spawn([app, wake] { run_download_scheduler(app, wake); });

  constexpr int kMaxStarts = 1000;
  int starts = 0;
  for (;;) {
    std::optional<DownloadTask> task;
    {
      auto data = state->state.read();
      if (!data->downloads.empty())
        task = data->downloads.front();
    }
    if (!task) {
      auto added = invoke_command(
          app, "add_download_task",
          fmt::format(R"({{"fileId":{},"name":"big.bin","destinationPath":{},"totalBytes":0}})",
                      json_quote(file_id), json_quote(destination)));
      if (!added) {
        std::fprintf(stderr, "%s\n", added.error().c_str());
        return 1;
      }
    } else if (task->status == TaskStatus::completed) {
      std::_Exit(0);
    } else if (task->status == TaskStatus::failed && task->error_message &&
               task->error_message->starts_with("A file already exists at ")) {
      // Killed after the finished file was moved into place but before its completion was
      // saved: the file is there (the test checks its bytes), and starting again cannot help.
      std::_Exit(0);
    } else if (task->status == TaskStatus::paused || task->status == TaskStatus::failed) {
      // A task that keeps failing ends the child instead of looping for ever.
      if (++starts > kMaxStarts) {
        std::fprintf(stderr, "gave up after %d starts: %s\n", kMaxStarts,
                     task->error_message.value_or("").c_str());
        std::_Exit(3);
      }
      (void)invoke_command(app, "start_download_task",
                           fmt::format(R"({{"taskId":"{}"}})", task->id));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
