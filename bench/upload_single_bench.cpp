// One large resumable upload through the real engine against curl sending the same chunks to the
// same fake upload host. Prints the host's ceiling, throughput and CPU time per GiB of both and
// their ratios.
//
//   upload_single_bench [size in MiB, default 2048] [rounds, default 5]

#include "upload_bench_common.h"
#include "upload_bench_server.h"

using namespace vantoria;
using namespace vantoria::bench;
namespace fs = std::filesystem;

namespace {

// Bytes this process has read so far, from files and sockets alike (rchar).
std::uint64_t bytes_read_so_far() {
  std::FILE* io = std::fopen("/proc/self/io", "r");
  if (!io)
    return 0;
  unsigned long long rchar = 0;
  if (std::fscanf(io, "rchar: %llu", &rchar) != 1)
    rchar = 0;
  std::fclose(io);
  return rchar;
}

// Child mode: upload one file with the engine; prints "seconds cpu_seconds bytes_read".
int engine_child(const std::string& api_url, const std::string& file, const std::string& folder) {
  UploadEngine engine(folder, api_url, 4);
  const std::uint64_t read0 = bytes_read_so_far();
  const double cpu0 = cpu_now();
  const auto t0 = std::chrono::steady_clock::now();
  auto added = invoke_command(engine.app, "add_upload_task",
                              fmt::format(R"({{"filePath":{}}})", json_quote(file)));
  if (!added || !engine.wait_all_completed(1))
    return 1;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%f %f %llu\n", seconds, cpu_now() - cpu0,
              static_cast<unsigned long long>(bytes_read_so_far() - read0));
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--engine")
    return engine_child(argv[2], argv[3], argv[4]);
  const std::uint64_t size = arg_or(argc, argv, 1, 2048) * 1024 * 1024;
  const int rounds = static_cast<int>(arg_or(argc, argv, 2, 5));
  BenchUploadServer server;
  const fs::path work = fs::temp_directory_path() / fmt::format("vantoria-upbench-{}", ::getpid());
  fs::create_directories(work);
  const fs::path file = work / "big.bin";
  make_sparse_file(file, size);
  const double gib = static_cast<double>(size) / (1024.0 * 1024 * 1024);
  const double ceiling = server.ceiling(1, size);

  double best_curl = 1e9, curl_cpu = 0, best_engine = 1e9, engine_cpu = 0, engine_reads = 0;
  for (int round = 0; round < rounds; ++round) {
    const std::uint64_t before = server.received();
    const auto c = run_program(
        curl_chunk_command(server.session_url(fmt::format("curl{}", round)), size, work));
    if (server.received() - before != size)
      return 1;
    if (c.seconds < best_curl) {
      best_curl = c.seconds;
      curl_cpu = c.cpu_seconds;
    }
    warm_page_cache(file);
    const std::uint64_t engine_before = server.received();
    const auto e = run_program({"/proc/self/exe", "--engine", server.url(), file.string(),
                                (work / fmt::format("state{}", round)).string()});
    if (server.received() - engine_before < size)
      return 1;
    double seconds = 0, cpu = 0;
    unsigned long long read = 0;
    std::sscanf(e.output.c_str(), "%lf %lf %llu", &seconds, &cpu, &read);
    if (seconds < best_engine) {
      best_engine = seconds;
      engine_cpu = cpu;
      engine_reads = static_cast<double>(read) / static_cast<double>(size);
    }
  }
  fs::remove_all(work);
  const double curl_rate = gib / best_curl, engine_rate = gib / best_engine;
  std::printf("single resumable upload of %.2f GiB in %.0f MiB chunks (best of %d)\n", gib,
              static_cast<double>(chunk_size_for(size)) / (1024 * 1024), rounds);
  std::printf("  server ceiling (one raw sender from memory): %.2f GiB/s\n", ceiling);
  std::printf("  curl    : %7.3f s  %7.2f GiB/s  cpu %.3f s/GiB\n", best_curl, curl_rate,
              curl_cpu / gib);
  std::printf("  engine  : %7.3f s  %7.2f GiB/s  cpu %.3f s/GiB\n", best_engine, engine_rate,
              engine_cpu / gib);
  // The file is put where TMPDIR says: an exFAT or NTFS mount shows the reads its times cannot
  // spare. Sockets count too, which adds little beside the file.
  std::printf("  engine read %.2f times the file's bytes\n", engine_reads);
  std::printf("  throughput ratio engine/curl: %.2f (goal >= 1.0)\n", engine_rate / curl_rate);
  std::printf("  cpu per GiB ratio engine/curl: %.2f (goal <= 1.0)\n", engine_cpu / curl_cpu);
  return 0;
}
