import {
  Activity,
  CircleCheck,
  Cloud,
  FolderOpen,
  LogOut,
  Moon,
  Palette,
  ShieldCheck,
  Sun,
  UserCheck,
} from "lucide-react";
import { useRoot } from "../root/rootContext";
import { LimitSelect, slotsUnit, type LimitOption } from "../queue/LimitSelect";
import { callCommand, errorText } from "../shared/bridge";
import { displayName } from "../shared/displayName";
import { DOWNLOAD_DIR_KEY, writeStored } from "../shared/theme";
import { SettingsRow } from "./SettingsRow";

const SETTINGS_LIMITS: readonly LimitOption[] = [1, 2, 4, 8, 12, 16].map((value) => ({
  value,
  label: slotsUnit(value) + (value === 16 ? " (Turbo)" : ""),
}));

export function SettingsTab() {
  const root = useRoot();
  const { user } = root;

  const changeFolder = (path: string) => {
    root.setDownloadDir(path);
    writeStored(DOWNLOAD_DIR_KEY, path);
  };
  const browse = async () => {
    try {
      const picked = await callCommand<string | null>("pick_local_folder");
      if (typeof picked === "string") changeFolder(picked);
    } catch (error) {
      root.showToast(`Failed to pick folder: ${errorText(error)}`, "error");
    }
  };

  return (
    <div className="settings-container">
      <SettingsRow
        icon={Palette}
        title="Appearance & Theme"
        description="Choose between Vantoria Midnight Dark and Clean Light mode"
      >
        <div className="theme-toggle-group">
          <button
            type="button"
            className={`theme-pill${root.theme === "light" ? " active" : ""}`}
            data-theme-choice="light"
            onClick={() => root.setTheme("light")}
          >
            <Sun size={14} />
            Light
          </button>
          <button
            type="button"
            className={`theme-pill${root.theme === "dark" ? " active" : ""}`}
            data-theme-choice="dark"
            onClick={() => root.setTheme("dark")}
          >
            <Moon size={14} />
            Midnight Dark
          </button>
        </div>
      </SettingsRow>

      <SettingsRow
        icon={Cloud}
        title="Google Drive Account"
        description={
          user
            ? `${user.name ?? ""} (${user.email ?? ""})`
            : "Connect your Google account for high-speed cloud upload & download"
        }
      >
        {user ? (
          <>
            <span className="status-chip chip-synced">
              <CircleCheck size={13} /> Connected
            </span>
            <button
              type="button"
              className="btn btn-secondary btn-sm"
              style={{ color: "var(--danger)" }}
              onClick={() => void root.signOut()}
            >
              <LogOut size={13} />
              Sign Out
            </button>
          </>
        ) : (
          <button
            type="button"
            className="btn btn-primary"
            disabled={root.browserSignInRunning}
            onClick={root.openSignInDialog}
          >
            <UserCheck size={15} />
            {root.browserSignInRunning ? "Opening Browser..." : "Sign In with Google"}
          </button>
        )}
      </SettingsRow>

      <SettingsRow
        icon={FolderOpen}
        title="Default Storage Location"
        description="Target local directory where files and folder packages are saved"
      >
        <div className="settings-path-control">
          <input
            className="form-input settings-path-input"
            value={root.downloadDir}
            title={displayName(root.downloadDir)}
            onChange={(event) => changeFolder(event.target.value)}
          />
          <button
            type="button"
            className="btn btn-secondary btn-sm"
            title="Browse for folder"
            onClick={() => void browse()}
          >
            <FolderOpen size={14} />
            Browse
          </button>
        </div>
      </SettingsRow>

      <SettingsRow
        icon={Activity}
        title="Transfer Concurrency"
        description="Simultaneous chunk slots for parallel network bandwidth"
      >
        <div className="settings-concurrency-row">
          <label className="settings-select-group">
            <span className="settings-select-label">Downloads:</span>
            <LimitSelect
              className="concurrency-select settings-select"
              value={root.downloadLimit}
              options={SETTINGS_LIMITS}
              unit={slotsUnit}
              onChoose={root.chooseDownloadLimit}
            />
          </label>
          <label className="settings-select-group">
            <span className="settings-select-label">Uploads:</span>
            <LimitSelect
              className="concurrency-select settings-select"
              value={root.uploadLimit}
              options={SETTINGS_LIMITS}
              unit={slotsUnit}
              onChoose={root.chooseUploadLimit}
            />
          </label>
        </div>
      </SettingsRow>

      <SettingsRow
        icon={ShieldCheck}
        title="Authentication Engine"
        description="Pre-configured with Super Admin OAuth 2.0 Client credentials"
      >
        <span className="status-chip chip-synced">
          <CircleCheck size={13} /> Super Admin Active
        </span>
      </SettingsRow>

      {root.signInBanner !== "" && (
        <div className="explorer-toast" style={{ marginTop: "0.25rem" }}>
          <CircleCheck size={15} />
          {root.signInBanner}
        </div>
      )}
    </div>
  );
}
