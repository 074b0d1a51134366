// Inspecting big folder trees from the fake Drive: a public tree read from the folder pages and a
// signed-in tree read through the API (pages of 1,000). Each shape is run at two sizes; the time
// ratio should follow the ratio of pages fetched (linear growth).

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "net/http_client.h"
#include "support/fake_drive.h"
#include "support/test_app.h"

namespace {

using namespace vantoria;

struct Run {
  double seconds = 0;
  std::size_t files = 0;
  std::size_t pages = 0;
  long peak_kib = 0;
};

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

Run inspect_tree(bool signed_in, int folders, int files_per_folder) {
  testing::TestApp app;
  fake::FakeDrive drive;
  app.state().http = *net::HttpClient::create();
  drive.point(app.state());
  const auto root = drive.add_folder(fake::FakeDrive::kRoot, "Bench");
  for (int f = 0; f < folders; ++f) {
    const auto folder = drive.add_folder(root, fmt::format("folder {:04d}", f));
    for (int i = 0; i < files_per_folder; ++i)
      drive.add_sized_file(folder, fmt::format("photo {:05d}.jpg", i), 1000 + i, "image/jpeg");
  }
  if (signed_in) {
    drive.accept_bearer("bench-token");
    app.state().state.write()->tokens = GoogleTokens{.access_token = "bench-token"};
  } else {
    drive.share_by_link(root);
  }

  const auto start = std::chrono::steady_clock::now();
  const auto result =
      invoke_command(app.handle(), "inspect_drive_link", nlohmann::json{{"link", root}}.dump());
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!result) {
    std::fprintf(stderr, "inspection failed: %s\n", result.error().c_str());
    std::exit(1);
  }
  Run run;
  run.seconds = elapsed.count();
  run.files = nlohmann::json::parse(*result).at("folder_items").size();
  run.pages = drive.api().request_count() + drive.web().request_count();
  run.peak_kib = peak_rss_kib();
  return run;
}

void report(const char* shape, bool signed_in, int folders, int files_per_folder) {
  // The best of three runs at half and at full size (other work on the machine adds noise).
  const auto best = [&](int count) {
    Run best_run = inspect_tree(signed_in, count, files_per_folder);
    for (int i = 0; i < 2; ++i) {
      const Run run = inspect_tree(signed_in, count, files_per_folder);
      if (run.seconds < best_run.seconds)
        best_run = run;
    }
    best_run.peak_kib = peak_rss_kib();
    return best_run;
  };
  const Run small = best(folders / 2);
  const Run full = best(folders);
  for (const Run* run : {&small, &full}) {
    std::printf("%-7s %6zu files %5zu pages  %7.3f s  %9.0f files/s  peak RSS %6.1f MiB\n", shape,
                run->files, run->pages, run->seconds, run->files / run->seconds,
                run->peak_kib / 1024.0);
  }
  std::printf("%-7s time ratio %.2f for a page ratio of %.2f\n\n", shape,
              full.seconds / small.seconds,
              static_cast<double>(full.pages) / static_cast<double>(small.pages));
}

}  // namespace

int main() {
  report("public", false, 200, 25);  // 5,000 files in 200 folders
  report("api", true, 500, 40);      // 20,000 files in 500 folders
  return 0;
}
