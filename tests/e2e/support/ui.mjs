// Acting on the page as a user does: find elements by what they show, click them, type into
// them, and keep screenshots of each screen in both themes.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { artifacts, waitFor } from "./app.mjs";
import { settle } from "./page.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

function xpathText(text) {
  // An XPath string literal for any text (concat() when it holds both kinds of quote).
  if (!text.includes('"')) return `"${text}"`;
  if (!text.includes("'")) return `'${text}'`;
  return `concat(${text
    .split('"')
    .map((part) => `"${part}"`)
    .join(", '\"', ")})`;
}

async function findOne(session, using, value) {
  try {
    const found = await session.call("POST", "/elements", { using, value });
    return found.length > 0 ? found[0][ELEMENT] : null;
  } catch {
    return null;
  }
}

export function ui(session) {
  const api = {
    // The first element matching a CSS selector, once it exists.
    css: (selector, timeoutMs) =>
      waitFor(`element ${selector}`, () => findOne(session, "css selector", selector), timeoutMs),
    // The first button whose own text (trimmed) is exactly `label`.
    button: (label, timeoutMs) =>
      waitFor(
        `button "${label}"`,
        () =>
          findOne(
            session,
            "xpath",
            `//button[normalize-space(.)=${xpathText(label)}] | //*[@role='button' and normalize-space(.)=${xpathText(label)}]`,
          ),
        timeoutMs,
      ),
    async click(element) {
      await session.click(element);
    },
    async clickButton(label, timeoutMs) {
      await session.click(await api.button(label, timeoutMs));
    },
    async type(element, text) {
      await session.call("POST", `/element/${element}/value`, { text });
    },
    // WebDriver's own clear empties the field from script, which React does not notice: its next
    // render puts the old text back. Select the text and delete it by key, as a user does.
    async clear(element) {
      await session.call("POST", "/execute/sync", {
        script: "arguments[0].focus(); arguments[0].select();",
        args: [{ [ELEMENT]: element }],
      });
      await session.call("POST", `/element/${element}/value`, { text: "\uE003" });
    },
    async enabled(element) {
      return session.call("GET", `/element/${element}/enabled`);
    },
    // The page's visible text, for checks by what the user reads.
    async text(selector = "body") {
      const answer = await session.run(
        "const el = document.querySelector(args[0]); return el ? el.innerText : null;",
        selector,
      );
      return answer.ok ? answer.value : null;
    },
    async waitForText(what, text, selector = "body", timeoutMs = 10_000) {
      return waitFor(
        what,
        async () => {
          const shown = await api.text(selector);
          return shown !== null && shown.includes(text) ? shown : null;
        },
        timeoutMs,
      );
    },
    async gone(selector, timeoutMs = 10_000) {
      return waitFor(
        `${selector} to go`,
        async () => (await findOne(session, "css selector", selector)) === null,
        timeoutMs,
      );
    },
    // One screenshot per theme: NAME-dark.png and NAME-light.png under the artifacts folder.
    async screenshots(name) {
      mkdirSync(artifacts, { recursive: true });
      const current = await session.run("return document.documentElement.dataset.theme;");
      for (const theme of ["dark", "light"]) {
        await session.run("document.documentElement.dataset.theme = args[0];", theme);
        await settle(session);
        writeFileSync(join(artifacts, `${name}-${theme}.png`), await session.screenshot());
      }
      await session.run("document.documentElement.dataset.theme = args[0];", current.value);
    },
  };
  return api;
}
