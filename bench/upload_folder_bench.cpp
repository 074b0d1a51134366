// A folder of many small files through create_upload_tasks, from the call to the last task
// appended (the walk, one Drive search and creation per subfolder against the fake Drive on
// loopback, one save of the whole list), for N files and for N/10 files: ten times the files may
// take at most fifteen times as long. Each size runs a few times in a fresh application and fake
// Drive; the fastest run counts.
//
//   upload_folder_bench [files, default 10000] [files per subfolder, default 100] [runs, default 3]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "net/http_client.h"
#include "support/fake_drive.h"
#include "support/temp_folder.h"
#include "support/test_app.h"

using namespace vantoria;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kToken = "ya29.bench-token";

void make_folder(const fs::path& root, std::uint64_t files, std::uint64_t per_folder) {
  for (std::uint64_t i = 0; i < files; ++i) {
    const fs::path folder = root / fmt::format("d{:03}", i / per_folder);
    if (i % per_folder == 0)
      fs::create_directories(folder);
    testing::write_file(folder / fmt::format("f{:05}.txt", i), fmt::format("file {}\n", i));
  }
}

// Seconds from the call to its answer; the answer comes once the tasks are appended and saved.
double one_run(const fs::path& folder, std::uint64_t files) {
  testing::TestApp app;
  fake::FakeDrive drive;
  app.state().http = *net::HttpClient::create();
  drive.point(app.state());
  drive.accept_bearer(std::string(kToken));
  app.state().state.write()->tokens =
      GoogleTokens{.access_token = std::string(kToken), .token_type = "Bearer"};

  const std::string payload =
      nlohmann::json{{"path", folder.string()}, {"targetMode", "root"}}.dump();
  const auto start = std::chrono::steady_clock::now();
  const auto answer = invoke_command(app.handle(), "create_upload_tasks", payload);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!answer || app.state().state.read()->uploads.size() != files) {
    std::fprintf(stderr, "create_upload_tasks failed: %s\n",
                 answer ? "wrong task count" : answer.error().c_str());
    std::exit(1);
  }
  return seconds;
}

double fastest(std::uint64_t files, std::uint64_t per_folder, int runs) {
  testing::TempFolder work;
  const fs::path folder = work.path() / "Upload";
  make_folder(folder, files, per_folder);
  double best = 1e9;
  for (int i = 0; i < runs; ++i)
    best = std::min(best, one_run(folder, files));
  return best;
}

std::uint64_t arg_or(int argc, char** argv, int index, std::uint64_t fallback) {
  return argc > index ? std::strtoull(argv[index], nullptr, 10) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t files = arg_or(argc, argv, 1, 10000);
  const std::uint64_t per_folder = std::max<std::uint64_t>(1, arg_or(argc, argv, 2, 100));
  const int runs = static_cast<int>(std::max<std::uint64_t>(1, arg_or(argc, argv, 3, 3)));
  const double small = fastest(files / 10, per_folder, runs);
  const double big = fastest(files, per_folder, runs);
  std::printf(
      "create_upload_tasks on a folder of small files (%llu per subfolder, fastest of %d)\n",
      static_cast<unsigned long long>(per_folder), runs);
  for (const auto& [n, s] : {std::pair{files / 10, small}, std::pair{files, big}})
    std::printf("  %6llu files: %8.3f s  %9.0f files/s\n", static_cast<unsigned long long>(n), s,
                static_cast<double>(n) / s);
  std::printf("  time ratio 10x files: %.2f (goal <= 15)\n", big / small);
  return 0;
}
