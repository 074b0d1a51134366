// State of the dialogs the root view hosts. It lives as long as the page: a dialog that closes
// keeps its fields, and opening one changes only what its opener says.

export interface SignInDialogState {
  open: boolean;
  method: "oauth" | "cookie";
  cookieEmail: string;
  cookieText: string;
  verifyingCookies: boolean;
  error: string;
}

export interface AddDownloadDialogState {
  open: boolean;
  link: string;
  inspecting: boolean;
  inspectionError: string;
  // The back end's description of the inspected link; its shape belongs to the dialog.
  inspectionResult: unknown;
  destination: string;
  elapsed: number;
}

export type UploadTargetMode = "default_vantoria" | "root" | "existing" | "custom";

export interface UploadDialogState {
  open: boolean;
  path: string;
  pathSummary: unknown;
  inspectingPath: boolean;
  targetMode: UploadTargetMode | string;
  driveFolders: { id: string; name: string }[];
  chosenFolderId: string;
  customFolderId: string;
  loadingFolders: boolean;
  creating: boolean;
  uploadError: string;
}

export interface NewFolderDialogState {
  open: boolean;
  name: string;
  creating: boolean;
}

export interface DialogsState {
  signIn: SignInDialogState;
  addDownload: AddDownloadDialogState;
  upload: UploadDialogState;
  newFolder: NewFolderDialogState;
}

export type DialogName = keyof DialogsState;

export const INITIAL_DIALOGS: DialogsState = {
  signIn: {
    open: false,
    method: "oauth",
    cookieEmail: "",
    cookieText: "",
    verifyingCookies: false,
    error: "",
  },
  addDownload: {
    open: false,
    link: "",
    inspecting: false,
    inspectionError: "",
    inspectionResult: null,
    destination: "",
    elapsed: 0,
  },
  upload: {
    open: false,
    path: "",
    pathSummary: null,
    inspectingPath: false,
    targetMode: "default_vantoria",
    driveFolders: [],
    chosenFolderId: "",
    customFolderId: "",
    loadingFolders: false,
    creating: false,
    uploadError: "",
  },
  newFolder: { open: false, name: "", creating: false },
};

export type UpdateDialog = <N extends DialogName>(
  name: N,
  change: Partial<DialogsState[N]> | ((state: DialogsState[N]) => Partial<DialogsState[N]>),
) => void;

export interface DialogOpeners {
  // The sign-in dialog opens with its error line cleared; method and fields stay.
  openSignInDialog: () => void;
  openAddDownloadDialog: () => void;
  // Opens the upload dialog as it was left.
  openUploadDialog: () => void;
  // Opens the upload dialog aimed at a Drive folder ("root" is My Drive).
  uploadHere: (folderId: string) => void;
  openNewFolderDialog: (options?: { clearName?: boolean }) => void;
}

export function makeDialogOpeners(update: UpdateDialog): DialogOpeners {
  return {
    openSignInDialog: () => update("signIn", { open: true, error: "" }),
    openAddDownloadDialog: () => update("addDownload", { open: true }),
    openUploadDialog: () => update("upload", { open: true }),
    uploadHere: (folderId) =>
      update(
        "upload",
        folderId === "root"
          ? { open: true, targetMode: "root" }
          : { open: true, targetMode: "custom", customFolderId: folderId },
      ),
    openNewFolderDialog: (options) =>
      update("newFolder", options?.clearName ? { open: true, name: "" } : { open: true }),
  };
}
