// Downloads one file with the real engine and its state file, as the application would, and exits
// once the task is completed and its partial file released. Started (and killed at random moments)
// by the download reliability test: after a restart it finds its task paused, as the user would,
// and starts it again; a failed attempt (a dropped connection) is started again too, a bounded
// number of times: a task that keeps failing ends the program with its error.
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
#include "downloader/partial_files.h"
#include "downloader/placed_download_recovery.h"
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
  complete_placed_downloads(*state);
  const AppHandle app(state, {});
  auto wake = std::make_shared<WakeChannel>();
  app.register_wake_senders(wake, std::make_shared<WakeChannel>());
  app.spawn([app, wake] { run_download_scheduler(app, wake); });

  // Far more than the drops of one run can cause; a task that can't be started shows up here.
  constexpr int kMaxStarts = 200;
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
      const auto partial = partial_download_path(task->destination_path, task->id);
      if (partial && !std::filesystem::exists(*partial))
        std::_Exit(0);
    } else if (task->status == TaskStatus::paused || task->status == TaskStatus::failed) {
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
