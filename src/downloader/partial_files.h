#pragma once
// Partial download files: ".vantoria-{task id}.part" beside the destination. The worker fills them;
// remove_partial_download deletes them, and the worker one that is no longer the file it wrote,
// only for a task id in UUID form, so that no stored id can steer a path elsewhere. A download
// folder can be shared: a file at a partial name that another user made, or that has a name
// elsewhere, is never written into, placed or deleted.

#include <sys/stat.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vantoria {

// A NUL byte ends a path for the system, so such a path names another file than the one it
// spells (".../precious.txt" + NUL + "/x.bin" is ".../precious.txt"): it is never used. The error
// names the path with the byte escaped.
[[nodiscard]] std::expected<void, std::string> refuse_nul_byte(std::string_view path);

// The partial file's path for a destination and a task id; an error for an id that is not a UUID
// or a destination with a NUL byte.
[[nodiscard]] std::expected<std::string, std::string> partial_download_path(
    std::string_view destination, std::string_view task_id);

// Deletes the task's partial file with unlink (never a folder, nor another user's file). A missing
// file is no failure, nor a task whose id or destination names no partial file; any other failure
// is printed as one line, and that line is the error, for the user who expected the space back.
[[nodiscard]] std::expected<void, std::string> remove_partial_download(std::string_view destination,
                                                                       std::string_view task_id);

// Why `file`, the regular file at the partial name `name` in the open folder `folder`, is not the
// engine's own: another user's (as platform/file_owner.h tells), or with more names than `names`
// (2 where it is also the destination). nullopt when it is. The mode says nothing: on the drives
// users plug in (NTFS, exFAT, FAT with umask=000) every file reads 0777 and keeps it; where a mode
// can change, the writer takes others' write bits away before it writes. The system's error text
// when the owner cannot be told.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> foreign_partial_problem(
    int folder, const std::string& name, const struct stat& file, nlink_t names);
// "Refused the partial download {path}: it {problem}".
[[nodiscard]] std::string refused_partial_error(std::string_view partial_path,
                                                std::string_view problem);
// The partial name is not the file the worker wrote: `removed` when nothing is there.
[[nodiscard]] std::string replaced_partial_error(std::string_view partial_path, bool removed);
// The partial name is the file the worker wrote, but something changed its size meanwhile.
[[nodiscard]] std::string resized_partial_error(std::string_view partial_path);

}  // namespace vantoria
