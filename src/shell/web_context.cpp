#include "shell/web_context.h"

#include <cstdio>
#include <filesystem>

#include "platform/known_folders.h"
#include "shell/scheme_handler.h"

namespace vantoria::shell {

namespace {

// The app serves its own files and has nothing to download.
void refuse_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

// Makes `folder` and the application's folder above it the user's own. False when either is a link
// or another user's: nothing may be read from it or made inside it.
bool page_folder_is_private(const std::string& folder) {
  const std::filesystem::path path(folder);
  for (const std::filesystem::path& each : {path.parent_path(), path}) {
    if (auto made = create_private_folder(each); !made) {
      std::fprintf(stderr, "vantoria: %s\n", made.error().c_str());
      if (foreign_folder_problem(each))
        return false;
    }
  }
  return true;
}

}  // namespace

GObjectPtr<WebKitWebContext> create_web_context(const WebContextOptions& options) {
  // The page's local storage, cookies and cache are the user's alone. WebKit writes its files
  // there with the process umask, from helper processes that start later; a private folder around
  // them keeps them from others without touching the umask, which the whole process shares.
  const bool on_disk =
      page_folder_is_private(options.data_dir) && page_folder_is_private(options.cache_dir);
  if (!on_disk)
    std::fprintf(stderr, "vantoria: the page's data is kept in memory only\n");
  GObjectPtr<WebKitWebsiteDataManager> data(
      on_disk ? webkit_website_data_manager_new("base-data-directory", options.data_dir.c_str(),
                                                "base-cache-directory", options.cache_dir.c_str(),
                                                nullptr)
              : webkit_website_data_manager_new_ephemeral());
  GObjectPtr<WebKitWebContext> context(
      webkit_web_context_new_with_website_data_manager(data.get()));
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_app_scheme(context.get());
  webkit_web_context_set_automation_allowed(context.get(), options.automation);
  g_signal_connect(context.get(), "download-started", G_CALLBACK(refuse_download), nullptr);
  return context;
}

}  // namespace vantoria::shell
