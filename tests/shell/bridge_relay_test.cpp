#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include <string>

#include "shell/bridge_scripts.h"

namespace vantoria::shell {
namespace {

// Just enough of a top frame of the app's origin for the relay: its document's events, and a
// native handler whose answer each case sets.
constexpr const char* kFrame = R"js(
globalThis.window = globalThis;
globalThis.top = globalThis;
globalThis.location = { protocol: "vantoria:", host: "localhost" };
globalThis.CustomEvent = class { constructor(type, init) { this.type = type; this.detail = init?.detail; } };
const listeners = {};
globalThis.document = {
  addEventListener(type, handler) { (listeners[type] ??= []).push(handler); },
  dispatchEvent(event) { for (const handler of listeners[event.type] ?? []) handler(event); return true; },
};
globalThis.addEventListener = () => {};
globalThis.replies = [];
document.addEventListener("vantoria:reply", (event) => replies.push(JSON.parse(event.detail)));
globalThis.answer = () => Promise.resolve("Rnull");
globalThis.webkit = { messageHandlers: { vantoria: { postMessage: () => answer() } } };
)js";

class BridgeRelay : public testing::Test {
 protected:
  BridgeRelay() : context_(jsc_context_new()) {
    run(kFrame);
    run(kIsolatedScript);
  }
  ~BridgeRelay() override { g_object_unref(context_); }

  // Evaluates `code` (its promises settle before this returns) and gives the result as text.
  std::string run(const char* code) {
    JSCValue* value = jsc_context_evaluate(context_, code, -1);
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      ADD_FAILURE() << jsc_exception_get_message(exception);
      jsc_context_clear_exception(context_);
    }
    char* text = jsc_value_to_string(value);
    std::string result(text);
    g_free(text);
    g_object_unref(value);
    return result;
  }

  JSCContext* context_;
};

TEST_F(BridgeRelay, EveryCallGetsOneReplyText) {
  struct Case {
    const char* answer;
    const char* reply;
  };
  const Case cases[] = {
      {"Promise.resolve('R{\"a\":1}')", "R{\"a\":1}"},
      {"Promise.resolve('Ethe folder is gone')", "Ethe folder is gone"},
      {"Promise.reject(new Error('refused'))", "Erefused"},
      {"Promise.resolve(undefined)", "Ethe command gave no answer"},
      {"Promise.resolve(null)", "Ethe command gave no answer"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.answer);
    run(("replies.length = 0; answer = () => " + std::string(each.answer) +
         "; document.dispatchEvent(new CustomEvent('vantoria:invoke', "
         "{ detail: JSON.stringify({ id: 7, command: 'get_current_user' }) }));")
            .c_str());
    // One reply, to the call's id, or the whole list to show what came instead.
    EXPECT_EQ(run("replies.length === 1 && replies[0][0] === 7 ? replies[0][1] : "
                  "JSON.stringify(replies)"),
              each.reply);
  }
}

}  // namespace
}  // namespace vantoria::shell
