#pragma once
// Moving a finished file onto its destination where it may not replace anything. With rename
// flags the move itself refuses a taken name. Without them (some FUSE mounts) the name is claimed
// first and only the claim is replaced: a symbolic link to the file being moved, which the next
// start recognises as the engine's own should the move be cut off. Where symbolic links are
// refused too (exFAT, FAT) no claim is made: the name is found free right before the rename. The
// callers hold the state lock, so no download of this process comes between the two.

#include <expected>
#include <string>

namespace vantoria {

// Errors that mean "this file system cannot do that", as opposed to "the target exists" or a real
// I/O failure.
[[nodiscard]] bool is_refused_by_file_system(int error);

// Moves `from` onto `to` in the open folder without ever replacing a file at `to`. Returns errno
// (EEXIST when `to` is taken).
[[nodiscard]] std::expected<void, int> move_without_replacing(int folder, const std::string& from,
                                                              const std::string& to);

// Whether `name` in the folder is the claim a move of `from` made (a symbolic link to `from`).
[[nodiscard]] bool is_claim_of(int folder, const std::string& name, const std::string& from);

}  // namespace vantoria
