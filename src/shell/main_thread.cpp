#include "shell/main_thread.h"

#include <glib.h>

#include <memory>

namespace vantoria::shell {

namespace {

using Task = std::function<void()>;

gboolean run_task(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy_task(gpointer data) { std::unique_ptr<Task>(static_cast<Task*>(data)); }

}  // namespace

void post_to_main(std::function<void()> task) {
  auto owned = std::make_unique<Task>(std::move(task));
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task, owned.release(), destroy_task);
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace vantoria::shell
