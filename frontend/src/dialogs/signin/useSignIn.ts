// The two sign-in methods. Closing the dialog gives up waiting for a browser sign-in, but not the
// sign-in itself: the back end keeps waiting for the browser, and a success that comes later is a
// success (it signs the window in); only a late failure is dropped.
import { useRef } from "react";
import { useRoot } from "../../root/rootContext";
import { callCommand, errorText } from "../../shared/bridge";
import type { GoogleUser } from "../../shared/types";
import { createLatestRequest } from "../latestRequest";
import { withoutCookieText } from "./cookieRedaction";

export const INVALID_EMAIL = "Please enter a valid Google account email.";
export const MISSING_COOKIES =
  "Please paste your Google Drive cookies (in JSON, Netscape, or Header format).";

export function useSignIn() {
  const root = useRoot();
  const state = root.dialogs.signIn;
  const browserAttempts = useRef(createLatestRequest()).current;
  const busy = state.verifyingCookies || root.browserSignInRunning;
  // Only a cookie check holds the dialog: a browser consent can be left unanswered for good.
  const canClose = !state.verifyingCookies;

  const close = () => {
    if (!canClose) return;
    if (root.browserSignInRunning) {
      browserAttempts.abandon();
      root.setBrowserSignInRunning(false);
    }
    root.updateDialog("signIn", { open: false });
  };

  const signInWithBrowser = async () => {
    const attempt = browserAttempts.next();
    root.setBrowserSignInRunning(true);
    try {
      const user = await callCommand<GoogleUser>("start_google_login");
      // Signed in: whatever attempt was still waiting is over too.
      browserAttempts.abandon();
      root.setBrowserSignInRunning(false);
      root.setUser(user);
      root.setSignInBanner(`Connected to Google Drive as ${user?.email ?? ""}`);
      root.showToast(`Signed in as ${user?.email ?? ""}`, "success");
      root.updateDialog("signIn", { open: false });
    } catch (error) {
      if (!browserAttempts.isLatest(attempt)) return;
      root.showToast(`Login error: ${errorText(error)}`, "error");
    } finally {
      if (browserAttempts.isLatest(attempt)) root.setBrowserSignInRunning(false);
    }
  };

  const signInWithCookies = async () => {
    const email = state.cookieEmail.trim().toLowerCase();
    const cookies = state.cookieText.trim();
    if (email === "" || !email.includes("@")) {
      root.updateDialog("signIn", { error: INVALID_EMAIL });
      return;
    }
    if (cookies === "") {
      root.updateDialog("signIn", { error: MISSING_COOKIES });
      return;
    }
    root.updateDialog("signIn", { verifyingCookies: true, error: "" });
    try {
      const user = await callCommand<GoogleUser>("login_with_cookies", { email, cookies });
      root.setUser(user);
      root.setSignInBanner(`Connected via cookies as ${user?.email ?? ""}`);
      root.showToast(`Successfully connected via cookies as ${user?.email ?? ""}`, "success");
      root.updateDialog("signIn", { open: false, cookieText: "" });
    } catch (error) {
      root.updateDialog("signIn", { error: withoutCookieText(errorText(error), cookies) });
    } finally {
      root.updateDialog("signIn", { verifyingCookies: false });
    }
  };

  return { state, busy, canClose, close, signInWithBrowser, signInWithCookies };
}
