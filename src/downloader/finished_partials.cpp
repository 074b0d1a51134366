#include "downloader/finished_partials.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "downloader/move_without_replacing.h"
#include "downloader/partial_files.h"
#include "platform/file_owner.h"
#include "platform/file_version.h"

namespace vantoria {

namespace {

enum class Completed { unfinished, finished, any_state };
// own: a regular file the engine can prove is its own (this run's record: the file the worker
// wrote; else the current user's, with no other names, whatever its mode says).
enum class PartialIs { no_partial, foreign, own };
// claim: the symbolic link that a move without rename flags puts there first (see
// move_without_replacing.h); moved: no partial name is left and the destination is the file the
// record says waited for its move. An empty file is another file: the user's as much as any.
enum class DestinationIs { any_destination, same_file, no_file, claim, moved, other_file };
// Whether the folder takes hard links.
enum class Folder { any_fs, links, no_links };

constexpr unsigned bit(Moment moment) {
  return 1u << static_cast<unsigned>(moment);
}
constexpr unsigned kStartUp = bit(Moment::start_up);
constexpr unsigned kWorker = bit(Moment::worker);
constexpr unsigned kTransferEnd = bit(Moment::transfer_end);
constexpr unsigned kSaved = bit(Moment::saved);
constexpr unsigned kRemoval = bit(Moment::removal);
constexpr unsigned kAll = kStartUp | kWorker | kTransferEnd | kSaved | kRemoval;

struct Rule {
  unsigned moments;
  Completed task;
  PartialIs partial;
  DestinationIs destination;
  Folder folder;
  Action action;
};

using enum Action;
using enum Completed;
using enum PartialIs;
using enum DestinationIs;
using enum Folder;

// The first rule that fits decides; the destination and the folder are only looked at where a
// rule asks. Where hard links work, a lone partial name of a completed task is a second name of a
// file the user removed or replaced: it goes, and is never moved back. A claim is made only for a
// whole file the worker finished, right before "completed" is recorded. A task that goes takes a
// file that has no place to go with it.
// clang-format off
constexpr Rule kRules[] = {
    // moments            task        partial     destination      folder    action
    {kTransferEnd,        any_state,  no_partial, moved,           any_fs,   complete_moved},
    {kTransferEnd,        any_state,  no_partial, any_destination, any_fs,   fail_replaced},
    {kTransferEnd,        any_state,  foreign,    any_destination, any_fs,   fail_replaced},
    {kStartUp | kWorker,  unfinished, no_partial, moved,           any_fs,   complete_moved},
    {kAll,                any_state,  no_partial, any_destination, any_fs,   nothing},
    {kWorker,             unfinished, foreign,    same_file,       any_fs,   refuse},
    {kAll,                any_state,  foreign,    any_destination, any_fs,   nothing},
    {kSaved,              finished,   own,        any_destination, any_fs,   remove_partial},
    {kStartUp | kWorker,  unfinished, own,        same_file,       any_fs,   complete},
    {kStartUp | kWorker,  unfinished, own,        claim,           any_fs,   move},
    {kStartUp | kWorker,  unfinished, own,        any_destination, any_fs,   nothing},
    {kAll,                finished,   own,        same_file,       any_fs,   remove_partial},
    {kAll,                finished,   own,        claim,           any_fs,   move},
    {kAll,                finished,   own,        no_file,         links,    remove_partial},
    {kAll,                finished,   own,        no_file,         no_links, move},
    {kAll,                finished,   own,        other_file,      links,    remove_partial},
    {kRemoval,            finished,   own,        other_file,      no_links, remove_partial},
    {kAll,                finished,   own,        other_file,      no_links, fail_blocked},
};
// clang-format on

// Two looks at one name, a moment apart and with nothing holding the file, found one file: its
// version, which a drive that numbers its files anew keeps.
bool is_same_version(const struct stat& now, const struct stat& before, int folder) {
  const bool kept = keeps_inode_numbers(folder);
  return version_from(now, kept, ChangeTime::ignored) ==
         version_from(before, kept, ChangeTime::ignored);
}

// Whether `entry` is the very file the record's pin holds.
bool is_pinned_file(const FinishedDownload& recorded, const struct stat& entry) {
  struct stat held {};
  return recorded.pin && ::fstat(recorded.pin->file.get(), &held) == 0 &&
         is_same_entry(entry, held);
}

std::string probe_name(const OpenPlace& open) {
  return open.partial_name + ".link";
}

// Links the partial file to a second name and removes that again. A probe cut off in between
// left its link: that is the answer too.
std::expected<bool, std::string> folder_takes_hard_links(const OpenPlace& open,
                                                         const struct stat& partial) {
  const int folder = open.folder.get();
  const std::string probe = probe_name(open);
  if (::linkat(folder, open.partial_name.c_str(), folder, probe.c_str(), 0) != 0) {
    if (errno != EEXIST) {
      if (is_refused_by_file_system(errno))
        return false;
      return std::unexpected(fmt::format("Could not try a hard link: {}", std::strerror(errno)));
    }
    const auto left = entry_at(open, probe);
    if (!left || !*left || !is_same_entry(**left, partial))
      return std::unexpected(std::string("Could not try a hard link: its name is taken"));
  }
  ::unlinkat(folder, probe.c_str(), 0);
  return true;
}

// What the disk shows of one task's two names, looked at as the rules ask.
class Facts {
 public:
  // `open` null: the destination's folder is missing.
  static std::expected<Facts, std::string> gather(const OpenPlace* open,
                                                  const FinishedDownload* recorded) {
    Facts facts(open, recorded);
    if (open == nullptr)
      return facts;
    const auto entry = entry_at(*open, open->partial_name);
    if (!entry)
      return std::unexpected(entry.error());
    if (!*entry)
      return facts;
    facts.partial_ = foreign;
    facts.file_ = **entry;
    const struct stat& file = facts.file_;
    if (!S_ISREG(file.st_mode)) {
      facts.problem_ = S_ISLNK(file.st_mode) ? "is a symbolic link" : "is not a regular file";
      return facts;
    }
    if (recorded) {
      if (!is_recorded_file(*recorded, file, open->folder.get())) {
        facts.problem_ = "was replaced";
        facts.resized_ = is_pinned_file(*recorded, file) &&
                         static_cast<std::uint64_t>(file.st_size) != recorded->version.size;
        return facts;
      }
      const auto foreign = belongs_to_another_user(open->folder.get(), open->partial_name, file);
      if (!foreign)
        return std::unexpected(foreign.error());
      if (*foreign)
        facts.problem_ = "belongs to another user";
      else
        facts.partial_ = own;
      return facts;
    }
    nlink_t names = 1;
    if (file.st_nlink == 2) {
      auto destination = facts.destination();
      if (!destination)
        return std::unexpected(destination.error());
      if (*destination == same_file) {
        names = 2;
      } else if (const auto probe = entry_at(*open, probe_name(*open));
                 probe && *probe && is_same_entry(**probe, file)) {
        names = 2;  // the probe's link, cut off before it went
      }
    }
    auto problem = foreign_partial_problem(open->folder.get(), open->partial_name, file, names);
    if (!problem)
      return std::unexpected(problem.error());
    if (*problem)
      facts.problem_ = std::move(**problem);
    else
      facts.partial_ = own;
    return facts;
  }

  [[nodiscard]] PartialIs partial() const { return partial_; }
  [[nodiscard]] const struct stat& file() const { return file_; }
  [[nodiscard]] const std::string& problem() const { return problem_; }
  [[nodiscard]] const FinishedDownload* recorded() const { return recorded_; }
  // The recorded file is at the partial name, but its size changed since the finish.
  [[nodiscard]] bool resized() const { return resized_; }

  std::expected<DestinationIs, std::string> destination() {
    if (destination_)
      return *destination_;
    if (open_ == nullptr)
      return no_file;
    const auto entry = entry_at(*open_, open_->file_name);
    if (!entry)
      return std::unexpected(entry.error());
    if (!*entry)
      destination_ = no_file;
    else if (partial_ != no_partial && is_same_entry(**entry, file_))
      destination_ = same_file;
    else if (S_ISLNK((*entry)->st_mode) &&
             is_claim_of(open_->folder.get(), open_->file_name, open_->partial_name))
      destination_ = claim;
    else if (may_be_moved() && is_recorded_file(*recorded_, **entry, open_->folder.get()))
      destination_ = moved;
    else
      destination_ = other_file;
    return *destination_;
  }
  void set_destination(DestinationIs destination) { destination_ = destination; }
  // Only a file that waited for its move, and left its partial name, can be found moved.
  [[nodiscard]] bool may_be_moved() const {
    return partial_ == no_partial && recorded_ && recorded_->role == PartialRole::sole_name;
  }

  std::expected<bool, std::string> takes_links() {
    if (!links_) {
      if (recorded_) {
        links_ = recorded_->role == PartialRole::second_name;
      } else {
        auto probed = folder_takes_hard_links(*open_, file_);
        if (!probed)
          return std::unexpected(probed.error());
        links_ = *probed;
      }
    }
    return *links_;
  }

 private:
  Facts(const OpenPlace* open, const FinishedDownload* recorded)
      : open_(open), recorded_(recorded) {}

  const OpenPlace* open_;
  const FinishedDownload* recorded_;
  PartialIs partial_ = no_partial;
  struct stat file_ {};
  std::string problem_;
  bool resized_ = false;
  std::optional<DestinationIs> destination_;
  std::optional<bool> links_;
};

std::expected<Action, std::string> decide(Moment moment, bool completed, Facts& facts) {
  for (const Rule& rule : kRules) {
    if ((rule.moments & bit(moment)) == 0 || rule.partial != facts.partial())
      continue;
    if (rule.task != any_state && (rule.task == finished) != completed)
      continue;
    if (rule.destination != any_destination) {
      // A file with one name is no second name of the destination; nor is a look at the
      // destination needed where it cannot be found moved (every new download's start).
      if (rule.destination == same_file && facts.file().st_nlink < 2)
        continue;
      if (rule.destination == moved && !facts.may_be_moved())
        continue;
      const auto destination = facts.destination();
      if (!destination)
        return std::unexpected(destination.error());
      if (*destination != rule.destination)
        continue;
    }
    if (rule.folder != any_fs) {
      const auto takes_links = facts.takes_links();
      if (!takes_links)
        return std::unexpected(takes_links.error());
      if (*takes_links != (rule.folder == links))
        continue;
    }
    return rule.action;
  }
  return nothing;
}

std::string partial_path_of(const DownloadPlace& place, const std::string& task_id) {
  return partial_download_path(place.destination, task_id).value_or("");
}

// Under the state lock, so that no download finishes onto the destination meanwhile; the partial
// name is checked once more right before. At the end of a transfer the caller holds it.
std::expected<void, int> move_into_place(AppState& app, Moment moment, const OpenPlace& open,
                                         const struct stat& file, DestinationIs destination) {
  const int folder = open.folder.get();
  std::optional<Guarded<StateData>::WriteGuard> held;
  if (moment != Moment::transfer_end)
    held.emplace(app.state.write());
  const auto now = entry_at(open, open.partial_name);
  if (!now || !*now || !is_same_version(**now, file, folder))
    return std::unexpected(ENOENT);
  if (destination != claim)
    return move_without_replacing(folder, open.partial_name, open.file_name);
  if (!is_claim_of(folder, open.file_name, open.partial_name))
    return std::unexpected(EEXIST);
  if (::renameat(folder, open.partial_name.c_str(), folder, open.file_name.c_str()) != 0)
    return std::unexpected(errno);
  return {};
}

std::expected<Decision, std::string> act(AppState& app, Moment moment, bool completed,
                                         const OpenPlace* open, const DownloadPlace& place,
                                         const std::string& task_id, Facts& facts) {
  auto action = decide(moment, completed, facts);
  if (!action)
    return std::unexpected(action.error());
  Decision decision{*action, {}, std::nullopt};
  switch (*action) {
    case nothing:
      break;
    case complete:
      decision.file = describe_finished(*open, place, facts.file());
      break;
    case complete_moved:
      decision.file = *facts.recorded();
      break;
    case refuse:
      decision.error = refused_partial_error(partial_path_of(place, task_id), facts.problem());
      break;
    case fail_blocked:
      decision.error = fmt::format("A file already exists at {}", place.destination);
      break;
    case fail_replaced:
      decision.error = facts.resized() ? resized_partial_error(partial_path_of(place, task_id))
                                       : replaced_partial_error(partial_path_of(place, task_id),
                                                                facts.partial() == no_partial);
      break;
    case remove_partial:
      if (::unlinkat(open->folder.get(), open->partial_name.c_str(), 0) != 0 && errno != ENOENT)
        return std::unexpected(fmt::format("Could not remove partial download {}: {}",
                                           partial_path_of(place, task_id), std::strerror(errno)));
      break;
    case move: {
      const auto destination = facts.destination();
      if (!destination)
        return std::unexpected(destination.error());
      const auto moved = move_into_place(app, moment, *open, facts.file(), *destination);
      if (moved) {
        decision.file = describe_finished(*open, place, facts.file());
        break;
      }
      if (moved.error() != EEXIST)
        return std::unexpected(
            fmt::format("Could not finalize download: {}", std::strerror(moved.error())));
      // Taken meanwhile: as for any other file there.
      facts.set_destination(other_file);
      return act(app, moment, completed, open, place, task_id, facts);
    }
  }
  return decision;
}

void release_saved(AppState& app, SavedFinishedDownloads saved) {
  for (const auto& [task_id, entry] : saved) {
    const DownloadPlace place{entry.destination, entry.package_folder};
    if (auto released = settle_partial_name(app, Moment::saved, true, place, task_id, &entry);
        !released)
      std::fprintf(stderr, "%s\n", released.error().c_str());
  }
}

}  // namespace

FinishedDownload describe_finished(const OpenPlace& open, const DownloadPlace& place,
                                   const struct stat& file) {
  struct stat folder {};
  (void)::fstat(open.folder.get(), &folder);
  FinishedDownload out;
  out.destination = place.destination;
  out.package_folder = place.package_folder;
  out.folder_device = folder.st_dev;
  out.folder_inode = folder.st_ino;
  out.file_name = open.file_name;
  out.version = version_from(file, keeps_inode_numbers(open.folder.get()), ChangeTime::ignored);
  out.device = file.st_dev;
  return out;
}

std::shared_ptr<const FinishPin> pin_finish(const OpenPlace& open, int file) {
  UniqueFd folder(::fcntl(open.folder.get(), F_DUPFD_CLOEXEC, 0));
  UniqueFd held(::fcntl(file, F_DUPFD_CLOEXEC, 0));
  if (folder.get() < 0 || held.get() < 0)
    return nullptr;
  return std::make_shared<const FinishPin>(
      FinishPin{OpenPlace{std::move(folder), open.file_name, open.partial_name}, std::move(held)});
}

bool is_recorded_file(const FinishedDownload& recorded, const struct stat& entry, int folder) {
  if (!S_ISREG(entry.st_mode) || (recorded.pin && !is_pinned_file(recorded, entry)))
    return false;
  const bool kept = keeps_inode_numbers(folder);
  FileVersion seen = version_from(entry, kept, ChangeTime::ignored);
  FileVersion expected = recorded.version;
  if (!kept)
    expected.inode = 0;
  if (!recorded.modified_time_known) {
    seen.modified_seconds = 0;
    seen.modified_nanoseconds = 0;
  }
  return seen == expected;
}

std::expected<Decision, std::string> settle_partial_name_in(AppState& app, Moment moment,
                                                            bool completed, const OpenPlace& open,
                                                            const DownloadPlace& place,
                                                            const std::string& task_id,
                                                            const FinishedDownload* recorded) {
  auto facts = Facts::gather(&open, recorded);
  if (!facts)
    return std::unexpected(facts.error());
  return act(app, moment, completed, &open, place, task_id, *facts);
}

std::expected<Decision, std::string> settle_partial_name(AppState& app, Moment moment,
                                                         bool completed, const DownloadPlace& place,
                                                         const std::string& task_id,
                                                         const FinishedDownload* recorded) {
  // The folder the finish held open, wherever its path leads now.
  if (recorded && recorded->pin)
    return settle_partial_name_in(app, moment, completed, recorded->pin->place, place, task_id,
                                  recorded);
  auto open = open_download_place(place, task_id, false);
  if (!open)
    return std::unexpected(open.error());
  if (*open)
    return settle_partial_name_in(app, moment, completed, **open, place, task_id, recorded);
  // No folder: neither name is there.
  auto facts = Facts::gather(nullptr, recorded);
  return act(app, moment, completed, nullptr, place, task_id, *facts);
}

void remember_finished(StateData& data, const std::string& task_id, FinishedDownload entry) {
  data.finished.release = &release_saved;
  data.finished.by_task.insert_or_assign(task_id, std::move(entry));
}

std::optional<FinishedDownload> take_finished(StateData& data, std::string_view task_id) {
  const auto it = data.finished.by_task.find(task_id);
  if (it == data.finished.by_task.end())
    return std::nullopt;
  auto entry = std::move(it->second);
  data.finished.by_task.erase(it);
  return entry;
}

void mark_completed(AppState& app, StateData& data, std::string_view task_id) {
  const auto it = data.finished.by_task.find(task_id);
  // Under the write lock: a save whose read of the state comes later captures this generation or
  // a later one, and one whose read came first an earlier one.
  if (it != data.finished.by_task.end() && it->second.role == PartialRole::second_name)
    it->second.released_from = app.save_generation.fetch_add(1, std::memory_order_acq_rel) + 1;
}

bool waits_for_move(const StateData& data, std::string_view task_id) {
  const auto it = data.finished.by_task.find(task_id);
  return it != data.finished.by_task.end() && it->second.role == PartialRole::sole_name;
}

std::optional<FinishedDownload> waiting_for_move(const StateData& data, std::string_view task_id) {
  if (!waits_for_move(data, task_id))
    return std::nullopt;
  return data.finished.by_task.find(task_id)->second;
}

bool is_claimed_by_another(const StateData& data, const struct stat& folder,
                           std::string_view file_name, std::string_view task_id) {
  for (const auto& [id, entry] : data.finished.by_task) {
    if (id != task_id && entry.role == PartialRole::sole_name && entry.pin &&
        entry.folder_device == folder.st_dev && entry.folder_inode == folder.st_ino &&
        entry.file_name == file_name)
      return true;
  }
  return false;
}

}  // namespace vantoria
