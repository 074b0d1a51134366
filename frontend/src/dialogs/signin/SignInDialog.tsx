import {
  CircleCheck,
  Cloud,
  Cookie,
  ExternalLink,
  Info,
  LoaderCircle,
  TriangleAlert,
} from "lucide-react";
import { useRef } from "react";
import "../../styles/dialogs/signin.css";
import { useRoot } from "../../root/rootContext";
import { useModalKeyboard } from "../../shared/modalKeyboard";
import { useSignIn } from "./useSignIn";

const DRIVE_HOST = "drive.google.com";

function BrowserTab({ running, onSignIn }: { running: boolean; onSignIn: () => void }) {
  return (
    <div className="signin-browser-tab">
      <div className="signin-info-box">
        <div className="signin-info-heading">
          <CircleCheck size={16} className="signin-info-check" />
          Standard Google Consent Flow
        </div>
        One click will securely open your default web browser to Google's consent screen. Once
        approved, you will be redirected back to Vantoria immediately.
      </div>
      <button
        type="button"
        className="btn btn-primary signin-wide-btn"
        disabled={running}
        onClick={onSignIn}
      >
        {running ? (
          <>
            <LoaderCircle size={16} className="spin-icon" />
            Opening Web Browser...
          </>
        ) : (
          <>
            <ExternalLink size={16} />
            Sign In with Google (Browser)
          </>
        )}
      </button>
    </div>
  );
}

function CookieTab({ onSignIn }: { onSignIn: () => void }) {
  const root = useRoot();
  const state = root.dialogs.signIn;
  const edit = (change: { cookieEmail?: string; cookieText?: string }) =>
    root.updateDialog("signIn", state.error !== "" ? { ...change, error: "" } : change);
  return (
    <div className="signin-cookie-tab">
      <div className="form-group">
        <label className="signin-label" htmlFor="signin-cookie-email">
          Google Account Email <span className="signin-required">*</span>
        </label>
        <input
          id="signin-cookie-email"
          type="text"
          inputMode="email"
          autoComplete="email"
          className="form-input"
          placeholder="e.g. yourname@gmail.com"
          value={state.cookieEmail}
          disabled={state.verifyingCookies}
          onChange={(event) => edit({ cookieEmail: event.target.value })}
        />
      </div>
      <div className="form-group">
        <label className="signin-label" htmlFor="signin-cookie-text">
          Session Cookies (JSON, Netscape, or Header) <span className="signin-required">*</span>
        </label>
        <textarea
          id="signin-cookie-text"
          className="form-input signin-cookie-field"
          rows={5}
          placeholder={`Paste exported cookies from ${DRIVE_HOST} here (e.g. JSON array from Cookie-Editor extension or raw Header string)...`}
          value={state.cookieText}
          disabled={state.verifyingCookies}
          spellCheck={false}
          autoComplete="off"
          onChange={(event) => edit({ cookieText: event.target.value })}
        />
      </div>
      {state.error !== "" && (
        <div className="signin-error-line" role="alert">
          <TriangleAlert size={15} />
          <span>{state.error}</span>
        </div>
      )}
      <div className="cookie-helper-box">
        <div className="signin-helper-heading">
          <Info size={14} className="signin-helper-icon" />
          How to export cookies
        </div>
        <div className="cookie-helper-step">
          <span className="cookie-step-num">1</span>
          <span>
            Log in to <strong>{DRIVE_HOST}</strong> in your browser.
          </span>
        </div>
        <div className="cookie-helper-step">
          <span className="cookie-step-num">2</span>
          <span>
            Open any cookie extension (such as <strong>Cookie-Editor</strong>) and click{" "}
            <strong>Export → JSON</strong>.
          </span>
        </div>
        <div className="cookie-helper-step">
          <span className="cookie-step-num">3</span>
          <span>Paste the copied cookies into the box above and click Connect with Cookies.</span>
        </div>
      </div>
      <button
        type="button"
        className="btn btn-primary signin-cookie-btn"
        disabled={state.verifyingCookies}
        onClick={onSignIn}
      >
        {state.verifyingCookies ? (
          <>
            <LoaderCircle size={16} className="spin-icon" />
            Verifying with Google...
          </>
        ) : (
          <>
            <Cookie size={16} />
            Connect with Cookies
          </>
        )}
      </button>
    </div>
  );
}

// The operations live as long as the page (a browser sign-in outlives its dialog); the card
// mounts while the dialog is open.
export function SignInDialog() {
  const signIn = useSignIn();
  return signIn.state.open ? <SignInCard signIn={signIn} /> : null;
}

function SignInCard({ signIn }: { signIn: ReturnType<typeof useSignIn> }) {
  const root = useRoot();
  const { state } = signIn;
  const card = useRef<HTMLDivElement>(null);
  useModalKeyboard(card, { onEscape: signIn.canClose ? signIn.close : null });
  const choose = (method: "oauth" | "cookie") => root.updateDialog("signIn", { method });
  return (
    <div className="modal-overlay" onClick={signIn.close}>
      <div
        ref={card}
        className="modal-card connect-modal-card"
        role="dialog"
        aria-modal="true"
        aria-label="Connect Google Account"
        onClick={(event) => event.stopPropagation()}
      >
        <div className="modal-header">
          <div className="signin-title-row">
            <Cloud size={20} className="signin-title-icon" />
            <h3 className="signin-title">Connect Google Account</h3>
          </div>
          <button
            type="button"
            className="btn-icon"
            aria-label="Close"
            disabled={!signIn.canClose}
            onClick={signIn.close}
          >
            ✕
          </button>
        </div>
        <div className="modal-body signin-body">
          <p className="signin-intro">
            Choose your preferred sign-in method to connect your Google account with Vantoria.
          </p>
          <div className="auth-tabs-nav" role="tablist">
            <button
              type="button"
              role="tab"
              aria-selected={state.method === "oauth"}
              className={`auth-tab-btn${state.method === "oauth" ? " active" : ""}`}
              onClick={() => choose("oauth")}
            >
              <ExternalLink size={15} />
              Google 1-Click (Browser)
            </button>
            <button
              type="button"
              role="tab"
              aria-selected={state.method === "cookie"}
              className={`auth-tab-btn${state.method === "cookie" ? " active" : ""}`}
              onClick={() => choose("cookie")}
            >
              <Cookie size={15} />
              Cookie Login
            </button>
          </div>
          {state.method === "oauth" ? (
            <BrowserTab
              running={root.browserSignInRunning}
              onSignIn={() => void signIn.signInWithBrowser()}
            />
          ) : (
            <CookieTab onSignIn={() => void signIn.signInWithCookies()} />
          )}
        </div>
        <div className="modal-footer signin-footer">
          <button
            type="button"
            className="btn btn-secondary"
            disabled={!signIn.canClose}
            onClick={signIn.close}
          >
            Cancel
          </button>
        </div>
      </div>
    </div>
  );
}
