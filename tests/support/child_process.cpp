/*
 * Runs a child program for tests and makes sure it is reaped, and computes SHA-256 digests as hex
 * text. A ChildProcess holds its child's pid while the child is unreaped; the waits and the
 * destructor reap it, and the waits then set the pid to -1 so that no later signal reaches a
 * reused number. The two waits poll without blocking and differ only in what moves their deadline.
 */
#include "support/child_process.h"

#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fmt/format.h>

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace vantoria::testing {

namespace {

// Two lower-case digits for each byte, with a leading zero where needed: 10 gives "0a".
std::string hex_of(const unsigned char* digest, unsigned int length) {
  std::string hex;
  for (unsigned int i = 0; i < length; ++i)
    hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// The bytes a process has passed to write calls so far, from /proc/<pid>/io; nullopt once it can
// no longer be read (the process has ended).
std::optional<unsigned long long> bytes_written_by(pid_t pid) {
  std::ifstream io(fmt::format("/proc/{}/io", pid));
  std::string key;
  unsigned long long value = 0;
  // The file consists of lines with a name and a number, such as "wchar: 4096", so each turn reads
  // one line.
  while (io >> key >> value) {
    if (key == "wchar:")
      return value;
  }
  return std::nullopt;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args,
                           const std::vector<std::string>& env) {
  std::vector<char*> argv;
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // All strings are in place before any pointer is taken, since growth of the vector could move
  // them. The given entries come first, so a lookup that stops at the first match finds them ahead
  // of inherited ones.
  std::vector<std::string> env_text(env);
  for (char** e = environ; *e; ++e)
    env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_text)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  // The program is given by path, as posix_spawn does not search PATH. An error comes back as the
  // return value, and -1 then makes started() false.
  if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
    pid_ = -1;
}

ChildProcess::~ChildProcess() {
  // The check matters because kill with -1 would signal every process this one may signal. The
  // waitpid after it keeps the child from staying a zombie.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Does not reap: the pid stays, so a wait afterwards can still collect the child and report -1.
void ChildProcess::kill() {
  if (pid_ > 0)
    ::kill(pid_, SIGKILL);
}

std::optional<int> ChildProcess::wait(std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    // With WNOHANG the call returns 0 while the child runs, and its pid once it has ended.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // After SIGKILL the blocking waitpid ends soon and leaves no zombie.
      kill();
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::optional<int> ChildProcess::wait_while_writing(
    std::chrono::steady_clock::duration stall_limit) {
  auto written = bytes_written_by(pid_);
  auto deadline = std::chrono::steady_clock::now() + stall_limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const auto now = std::chrono::steady_clock::now();
    // An unreadable count is not progress and leaves the deadline alone. With a limit of 10 s, a
    // child that writes at second 8 has until about second 18.
    if (const auto seen = bytes_written_by(pid_); seen && seen != written) {
      written = seen;
      deadline = now + stall_limit;
    }
    if (now > deadline) {
      kill();
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::size_t env_number(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, while "0" is a value and gives 0.
  return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return hex_of(digest, length);
}

std::string sha256_of_file(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file)
    return {};
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  std::vector<char> buffer(1024 * 1024);
  std::size_t n = 0;
  // Only the n bytes just read are hashed, as the last piece is mostly shorter: 2.5 MiB goes in as
  // 1, 1 and 0.5 MiB.
  while ((n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0)
    EVP_DigestUpdate(context, buffer.data(), n);
  std::fclose(file);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  return hex_of(digest, length);
}

}  // namespace vantoria::testing
