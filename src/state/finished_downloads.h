#pragma once
// The finished downloads whose partial name is still on disk: what this run knows of them, kept in
// StateData beside the download list and under its lock. The download engine fills and reads the
// record (downloader/finished_partials.h); the state layer only hands the entries whose
// "completed" a save wrote to the release stored with them, once that save's file is in place.
// Files that wait for their move (where hard links are refused) are also written to the state
// file: once moved, nothing else on such a drive tells the next start, should the process end
// before "completed" is saved, that the file at the destination is the download. Second names are
// not: the drive itself shows them.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/file_version.h"

namespace vantoria {

class JsonWriter;
struct AppState;

enum class PartialRole {
  second_name,  // the destination is a hard link of the partial file: the partial name only goes
  sole_name,    // hard links are refused: the file waits under its partial name for its move
};

// The download engine's hold on a file that waits for its move and on its folder (see
// downloader/finished_partials.h).
struct FinishPin;

struct FinishedDownload {
  PartialRole role = PartialRole::second_name;
  std::string destination;
  std::string package_folder;
  // The destination's folder and name at the finish. The folder's numbers tell a folder only while
  // `pin` holds it open: a drive numbers it anew after a re-plug, or once the kernel forgot it.
  dev_t folder_device = 0;
  ino_t folder_inode = 0;
  std::string file_name;
  // The file the worker wrote, as platform/file_version.h knows it across a re-plug.
  FileVersion version;
  // False for a record saved by a build that kept no modification time: its version is the size
  // and the inode number (where the drive keeps those), compared without it.
  bool modified_time_known = true;
  // The file's device number at the finish: never compared, only saved for the builds before.
  dev_t device = 0;
  // Stamped from the save generation when "completed" is recorded for a second name: every save
  // whose document was captured at this generation or later holds it. 0: no save releases it.
  std::uint64_t released_from = 0;
  // From the finish to the move of a file that waits for it, so that every look of that finish
  // sees one file; null for a record loaded from the state file, or where no descriptor was left.
  std::shared_ptr<const FinishPin> pin;
};

using SavedFinishedDownloads = std::vector<std::pair<std::string, FinishedDownload>>;
// Does the file work of releasing entries whose "completed" is on disk; runs with no lock held.
using ReleaseSaved = void (*)(AppState& app, SavedFinishedDownloads saved);

struct FinishedDownloads {
  std::map<std::string, FinishedDownload, std::less<>> by_task;
  // Set by whoever records an entry, so that the state layer knows no file rule.
  ReleaseSaved release = nullptr;

  // Whether a document captured at `generation` holds the "completed" of an entry.
  [[nodiscard]] bool any_saved(std::uint64_t generation) const;
  // Takes those entries out of the record.
  [[nodiscard]] SavedFinishedDownloads take_saved(std::uint64_t generation);
};

// The state file's member of the files that wait for their move: written (key and value) only
// when there is one, so a file without any reads as before.
void write_waiting_moves(JsonWriter& w, const FinishedDownloads& finished);
// Reads that member of a loaded document back; what is not a well-formed entry is passed over. A
// record of the builds before (no modification time) is read as such. The entries know no
// destination yet: the start-up step takes them with their tasks.
void read_waiting_moves(FinishedDownloads& finished, const nlohmann::json& document);

}  // namespace vantoria
