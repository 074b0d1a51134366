#pragma once
// The scripts that the window injects into the top frame of its own pages.
//
// The native message handler exists only in an isolated script world that page code cannot reach;
// the isolated script checks the page's origin itself and relays calls, answers and events to the
// page's world as DOM events carrying JSON text. A page of another origin, or a frame inside the
// app's page, therefore never gets a handle on the native side.

namespace vantoria::shell {

inline constexpr const char* kBridgeWorld = "vantoria-bridge";
inline constexpr const char* kBridgeHandler = "vantoria";

// Isolated world: relays invocations, delivers events, and runs the link opener's click rule.
inline constexpr const char* kIsolatedScript = R"js((() => {
  if (window.top !== window || location.protocol !== "vantoria:" || location.host !== "localhost") {
    return;
  }
  const handler = window.webkit.messageHandlers.vantoria;
  const send = (message) => handler.postMessage(JSON.stringify(message));
  const dispatch = (type, detail) =>
    document.dispatchEvent(new CustomEvent(type, { detail: JSON.stringify(detail) }));
  // A reply goes as "<id> <text>", not as JSON: a snapshot of a long queue is megabytes of JSON
  // text, which JSON.stringify and JSON.parse would each take tens of milliseconds over again.
  const answer = (id, text) =>
    document.dispatchEvent(new CustomEvent("vantoria:reply", { detail: `${id} ${text}` }));

  document.addEventListener("vantoria:invoke", (event) => {
    let call;
    try {
      call = JSON.parse(event.detail);
    } catch {
      return;
    }
    if (!call || typeof call.id !== "number") return;
    // The first asks may have been answered before the page ran (shell/first_answers.h).
    const ready = globalThis.__vantoriaFirstAnswers;
    const key = `${call.command} ${JSON.stringify(call.args ?? {})}`;
    if (ready?.has(key)) {
      const reply = ready.get(key);
      ready.delete(key);
      answer(call.id, reply);
      return;
    }
    // A reply that WebKit drops (the window closing under a call) comes back as no text at all.
    send({ kind: "invoke", command: String(call.command), args: call.args })
      .then((reply) =>
        answer(call.id, typeof reply === "string" ? reply : "Ethe command gave no answer"))
      .catch((error) => answer(call.id, "E" + String(error?.message ?? error)));
  });

  globalThis.__vantoriaEmit = (event, payload) => dispatch("vantoria:event", [event, payload]);

  const externalSchemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node.tagName === "A");
    const address = link?.getAttribute("href");
    if (!address) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(address, document.baseURI);
    } catch {
      return;
    }
    if (!externalSchemes.includes(url.protocol)) return;
    event.preventDefault();
    send({ kind: "open", url: url.href }).catch(() => {});
  });
})();)js";

// Page world: the frozen window.__VANTORIA__ with invoke and listen.
inline constexpr const char* kPageScript = R"js((() => {
  if (window.top !== window || location.protocol !== "vantoria:" || location.host !== "localhost") {
    return;
  }
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;

  document.addEventListener("vantoria:reply", (event) => {
    const text = String(event.detail);
    const space = text.indexOf(" ");
    const id = Number(text.slice(0, space));
    const call = space > 0 ? pending.get(id) : undefined;
    if (!call) return;
    pending.delete(id);
    if (text.startsWith("R", space + 1)) call.resolve(JSON.parse(text.slice(space + 2)));
    else call.reject(text.slice(space + 2));
  });

  document.addEventListener("vantoria:event", (event) => {
    const [name, text] = JSON.parse(event.detail);
    const handlers = listeners.get(name);
    if (!handlers) return;
    const payload = JSON.parse(text);
    for (const handler of [...handlers.values()]) {
      try {
        handler({ event: name, payload });
      } catch (error) {
        console.error(error);
      }
    }
  });

  const invoke = (command, args) =>
    new Promise((resolve, reject) => {
      let detail;
      try {
        detail = JSON.stringify({ id: nextCall, command: String(command), args: args ?? {} });
      } catch (error) {
        reject(String(error));
        return;
      }
      pending.set(nextCall++, { resolve, reject });
      document.dispatchEvent(new CustomEvent("vantoria:invoke", { detail }));
    });

  const listen = (event, handler) => {
    if (typeof handler !== "function") return Promise.reject("listen needs a handler function");
    const name = String(event);
    const key = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(key, handler);
    return Promise.resolve(() => {
      listeners.get(name)?.delete(key);
    });
  };

  Object.defineProperty(window, "__VANTORIA__", {
    value: Object.freeze({ invoke, listen }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();)js";

}  // namespace vantoria::shell
