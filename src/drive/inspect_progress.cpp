/*
 * Turns the progress record into JSON text and emits it under the shared event name.
 */
#include "drive/inspect_progress.h"

#include "drive/drive_records_json.h"

namespace vantoria {

void emit_inspect_progress(const AppHandle& app, InspectProgress progress) {
  app.emit(kInspectProgressEvent, to_json_text(progress, serialize_inspect_progress));
}

}  // namespace vantoria
