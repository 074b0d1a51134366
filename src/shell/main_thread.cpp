#include "shell/main_thread.h"

#include <glib.h>

#include <memory>
#include <thread>

namespace vantoria::shell {

namespace {

using Task = std::function<void()>;

std::thread::id main_thread_id;

gboolean run_task(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy_task(gpointer data) {
  std::unique_ptr<Task>(static_cast<Task*>(data));
}

}  // namespace

void mark_main_thread() {
  main_thread_id = std::this_thread::get_id();
}

bool on_main_thread() {
  return std::this_thread::get_id() == main_thread_id;
}

void post_to_main(std::function<void()> task) {
  if (on_main_thread()) {
    task();
    return;
  }
  // An idle source rather than g_main_context_invoke: that one runs the task on the calling
  // thread whenever it can acquire the context, as before the loop has started.
  auto owned = std::make_unique<Task>(std::move(task));
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, owned.release(), destroy_task);
}

}  // namespace vantoria::shell
