// Keys pressed as a user presses them (WebDriver key actions, which reach the page as real key
// events), and a wait for the page to settle before a screenshot.
import { waitFor } from "./app.mjs";

export const KEY = { tab: "\uE004", enter: "\uE007", escape: "\uE00C", shift: "\uE008" };

// Presses each key in turn; `shift` holds Shift down around them.
export async function press(session, keys, { shift = false } = {}) {
  const actions = [];
  if (shift) actions.push({ type: "keyDown", value: KEY.shift });
  for (const key of keys) actions.push({ type: "keyDown", value: key }, { type: "keyUp", value: key });
  if (shift) actions.push({ type: "keyUp", value: KEY.shift });
  await session.call("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  await session.call("DELETE", "/actions");
}

// A description of the focused element: its id, else its tag and trimmed text.
export async function focused(session) {
  const answer = await session.run(`
    const e = document.activeElement;
    if (!e || e === document.body) return "body";
    return e.id ? "#" + e.id : e.tagName.toLowerCase() + ":" + e.textContent.trim();`);
  return answer.value;
}

// Waits until no animation or transition runs and two frames have been drawn since, so that a
// screenshot shows what the page holds now and not a frame from before the last change. The web
// view draws a frame only when asked, and a loaded machine draws slowly: each check asks for one.
export async function settled(session, timeoutMs = 30_000) {
  await waitFor(
    "the page to settle",
    async () =>
      (
        await session.run(`
          const frame = () => new Promise(requestAnimationFrame);
          await frame();
          const moving = document.getAnimations().some((a) => a.playState === "running" &&
            a.effect?.getComputedTiming().endTime !== Infinity);
          if (moving) return false;
          await frame();
          await frame();
          return true;`)
      ).value,
    timeoutMs,
  );
}

// Replaces a field's text as a user does: select all, then type. (WebDriver's clear sets the
// value under the page's feet, which a React field may not take as an edit: a re-render then
// brings the old text back, and the typing lands after it.)
export async function replaceText(session, element, text) {
  await session.run("args[0].focus(); args[0].select();", { "element-6066-11e4-a52e-4f735466cecf": element });
  await session.call("POST", `/element/${element}/value`, { text });
}
