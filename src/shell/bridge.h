#pragma once
// The command bridge between the page and the command table: one per web view. Calls arrive as
// script messages, run through handle_invoke on worker threads, and are answered exactly once on
// the main thread. Events go to the page without waiting.

#include <webkit2/webkit2.h>

#include <string>

#include "core/app_handle.h"

namespace vantoria::shell {

class Bridge {
 public:
  explicit Bridge(AppHandle app);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;
  ~Bridge();

  // The content manager to build the view with: it carries the bridge scripts and the handler.
  [[nodiscard]] WebKitUserContentManager* content_manager() const { return manager_; }
  void attach(WebKitWebView* view);

  // Works out the answers to the page's first asks (shell/first_answers.h) and puts them in the
  // page's isolated world for the view's first page. Called once the state is read, before that
  // page's process is ready for it.
  void answer_first_asks_ahead();

  // Main thread only: delivers one event to the page when it is the app's own.
  void deliver_event(const std::string& event, const std::string& payload_json) const;

 private:
  void put_first_answers(std::string script);
  void drop_first_answers();
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);

  AppHandle app_;
  WebKitUserContentManager* manager_;
  WebKitWebView* view_ = nullptr;  // weak: cleared when the view goes
  WebKitUserScript* first_answers_ = nullptr;
  int loads_started_ = 0;
  bool first_page_done_ = false;  // loaded, or left for another load
};

}  // namespace vantoria::shell
