#include "uploader/upload_run.h"

#include "net/url_encoding.h"
#include "platform/utf8_text.h"
#include "state/json_writer.h"

namespace vantoria {

std::string upload_metadata_json(const std::string& name,
                                 const std::optional<std::string>& folder_id) {
  std::string text;
  JsonWriter out(text);
  out.begin_object().field("name", name);
  if (folder_id) {
    const std::string_view parent = trim_unicode_space(*folder_id);
    if (!parent.empty())
      out.key("parents").begin_array().string(parent).end_array();
  }
  out.end_object();
  return text;
}

UploadJob upload_job_of(const UploadTask& task) {
  return UploadJob{task.id,          task.name,       task.file_path,    task.total_bytes,
                   task.session_url, task.folder_id,  task.file_version, task.sent_bytes,
                   task.sent_proof,  task.queued_file};
}

bool is_upload_host_address(const AppHandle& app, std::string_view address) {
  const std::string origin = net::url_origin(address);
  return !origin.empty() && origin == net::url_origin(app.state().endpoints.google_api);
}

}  // namespace vantoria
