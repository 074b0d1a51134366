import { LogOut, UserCheck } from "lucide-react";
import { initialsOf, safePictureUrl } from "./avatar";
import { useRoot } from "../root/rootContext";

export function UserCard() {
  const root = useRoot();
  const { user } = root;
  if (!user) {
    return (
      <div className="user-status-card" style={{ padding: "0.55rem" }}>
        <button
          key="sign-in"
          type="button"
          className="btn btn-primary"
          style={{ width: "100%" }}
          disabled={root.browserSignInRunning}
          onClick={root.openSignInDialog}
        >
          <UserCheck size={15} />
          {root.browserSignInRunning ? "Connecting..." : "Sign In with Google"}
        </button>
      </div>
    );
  }
  const picture = safePictureUrl(user.picture);
  return (
    <div className="user-status-card" style={{ padding: "0.85rem" }}>
      {picture && !root.avatarFailed ? (
        <img
          className="user-avatar"
          src={picture}
          alt=""
          referrerPolicy="no-referrer"
          crossOrigin="anonymous"
          onError={() => root.setAvatarFailed(true)}
        />
      ) : (
        <div className="user-avatar-initials" title={user.name ?? ""}>
          {initialsOf(user.name, user.email)}
        </div>
      )}
      <div className="user-info">
        <div className="user-name">
          <span title={user.name}>{user.name}</span>
          {user.auth_method === "cookie" && <span className="user-cookie-badge">Cookie</span>}
        </div>
        <div className="user-email" title={user.email}>
          {user.email}
        </div>
      </div>
      {/* Its own element, never the sign-in button's made over: the focus given back to that
          button after a sign-in must not land on "Disconnect". */}
      <button
        key="disconnect"
        type="button"
        className="btn btn-secondary btn-sm"
        title="Disconnect"
        onClick={() => void root.signOut()}
      >
        <LogOut size={13} />
      </button>
    </div>
  );
}
