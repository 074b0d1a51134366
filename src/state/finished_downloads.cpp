#include "state/finished_downloads.h"

#include <algorithm>

namespace vantoria {

namespace {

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
      out.emplace_back(it->first, std::move(it->second));
      it = by_task.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

}  // namespace vantoria
