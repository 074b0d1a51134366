#pragma once
// Files above 5 MiB, and every task that holds a session address, go through a resumable session:
// the session is created (its address stored in the task and saved at once), the file is sent in
// chunks of 8 to 64 MiB, the session is asked how far it got after a failure and on resume, and a
// session Drive has forgotten is replaced. One count governs retries and restarts: at most four
// follow one another without an acknowledged chunk.

#include "uploader/upload_run.h"

namespace vantoria {

[[nodiscard]] UploadOutcome send_resumable(const UploadRun& run);

}  // namespace vantoria
