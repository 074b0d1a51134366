#pragma once
// Shared by the upload benchmarks: sparse files to send (no disk space, no disk reads), the engine
// signed in against a BenchUploadServer, and the curl command that sends the same chunks of a file
// to the same server, one PUT per chunk on one reused connection.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "download_bench_common.h"
#include "state/json_writer.h"
#include "uploader/upload_responses.h"
#include "uploader/upload_scheduler.h"

namespace vantoria::bench {

inline void make_sparse_file(const std::filesystem::path& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0)
    std::abort();
  ::close(fd);
}

// Reads a file once so that its pages (zeros, for a sparse file) are in the page cache: both sides
// then send from memory, and neither pays for the kernel zero-filling fresh pages.
inline void warm_page_cache(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    std::abort();
  std::vector<char> buffer(4 << 20);
  while (::read(fd, buffer.data(), buffer.size()) > 0) {
  }
  ::close(fd);
}

// The engine side: an AppState with its state file in `folder`, signed in, the upload host at
// `api_url`, the upload scheduler running with `limit` slots.
struct UploadEngine {
  std::shared_ptr<AppState> state;
  AppHandle app;

  UploadEngine(const std::filesystem::path& folder, const std::string& api_url, std::uint64_t limit)
      : state(Engine::make(folder, "http://127.0.0.1:9", 1)), app(state, {}) {
    state->endpoints.google_api = api_url;
    {
      auto data = state->state.write();
      data->tokens = GoogleTokens{"bench-token", std::nullopt, 3600, "Bearer", std::nullopt};
      data->user = GoogleUser{"1", "bench@example.com", "Bench", std::nullopt, "oauth"};
      data->max_concurrent_uploads = limit;
    }
    auto wake = std::make_shared<WakeChannel>();
    app.register_wake_senders(std::make_shared<WakeChannel>(), wake);
    app.spawn([app = app, wake] { run_upload_scheduler(app, wake); });
  }

  // Waits until every task is completed; false when one failed.
  bool wait_all_completed(std::size_t count) {
    for (;;) {
      {
        auto data = state->state.read();
        std::size_t done = 0;
        for (const auto& t : data->uploads) {
          if (t.status == TaskStatus::failed) {
            std::fprintf(stderr, "failed: %s\n", t.error_message.value_or("").c_str());
            return false;
          }
          done += t.status == TaskStatus::completed;
        }
        if (done == count && data->running_uploads.empty())
          return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
};

// curl sending a `size`-byte file to `session_url` in the engine's chunks: one transfer per chunk
// (--next) on one reused connection, each reading its chunk from a cached sparse file of its own,
// so that curl reads as many distinct pages as the engine does from the whole file.
inline std::vector<std::string> curl_chunk_command(const std::string& session_url,
                                                   std::uint64_t size,
                                                   const std::filesystem::path& chunk_folder) {
  const std::uint64_t chunk = chunk_size_for(size);
  std::vector<std::string> args = {"curl", "-s", "-o", "/dev/null"};
  for (std::uint64_t offset = 0; offset < size; offset += chunk) {
    const std::uint64_t length = std::min(chunk, size - offset);
    const auto piece = chunk_folder / fmt::format("chunk-{}-{}.bin", offset, length);
    if (!std::filesystem::exists(piece)) {
      make_sparse_file(piece, length);
      warm_page_cache(piece);
    }
    if (offset > 0)
      args.insert(args.end(), {"--next", "-s", "-o", "/dev/null"});
    args.insert(
        args.end(),
        {"-T", piece.string(), "-H", "Expect:", "-H", "Content-Type: application/octet-stream",
         "-H", fmt::format("Content-Range: bytes {}-{}/{}", offset, offset + length - 1, size),
         session_url});
  }
  return args;
}

}  // namespace vantoria::bench
