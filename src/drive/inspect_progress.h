#pragma once
// The "inspect-progress" event that link inspection and both folder crawls send while they work.

#include "core/app_handle.h"
#include "drive/drive_records.h"

namespace vantoria {

inline constexpr std::string_view kInspectProgressEvent = "inspect-progress";

// Sends the event to every web view; a failure to send is not the sender's concern.
void emit_inspect_progress(const AppHandle& app, InspectProgress progress);

}  // namespace vantoria
