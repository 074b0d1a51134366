import { cleanup, render, screen, waitFor } from "../testing/library";
import { afterEach, beforeEach, expect, test } from "vitest";
import { FakeBridge } from "../testing/fakeBridge";
import { RootView } from "./RootView";

let observer: MutationObserver | null = null;
beforeEach(() => {
  new FakeBridge()
    .install()
    .answer("get_current_user", () => ({
      email: "me@example.test",
      name: "mia",
      picture: "https://pictures.example.test/me.png",
    }));
});
afterEach(() => {
  observer?.disconnect();
  cleanup();
});

// jsdom loads no images. Each user picture fails as soon as it is in the page, the way an address
// that cannot be reached may: before React has run the effects of the render that showed it.
function failEachPictureAtOnce() {
  const failed = new WeakSet<Element>();
  observer = new MutationObserver(() => {
    for (const image of document.querySelectorAll("img.user-avatar")) {
      if (failed.has(image)) continue;
      failed.add(image);
      image.dispatchEvent(new Event("error"));
    }
  });
  observer.observe(document.body, { childList: true, subtree: true });
}

test("a user picture that fails before the page settles gives way to the initials", async () => {
  failEachPictureAtOnce();
  render(<RootView />);
  await screen.findByText("me@example.test");
  await waitFor(() => expect(document.querySelector(".user-avatar-initials")?.textContent).toBe("M"));
  expect(document.querySelector("img.user-avatar")).toBeNull();
});

test("a cookie user's name and e-mail carry their whole texts as tooltips, beside the Cookie badge", async () => {
  new FakeBridge().install().answer("get_current_user", () => ({
    email: "alexandra.montgomery-wellington@example.test",
    name: "Alexandra Montgomery-Wellington",
    auth_method: "cookie",
  }));
  render(<RootView />);
  const email = await screen.findByText("alexandra.montgomery-wellington@example.test");
  expect(email.className).toBe("user-email");
  expect(email.title).toBe(email.textContent);
  const name = screen.getByText("Alexandra Montgomery-Wellington");
  expect(name.title).toBe("Alexandra Montgomery-Wellington");
  expect(name.nextElementSibling?.textContent).toBe("Cookie");
});
