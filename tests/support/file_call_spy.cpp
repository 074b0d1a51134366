/*
 * Puts wrappers in front of fsync, rename, link and their relatives, forwarding calls to the C
 * library's own definitions and noting them in the living spy, if there is one. fsync, rename and
 * renameat act first and record afterwards; link, linkat, renameat2 and symlinkat record first,
 * because the spy may answer with an errno in place of the real call. Two locks are taken in a
 * fixed order: the global one that guards the pointer, then the spy's own, which guards its
 * settings and its log.
 */
#include "support/file_call_spy.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vantoria::testing {
namespace {

// Guards the pointer and keeps a spy alive while an interposed call records into it.
std::mutex& spy_mutex() {
  // Built on first use, so a file call made by a static's constructor before main already finds a
  // usable lock.
  static std::mutex mutex;
  return mutex;
}
FileCallSpy*& active_spy() {
  static FileCallSpy* spy = nullptr;
  return spy;
}

// RTLD_NEXT searches only the objects loaded after this one, so it skips the definitions below;
// calling rename by name here would re-enter the wrapper. The wrappers keep the result in a local
// static, so the search runs once per function. Without a definition the program aborts instead of
// calling through null.
template <typename Function>
Function next_definition(const char* name) {
  void* found = ::dlsym(RTLD_NEXT, name);
  if (found == nullptr) {
    std::fprintf(stderr, "file_call_spy: no %s to forward to\n", name);
    std::abort();
  }
  return reinterpret_cast<Function>(found);
}

// Asks the kernel which file a descriptor stands for: descriptor 7 is looked up as the link
// /proc/self/fd/7. readlink writes no terminating zero, so the string is built from the returned
// size. A failed lookup gives an empty path.
std::filesystem::path path_of_descriptor(int fd) {
  std::array<char, 4096> buffer{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t size = ::readlink(link.c_str(), buffer.data(), buffer.size() - 1);
  return size > 0
             ? std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(size)))
             : std::filesystem::path();
}

// An absolute name ignores the folder, and a name relative to the working directory stays
// relative, as the caller gave it. With a descriptor open on /data, the name a.tmp becomes
// /data/a.tmp.
std::filesystem::path path_at(int folder, const char* name) {
  if (folder == AT_FDCWD || name[0] == '/')
    return name;
  return path_of_descriptor(folder) / name;
}

// Records a call; the refusal it should meet, if any (as errno).
template <typename Refusal>
std::optional<int> record_call(const char* name, std::filesystem::path path, Refusal refusal) {
  // Held until the refusal has been read, so the spy cannot be destroyed in between. record() has
  // let go of the spy's own mutex by then, which the getters used by a refusal lock again.
  const std::lock_guard lock(spy_mutex());
  auto* spy = active_spy();
  if (spy == nullptr)
    return std::nullopt;
  spy->record({name, std::move(path)});
  return refusal(*spy);
}

std::optional<int> no_refusal(const FileCallSpy&) {
  return std::nullopt;
}

}  // namespace

FileCallSpy::FileCallSpy() {
  const std::lock_guard lock(spy_mutex());
  active_spy() = this;
}

// Waits for a wrapper that is still recording; calls that come later find null and go straight
// through.
FileCallSpy::~FileCallSpy() {
  const std::lock_guard lock(spy_mutex());
  active_spy() = nullptr;
}

// Stays in force for the rest of the spy's life. Refused calls are still recorded.
void FileCallSpy::refuse_hard_links(int error) {
  const std::lock_guard lock(mutex_);
  link_refusal_ = error;
}

void FileCallSpy::refuse_rename_flags() {
  const std::lock_guard lock(mutex_);
  refuses_rename_flags_ = true;
}

bool FileCallSpy::refuses_rename_flags() const {
  const std::lock_guard lock(mutex_);
  return refuses_rename_flags_;
}

void FileCallSpy::refuse_symbolic_links() {
  const std::lock_guard lock(mutex_);
  refuses_symbolic_links_ = true;
}

bool FileCallSpy::refuses_symbolic_links() const {
  const std::lock_guard lock(mutex_);
  return refuses_symbolic_links_;
}

std::vector<FileCall> FileCallSpy::calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

void FileCallSpy::record(FileCall call) {
  const std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::optional<int> FileCallSpy::link_refusal() const {
  const std::lock_guard lock(mutex_);
  return link_refusal_;
}

}  // namespace vantoria::testing

using vantoria::testing::active_spy;
using vantoria::testing::spy_mutex;

// These definitions in the test program take the place of the C library's for every caller in it.
extern "C" int fsync(int fd) {
  static const auto real = vantoria::testing::next_definition<int (*)(int)>("fsync");
  // The real call comes first, so a failed fsync is recorded as well. Finding the path and growing
  // the log may change errno, so the caller's value is saved and put back.
  const int result = real(fd);
  const int saved = errno;
  {
    const std::lock_guard lock(spy_mutex());
    if (auto* spy = active_spy())
      spy->record({"fsync", vantoria::testing::path_of_descriptor(fd)});
  }
  errno = saved;
  return result;
}

extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto real =
      vantoria::testing::next_definition<int (*)(const char*, const char*)>("rename");
  const int result = real(from, to);
  const int saved = errno;
  {
    const std::lock_guard lock(spy_mutex());
    if (auto* spy = active_spy())
      spy->record({"rename", to});
  }
  errno = saved;
  return result;
}

extern "C" int link(const char* from, const char* to) noexcept {
  static const auto real =
      vantoria::testing::next_definition<int (*)(const char*, const char*)>("link");
  {
    const std::lock_guard lock(spy_mutex());
    if (auto* spy = active_spy()) {
      spy->record({"link", to});
      if (const auto refusal = spy->link_refusal()) {
        errno = *refusal;
        return -1;
      }
    }
  }
  // The lock is already released here, so a slow file system does not hold up other threads that
  // record.
  return real(from, to);
}

extern "C" int linkat(int from_folder, const char* from, int to_folder, const char* to,
                      int flags) noexcept {
  static const auto real =
      vantoria::testing::next_definition<int (*)(int, const char*, int, const char*, int)>(
          "linkat");
  if (const auto refusal = vantoria::testing::record_call(
          "link", vantoria::testing::path_at(to_folder, to),
          [](const vantoria::testing::FileCallSpy& spy) { return spy.link_refusal(); })) {
    errno = *refusal;
    return -1;
  }
  return real(from_folder, from, to_folder, to, flags);
}

extern "C" int renameat(int from_folder, const char* from, int to_folder, const char* to) noexcept {
  static const auto real =
      vantoria::testing::next_definition<int (*)(int, const char*, int, const char*)>("renameat");
  const int result = real(from_folder, from, to_folder, to);
  const int saved = errno;
  (void)vantoria::testing::record_call("rename", vantoria::testing::path_at(to_folder, to),
                                       vantoria::testing::no_refusal);
  errno = saved;
  return result;
}

extern "C" int renameat2(int from_folder, const char* from, int to_folder, const char* to,
                         unsigned int flags) noexcept {
  static const auto real =
      vantoria::testing::next_definition<int (*)(int, const char*, int, const char*, unsigned)>(
          "renameat2");
  // Flags of 0 pass even when the spy refuses flags; another value, such as RENAME_NOREPLACE, then
  // gets EINVAL. The refused attempt is logged as a rename too, so a caller that falls back to
  // plain rename leaves two entries.
  if (const auto refusal = vantoria::testing::record_call(
          "rename", vantoria::testing::path_at(to_folder, to),
          [flags](const vantoria::testing::FileCallSpy& spy) -> std::optional<int> {
            if (flags != 0 && spy.refuses_rename_flags())
              return EINVAL;
            return std::nullopt;
          })) {
    errno = *refusal;
    return -1;
  }
  return real(from_folder, from, to_folder, to, flags);
}

extern "C" int symlinkat(const char* target, int folder, const char* path) noexcept {
  static const auto real =
      vantoria::testing::next_definition<int (*)(const char*, int, const char*)>("symlinkat");
  // Records where the new link would stand, not the target it points to.
  if (const auto refusal = vantoria::testing::record_call(
          "symlink", vantoria::testing::path_at(folder, path),
          [](const vantoria::testing::FileCallSpy& spy) -> std::optional<int> {
            if (spy.refuses_symbolic_links())
              return EPERM;
            return std::nullopt;
          })) {
    errno = *refusal;
    return -1;
  }
  return real(target, folder, path);
}
