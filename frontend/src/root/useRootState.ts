import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { recordEventSpeed } from "../dashboard/samplers";
import { useExplorerStore } from "../explorer/explorerStore";
import { callCommand, errorText, subscribe, type Unlisten } from "../shared/bridge";
import { useConfirmation } from "../shared/confirmation";
import { applyTheme, initialTheme, type Theme } from "../shared/theme";
import { useToasts } from "../shared/toasts";
import type {
  DownloadTask,
  GoogleUser,
  InspectProgress,
  TabId,
  TransferSnapshot,
  UploadProgressEvent,
  UploadTask,
} from "../shared/types";
import {
  INITIAL_DIALOGS,
  makeDialogOpeners,
  type DialogsState,
  type UpdateDialog,
} from "./dialogState";
import type { FirstFrameValues } from "./firstFrame";
import { useAlertAsToast, useContextMenuRule } from "./pageHooks";
import type { QueueFilter, QueueViewState, RootView } from "./rootContext";
import { isNewerSnapshot, reuseUnchanged, useSnapshotPoll } from "./snapshotPoll";
import { takeStartupValues } from "./startupLoad";
import { useQueueSpeeds } from "./useQueueSpeeds";

function useQueueView(): QueueViewState {
  const [filter, setFilter] = useState<QueueFilter>("all");
  const [expanded, setExpanded] = useState<Record<string, boolean>>({});
  const toggleExpanded = useCallback(
    (key: string) => setExpanded((map) => ({ ...map, [key]: !map[key] })),
    [],
  );
  return useMemo(
    () => ({ filter, setFilter, expanded, toggleExpanded }),
    [filter, expanded, toggleExpanded],
  );
}

function setLimit(command: string, count: number) {
  // The back end's answer is not read; a failure reaches only the console.
  callCommand(command, { count }).catch((error) => console.error(`${command} failed:`, error));
}

// The root view's state and operations: start-up load, snapshot poll, events, samplers.
// Set by the window benchmark in the page's session storage.
export const DRAW_TIMES_KEY = "vantoria:measure-draws";

function drawTimesAsked(): boolean {
  try {
    return window.sessionStorage.getItem(DRAW_TIMES_KEY) === "1";
  } catch {
    return false;
  }
}

// `first` holds what the first frame shows: the start-up values and the first snapshot, when they
// arrived before it. The start-up load still takes the same answer after mount (and applies the
// same values again), so its failure is reported as on any mount.
export function useRootState(first?: FirstFrameValues): RootView {
  const startup = first?.startup;
  const shown = isNewerSnapshot(0, first?.snapshot) ? first.snapshot : undefined;
  const [activeTab, setActiveTab] = useState<TabId>("downloads");
  const [theme, setTheme] = useState<Theme>(initialTheme);
  const [downloads, setDownloads] = useState<DownloadTask[]>(() => shown?.downloads ?? []);
  const [uploads, setUploads] = useState<UploadTask[]>(() => shown?.uploads ?? []);
  const [user, setUserState] = useState<GoogleUser | null>(startup?.user ?? null);
  const [downloadDir, setDownloadDir] = useState(startup?.downloadDir ?? "");
  const [downloadLimit, setDownloadLimit] = useState(startup?.downloadLimit ?? 4);
  const [uploadLimit, setUploadLimit] = useState(startup?.uploadLimit ?? 4);
  const [avatarFailed, setAvatarFailed] = useState(false);
  const [browserSignInRunning, setBrowserSignInRunning] = useState(false);
  const [signInBanner, setSignInBanner] = useState("");
  const [inspectProgress, setInspectProgress] = useState<InspectProgress | null>(null);
  const [dialogs, setDialogs] = useState<DialogsState>(INITIAL_DIALOGS);
  const downloadView = useQueueView();
  const uploadView = useQueueView();
  const explorer = useExplorerStore();
  const { toasts, showToast, dismissToast } = useToasts();
  const { confirmation, askConfirmation } = useConfirmation();
  const uploadEventSpeeds = useRef(new Map<string, number>());
  const mounted = useRef(true);

  useEffect(() => applyTheme(theme), [theme]);
  useContextMenuRule();
  useAlertAsToast(showToast);

  const setUser = useCallback((next: GoogleUser | null) => setUserState(next), []);
  // The avatar gets another chance whenever the picture changes. The flag is reset while the new
  // picture renders, not in an effect after it: an image can fail before effects run, and a reset
  // then would leave a broken image in place of the initials.
  const picture = user?.picture ?? null;
  const [avatarPicture, setAvatarPicture] = useState(picture);
  if (avatarPicture !== picture) {
    setAvatarPicture(picture);
    setAvatarFailed(false);
  }

  useEffect(() => {
    mounted.current = true;
    takeStartupValues()
      .then((values) => {
        if (!mounted.current) return;
        setDownloadDir(values.downloadDir);
        setUser(values.user);
        setDownloadLimit(values.downloadLimit);
        setUploadLimit(values.uploadLimit);
      })
      .catch((error) => console.error("Initialization error:", error));
    return () => {
      mounted.current = false;
    };
  }, [setUser]);

  // When the first snapshot's elements are in the page, and, only while the window benchmark asks,
  // how long each later snapshot takes from its answer to its updated elements (style, layout and
  // paint follow in the next frame). Measuring every snapshot unasked would keep an entry for each
  // one for the life of the window.
  const snapshotArrived = useRef<number | null>(shown ? performance.now() : null);
  const firstDrawn = useRef(false);
  useLayoutEffect(() => {
    const start = snapshotArrived.current;
    if (start === null) return;
    snapshotArrived.current = null;
    if (!firstDrawn.current) {
      firstDrawn.current = true;
      performance.mark("vantoria:first-drawn");
    } else if (drawTimesAsked()) {
      performance.measure("vantoria:snapshot-drawn", { start });
    }
  }, [downloads, uploads]);

  const speeds = useQueueSpeeds(downloads, uploads, uploadEventSpeeds, shown);
  const measureGrowth = speeds.measure;
  useSnapshotPoll(
    useCallback(
      (snapshot: TransferSnapshot) => {
        snapshotArrived.current = performance.now();
        setDownloads((previous) => reuseUnchanged(previous, snapshot.downloads ?? []));
        setUploads((previous) => reuseUnchanged(previous, snapshot.uploads ?? []));
        measureGrowth(snapshot);
      },
      [measureGrowth],
    ),
    shown?.revision,
    useCallback(() => measureGrowth(null), [measureGrowth]),
  );

  useEffect(() => {
    let live = true;
    const subscriptions: Promise<Unlisten>[] = [
      subscribe<UploadProgressEvent>("upload-progress", (payload) => {
        if (live && payload && typeof payload.task_id === "string")
          recordEventSpeed(uploadEventSpeeds.current, payload.task_id, payload.speed);
      }),
      subscribe<InspectProgress>("inspect-progress", (payload) => {
        if (live) setInspectProgress(payload);
      }),
    ];
    for (const subscription of subscriptions)
      subscription.catch((error) => console.error("Could not listen to events:", error));
    return () => {
      live = false;
      for (const subscription of subscriptions)
        subscription
          .then((unlisten) => unlisten())
          .catch((error) => console.error("Could not stop listening:", error));
    };
  }, []);

  const updateDialog = useCallback<UpdateDialog>((name, change) => {
    setDialogs((all) => {
      const current = all[name];
      const patch = typeof change === "function" ? change(current) : change;
      return { ...all, [name]: { ...current, ...patch } };
    });
  }, []);
  const openers = useMemo(() => makeDialogOpeners(updateDialog), [updateDialog]);

  const chooseDownloadLimit = useCallback((count: number) => {
    setDownloadLimit(count);
    setLimit("set_max_concurrent_downloads", count);
  }, []);
  const chooseUploadLimit = useCallback((count: number) => {
    setUploadLimit(count);
    setLimit("set_max_concurrent_uploads", count);
  }, []);

  const openLocalPath = useCallback((path: string) => {
    callCommand("open_local_path", { path }).catch((error) =>
      console.error("Failed to open path:", error),
    );
  }, []);

  const signOut = useCallback(async () => {
    try {
      await callCommand("logout_google");
      setUser(null);
      showToast("Signed out of Google", "info");
    } catch (error) {
      showToast(`Logout error: ${errorText(error)}`, "error");
    }
  }, [setUser, showToast]);

  return {
    activeTab,
    setActiveTab,
    theme,
    setTheme,
    downloads,
    uploads,
    user,
    setUser,
    downloadDir,
    setDownloadDir,
    downloadLimit,
    uploadLimit,
    chooseDownloadLimit,
    chooseUploadLimit,
    downloadView,
    uploadView,
    downloadSpeed: speeds.download,
    uploadSpeed: speeds.upload,
    avatarFailed,
    setAvatarFailed,
    browserSignInRunning,
    setBrowserSignInRunning,
    signInBanner,
    setSignInBanner,
    inspectProgress,
    setInspectProgress,
    dialogs,
    updateDialog,
    explorer,
    ...openers,
    toasts,
    showToast,
    dismissToast,
    confirmation,
    askConfirmation,
    openLocalPath,
    signOut,
  };
}
