/*
 * Starts programs and measures their wall and CPU time, and runs the downloading engine whose task
 * list is polled until it is finished. A benchmark uses run_program to start a child, often itself
 * again with other arguments, and parses the figures the child printed from the captured output.
 * In such a child an Engine is built first, tasks are queued through its app handle, and
 * wait_all_completed blocks until they end. CPU and memory readings taken before and after that
 * give the engine's own cost.
 */
#pragma once
// Shared by the download benchmarks: the engine runs in a child process of its own (so that its CPU
// time and memory are its own, not the fake server's), curl likewise; both fetch from the same
// BenchContentServer into the same file system.

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/command_table.h"
#include "core/app_handle.h"
#include "downloader/download_scheduler.h"
#include "net/http_client.h"
#include "platform/data_protection.h"

extern char** environ;

namespace vantoria::bench {

struct Measured {
  double seconds = 0;
  double cpu_seconds = 0;
  std::string output;  // what the child printed
};

// Looks args[0] up in PATH, so args must not be empty. A failed start or a failed child ends the
// whole benchmark, and callers see only results of successful runs.
inline Measured run_program(const std::vector<std::string>& args,
                            const std::vector<std::string>& extra_env = {}) {
  std::vector<char*> argv;
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The extra variables come first, so a lookup from the front finds them before an inherited one
  // of the same name.
  std::vector<std::string> env(extra_env);
  for (char** e = environ; *e; ++e)
    env.emplace_back(*e);
  // Pointers are taken only once env is complete, because growing it would move the strings.
  std::vector<char*> envp;
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0)
    std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output goes into the pipe; error messages still reach the benchmark's own
  // stderr.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    std::fprintf(stderr, "could not start %s\n", argv[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  Measured m;
  char buffer[4096];
  ssize_t n = 0;
  // Reads to the end before waiting: a child that prints more than the pipe holds would otherwise
  // block and never exit.
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
    m.output.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  // wait4 reports the usage of this one child, so several calls may run in parallel without mixing
  // their CPU times.
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // User 1 s 600000 us and system 0 s 700000 us give 1 + 1.3 = 2.3 seconds.
  m.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed: %s\n", argv[0], m.output.c_str());
    std::exit(1);
  }
  return m;
}

// Resident and peak resident memory of this process, in bytes.
inline std::uint64_t proc_status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // strtoull skips the blanks after the field name and stops at the unit: "VmRSS:   1234 kB"
    // gives 1234. Pass the field with its colon.
    if (line.rfind(field, 0) == 0)
      return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}

// The engine side: an AppState with its state file in `folder`, signed out, the content host at
// `content_url`, the scheduler running.
struct Engine {
  std::shared_ptr<AppState> state;
  AppHandle app;

  Engine(const std::filesystem::path& folder, const std::string& content_url, std::uint64_t limit)
      : state(make(folder, content_url, limit)), app(state, {}) {
    auto wake = std::make_shared<WakeChannel>();
    app.register_wake_senders(wake, std::make_shared<WakeChannel>());
    app.spawn([app = app, wake] { run_download_scheduler(app, wake); });
  }

  static std::shared_ptr<AppState> make(const std::filesystem::path& folder,
                                        const std::string& content_url, std::uint64_t limit) {
    auto s = std::make_shared<AppState>();
    s->http = *net::HttpClient::create();
    s->endpoints.drive_content = content_url;
    // The other service addresses point at loopback too, so requests to them stay on this machine.
    s->endpoints.google_api = s->endpoints.drive_web = s->endpoints.drive_web_api =
        "http://127.0.0.1:9";
    std::filesystem::create_directories(folder);
    s->state_file_path = [folder]() -> std::optional<std::filesystem::path> {
      return folder / "state.json";
    };
    s->secrets = std::make_shared<SecretProtector>(folder, KeyBackend::key_file_only);
    s->state.write()->max_concurrent_downloads = limit;
    return s;
  }

  // Waits until every task is completed; false when one failed.
  bool wait_all_completed(std::size_t count) {
    for (;;) {
      {
        // Scoped to the inner block, so the state is not held during the sleep and the downloads
        // can go on updating it.
        auto data = state->state.read();
        std::size_t done = 0;
        for (const auto& t : data->downloads) {
          if (t.status == TaskStatus::failed) {
            std::fprintf(stderr, "failed: %s\n", t.error_message.value_or("").c_str());
            return false;
          }
          done += t.status == TaskStatus::completed;
        }
        // The count must match exactly, and no download may still be listed as running, even if
        // its task is already marked completed.
        if (done == count && data->running_downloads.empty())
          return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

// Covers all threads of the process since its start; callers subtract an earlier reading.
inline double cpu_now() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The fallback stands in only for an absent argument; text without a leading number gives 0.
inline std::uint64_t arg_or(int argc, char** argv, int index, std::uint64_t fallback) {
  return argc > index ? std::strtoull(argv[index], nullptr, 10) : fallback;
}

}  // namespace vantoria::bench
