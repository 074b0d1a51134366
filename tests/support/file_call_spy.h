#pragma once
// Watches and bends a few file system calls of this process, for the tests of what reaches the
// disk: records fsync and rename calls in order, and can make link() and linkat() fail as they do
// on file systems without hard links (FAT, some FUSE mounts), renameat2() with flags fail with
// EINVAL, as FUSE daemons without rename flags answer, and symlinkat() fail with EPERM, as FAT
// answers. Does nothing while no spy is alive; one spy at a time.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantoria::testing {

struct FileCall {
  std::string name;            // "fsync", "rename", "link" or "symlink"
  std::filesystem::path path;  // the file flushed, the new name of a rename or a link
};

class FileCallSpy {
 public:
  FileCallSpy();
  ~FileCallSpy();
  FileCallSpy(const FileCallSpy&) = delete;
  FileCallSpy& operator=(const FileCallSpy&) = delete;

  // From now on link() and linkat() fail with `error` (and make no link).
  void refuse_hard_links(int error);
  // From now on renameat2() with any flag fails with EINVAL (and moves nothing).
  void refuse_rename_flags();
  // From now on symlinkat() fails with EPERM (and makes no link).
  void refuse_symbolic_links();
  [[nodiscard]] std::vector<FileCall> calls() const;

  // For the interposed calls only.
  void record(FileCall call);
  [[nodiscard]] std::optional<int> link_refusal() const;
  [[nodiscard]] bool refuses_rename_flags() const;
  [[nodiscard]] bool refuses_symbolic_links() const;

 private:
  mutable std::mutex mutex_;
  std::vector<FileCall> calls_;
  std::optional<int> link_refusal_;
  bool refuses_rename_flags_ = false;
  bool refuses_symbolic_links_ = false;
};

}  // namespace vantoria::testing
