// A folder package of many small files through the real engine, from add_folder_download_tasks to
// the last completion, for N files and for N/10 files: ten times the files should take at most
// fifteen times as long. Every finished file saves the state file (as specified), so the time per
// file grows with the list; the benchmark prints where the time goes (saves versus transfers)
// and how many times the state file was written.
//
// The N files are also queued as a crawl queues them where the listing gives no sizes: with size 0
// (unknown), and with the crawl's estimate for every file. Each answer then names another size
// than the task knows; the three packages should take the same time, within 10 %. Last, with no
// size and answers that name none either, ended by the connection's close: each file then costs
// a request more, which confirms its end, and a connection more; that figure is printed beside
// the others, without a goal.
//
//   download_package_bench [files, default 10000] [bytes per file, default 16384] [limit, default
//   40]

#include <filesystem>

#include "download_bench_common.h"
#include "download_bench_server.h"
#include "state/json_writer.h"
#include "state/state_file.h"

using namespace vantoria;
using namespace vantoria::bench;
namespace fs = std::filesystem;

namespace {

// Counts the state file's writes: each save that writes asks for its path once.
class StateWrites {
 public:
  explicit StateWrites(AppState& state) : count_(std::make_shared<std::atomic<std::uint64_t>>(0)) {
    state.state_file_path = [path = state.state_file_path, count = count_] {
      count->fetch_add(1, std::memory_order_relaxed);
      return path();
    };
  }
  [[nodiscard]] std::uint64_t count() const { return count_->load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> count_;
};

// The size the public crawl gives every file of a folder whose listing knows no size.
constexpr std::uint64_t kCrawlEstimate = 768000;

enum class Sizes { known, unknown, estimated, none_told };
constexpr const char* kSizeNames[] = {"known", "unknown", "estimated", "none told"};

std::uint64_t queued_size(Sizes sizes, std::uint64_t size) {
  switch (sizes) {
    case Sizes::known:
      return size;
    case Sizes::unknown:
    case Sizes::none_told:
      return 0;
    case Sizes::estimated:
      return kCrawlEstimate;
  }
  return size;
}

int engine_child(const std::string& content_url, std::uint64_t files, std::uint64_t size,
                 std::uint64_t limit, const std::string& folder, Sizes sizes) {
  Engine engine(fs::path(folder) / "state", content_url, limit);
  std::string items = "[";
  for (std::uint64_t i = 0; i < files; ++i) {
    if (i > 0)
      items += ',';
    items += fmt::format(
        R"({{"id":"{}","name":"f{}.bin","mime_type":"application/octet-stream","size":{},"relative_path":"d{}/f{}.bin"}})",
        BenchContentServer::file_id(size, static_cast<int>(i), sizes == Sizes::none_told), i,
        queued_size(sizes, size), i / 100, i);
  }
  items += "]";
  const std::string payload = fmt::format(R"({{"folderName":"Pkg","baseDestDir":{},"items":{}}})",
                                          json_quote((fs::path(folder) / "Pkg").string()), items);
  const StateWrites writes(*engine.state);
  const double cpu0 = cpu_now();
  const auto t0 = std::chrono::steady_clock::now();
  if (!invoke_command(engine.app, "add_folder_download_tasks", payload))
    return 1;
  if (!engine.wait_all_completed(files))
    return 1;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = cpu_now() - cpu0;
  const std::uint64_t written = writes.count();
  // What one save of the final list costs: the part of the time that grows with the list.
  const auto s0 = std::chrono::steady_clock::now();
  engine.state->state.write()->downloads.front().speed = 1;
  (void)save_state(*engine.state);
  const double save = std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count();
  std::printf("%f %f %f %llu\n", seconds, cpu, save, static_cast<unsigned long long>(written));
  std::fflush(stdout);
  std::_Exit(0);
}

struct Run {
  double seconds = 0, cpu = 0, last_save = 0;
  unsigned long long writes = 0;
};

Run run(const BenchContentServer& server, std::uint64_t files, std::uint64_t size,
        std::uint64_t limit, Sizes sizes = Sizes::known) {
  const fs::path work =
      fs::temp_directory_path() / fmt::format("vantoria-kbench-{}-{}", ::getpid(), files);
  fs::create_directories(work);
  const auto e = run_program({"/proc/self/exe", "--engine", server.url(), std::to_string(files),
                              std::to_string(size), std::to_string(limit), work.string(),
                              std::to_string(static_cast<int>(sizes))});
  Run r;
  std::sscanf(e.output.c_str(), "%lf %lf %lf %llu", &r.seconds, &r.cpu, &r.last_save, &r.writes);
  fs::remove_all(work);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 8 && std::string(argv[1]) == "--engine")
    return engine_child(argv[2], std::strtoull(argv[3], nullptr, 10),
                        std::strtoull(argv[4], nullptr, 10), std::strtoull(argv[5], nullptr, 10),
                        argv[6], static_cast<Sizes>(std::strtol(argv[7], nullptr, 10)));
  const std::uint64_t files = arg_or(argc, argv, 1, 10000);
  const std::uint64_t size = arg_or(argc, argv, 2, 16384);
  const std::uint64_t limit = arg_or(argc, argv, 3, 40);
  BenchContentServer server;
  const Run small = run(server, files / 10, size, limit);
  const Run big = run(server, files, size, limit);
  const Run unknown = run(server, files, size, limit, Sizes::unknown);
  const Run estimated = run(server, files, size, limit, Sizes::estimated);
  const Run none_told = run(server, files, size, limit, Sizes::none_told);
  std::printf("folder package of small files (%llu bytes each, limit %llu)\n",
              static_cast<unsigned long long>(size), static_cast<unsigned long long>(limit));
  const auto print = [](std::uint64_t n, const char* sizes, const Run& r) {
    std::printf(
        "  %6llu files, %-9s sizes: %8.3f s  %8.0f files/s  cpu %.3f s  state file written %llu "
        "times, one save of the final list %.1f ms\n",
        static_cast<unsigned long long>(n), sizes, r.seconds, static_cast<double>(n) / r.seconds,
        r.cpu, r.writes, r.last_save * 1000);
  };
  print(files / 10, kSizeNames[0], small);
  print(files, kSizeNames[0], big);
  print(files, kSizeNames[1], unknown);
  print(files, kSizeNames[2], estimated);
  print(files, kSizeNames[3], none_told);
  std::printf("  time ratio %llux files: %.2f (goal <= 15)\n", 10ull, big.seconds / small.seconds);
  std::printf("  time ratio to known sizes: unknown %.2f, estimated %.2f (goal within 0.90-1.10)\n",
              unknown.seconds / big.seconds, estimated.seconds / big.seconds);
  std::printf("  time ratio of answers without a length to known sizes: %.2f\n",
              none_told.seconds / big.seconds);
  return 0;
}
