import { CircleAlert, Key, Lock, UserCheck } from "lucide-react";
import type { ReactNode } from "react";
import { useRoot } from "../../root/rootContext";
import { displayName } from "../../shared/displayName";
import { chooseExplanationCard, genericCardSubtitle } from "./linkErrors";

function SignInStepButton() {
  const root = useRoot();
  return (
    <button
      type="button"
      className="btn btn-primary btn-sm inspect-signin-btn"
      disabled={root.browserSignInRunning}
      onClick={root.openSignInDialog}
    >
      <UserCheck size={13} />
      {root.browserSignInRunning ? "Signing In..." : "Sign in with Google"}
    </button>
  );
}

function Step({ num, children }: { num: string; children: ReactNode }) {
  return (
    <div className="inspect-step-item">
      <span className="step-num">{num}</span>
      <div className="step-text">{children}</div>
    </div>
  );
}

const ANYONE = <strong>"Anyone with the link"</strong>;

interface Card {
  tone: "warning-amber" | "warning-red";
  icon: ReactNode;
  title: string;
  subtitle: ReactNode;
  steps: ReactNode;
}

function cardFor(error: string): Card {
  switch (chooseExplanationCard(error)) {
    case "session":
      return {
        tone: "warning-amber",
        icon: <Key size={18} />,
        title: "Google Session Expired or Sign-In Required",
        subtitle: (
          <>
            Google Drive returned <strong>401 Unauthorized</strong>. Your Google login session has
            expired, or this link requires you to sign in with an authorized Google account.
          </>
        ),
        steps: (
          <>
            <Step num="1">
              <strong>Re-Authenticate with Google:</strong> Click below to refresh your
              authorization tokens with Google.
              <SignInStepButton />
            </Step>
            <Step num="2">
              <strong>Verify Access Permissions:</strong> If this file belongs to another person,
              make sure they have shared it with your Google account or set access to {ANYONE}{" "}
              (Viewer).
            </Step>
            <Step num="3">
              <strong>Public Link Access:</strong> If this folder is intended to be public, ensure
              the owner set link sharing to {ANYONE}, or disconnect in the top bar to inspect
              anonymously.
            </Step>
          </>
        ),
      };
    case "notFound":
      return {
        tone: "warning-amber",
        icon: <Lock size={18} />,
        title: "Restricted or Private Google Drive Link",
        subtitle: (
          <>
            Google Drive returned <strong>404 Not Found</strong>. On Google Drive, folders and
            files return 404 when access is restricted or the link has not been shared publicly.
          </>
        ),
        steps: (
          <>
            <Step num="1">
              <strong>Enable Public Link Sharing:</strong> In Google Drive web, right-click the
              folder &gt; <strong>Share</strong> &gt; set General Access to {ANYONE} (Viewer).
            </Step>
            <Step num="2">
              <strong>Or Sign In with Google:</strong> If this folder is restricted to your
              account, sign into Vantoria using the <strong>"Sign in with Google"</strong> button
              at the top right.
              <SignInStepButton />
            </Step>
            <Step num="3">
              <strong>Check the URL / Folder ID:</strong> Verify that the link or ID was copied
              completely and is valid.
            </Step>
          </>
        ),
      };
    case "access":
      return {
        tone: "warning-red",
        icon: <CircleAlert size={18} />,
        title: "Access Denied or Rate Limited",
        subtitle:
          "Google Drive returned an HTTP 403 response. You may not have read permissions for this item, or the download quota has been temporarily exceeded.",
        steps: (
          <>
            <Step num="1">
              Sign in to Vantoria using the authorized Google account that has permission to view
              this item.
              <SignInStepButton />
            </Step>
            <Step num="2">
              If this is a shared file that has hit download limits, try making a copy in your
              Google Drive.
            </Step>
          </>
        ),
      };
    case "generic":
      return {
        tone: "warning-red",
        icon: <CircleAlert size={18} />,
        title: "Could Not Inspect Link",
        subtitle: displayName(genericCardSubtitle(error)),
        steps: (
          <Step num="ℹ">
            Please verify that the link was copied completely and that your internet connection
            to Google Drive is active.
          </Step>
        ),
      };
  }
}

export function ExplanationCard({ error }: { error: string }) {
  const card = cardFor(error);
  return (
    <div className="inspect-warning-card" role="alert">
      <div className="inspect-warning-header">
        <div className={`inspect-warning-icon-badge ${card.tone}`}>{card.icon}</div>
        <div className="inspect-warning-title-group">
          <div className="inspect-warning-title">{card.title}</div>
          <div className="inspect-warning-subtitle">{card.subtitle}</div>
        </div>
      </div>
      <div className="inspect-warning-steps">{card.steps}</div>
    </div>
  );
}
