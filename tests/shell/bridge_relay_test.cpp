#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include <string>

#include "shell/bridge_scripts.h"

namespace vantoria::shell {
namespace {

// Just enough of a top frame of the app's origin for both bridge scripts: its document's events,
// and a native handler whose answer each case sets. Both scripts share one world here; the window
// keeps the relay in a world of its own, which changes nothing in how they talk.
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
globalThis.answer = () => Promise.resolve("Rnull");
globalThis.webkit = { messageHandlers: { vantoria: { postMessage: () => answer() } } };
)js";

class BridgeRelay : public testing::Test {
 protected:
  BridgeRelay() : context_(jsc_context_new()) {
    run(kFrame);
    run(kIsolatedScript);
    run(kPageScript);
  }
  ~BridgeRelay() override { g_object_unref(context_); }

  // Evaluates `code` (its promises settle before this returns) and gives the result as text.
  std::string run(const std::string& code) {
    JSCValue* value = jsc_context_evaluate(context_, code.c_str(), -1);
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

// The page's invoke, through the relay, to what the native handler answers, and back.
TEST_F(BridgeRelay, EveryCallSettlesWithTheHandlersAnswer) {
  struct Case {
    const char* answer;
    const char* settled;
  };
  const Case cases[] = {
      {R"(Promise.resolve('R{"a":[1,"two three"]}'))", R"({"value":{"a":[1,"two three"]}})"},
      {R"(Promise.resolve('R"7 8\\n"'))", R"({"value":"7 8\n"})"},
      {"Promise.resolve('Ethe folder is gone')", R"({"error":"the folder is gone"})"},
      {"Promise.reject(new Error('refused'))", R"({"error":"refused"})"},
      {"Promise.resolve(undefined)", R"({"error":"the command gave no answer"})"},
      {"Promise.resolve(null)", R"({"error":"the command gave no answer"})"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.answer);
    run("settled = 'pending'; answer = () => " + std::string(each.answer) +
        "; __VANTORIA__.invoke('get_current_user').then("
        "(value) => (settled = JSON.stringify({ value })),"
        "(error) => (settled = JSON.stringify({ error })));");
    EXPECT_EQ(run("settled"), each.settled);
  }
}

// Calls that overlap are answered each by its own reply, in whatever order the answers come.
TEST_F(BridgeRelay, RepliesFindTheirOwnCalls) {
  run(R"js(
    const later = [];
    answer = () => new Promise((resolve) => later.push(resolve));
    results = [];
    for (const n of [1, 2, 3]) __VANTORIA__.invoke("x").then((value) => results.push([n, value]));
  )js");
  run("later[2]('R\"third\"'); later[0]('R\"first\"'); later[1]('R\"second\"');");
  EXPECT_EQ(run("JSON.stringify(results)"), R"([[3,"third"],[1,"first"],[2,"second"]])");
}

}  // namespace
}  // namespace vantoria::shell
