// Saves a large state over and over until it is killed; the crash-safety test stops it at each
// system call of one save, kills it there and checks that the state file always loads in full.
// Every save after the first is announced by a line on standard output, so that the test knows
// where a save begins. With "expose-key" the key file is opened to others before every save, so
// that every save changes the key.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "platform/data_protection.h"
#include "state/state_file.h"
#include "support/test_app.h"

int main(int argc, char** argv) {
  using namespace vantoria;
  if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "expose-key")) {
    std::fprintf(stderr, "usage: state_save_loop FOLDER TASKS [expose-key]\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::size_t tasks = std::stoul(argv[2]);
  const bool expose_key = argc == 4;
  const auto key_file = folder / SecretProtector::kKeyFileName;
  AppState app;
  app.state_file_path = [folder] { return std::optional(folder / "state.json"); };
  app.secrets = std::make_shared<SecretProtector>(folder, KeyBackend::key_file_only);
  {
    auto data = app.state.write();
    data->tokens = GoogleTokens{"access", "refresh", 3599, "Bearer", std::nullopt};
    for (std::size_t i = 0; i < tasks; ++i) {
      data->downloads.push_back(testing::sample_download("task-" + std::to_string(i)));
    }
  }
  for (std::uint64_t round = 0;; ++round) {
    if (round > 0) {
      std::fputs("saving\n", stdout);
      std::fflush(stdout);
    }
    app.state.write()->downloads[round % tasks].downloaded_bytes = round;
    if (expose_key)
      (void)::chmod(key_file.c_str(), 0644);
    if (auto saved = save_state(app); !saved) {
      std::fprintf(stderr, "%s\n", saved.error().c_str());
      return 1;
    }
    // Tells the test that the file exists: from now on every kill lands in the saving loop.
    if (round == 0) {
      std::fputs("ready\n", stdout);
      std::fflush(stdout);
    }
  }
}
