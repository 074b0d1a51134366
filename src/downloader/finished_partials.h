#pragma once
// What the engine knows, within a run, of each finished download whose partial name is still on
// disk. Either the partial name is a second name of the file at the destination (kept while
// "completed" is not saved, so that the next start can recognise the file), and is only ever
// removed; or it is the file's only name (hard links refused) and the file waits for its move,
// with its destination claimed: no other download finishes onto it meanwhile.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "downloader/download_place.h"

namespace vantoria {

enum class PartialRole { second_name, awaits_move };

struct AppState;

struct FinishedPartial {
  const AppState* app = nullptr;
  PartialRole role = PartialRole::second_name;
  DownloadPlace place;
  // The destination's folder and the file, as they were when the download finished.
  dev_t folder_device = 0;
  ino_t folder_inode = 0;
  std::string file_name;
  dev_t device = 0;
  ino_t inode = 0;
  // "completed" is recorded but its save failed: the second name goes with the next save.
  bool release_pending = false;
};

// Records what `finalize_download` made of a task's partial name; replaces an earlier record.
void remember_finished_partial(const std::string& task_id, FinishedPartial partial);
[[nodiscard]] std::optional<FinishedPartial> finished_partial(std::string_view task_id);
void forget_finished_partial(std::string_view task_id);

// Whether a download other than `task_id` waits for its move onto that name of that folder.
[[nodiscard]] bool is_claimed_by_another(const struct stat& folder, std::string_view file_name,
                                         std::string_view task_id);

void mark_release_pending(std::string_view task_id);
// The application's second names whose release waited for a save, taken out of the record.
[[nodiscard]] std::vector<std::pair<std::string, FinishedPartial>> take_pending_releases(
    const AppState& app);

}  // namespace vantoria
