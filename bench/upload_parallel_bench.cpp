// Forty parallel resumable uploads of 600 MiB files (64 MiB chunks) through the real engine (limit
// 40) against forty parallel curls sending the same chunks to the same fake upload host. Prints the
// host's ceiling with forty raw senders, both throughputs and the engine's peak memory above its
// idle size (the engine runs without a window, in a process of its own).
//
// The forty files are hard links to one sparse file whose pages are read into the page cache
// first, and curl sends chunk files cached the same way: both sides send from memory, and the
// machine needs neither 24 GiB of disk nor of page cache.
//
//   upload_parallel_bench [MiB per file, default 600] [files, default 40]

#include <mutex>

#include "upload_bench_common.h"
#include "upload_bench_server.h"

using namespace vantoria;
using namespace vantoria::bench;
namespace fs = std::filesystem;

namespace {

int engine_child(const std::string& api_url, int files, const std::string& folder) {
  UploadEngine engine(fs::path(folder) / "state", api_url, 40);
  const std::uint64_t idle_kib = proc_status_kib("VmRSS:");
  const double cpu0 = cpu_now();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < files; ++i) {
    const auto path = (fs::path(folder) / fmt::format("file-{}.bin", i)).string();
    if (!invoke_command(engine.app, "add_upload_task",
                        fmt::format(R"({{"filePath":{}}})", json_quote(path))))
      return 1;
  }
  if (!engine.wait_all_completed(static_cast<std::size_t>(files)))
    return 1;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%f %f %llu %llu\n", seconds, cpu_now() - cpu0,
              static_cast<unsigned long long>(idle_kib),
              static_cast<unsigned long long>(proc_status_kib("VmHWM:")));
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--engine")
    return engine_child(argv[2], std::atoi(argv[3]), argv[4]);
  const std::uint64_t size = arg_or(argc, argv, 1, 600) * 1024 * 1024;
  const int files = static_cast<int>(arg_or(argc, argv, 2, 40));
  BenchUploadServer server;
  const fs::path work = fs::temp_directory_path() / fmt::format("vantoria-upbench-{}", ::getpid());
  fs::create_directories(work);
  make_sparse_file(work / "file-0.bin", size);
  warm_page_cache(work / "file-0.bin");
  for (int i = 1; i < files; ++i)
    fs::create_hard_link(work / "file-0.bin", work / fmt::format("file-{}.bin", i));
  const double gib = static_cast<double>(size) * files / (1024.0 * 1024 * 1024);
  const double ceiling = server.ceiling(files, size);

  // Forty curls at once, each its own process; the wall time is that of the slowest.
  // Makes and caches the chunk files before the clock starts.
  (void)curl_chunk_command(server.session_url("warm"), size, work);
  const std::uint64_t curl_before = server.received();
  std::vector<std::thread> curls;
  double curl_cpu = 0;
  std::mutex cpu_mutex;
  const auto c0 = std::chrono::steady_clock::now();
  for (int i = 0; i < files; ++i) {
    curls.emplace_back([&, i] {
      const auto m =
          run_program(curl_chunk_command(server.session_url(fmt::format("curl{}", i)), size, work));
      const std::scoped_lock lock(cpu_mutex);
      curl_cpu += m.cpu_seconds;
    });
  }
  for (auto& t : curls)
    t.join();
  const double curl_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count();
  if (server.received() - curl_before != size * files)
    return 1;

  const std::uint64_t engine_before = server.received();
  const auto e = run_program(
      {"/proc/self/exe", "--engine", server.url(), std::to_string(files), work.string()});
  if (server.received() - engine_before < size * files)
    return 1;
  double seconds = 0, cpu = 0;
  unsigned long long idle_kib = 0, peak_kib = 0;
  std::sscanf(e.output.c_str(), "%lf %lf %llu %llu", &seconds, &cpu, &idle_kib, &peak_kib);
  fs::remove_all(work);

  std::printf("%d parallel resumable uploads of %.0f MiB (%.2f GiB) in %.0f MiB chunks\n", files,
              static_cast<double>(size) / (1024 * 1024), gib,
              static_cast<double>(chunk_size_for(size)) / (1024 * 1024));
  std::printf("  server ceiling (%d raw senders from memory): %.2f GiB/s\n", files, ceiling);
  std::printf("  %d curls : %7.3f s  %6.2f GiB/s  cpu %.3f s/GiB\n", files, curl_seconds,
              gib / curl_seconds, curl_cpu / gib);
  std::printf("  engine   : %7.3f s  %6.2f GiB/s  cpu %.3f s/GiB\n", seconds, gib / seconds,
              cpu / gib);
  std::printf("  throughput ratio engine/curls: %.2f (goal >= 1.0)\n", curl_seconds / seconds);
  std::printf(
      "  engine memory: idle %.1f MiB, peak %.1f MiB, peak above idle %.1f MiB (goal <= 96)\n",
      idle_kib / 1024.0, peak_kib / 1024.0, (peak_kib - idle_kib) / 1024.0);
  return 0;
}
