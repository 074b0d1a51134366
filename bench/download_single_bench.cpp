// One large download through the real engine against `curl -o` from the same fake content host
// into the same file system. Prints throughput and CPU time per GiB of both and their ratios.
//
//   download_single_bench [size in MiB, default 2048] [rounds, default 2]

#include <filesystem>

#include "download_bench_common.h"
#include "download_bench_server.h"
#include "state/json_writer.h"

using namespace vantoria;
using namespace vantoria::bench;
namespace fs = std::filesystem;

namespace {

// Child mode: download one file with the engine; prints "seconds cpu_seconds".
int engine_child(const std::string& content_url, const std::string& file_id,
                 const std::string& destination, const std::string& folder) {
  // The state file goes into its own folder, apart from the downloaded file.
  Engine engine(folder, content_url, 4);
  const double cpu0 = cpu_now();
  // Both clocks start once the engine is running, so its construction is not part of the printed
  // figures.
  const auto t0 = std::chrono::steady_clock::now();
  auto added = invoke_command(
      engine.app, "add_download_task",
      fmt::format(R"({{"fileId":{},"name":"big.bin","destinationPath":{},"totalBytes":0}})",
                  json_quote(file_id), json_quote(destination)));
  // If the task was refused, the wait is skipped; it would never see a completed task and would
  // not return.
  if (!added || !engine.wait_all_completed(1))
    return 1;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%f %f\n", seconds, cpu_now() - cpu0);
  // Needed before _Exit, which discards buffered output; the parent would then parse an empty
  // string.
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  // Six counts the program name, the flag and four values, in the order of the run_program call
  // below.
  if (argc == 6 && std::string(argv[1]) == "--engine")
    return engine_child(argv[2], argv[3], argv[4], argv[5]);
  const std::uint64_t size = arg_or(argc, argv, 1, 2048) * 1024 * 1024;
  const int rounds = static_cast<int>(arg_or(argc, argv, 2, 2));
  BenchContentServer server;
  const fs::path work = fs::temp_directory_path() / fmt::format("vantoria-bench-{}", ::getpid());
  fs::create_directories(work);
  const std::string id = BenchContentServer::file_id(size, 1);
  const double gib = static_cast<double>(size) / (1024.0 * 1024 * 1024);

  // The huge start values let the first round replace them. CPU time is taken from the fastest
  // round, not as the lowest of all rounds.
  double best_curl = 1e9, curl_cpu = 0, best_engine = 1e9, engine_cpu = 0;
  for (int round = 0; round < rounds; ++round) {
    const fs::path curl_out = work / "curl.bin";
    const auto c = run_program({"curl", "-s", "-o", curl_out.string(), server.download_url(id)});
    // A short or failed transfer must not count as a fast one, so the size is checked before the
    // time is used.
    if (fs::file_size(curl_out) != size)
      return 1;
    fs::remove(curl_out);
    if (c.seconds < best_curl) {
      best_curl = c.seconds;
      curl_cpu = c.cpu_seconds;
    }
    const fs::path engine_out = work / "engine.bin";
    const auto e = run_program({"/proc/self/exe", "--engine", server.url(), id, engine_out.string(),
                                (work / "state").string()});
    if (fs::file_size(engine_out) != size)
      return 1;
    // Deleted after each round, so every round writes a new file and the disk holds one copy at a
    // time.
    fs::remove(engine_out);
    double seconds = 0, cpu = 0;
    std::sscanf(e.output.c_str(), "%lf %lf", &seconds, &cpu);
    if (seconds < best_engine) {
      best_engine = seconds;
      engine_cpu = cpu;
    }
    // The next round's engine then starts with an empty state folder.
    fs::remove_all(work / "state");
  }
  fs::remove_all(work);
  // 2 GiB in 0.5 s is 4 GiB/s; the shortest time gives the highest rate.
  const double curl_rate = gib / best_curl, engine_rate = gib / best_engine;
  std::printf("single download of %.2f GiB (best of %d)\n", gib, rounds);
  std::printf("  curl -o : %7.3f s  %7.2f GiB/s  cpu %.3f s/GiB\n", best_curl, curl_rate,
              curl_cpu / gib);
  std::printf("  engine  : %7.3f s  %7.2f GiB/s  cpu %.3f s/GiB\n", best_engine, engine_rate,
              engine_cpu / gib);
  // Above 1 the engine is faster; in the CPU ratio below, under 1 means it needs less processor
  // time for the same bytes.
  std::printf("  throughput ratio engine/curl: %.2f (goal >= 1.5)\n", engine_rate / curl_rate);
  std::printf("  cpu per GiB ratio engine/curl: %.2f (goal <= 1.0)\n",
              (engine_cpu / gib) / (curl_cpu / gib));
  return 0;
}
