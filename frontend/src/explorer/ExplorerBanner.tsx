import { TriangleAlert } from "lucide-react";
import { useRoot } from "../root/rootContext";
import { displayName } from "../shared/displayName";
import { offersLogInAgain } from "./friendlyDriveError";

export function ExplorerBanner() {
  const root = useRoot();
  const { banner } = root.explorer;
  if (banner === "") return null;
  return (
    <div className="explorer-toast" role="status">
      <span className="explorer-toast-text">
        <TriangleAlert size={15} />
        <span>{displayName(banner)}</span>
      </span>
      {offersLogInAgain(banner) && (
        <button
          type="button"
          className="btn btn-primary btn-sm explorer-login-again"
          onClick={root.openSignInDialog}
        >
          Log In Again
        </button>
      )}
    </div>
  );
}
