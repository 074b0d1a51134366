// What a finished download's leftovers mean: the rules of the table in finished_partials.cpp, one
// case each, laid out on a real disk (or made by a real download in this run) and met at the
// moment that decides them. After each, the next start agrees: it changes nothing more, and never
// brings back a file the user deleted.

#include "downloader/finished_partials.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>

#include "download_fixture.h"
#include "downloader/download_tasks.h"
#include "downloader/partial_files.h"
#include "downloader/placed_download_recovery.h"
#include "platform/file_version.h"
#include "platform/unique_fd.h"
#include "state/state_file.h"
#include "support/file_call_spy.h"
#include "support/mounted_drive.h"

namespace vantoria {
namespace {

using testing::DownloadFixture;
using testing::FileSizeLimit;
using testing::ManualTransfers;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

using testing::DriveFormat;

// What the folder of the download takes: the local disk, or a drive users plug in, mounted for
// real; on either the spy can take away what the case lacks.
struct FileSystem {
  // True leaves the call to the file system as it is; false makes run_case tell the spy to refuse
  // it. A true value therefore grants nothing a mounted drive does not have.
  bool links = true;
  bool rename_flags = true;
  bool symbolic_links = true;
  // Also decides which test runs the row: without a value the first test takes it on the local
  // disk, with one the second test takes it on a mount of that format.
  std::optional<DriveFormat> drive;
};
// The constants below fill the fields by position: hard links, rename flags, symbolic links, then
// the drive.
constexpr FileSystem kLinks{};
// Rename flags still work here, so a waiting file can be moved without replacing another and no
// claim is needed.
constexpr FileSystem kNoLinks{false, true, true};
// With no flag to forbid replacing, the move first takes the destination name with a symbolic link
// and then renames the file over that link.
constexpr FileSystem kNoLinksNoFlags{false, false, true};
// Not even a claim can be made here, yet the table still expects the waiting file to reach its
// destination.
constexpr FileSystem kNoLinksNoFlagsNoSymlinks{false, false, false};
// Every file reads 0777 there, whatever a chmod says. NTFS takes links, no rename flags.
constexpr FileSystem kNtfs{true, false, true, DriveFormat::ntfs};
// ntfs-3g where hard links are refused: symbolic links remain.
constexpr FileSystem kNtfsNoLinks{false, false, true, DriveFormat::ntfs};
// Neither hard links nor symbolic links nor rename flags.
constexpr FileSystem kExfat{false, false, false, DriveFormat::exfat};
// The same abilities as kExfat; only the mount's umask differs, so files show 0755 instead of
// 0777.
constexpr FileSystem kExfat022{false, false, false, DriveFormat::exfat_umask_022};
// Every file shows another user as its owner, the engine's own files too.
constexpr FileSystem kNtfsOtherOwner{true, false, true, DriveFormat::ntfs_other_owner};
// The three abilities are those of kExfat; what changes is the owner a file shows, which must not
// make the engine take its own file for a stranger's.
constexpr FileSystem kExfatOtherOwner{false, false, false, DriveFormat::exfat_other_owner};
// Owners are kept there, as on a local disk.
constexpr FileSystem kNtfsPermissions{true, false, true, DriveFormat::ntfs_permissions};

// writable_by_all: mode 0666, as a file an earlier version made under umask 000; other_links: with
// a second name elsewhere in the folder; probe_left: with the second name that a probe for hard
// links makes, left by a kill; another_users: given to kOtherOwner (where owners are kept).
enum class Partial { absent, own, writable_by_all, other_links, probe_left, another_users };
// download: a regular file with the download's bytes; same: the partial file itself; claim: the
// symbolic link to the partial name that a move without rename flags makes first.
enum class Dest { absent, download, same, users_file, empty, claim };

// The first four moments begin with a record and files laid out by lay_leftovers; the last four
// begin with a real transfer that meet runs itself. is_leftover draws that line.
enum class When {
  // Leftovers a new AppState finds: `status`, `partial` and `dest` say what is there.
  start_up,             // complete_placed_downloads
  // The only moment that needs the scheduler running. The decision must come from the disk and the
  // saved record, as meet also checks that no content was requested.
  worker,               // the paused task is started
  clear_completed,      // "Clear Completed"
  // The task is completed in memory but not in the state file, so the partial name has to stay
  // until the removal deals with it.
  start_up_save_fails,  // complete_placed_downloads with a full disk, then "Clear Completed"
  // A real download of this run (the record is made); `dest` is what the user leaves at the
  // destination once it finished: absent (deleted), users_file (put there), download (untouched).
  transfer_end,             // the transfer ends and saves
  // The second name may go only once a saved state says "completed"; this moment shows that the
  // save need not come from the download itself.
  save_elsewhere,           // the save of "completed" fails; the next, the upload limit's, does not
  clear_after_failed_save,  // the save of "completed" fails; then "Clear Completed"
  // The task is no longer in the list when its transfer finishes, but the file the user waited for
  // must still be in place.
  removed_while_finishing,  // removed between the finish and the end of the transfer
};

// Tells run_case whether to lay out files first. A new moment that starts from leftovers has to be
// added here, or its row would meet an empty folder; a moment with a real transfer must stay out,
// as the transfer makes its own partial file.
bool is_leftover(When when) {
  return when == When::start_up || when == When::worker || when == When::clear_completed ||
         when == When::start_up_save_fails;
}

// One row of the table. Rows are filled by position, so the order of the fields matters, and a row
// that sets saved_move has to give the error before it: "kCompleted, nullptr, true" means
// completed, no error expected, record saved.
struct Case {
  // Goes into SCOPED_TRACE, so a failed check names the rule it broke.
  const char* rule;
  When when;
  FileSystem fs;
  // Read only by lay_leftovers. Rows with a real transfer fill it in as a description, and it
  // changes nothing in their run.
  TaskStatus status;
  Partial partial;
  // For leftovers, what lies at the destination before the moment; for a real transfer, what
  // leave() makes of it at the point meet chooses.
  Dest dest;
  // What is there afterwards.
  Dest dest_after;
  // When true, expect also compares the bytes, so a partial file that stayed but was cut short or
  // rewritten fails the row.
  bool partial_kept;
  std::optional<TaskStatus> status_after;  // nullopt: the task is gone
  // Used as a format string with the destination as its argument, so a literal brace in it would
  // have to be doubled.
  const char* error = nullptr;             // a part of the task's error; "{}" the destination
  // The state file holds the record of the download's file waiting for its move (where hard links
  // are refused it is saved before the move), and the start-up loads it from there.
  bool saved_move = false;
  // That record in the form the build before saved: no modification time.
  bool saved_by_previous_build = false;
};

constexpr auto kCompleted = TaskStatus::completed;
constexpr auto kPaused = TaskStatus::paused;
constexpr auto kFailed = TaskStatus::failed;
// The path is known only once a run has its folder, so expect fills in the braces.
constexpr const char* kBlocked = "A file already exists at {}";

// Each: rule, moment, file system, the task's status, partial name, destination; then the
// destination, whether the partial name stays, the task's status (none: gone) and its error.
const Case kCases[] = {
    {"no partial name: nothing", When::start_up, kLinks, kCompleted, Partial::absent,
     Dest::download, Dest::download, false, kCompleted},
    {"a second name: removed", When::start_up, kLinks, kCompleted, Partial::own, Dest::same,
     Dest::download, false, kCompleted},
    {"hard links work: a lone partial name is a second name whose file the user deleted",
     When::start_up, kLinks, kCompleted, Partial::own, Dest::absent, Dest::absent, false,
     kCompleted},
    {"a probe for hard links was cut off: its link is the answer", When::start_up, kLinks,
     kCompleted, Partial::probe_left, Dest::absent, Dest::absent, false, kCompleted},
    {"no hard links: the file waited for its move", When::start_up, kNoLinks, kCompleted,
     Partial::own, Dest::absent, Dest::download, false, kCompleted},
    {"no hard links nor rename flags: moved through a claim", When::start_up, kNoLinksNoFlags,
     kCompleted, Partial::own, Dest::absent, Dest::download, false, kCompleted},
    {"nor symbolic links: moved, with no claim", When::start_up, kNoLinksNoFlagsNoSymlinks,
     kCompleted, Partial::own, Dest::absent, Dest::download, false, kCompleted},
    {"a move cut off after its claim: moved over the claim", When::start_up, kNoLinksNoFlags,
     kCompleted, Partial::own, Dest::claim, Dest::download, false, kCompleted},
    {"no hard links, another file there: the task fails and keeps its file", When::start_up,
     kNoLinks, kCompleted, Partial::own, Dest::users_file, Dest::users_file, true, kFailed,
     kBlocked},
    {"an empty file is another file", When::start_up, kNoLinks, kCompleted, Partial::own,
     Dest::empty, Dest::empty, true, kFailed, kBlocked},
    {"an empty file is another file, also without rename flags", When::start_up, kNoLinksNoFlags,
     kCompleted, Partial::own, Dest::empty, Dest::empty, true, kFailed, kBlocked},
    {"hard links work, another file there: the second name goes", When::start_up, kLinks,
     kCompleted, Partial::own, Dest::users_file, Dest::users_file, false, kCompleted},
    {"hard links work, an empty file there: the second name goes", When::start_up, kLinks,
     kCompleted, Partial::own, Dest::empty, Dest::empty, false, kCompleted},
    {"placed but not recorded: completed, the partial name goes with the save", When::start_up,
     kLinks, kPaused, Partial::own, Dest::same, Dest::download, false, kCompleted},
    {"not completed: the worker resumes it", When::start_up, kLinks, kPaused, Partial::own,
     Dest::absent, Dest::absent, true, kPaused},
    {"not completed, a move cut off after its claim: moved and completed", When::start_up,
     kNoLinksNoFlags, kPaused, Partial::own, Dest::claim, Dest::download, false, kCompleted},
    {"not completed, only a file at the destination: nothing", When::start_up, kNoLinks, kPaused,
     Partial::absent, Dest::download, Dest::download, false, kPaused},
    {"not the engine's own, completed: untouched", When::start_up, kLinks, kCompleted,
     Partial::other_links, Dest::absent, Dest::absent, true, kCompleted},
    {"not the engine's own, placed: untouched", When::start_up, kLinks, kPaused,
     Partial::other_links, Dest::same, Dest::download, true, kPaused},
    {"writable by all is still the engine's own: the second name goes", When::start_up, kLinks,
     kCompleted, Partial::writable_by_all, Dest::absent, Dest::absent, false, kCompleted},
    {"writable by all is still the engine's own: placed, completed", When::start_up, kLinks,
     kPaused, Partial::writable_by_all, Dest::same, Dest::download, false, kCompleted},

    {"removal, hard links work: the lone second name goes", When::clear_completed, kLinks,
     kCompleted, Partial::own, Dest::absent, Dest::absent, false, std::nullopt},
    {"removal, no hard links: the file is moved into place", When::clear_completed, kNoLinks,
     kCompleted, Partial::own, Dest::absent, Dest::download, false, std::nullopt},
    {"removal, another file there: the partial file goes with its task", When::clear_completed,
     kNoLinks, kCompleted, Partial::own, Dest::users_file, Dest::users_file, false, std::nullopt},
    {"removal, an empty file there is not replaced", When::clear_completed, kNoLinksNoFlags,
     kCompleted, Partial::own, Dest::empty, Dest::empty, false, std::nullopt},
    {"removal, a claim: moved over it", When::clear_completed, kNoLinksNoFlags, kCompleted,
     Partial::own, Dest::claim, Dest::download, false, std::nullopt},
    {"removal, not the engine's own: untouched", When::clear_completed, kLinks, kCompleted,
     Partial::other_links, Dest::users_file, Dest::users_file, true, std::nullopt},

    {"worker, placed: completed without a request", When::worker, kLinks, kPaused, Partial::own,
     Dest::same, Dest::download, false, kCompleted},
    {"worker, placed but not the engine's own: refused", When::worker, kLinks, kPaused,
     Partial::other_links, Dest::same, Dest::download, true, kFailed, "has other links"},
    {"worker, placed and writable by all: completed without a request", When::worker, kLinks,
     kPaused, Partial::writable_by_all, Dest::same, Dest::download, false, kCompleted},
    {"worker, no partial name and a whole file at the destination (no proof it is the "
     "download's): it fails on it and loses nothing",
     When::worker, kNoLinks, kPaused, Partial::absent, Dest::download, Dest::download, false,
     kFailed, kBlocked},
    {"worker, moved and killed before completed was saved, and the start-up saw no drive: the "
     "saved record it kept completes it",
     When::worker, kNoLinks, kPaused, Partial::absent, Dest::download, Dest::download, false,
     kCompleted, nullptr, true},
    {"worker, the kept record names another file than the one there: it fails on it", When::worker,
     kNoLinks, kPaused, Partial::absent, Dest::users_file, Dest::users_file, false, kFailed,
     kBlocked, true},
    {"worker, a move cut off after its claim: moved and completed", When::worker, kNoLinksNoFlags,
     kPaused, Partial::own, Dest::claim, Dest::download, false, kCompleted},

    {"start-up's save fails: its record keeps the partial name a second name",
     When::start_up_save_fails, kLinks, kPaused, Partial::own, Dest::same, Dest::absent, false,
     std::nullopt},

    {"end of transfer, no hard links: moved", When::transfer_end, kNoLinks, kCompleted,
     Partial::own, Dest::download, Dest::download, false, kCompleted},
    {"end of transfer, no hard links, rename flags or symbolic links: moved", When::transfer_end,
     kNoLinksNoFlagsNoSymlinks, kCompleted, Partial::own, Dest::download, Dest::download, false,
     kCompleted},
    {"end of transfer, a file appeared: the task fails and keeps its file", When::transfer_end,
     kNoLinks, kCompleted, Partial::own, Dest::users_file, Dest::users_file, true, kFailed,
     kBlocked},
    {"the save that holds completed releases the second name, whoever asks for it",
     When::save_elsewhere, kLinks, kCompleted, Partial::own, Dest::absent, Dest::absent, false,
     kCompleted},
    {"removal after a failed save: the second name goes", When::clear_after_failed_save, kLinks,
     kCompleted, Partial::own, Dest::absent, Dest::absent, false, std::nullopt},
    {"removed as it finished, no hard links: the file is in place", When::removed_while_finishing,
     kNoLinks, kCompleted, Partial::own, Dest::download, Dest::download, false, std::nullopt},
    {"removed as it finished, hard links: the file is in place", When::removed_while_finishing,
     kLinks, kCompleted, Partial::own, Dest::download, Dest::download, false, std::nullopt},

    {"NTFS: a second name is removed", When::start_up, kNtfs, kCompleted, Partial::own, Dest::same,
     Dest::download, false, kCompleted},
    {"NTFS: a lone second name goes, the deleted file stays deleted", When::start_up, kNtfs,
     kCompleted, Partial::own, Dest::absent, Dest::absent, false, kCompleted},
    {"NTFS: placed but not recorded: completed", When::start_up, kNtfs, kPaused, Partial::own,
     Dest::same, Dest::download, false, kCompleted},
    {"NTFS: the worker completes a placed file", When::worker, kNtfs, kPaused, Partial::own,
     Dest::same, Dest::download, false, kCompleted},
    {"NTFS: not the engine's own: untouched", When::start_up, kNtfs, kCompleted,
     Partial::other_links, Dest::absent, Dest::absent, true, kCompleted},
    {"NTFS: end of transfer", When::transfer_end, kNtfs, kCompleted, Partial::own, Dest::download,
     Dest::download, false, kCompleted},
    {"NTFS without hard links: moved through a claim", When::start_up, kNtfsNoLinks, kCompleted,
     Partial::own, Dest::absent, Dest::download, false, kCompleted},
    {"NTFS without hard links: moved over a claim a kill left", When::start_up, kNtfsNoLinks,
     kCompleted, Partial::own, Dest::claim, Dest::download, false, kCompleted},
    {"NTFS without hard links, not completed: moved over a claim and completed", When::start_up,
     kNtfsNoLinks, kPaused, Partial::own, Dest::claim, Dest::download, false, kCompleted},
    {"NTFS without hard links: end of transfer", When::transfer_end, kNtfsNoLinks, kCompleted,
     Partial::own, Dest::download, Dest::download, false, kCompleted},
    {"exFAT: the file waited for its move", When::start_up, kExfat, kCompleted, Partial::own,
     Dest::absent, Dest::download, false, kCompleted},
    {"exFAT: not completed: the worker resumes it", When::start_up, kExfat, kPaused, Partial::own,
     Dest::absent, Dest::absent, true, kPaused},
    {"exFAT: an empty file is another file", When::start_up, kExfat, kCompleted, Partial::own,
     Dest::empty, Dest::empty, true, kFailed, kBlocked},
    {"exFAT: removal moves the file into place", When::clear_completed, kExfat, kCompleted,
     Partial::own, Dest::absent, Dest::download, false, std::nullopt},
    {"exFAT: end of transfer", When::transfer_end, kExfat, kCompleted, Partial::own, Dest::download,
     Dest::download, false, kCompleted},
    {"exFAT, umask=022: the file waited for its move", When::start_up, kExfat022, kCompleted,
     Partial::own, Dest::absent, Dest::download, false, kCompleted},
    {"exFAT, umask=022: end of transfer", When::transfer_end, kExfat022, kCompleted, Partial::own,
     Dest::download, Dest::download, false, kCompleted},
    {"moved, and killed before completed was saved: the saved record finds it, completed",
     When::start_up, kNoLinks, kPaused, Partial::absent, Dest::download, Dest::download, false,
     kCompleted, nullptr, true},
    {"the saved record names another file than the one there: nothing", When::start_up, kNoLinks,
     kPaused, Partial::absent, Dest::users_file, Dest::users_file, false, kPaused, nullptr, true},
    {"exFAT: moved, and killed before completed was saved: completed", When::start_up, kExfat,
     kPaused, Partial::absent, Dest::download, Dest::download, false, kCompleted, nullptr, true},
    {"the saved record is of the build before (no modification time): completed", When::start_up,
     kNoLinks, kPaused, Partial::absent, Dest::download, Dest::download, false, kCompleted, nullptr,
     true, true},
    {"exFAT: the saved record is of the build before: completed", When::start_up, kExfat, kPaused,
     Partial::absent, Dest::download, Dest::download, false, kCompleted, nullptr, true, true},

    {"another user's, to resume: refused", When::worker, kLinks, kPaused, Partial::another_users,
     Dest::absent, Dest::absent, true, kFailed, "belongs to another user"},
    {"removal, another user's: untouched", When::clear_completed, kLinks, kCompleted,
     Partial::another_users, Dest::absent, Dest::absent, true, std::nullopt},

    {"NTFS showing another owner: a second name is removed", When::start_up, kNtfsOtherOwner,
     kCompleted, Partial::own, Dest::same, Dest::download, false, kCompleted},
    {"NTFS showing another owner: a lone second name goes", When::start_up, kNtfsOtherOwner,
     kCompleted, Partial::own, Dest::absent, Dest::absent, false, kCompleted},
    {"NTFS showing another owner: placed but not recorded: completed", When::start_up,
     kNtfsOtherOwner, kPaused, Partial::own, Dest::same, Dest::download, false, kCompleted},
    {"NTFS showing another owner: the worker completes a placed file", When::worker,
     kNtfsOtherOwner, kPaused, Partial::own, Dest::same, Dest::download, false, kCompleted},
    {"NTFS showing another owner: Clear Completed removes the second name", When::clear_completed,
     kNtfsOtherOwner, kCompleted, Partial::own, Dest::same, Dest::download, false, std::nullopt},
    {"NTFS showing another owner: end of transfer", When::transfer_end, kNtfsOtherOwner, kCompleted,
     Partial::own, Dest::download, Dest::download, false, kCompleted},
    {"NTFS showing another owner: removal after a failed save", When::clear_after_failed_save,
     kNtfsOtherOwner, kCompleted, Partial::own, Dest::absent, Dest::absent, false, std::nullopt},
    {"NTFS showing another owner: not the engine's own: untouched", When::start_up, kNtfsOtherOwner,
     kCompleted, Partial::other_links, Dest::absent, Dest::absent, true, kCompleted},
    {"exFAT showing another owner: the file waited for its move", When::start_up, kExfatOtherOwner,
     kCompleted, Partial::own, Dest::absent, Dest::download, false, kCompleted},
    {"exFAT showing another owner: not completed: the worker resumes it", When::start_up,
     kExfatOtherOwner, kPaused, Partial::own, Dest::absent, Dest::absent, true, kPaused},
    {"exFAT showing another owner: removal moves the file into place", When::clear_completed,
     kExfatOtherOwner, kCompleted, Partial::own, Dest::absent, Dest::download, false, std::nullopt},
    {"exFAT showing another owner: end of transfer", When::transfer_end, kExfatOtherOwner,
     kCompleted, Partial::own, Dest::download, Dest::download, false, kCompleted},
    {"exFAT showing another owner: removed as it finished", When::removed_while_finishing,
     kExfatOtherOwner, kCompleted, Partial::own, Dest::download, Dest::download, false,
     std::nullopt},
    {"NTFS keeping owners: the engine's own file: end of transfer", When::transfer_end,
     kNtfsPermissions, kCompleted, Partial::own, Dest::download, Dest::download, false, kCompleted},
    {"NTFS keeping owners: another user's, completed: untouched", When::start_up, kNtfsPermissions,
     kCompleted, Partial::another_users, Dest::absent, Dest::absent, true, kCompleted},
    {"NTFS keeping owners: another user's, placed: refused", When::worker, kNtfsPermissions,
     kPaused, Partial::another_users, Dest::same, Dest::download, true, kFailed,
     "belongs to another user"},
    {"NTFS keeping owners: another user's, to resume: refused", When::worker, kNtfsPermissions,
     kPaused, Partial::another_users, Dest::absent, Dest::absent, true, kFailed,
     "belongs to another user"},
};

// One case: the fixture, the download and the steps of its moment.
struct TableRun {
  // `folder`: where the download goes; the fixture's downloads folder when empty.
  explicit TableRun(const fs::path& folder)
      : task(make_download_task("f", "n",
                                folder.empty() ? f.dest("f.bin") : (folder / "f.bin").string(),
                                bytes->size())) {}

  // Members are initialised in the order they are declared, and each needs the ones above it: the
  // fixture adds the file, the task takes its size from the bytes, and the partial name comes from
  // the task's destination and id.
  DownloadFixture f;
  std::shared_ptr<const std::string> bytes = f.add_file("f", 100'000);
  DownloadTask task;
  // Asked of the same function for the same task rather than spelled out here, so the leftovers
  // lie under the name that belongs to this task.
  std::string partial = *partial_download_path(task.destination_path, task.id);

  // Returns an empty string on success and the error's text otherwise. Comparing the result with
  // "" therefore prints the refusal when a command fails.
  std::string command(std::string_view name, std::string_view payload = "") {
    auto answer = invoke_command(f.app.handle(), name, std::string(payload));
    return answer ? std::string() : answer.error();
  }
  // For the commands whose payload is nothing but the task's id.
  std::string by_id(std::string_view name) {
    return command(name, fmt::format(R"({{"taskId":"{}"}})", task.id));
  }

  // What the user leaves at the destination.
  void leave(Dest dest) {
    // Acts on the destination alone and never touches the partial file. It serves both to lay out
    // leftovers and to play the user after a transfer.
    const auto& path = task.destination_path;
    // Whatever was there goes first, since neither a hard link nor a symbolic link can be created
    // over an existing name. Dest::download means "leave it as it is", and Dest::absent stops
    // after this removal.
    if (dest != Dest::download)
      fs::remove(path);
    if (dest == Dest::users_file)
      write_file(path, "the user's own file");
    if (dest == Dest::empty)
      write_file(path, "");
    // Needs the partial file to exist already; the two names then share one file with a link count
    // of 2.
    if (dest == Dest::same)
      fs::create_hard_link(partial, path);
    // The target is the bare file name, not a full path, so the link resolves within its own
    // folder.
    if (dest == Dest::claim)
      fs::create_symlink(fs::path(partial).filename(), path);
  }

  // Builds the disk and the state file as a stopped app would have left them. The order matters:
  // the record is saved first, then the partial file is written, then the destination, which may
  // be a link to it.
  void lay_leftovers(const Case& c) {
    task.status = c.status;
    // A paused task says 0 bytes although the partial file below holds all 100'000, as when the
    // app was killed before it saved its progress. The count in the record cannot tell that the
    // file is whole.
    task.downloaded_bytes = c.status == kCompleted ? task.total_bytes : 0;
    f.app.state().state.write()->downloads = {task};
    // Saved now because run_case later starts again from this file; a change kept only in memory
    // would be lost there.
    ASSERT_TRUE(save_state(f.app.state()));
    // Each variant starts from the same whole file and adds one thing to it, so a row differs from
    // Partial::own in a single respect.
    if (c.partial != Partial::absent) {
      testing::write_partial(partial, *bytes);
      if (c.partial == Partial::writable_by_all)
        fs::permissions(partial, fs::perms(0666));
      // A name that is neither the destination nor the probe's. With Dest::same the file then has
      // three links, one more than the partial name and the destination explain.
      if (c.partial == Partial::other_links)
        fs::create_hard_link(partial, fs::path(partial).parent_path() / "elsewhere");
      // The ".link" suffix is the name expect looks for afterwards: it must be gone whatever the
      // row says.
      if (c.partial == Partial::probe_left)
        fs::create_hard_link(partial, partial + ".link");
      // Giving a file away needs root, which can_run has checked before the row starts.
      if (c.partial == Partial::another_users) {
        ASSERT_EQ(::chown(partial.c_str(), testing::kOtherOwner, testing::kOtherOwner), 0);
      }
    }
    // With saved_move the download's file is written even when the row wants another file there.
    // The record has to be taken from the real download first; leave() then swaps in the user's
    // file, and the record names a file that is no longer at the destination.
    if (c.dest == Dest::download || c.saved_move)
      write_file(task.destination_path, *bytes);
    // Must come before leave(), which may replace the file the record describes.
    if (c.saved_move)
      save_waiting_move(c.saved_by_previous_build);
    if (c.dest != Dest::download)
      leave(c.dest);
  }

  // Saves the record of the file now at the destination as waiting for its move, in this build's
  // form or in the one of the build before (no modification time, the inode number as the drive
  // gave it), and starts again from the state file.
  void save_waiting_move(bool previous_build) {
    // The record is made from the file as it lies at the destination, so it matches what a
    // finished move would have left there.
    struct stat file {};
    ASSERT_EQ(::stat(task.destination_path.c_str(), &file), 0);
    // Opened only to ask whether this folder's file system keeps inode numbers, which decides how
    // the version is built.
    const UniqueFd folder(::open(fs::path(task.destination_path).parent_path().c_str(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(folder.get(), 0);
    FinishedDownload waiting;
    // The file has no second name while it waits for its move, unlike a download placed by a hard
    // link.
    waiting.role = PartialRole::sole_name;
    waiting.destination = task.destination_path;
    waiting.file_name = "f.bin";
    // The change time is left out because a rename can alter it on Linux file systems while the
    // file stays the same; comparing it could make a moved file look like another one.
    waiting.version = version_from(file, keeps_inode_numbers(folder.get()), ChangeTime::ignored);
    waiting.device = file.st_dev;
    // The record goes into the state under the task's id, and the save below puts it in the state
    // file next to the paused task.
    remember_finished(*f.app.state().state.write(), task.id, waiting);
    ASSERT_TRUE(save_state(f.app.state()));
    // The older form is made by editing the saved JSON, so the loading code meets it as it would
    // after an update.
    if (previous_build) {
      auto saved = Json::parse(read_file(f.app.state_file()));
      for (auto& entry : saved["downloads_waiting_to_move"]) {
        entry.erase("modified_seconds");
        entry.erase("modified_nanoseconds");
        // Writes the number exactly as stat gave it, whatever version_from made of it for a file
        // system that does not keep its numbers.
        entry["inode"] = static_cast<std::uint64_t>(file.st_ino);
      }
      // Has to be on disk before the reload below, which replaces the state in memory. The record
      // then reaches the run through the loading code and not straight from this function.
      write_file(f.app.state_file(), saved.dump());
    }
    *f.app.state().state.write() = std::move(*f.app.reloaded()->state.write());
  }

  // Finishes a real transfer while the state cannot be saved, for the two moments that look at
  // what a later save or removal does.
  void finish_with_saves_failing(ManualTransfers& transfers) {
    {
      // The limit ends with this inner scope, so the saves in finish_all fail and those that
      // follow work again.
      FileSizeLimit full_disk(64);
      transfers.finish_all();
    }
    // Both checks guard the starting point: the task is completed in memory, yet its second name
    // is still there because no save holds that status. Had the save gone through, the row would
    // pass without testing anything.
    ASSERT_EQ(f.task(task.id)->status, kCompleted);
    ASSERT_TRUE(fs::exists(partial));
  }

  // Brings the row to its moment. Leftover moments return from the first switch; the others fall
  // out of it into one shared real download, and the second switch then decides what happens
  // between its end and the checks.
  void meet(const Case& c) {
    switch (c.when) {
      case When::start_up:
        // Called directly on the state, with no scheduler, so whatever changed was done by the
        // start-up step alone.
        complete_placed_downloads(f.app.state());
        return;
      case When::worker:
        // The scheduler has to be up before the command, as it is what picks up the task that the
        // command starts.
        f.start_scheduler();
        ASSERT_EQ(by_id("start_download_task"), "");
        // Reads status_after without a test for nullopt, so a worker row must name a status; a
        // removed task makes no sense here.
        ASSERT_TRUE(f.wait_for_status(task.id, *c.status_after));
        // The transfer task saves after it frees the slot, and only then releases a second name.
        EXPECT_TRUE(DownloadFixture::wait_until(
            [&] {
              // The file may be read while it is being written. With exceptions off, a failed
              // parse gives a discarded value, and the poll just tries again.
              const auto saved = Json::parse(read_file(f.app.state_file()), nullptr, false);
              return !saved.is_discarded() &&
                     saved["downloads"][0]["status"] == task_status_name(*c.status_after) &&
                     fs::exists(fs::symlink_status(partial)) == c.partial_kept;
            },
            testing::kEventDeadline));
        // Holds for the rows that fail as well as for those that complete: the worker has to
        // decide before it asks Drive for a single byte.
        EXPECT_EQ(f.content.request_count(), 0u);
        return;
      case When::clear_completed:
        ASSERT_EQ(command("clear_completed_downloads"), "");
        return;
      case When::start_up_save_fails: {
        {
          // Only the start-up's own save meets the full disk; the limit is gone before "Clear
          // Completed" runs, so that command can save.
          FileSizeLimit full_disk(64);
          complete_placed_downloads(f.app.state());
        }
        ASSERT_EQ(f.task(task.id)->status, kCompleted);
        // The hard link must survive a failed save. If it went now and the app stopped, the state
        // file would still say paused, with nothing to prove that the file at the destination is
        // the download's.
        ASSERT_TRUE(fs::exists(partial));
        // The user deletes the finished file. The partial name is now the only one left, and the
        // removal has to drop it instead of moving it back, which is why the row expects an absent
        // destination.
        leave(Dest::absent);
        ASSERT_EQ(command("clear_completed_downloads"), "");
        return;
      }
      default:
        break;
    }
    // The list is replaced, not added to, so the single claim checked below can only be this
    // task's.
    f.app.state().state.write()->downloads = {task};
    // Splits a transfer in two: download_all fetches the bytes and finish_all does the ending,
    // which leaves room for a step in between.
    ManualTransfers transfers{f};
    ASSERT_EQ(transfers.claims.size(), 1u);
    transfers.download_all();
    // Stops here with the transfer's own error if the download failed, as the rules below speak
    // only of finished ones.
    ASSERT_EQ(transfers.outcomes[0].end, DownloadOutcome::End::completed)
        << transfers.outcomes[0].error;
    switch (c.when) {
      case When::transfer_end:
        // Comes before finish_all, so a user's file is already at the destination when the
        // download has to take that name. With Dest::download nothing is touched and the ending
        // runs undisturbed.
        leave(c.dest);
        transfers.finish_all();
        return;
      case When::save_elsewhere:
        finish_with_saves_failing(transfers);
        // The user deletes the file while the state file still lacks "completed".
        leave(c.dest);
        // A setting that has nothing to do with downloads, but its save writes the state that
        // holds "completed". That is enough to release the second name, and the deleted file must
        // not come back.
        ASSERT_EQ(command("set_max_concurrent_uploads", R"({"count":3})"), "");
        return;
      case When::clear_after_failed_save:
        // As in save_elsewhere, but the next thing to happen is the removal, so the second name
        // has to go together with its task.
        finish_with_saves_failing(transfers);
        leave(c.dest);
        ASSERT_EQ(command("clear_completed_downloads"), "");
        return;
      case When::removed_while_finishing:
        // Removed after the bytes arrived and before the ending, so finish_all works for a task
        // the list no longer has.
        ASSERT_EQ(by_id("remove_download_task"), "");
        transfers.finish_all();
        return;
      default:
        FAIL() << "not a moment of this run";
    }
  }

  // Called twice for a row, with the state of the run and with the one loaded after it, so it
  // takes the app state as an argument and checks only what must hold in both.
  void expect(const Case& c, AppState& app) {
    const auto& dest = task.destination_path;
    // symlink_status does not follow links: a claim left at the destination reads as a symbolic
    // link and fails the check for a regular file, even if it points to the right bytes.
    const auto type = fs::symlink_status(dest).type();
    switch (c.dest_after) {
      case Dest::absent:
        EXPECT_EQ(type, fs::file_type::not_found);
        break;
      case Dest::download:
        EXPECT_EQ(type, fs::file_type::regular);
        // Compared inside EXPECT_TRUE so that a mismatch does not print 100'000 bytes twice.
        EXPECT_TRUE(read_file(dest) == *bytes) << "not the download";
        break;
      case Dest::users_file:
        EXPECT_EQ(read_file(dest), "the user's own file");
        break;
      case Dest::empty:
        // Checks the type as well as the size, so a claim cannot pass for the user's empty file.
        EXPECT_EQ(type, fs::file_type::regular);
        EXPECT_EQ(fs::file_size(dest), 0u);
        break;
      // Dest::same and Dest::claim are states to start from. A row that names one of them as its
      // result is a mistake in the table.
      default:
        FAIL() << "not an outcome";
    }
    // Looks at the name itself and not at what it may point to, so a dangling link would count as
    // still there.
    EXPECT_EQ(fs::exists(fs::symlink_status(partial)), c.partial_kept);
    EXPECT_FALSE(fs::exists(fs::symlink_status(partial + ".link"))) << "a probe's link stayed";
    if (c.partial_kept) {
      EXPECT_TRUE(read_file(partial) == *bytes) << "the partial file changed";
    }
    std::optional<DownloadTask> now;
    for (const auto& t : app.state.read()->downloads)
      if (t.id == task.id)
        now = t;
    // An assertion and not an expectation, because the status below is read from both optionals.
    ASSERT_EQ(now.has_value(), c.status_after.has_value());
    if (!now)
      return;
    EXPECT_EQ(now->status, *c.status_after) << now->error_message.value_or("");
    if (c.error) {
      // Searches for a part of the message, so a row can quote just the words that matter, such as
      // "has other links". fmt::runtime is needed because the pattern comes from the table and not
      // from a literal.
      EXPECT_NE(now->error_message.value_or("").find(fmt::format(fmt::runtime(c.error), dest)),
                std::string::npos)
          << now->error_message.value_or("");
    }
  }
};

// Runs one row from start to end: lay out, refuse calls, meet the moment, check, start again,
// check again. An empty folder means the fixture's own downloads folder.
void run_case(const Case& c, const fs::path& folder) {
  SCOPED_TRACE(c.rule);
  TableRun run(folder);
  // Done before the spy exists, so the links and saves the test makes for itself do not meet the
  // refusals meant for the engine.
  if (is_leftover(c.when))
    run.lay_leftovers(c);
  // Lives until the function returns, so the second start meets the same file system as the first.
  testing::FileCallSpy spy;
  // EPERM is what Linux's link() gives on a file system without hard links, so the engine sees the
  // refusal it would get from such a drive.
  if (!c.fs.links)
    spy.refuse_hard_links(EPERM);
  if (!c.fs.rename_flags)
    spy.refuse_rename_flags();
  if (!c.fs.symbolic_links)
    spy.refuse_symbolic_links();
  run.meet(c);
  run.expect(c, run.f.app.state());

  // The next start agrees.
  const auto restarted = run.f.app.reloaded();
  // This state comes from the state file, so the second check also proves that the outcome was
  // saved and not just held in memory.
  complete_placed_downloads(*restarted);
  run.expect(c, *restarted);
}

// Giving a file to another user takes root.
bool can_run(const Case& c) {
  // Without root only the rows with another user's file are passed over; the others run for any
  // user.
  return c.partial != Partial::another_users || ::geteuid() == 0;
}

TEST(FinishedPartials, EachLeftoverMeansOneThingAtEachMoment) {
  for (const auto& c : kCases) {
    // Rows with a drive are left to the next test, so a machine that cannot mount one still checks
    // the rules on its local disk.
    if (!c.fs.drive && can_run(c))
      run_case(c, {});
  }
}

// The same rules on real mounts of the drives users plug in, where no mode tells anything.
TEST(FinishedPartials, EachLeftoverMeansTheSameOnTheDrivesUsersPlugIn) {
  // One mount for each format, made when a row first asks for it and kept until the test ends, so
  // rows of the same format share it.
  std::map<DriveFormat, std::unique_ptr<testing::MountedDrive>> drives;
  for (const auto& c : kCases) {
    if (!c.fs.drive)
      continue;
    auto& drive = drives[*c.fs.drive];
    if (!drive)
      drive = std::make_unique<testing::MountedDrive>(*c.fs.drive);
    // GTEST_SKIP returns from the whole test, so the first drive that cannot be mounted also ends
    // the run for the rows after it.
    if (const auto& reason = drive->skip_reason())
      GTEST_SKIP() << *reason;
    // Rows share a mount but use the same file name, f.bin, so each is given a fresh folder and
    // cannot meet what an earlier row left.
    if (can_run(c))
      run_case(c, drive->fresh_folder());
  }
}

}  // namespace
}  // namespace vantoria
