/*
 * Picks out the finished downloads that a save has made releasable, and carries the ones waiting
 * for their move through the state file. any_saved and take_saved share the test in is_saved_by,
 * so they agree on which entries a generation covers. write_waiting_moves and read_waiting_moves
 * are a pair: a field added to one needs its counterpart in the other.
 */
#include "state/finished_downloads.h"

#include <algorithm>
#include <ranges>

#include "state/json_reader.h"
#include "state/json_writer.h"
#include "state/records_json.h"

namespace vantoria {

namespace {

constexpr std::string_view kWaitingMoves = "downloads_waiting_to_move";

// Gives nullopt both for a missing key and for a value read_unsigned rejects; the caller decides
// whether the field is required or falls back to 0.
std::optional<std::uint64_t> number_at(const Json& entry, std::string_view key) {
  const auto it = entry.find(key);
  if (it == entry.end())
    return std::nullopt;
  auto value = read_unsigned(*it);
  return value ? std::optional(*value) : std::nullopt;
}

// An entry stamped 7 is not covered by a save of generation 6, but is by 7 or 8. The test for 0 is
// needed because an unstamped entry would otherwise pass for every generation.
bool is_saved_by(const FinishedDownload& entry, std::uint64_t generation) {
  return entry.released_from != 0 && entry.released_from <= generation;
}

}  // namespace

bool FinishedDownloads::any_saved(std::uint64_t generation) const {
  return std::ranges::any_of(
      by_task, [&](const auto& entry) { return is_saved_by(entry.second, generation); });
}

SavedFinishedDownloads FinishedDownloads::take_saved(std::uint64_t generation) {
  SavedFinishedDownloads out;
  for (auto it = by_task.begin(); it != by_task.end();) {
    if (is_saved_by(it->second, generation)) {
      // The entry is moved out before erase destroys it. erase returns the next position, so only
      // the other branch steps forward.
      out.emplace_back(it->first, std::move(it->second));
      it = by_task.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

void write_waiting_moves(JsonWriter& w, const FinishedDownloads& finished) {
  const auto waits = [](const FinishedDownload& entry) {
    return entry.role == PartialRole::sole_name;
  };
  if (std::ranges::none_of(finished.by_task | std::views::values, waits))
    return;
  w.key(kWaitingMoves).begin_array();
  for (const auto& [task_id, entry] : finished.by_task) {
    if (!waits(entry))
      continue;
    // The destination, package folder and pin are left out, so a loaded entry has them empty.
    w.begin_object()
        .field("task_id", task_id)
        .field("folder_device", static_cast<std::uint64_t>(entry.folder_device))
        .field("folder_inode", static_cast<std::uint64_t>(entry.folder_inode))
        .field("file_name", entry.file_name)
        .field("device", static_cast<std::uint64_t>(entry.device))
        .field("inode", entry.version.inode)
        .field("size", entry.version.size);
    // An unknown time is left out rather than written as 0, so that reading the file back again
    // yields an unknown time.
    if (entry.modified_time_known) {
      w.key("modified_seconds").signed_number(entry.version.modified_seconds);
      w.field("modified_nanoseconds", entry.version.modified_nanoseconds);
    }
    w.end_object();
  }
  w.end_array();
}

void read_waiting_moves(FinishedDownloads& finished, const Json& document) {
  const auto list = document.find(kWaitingMoves);
  if (list == document.end() || !list->is_array())
    return;
  for (const auto& entry : *list) {
    if (!entry.is_object())
      continue;
    const auto task_id = entry.find("task_id");
    const auto file_name = entry.find("file_name");
    const auto inode = number_at(entry, "inode");
    const auto size = number_at(entry, "size");
    // These four are required. An entry lacking one is skipped alone, and the rest of the list is
    // still read.
    if (task_id == entry.end() || !task_id->is_string() || file_name == entry.end() ||
        !file_name->is_string() || !inode || !size)
      continue;
    FinishedDownload waiting;
    waiting.role = PartialRole::sole_name;
    // The folder's and the device's numbers are the last run's names for them: not compared.
    waiting.folder_device = static_cast<dev_t>(number_at(entry, "folder_device").value_or(0));
    waiting.folder_inode = static_cast<ino_t>(number_at(entry, "folder_inode").value_or(0));
    waiting.device = static_cast<dev_t>(number_at(entry, "device").value_or(0));
    waiting.file_name = file_name->get<std::string>();
    waiting.version.size = *size;
    waiting.version.inode = *inode;
    const auto seconds = entry.find("modified_seconds");
    const auto nanoseconds = number_at(entry, "modified_nanoseconds");
    // Both halves must be present: seconds without nanoseconds count as no time at all, and the
    // version keeps its defaults.
    waiting.modified_time_known =
        seconds != entry.end() && seconds->is_number_integer() && nanoseconds;
    if (waiting.modified_time_known) {
      waiting.version.modified_seconds = seconds->get<std::int64_t>();
      waiting.version.modified_nanoseconds = *nanoseconds;
    }
    // If a task id occurs twice, the later entry wins; it also replaces one already in the record.
    finished.by_task.insert_or_assign(task_id->get<std::string>(), std::move(waiting));
  }
}

}  // namespace vantoria
