// Uploads one file with the real engine and its state file, as the application would, and exits
// once the task is completed. Started (and killed at random moments) by the upload reliability
// test: after a restart it finds its task paused, as the user would, and starts it again; a failed
// attempt is started again too, at most kMaxStarts times.
//
// Arguments: state folder, local file, access token, account e-mail. The Drive API host comes
// from VANTORIA_GOOGLE_API_URL.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "app/command_table.h"
#include "core/app_handle.h"
#include "net/http_client.h"
#include "platform/data_protection.h"
#include "state/json_writer.h"
#include "state/state_loader.h"
#include "uploader/upload_scheduler.h"

using namespace vantoria;

namespace {

constexpr int kMaxStarts = 200;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s STATE_FOLDER FILE ACCESS_TOKEN EMAIL\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::string file = argv[2];

  auto state = std::make_shared<AppState>();
  state->http = *net::HttpClient::create();
  state->endpoints = net::Endpoints::from_environment();
  state->state_file_path = [folder]() -> std::optional<std::filesystem::path> {
    return folder / "state.json";
  };
  state->secrets = std::make_shared<SecretProtector>(folder, KeyBackend::key_file_only);
  load_state(*state);
  {
    // The first start signs in; later ones find the sign-in in the state file.
    auto data = state->state.write();
    if (!data->tokens) {
      data->tokens = GoogleTokens{argv[3], std::nullopt, 3600, "Bearer", std::nullopt};
      data->user = GoogleUser{"1", argv[4], "Owner", std::nullopt, "oauth"};
    }
  }
  const AppHandle app(state, {});
  auto wake = std::make_shared<WakeChannel>();
  app.register_wake_senders(std::make_shared<WakeChannel>(), wake);
  app.spawn([app, wake] { run_upload_scheduler(app, wake); });

  int starts = 0;
  for (;;) {
    std::optional<UploadTask> task;
    {
      auto data = state->state.read();
      if (!data->uploads.empty() && !data->running_uploads.contains(data->uploads.front().id))
        task = data->uploads.front();
      else if (data->uploads.empty())
        task = UploadTask{};
    }
    if (task && task->id.empty()) {
      auto added = invoke_command(app, "add_upload_task",
                                  fmt::format(R"({{"filePath":{}}})", json_quote(file)));
      if (!added) {
        std::fprintf(stderr, "%s\n", added.error().c_str());
        return 1;
      }
    } else if (task && task->status == TaskStatus::completed) {
      std::_Exit(0);
    } else if (task && (task->status == TaskStatus::paused || task->status == TaskStatus::failed)) {
      if (task->error_message)
        std::fprintf(stderr, "attempt failed: %s\n", task->error_message->c_str());
      if (++starts > kMaxStarts) {
        std::fprintf(stderr, "gave up after %d starts\n", kMaxStarts);
        std::_Exit(3);
      }
      (void)invoke_command(app, "start_upload_task", fmt::format(R"({{"taskId":"{}"}})", task->id));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
