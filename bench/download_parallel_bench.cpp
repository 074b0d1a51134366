// Forty parallel downloads through the real engine (limit 40) against forty parallel `curl -o`
// from the same fake content host. Prints both throughputs and the engine's peak memory above its
// idle size (the engine runs without a window, in a process of its own).
//
//   download_parallel_bench [MiB per file, default 100] [files, default 40]

#include <filesystem>

#include "download_bench_common.h"
#include "download_bench_server.h"
#include "state/json_writer.h"

using namespace vantoria;
using namespace vantoria::bench;
namespace fs = std::filesystem;

namespace {

// Prints wall seconds, CPU seconds, idle KiB and peak KiB on one line; main's sscanf reads them in
// that order, so both must change together.
int engine_child(const std::string& content_url, std::uint64_t size, int files,
                 const std::string& folder) {
  Engine engine(fs::path(folder) / "state", content_url, 40);
  // Read after the engine has started but before the first task is queued, so the engine's fixed
  // cost counts as idle memory.
  const std::uint64_t idle_kib = proc_status_kib("VmRSS:");
  const double cpu0 = cpu_now();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < files; ++i) {
    const auto dest = (fs::path(folder) / fmt::format("engine-{}.bin", i)).string();
    // Each call only queues a task; the downloads run on the scheduler's side while this loop goes
    // on.
    if (!invoke_command(
            engine.app, "add_download_task",
            fmt::format(R"({{"fileId":"{}","name":"f","destinationPath":{},"totalBytes":0}})",
                        BenchContentServer::file_id(size, i), json_quote(dest))))
      return 1;
  }
  if (!engine.wait_all_completed(static_cast<std::size_t>(files)))
    return 1;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%f %f %llu %llu\n", seconds, cpu_now() - cpu0,
              static_cast<unsigned long long>(idle_kib),
              static_cast<unsigned long long>(proc_status_kib("VmHWM:")));
  // _Exit runs no destructors and flushes no streams. Without this flush the line, buffered
  // because stdout is a pipe, would be lost.
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  // Six counts the program name, the flag and the four values passed by the run_program call
  // below.
  if (argc == 6 && std::string(argv[1]) == "--engine")
    return engine_child(argv[2], std::strtoull(argv[3], nullptr, 10), std::atoi(argv[4]), argv[5]);
  // The argument is in MiB: 100 becomes 104857600 bytes.
  const std::uint64_t size = arg_or(argc, argv, 1, 100) * 1024 * 1024;
  const int files = static_cast<int>(arg_or(argc, argv, 2, 40));
  BenchContentServer server;
  const fs::path work = fs::temp_directory_path() / fmt::format("vantoria-pbench-{}", ::getpid());
  fs::create_directories(work);
  // All files together: 40 files of 100 MiB are 3.90625 GiB.
  const double gib = static_cast<double>(size) * files / (1024.0 * 1024 * 1024);

  // Forty curls at once, each its own process; the wall time is that of the slowest.
  std::vector<std::thread> curls;
  const auto c0 = std::chrono::steady_clock::now();
  double curl_cpu = 0;
  std::mutex cpu_mutex;
  for (int i = 0; i < files; ++i) {
    // The index is copied because the loop changes it while the threads run; the rest is captured
    // by reference and outlives them, as they are joined below.
    curls.emplace_back([&, i] {
      const auto m =
          run_program({"curl", "-s", "-o", (work / fmt::format("curl-{}.bin", i)).string(),
                       server.download_url(BenchContentServer::file_id(size, i))});
      // Held only for the addition, so the curls themselves overlap.
      const std::scoped_lock lock(cpu_mutex);
      curl_cpu += m.cpu_seconds;
    });
  }
  for (auto& t : curls)
    t.join();
  const double curl_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count();
  // Checks each size, then deletes the file, so the disk need not hold both sets at once.
  for (int i = 0; i < files; ++i) {
    if (fs::file_size(work / fmt::format("curl-{}.bin", i)) != size)
      return 1;
    fs::remove(work / fmt::format("curl-{}.bin", i));
  }

  // Starts after the last curl has been joined, so the two sides never compete for the server or
  // the disk.
  const auto e = run_program({"/proc/self/exe", "--engine", server.url(), std::to_string(size),
                              std::to_string(files), work.string()});
  double seconds = 0, cpu = 0;
  unsigned long long idle_kib = 0, peak_kib = 0;
  std::sscanf(e.output.c_str(), "%lf %lf %llu %llu", &seconds, &cpu, &idle_kib, &peak_kib);
  for (int i = 0; i < files; ++i) {
    // A missing file makes file_size throw; a wrong size ends the benchmark with status 1.
    if (fs::file_size(work / fmt::format("engine-{}.bin", i)) != size)
      return 1;
  }
  fs::remove_all(work);
  std::printf("%d parallel downloads of %.0f MiB (%.2f GiB in all)\n", files,
              static_cast<double>(size) / (1024 * 1024), gib);
  std::printf("  %d curls : %7.3f s  %6.2f GiB/s  cpu %.3f s/GiB\n", files, curl_seconds,
              gib / curl_seconds, curl_cpu / gib);
  std::printf("  engine   : %7.3f s  %6.2f GiB/s  cpu %.3f s/GiB\n", seconds, gib / seconds,
              cpu / gib);
  // Both sides moved the same bytes, so the throughput ratio is the inverse ratio of the times:
  // curls 4 s, engine 2 s gives 2.0.
  std::printf("  throughput ratio engine/curls: %.2f (goal >= 1.0)\n", curl_seconds / seconds);
  std::printf(
      "  engine memory: idle %.1f MiB, peak %.1f MiB, peak above idle %.1f MiB (goal <= 64)\n",
      idle_kib / 1024.0, peak_kib / 1024.0, (peak_kib - idle_kib) / 1024.0);
  return 0;
}
