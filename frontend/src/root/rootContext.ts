import { createContext, useContext } from "react";
import type { AskConfirmation, ConfirmationState } from "../shared/confirmation";
import type { Theme } from "../shared/theme";
import type { ShowToast, Toast } from "../shared/toasts";
import type {
  DownloadTask,
  GoogleUser,
  InspectProgress,
  TabId,
  UploadTask,
} from "../shared/types";
import type { ExplorerStore } from "../explorer/explorerStore";
import type { DialogOpeners, DialogsState, UpdateDialog } from "./dialogState";
import type { GrowthRates } from "../dashboard/byteGrowth";
import type { SpeedState } from "../dashboard/samplers";

// One direction's speed figures: the samplers' peak and history, the speed shown now (the reported
// speeds' sum plus the unreported growth) and that growth per task, for the packages' speeds.
export interface QueueSpeed extends SpeedState {
  current: number;
  growth: GrowthRates;
}

export type QueueFilter = "all" | "active" | "completed";

// What the root view holds for one queue tab: its filter and which packages are open.
export interface QueueViewState {
  filter: QueueFilter;
  setFilter: (filter: QueueFilter) => void;
  expanded: Readonly<Record<string, boolean>>;
  toggleExpanded: (packageKey: string) => void;
}

// Everything more than one screen needs, and the frame's operations.
export interface RootView extends DialogOpeners {
  activeTab: TabId;
  setActiveTab: (tab: TabId) => void;
  theme: Theme;
  setTheme: (theme: Theme) => void;

  downloads: DownloadTask[];
  uploads: UploadTask[];
  user: GoogleUser | null;
  setUser: (user: GoogleUser | null) => void;
  downloadDir: string;
  setDownloadDir: (path: string) => void;
  downloadLimit: number;
  uploadLimit: number;
  chooseDownloadLimit: (count: number) => void;
  chooseUploadLimit: (count: number) => void;

  downloadView: QueueViewState;
  uploadView: QueueViewState;
  downloadSpeed: QueueSpeed;
  uploadSpeed: QueueSpeed;

  avatarFailed: boolean;
  setAvatarFailed: (failed: boolean) => void;
  browserSignInRunning: boolean;
  setBrowserSignInRunning: (running: boolean) => void;
  signInBanner: string;
  setSignInBanner: (text: string) => void;
  inspectProgress: InspectProgress | null;
  setInspectProgress: (progress: InspectProgress | null) => void;

  dialogs: DialogsState;
  updateDialog: UpdateDialog;
  explorer: ExplorerStore;

  toasts: Toast[];
  confirmation: ConfirmationState;
  showToast: ShowToast;
  dismissToast: (id: string) => void;
  askConfirmation: AskConfirmation;
  openLocalPath: (path: string) => void;
  signOut: () => Promise<void>;
}

export const RootContext = createContext<RootView | null>(null);

export function useRoot(): RootView {
  const root = useContext(RootContext);
  if (!root) throw new Error("useRoot outside the root view");
  return root;
}
