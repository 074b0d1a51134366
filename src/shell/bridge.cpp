/*
 * Carries commands, links and events between the web page and the app. A message from the page
 * arrives in on_message, is passed to handle_invoke as a command, and is answered through a
 * PendingReply on the main thread; events go the other way through deliver_event. The answers to a
 * fixed list of first commands are fetched ahead and injected as a script, which is withdrawn once
 * the first page has loaded. Until attach has given the bridge its view, messages are refused and
 * events dropped.
 */
#include "shell/bridge.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "app/command_table.h"
#include "shell/app_origin.h"
#include "shell/bridge_scripts.h"
#include "shell/first_answers.h"
#include "shell/gobject_ptr.h"
#include "shell/link_opener.h"
#include "shell/main_thread.h"
#include "state/json_reader.h"

namespace vantoria::shell {

namespace {

// The text the relay hands the page: "R" and the JSON answer, or "E" and the error.
std::string reply_text(const CommandResult& result) {
  return result ? "R" + *result : "E" + result.error();
}

// One call's way back to the page. Whatever happens to the command, the page gets exactly one
// answer, and the WebKit objects are released on the main thread.
class PendingReply {
 public:
  // Takes its own references, because a command may answer long after on_message has returned.
  PendingReply(WebKitScriptMessageReply* reply, JSCValue* message)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Runs on whichever thread lets go of the last shared pointer. The raw pointers are copied into
  // the posted function, since this object is gone by the time it runs; the leading "E" marks the
  // text as an error.
  ~PendingReply() {
    if (reply_ == nullptr)
      return;
    post_to_main([reply = reply_, context = context_] {
      finish_with(reply, context, "Ethe command gave no answer");
    });
  }

  // Main thread only; a second answer is dropped.
  void finish(const CommandResult& result) {
    if (reply_ == nullptr)
      return;
    finish_with(reply_, context_, reply_text(result));
    // finish_with has given up both references; clearing them keeps a second finish and the
    // destructor from using them again.
    reply_ = nullptr;
    context_ = nullptr;
  }

 private:
  // Static, so that the destructor's posted function can call it without an object. It uses up
  // both references.
  static void finish_with(WebKitScriptMessageReply* reply, JSCContext* context,
                          const std::string& text) {
    GObjectPtr<JSCValue> value(jsc_value_new_string(context, text.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

using json = nlohmann::json;

}  // namespace

Bridge::Bridge(AppHandle app) : app_(std::move(app)), manager_(webkit_user_content_manager_new()) {
  // This script and the message handler share kBridgeWorld, while the page script runs in the
  // page's own world and so cannot reach the handler directly.
  WebKitUserScript* isolated = webkit_user_script_new_for_world(
      kIsolatedScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  WebKitUserScript* page =
      webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  for (WebKitUserScript* script : {isolated, page}) {
    webkit_user_content_manager_add_script(manager_, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_, kBridgeHandler,
                                                                         kBridgeWorld);
  // The part after "::" selects the handler by name, so it has to change together with
  // kBridgeHandler.
  g_signal_connect(manager_, "script-message-with-reply-received::vantoria", G_CALLBACK(on_message),
                   this);
}

Bridge::~Bridge() {
  drop_first_answers();
  // View and manager may outlive the bridge, and their signals carry a raw pointer to it. The weak
  // pointer goes too, or GObject would later write null into freed memory.
  if (view_ != nullptr) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }
  g_signal_handlers_disconnect_by_data(manager_, this);
  g_object_unref(manager_);
}

void Bridge::attach(WebKitWebView* view) {
  view_ = view;
  // GObject sets view_ to null when the view is destroyed; the null checks in deliver_event,
  // on_message and the destructor rely on this.
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
}

// Call it on the main thread: an unknown command is answered right in the loop, without a post.
void Bridge::answer_first_asks_ahead() {
  struct Collected {
    std::vector<FirstAnswer> answers;
    std::size_t left;
  };
  auto collected = std::make_shared<Collected>();
  // Set to the full number before a command starts, so that an early answer cannot bring it to 0
  // while others are outstanding. The index puts each reply beside its own ask, whatever order
  // they arrive in; a command that never calls back leaves nothing injected.
  collected->left = std::size(kFirstAsks);
  for (const FirstAsk& ask : kFirstAsks)
    collected->answers.push_back({.ask = ask, .reply = {}});
  // Main thread only, like every answer; the bridge lives as long as the window.
  const auto answered = [this, collected](std::size_t index, const CommandResult& result) {
    collected->answers[index].reply = reply_text(result);
    if (--collected->left == 0)
      put_first_answers(first_answers_script(collected->answers));
  };
  for (std::size_t index = 0; index < std::size(kFirstAsks); ++index) {
    const FirstAsk& ask = kFirstAsks[index];
    const bool known = handle_invoke(
        app_, ask.command, std::string(ask.args_json), [answered, index](CommandResult result) {
          post_to_main([answered, index, result = std::move(result)] { answered(index, result); });
        });
    if (!known)
      answered(index, std::unexpected(unknown_command_error(ask.command)));
  }
}

// Only the view's first page may take the answers: a page loaded later asks for itself.
void Bridge::put_first_answers(std::string script) {
  // The last answer may arrive after the first page has finished; the script is then not added at
  // all.
  if (first_page_done_)
    return;
  first_answers_ = webkit_user_script_new_for_world(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager_, first_answers_);
}

void Bridge::drop_first_answers() {
  if (first_answers_ == nullptr)
    return;
  // The bridge has kept its own reference since creating the script, as it needs the pointer to
  // remove it. Setting it to null makes repeated calls harmless.
  webkit_user_content_manager_remove_script(manager_, first_answers_);
  webkit_user_script_unref(first_answers_);
  first_answers_ = nullptr;
}

void Bridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto& bridge = *static_cast<Bridge*>(self);
  // The count rises only on a start event, because && stops before it otherwise. The first start
  // gives 1 and keeps the answers; a second gives 2 and drops them, even if the first load never
  // finished.
  const bool later_load = event == WEBKIT_LOAD_STARTED && ++bridge.loads_started_ > 1;
  if (later_load || event == WEBKIT_LOAD_FINISHED) {
    bridge.first_page_done_ = true;
    bridge.drop_first_answers();
  }
}

void Bridge::deliver_event(const std::string& event, const std::string& payload_json) const {
  if (view_ == nullptr || !is_app_uri(webkit_web_view_get_uri(view_)))
    return;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "event", "s", event.c_str());
  g_variant_dict_insert(&arguments, "payload", "s", payload_json.c_str());
  // Event and payload travel as named arguments, not as part of the script text, so quotes in them
  // need no escaping. The payload reaches the page side as a JSON string, and "?." makes the call
  // do nothing where no receiver is defined.
  webkit_web_view_call_async_javascript_function(
      view_, "globalThis.__vantoriaEmit?.(event, payload);", -1, g_variant_dict_end(&arguments),
      kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self) {
  const auto& bridge = *static_cast<Bridge*>(self);
  // Shared by this call and the command's callback: if all holders let go without an answer, the
  // destructor sends the error.
  auto answer = std::make_shared<PendingReply>(reply, message);

  // The isolated script already checks the origin; the view's address is checked again here so
  // that nothing but the app's own page is ever answered.
  if (bridge.view_ == nullptr || !is_app_uri(webkit_web_view_get_uri(bridge.view_)) ||
      !jsc_value_is_string(message)) {
    answer->finish(std::unexpected("the bridge answers only the app's own pages"));
    return TRUE;
  }
  const GCharPtr text(jsc_value_to_string(message));
  const json call = parse_json_or_discarded(text.get());
  // On a const json object, operator[] must not be given a missing key, so contains comes first
  // each time.
  if (!call.is_object() || !call.contains("kind") || !call["kind"].is_string()) {
    answer->finish(std::unexpected("malformed bridge message"));
    return TRUE;
  }

  const std::string kind = call["kind"];
  if (kind == "open" && call.contains("url") && call["url"].is_string()) {
    open_external_link(call["url"].get<std::string>());
    // The page gets null whether or not the link was opened.
    answer->finish("null");
    return TRUE;
  }
  if (kind != "invoke" || !call.contains("command") || !call["command"].is_string()) {
    answer->finish(std::unexpected("malformed bridge message"));
    return TRUE;
  }

  const std::string command = call["command"];
  const auto args = call.find("args");
  // Missing or null args become an empty object, so a message with only a kind and a command
  // passes on "{}".
  std::string payload = args == call.end() || args->is_null() ? "{}" : args->dump();
  const bool known =
      handle_invoke(bridge.app_, command, std::move(payload), [answer](CommandResult result) {
        // The callback may run on another thread, whereas finish belongs to the main one.
        post_to_main([answer, result = std::move(result)] { answer->finish(result); });
      });
  if (!known)
    answer->finish(std::unexpected(unknown_command_error(command)));
  return TRUE;
}

}  // namespace vantoria::shell
