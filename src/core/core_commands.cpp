/*
 * Two commands that decode their single argument before acting: one opens a local item and puts a
 * prefix before the reason of a failure, the other passes on the snapshot text as it is, including
 * "null" for an unchanged revision.
 */
#include "core/core_commands.h"

#include "core/command_args.h"
#include "core/transfer_bookkeeping.h"
#include "platform/desktop_open.h"

namespace vantoria {

CommandResult open_local_path(const AppHandle&, const CommandArgs& args) {
  const std::string path = args.text("path");
  if (auto opened = open_local_item(path); !opened) {
    return std::unexpected("Failed to open path: " + opened.error());
  }
  return "null";
}

CommandResult get_transfer_snapshot(const AppHandle& app, const CommandArgs& args) {
  const std::uint64_t revision = args.unsigned_integer("revision");
  return transfer_snapshot_json(app.state(), revision);
}

}  // namespace vantoria
