// save_state of a state with 10,000 download tasks against writing and syncing the same bytes
// directly, and the cost of one transfer snapshot of those tasks.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/transfer_bookkeeping.h"
#include "platform/data_protection.h"
#include "state/state_file.h"
#include "support/temp_folder.h"
#include "support/test_app.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void write_and_sync(const std::filesystem::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    std::abort();
  ::fsync(fd);
  ::close(fd);
}

// The same, made durable the way a save replaces its file: a new file, renamed into place, and
// the folder flushed.
void write_sync_and_replace(const std::filesystem::path& path, const std::string& bytes) {
  const std::filesystem::path tmp = path.string() + ".tmp";
  ::unlink(tmp.c_str());
  write_and_sync(tmp, bytes);
  if (::rename(tmp.c_str(), path.c_str()) != 0)
    std::abort();
  const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  ::fsync(folder);
  ::close(folder);
}

template <class F>
double best_of(int rounds, F&& f) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    f();
    best = std::min(best, seconds_since(start));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantoria;
  const std::size_t tasks = argc > 1 ? std::stoul(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 15;
  testing::TempFolder folder;
  AppState app;
  app.state_file_path = [&] { return std::optional(folder.path() / "state.json"); };
  app.secrets = std::make_shared<SecretProtector>(folder.path(), KeyBackend::key_file_only);
  {
    auto data = app.state.write();
    for (std::size_t i = 0; i < tasks; ++i) {
      data->downloads.push_back(testing::sample_download("task-" + std::to_string(i)));
    }
  }
  if (!save_state(app))
    return 1;
  const std::string bytes = testing::read_file(folder.path() / "state.json");

  // Alternate the two so that neither gets a warmer disk.
  double ours = 1e9, direct = 1e9, replaced = 1e9;
  for (int i = 0; i < rounds; ++i) {
    ours = std::min(ours, best_of(1, [&] {
                      if (!save_state(app))
                        std::abort();
                    }));
    direct =
        std::min(direct, best_of(1, [&] { write_and_sync(folder.path() / "raw.json", bytes); }));
    replaced = std::min(
        replaced, best_of(1, [&] { write_sync_and_replace(folder.path() / "raw.json", bytes); }));
  }
  std::printf(
      "save_state: %zu tasks, %.1f MiB: %.2f ms, direct write+fsync %.2f ms, ratio %.2f "
      "(target <= 1.5)\n",
      tasks, bytes.size() / 1048576.0, ours * 1e3, direct * 1e3, ours / direct);
  std::printf("  direct write+fsync+rename+folder fsync %.2f ms, ratio %.2f\n", replaced * 1e3,
              ours / replaced);

  // Where the time of a save goes: building the document in memory.
  const double serialize = best_of(rounds, [&] {
    std::string out;
    out.reserve(bytes.size() + 4096);
    auto data = app.state.read();
    if (write_persisted_state(out, *data, *app.secrets))
      std::abort();
  });
  std::printf("  of which building the document: %.2f ms\n", serialize * 1e3);

  std::size_t size = 0;
  const double snapshot = best_of(rounds, [&] { size = transfer_snapshot_json(app, 0).size(); });
  std::printf("get_transfer_snapshot: %zu tasks: %.2f ms, %.1f MiB\n", tasks, snapshot * 1e3,
              size / 1048576.0);
  return 0;
}
