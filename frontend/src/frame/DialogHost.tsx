import { AddDownloadDialog } from "../dialogs/add-download/AddDownloadDialog";
import { NewFolderDialog } from "../dialogs/new-folder/NewFolderDialog";
import { SignInDialog } from "../dialogs/signin/SignInDialog";
import { UploadDialog } from "../dialogs/upload/UploadDialog";

// Where the dialogs mount, in this order: add download, upload, folder creation, sign-in (so the
// sign-in dialog opens above the link dialog that asked for it). Each stays mounted for the life
// of the page and draws nothing while closed.
export function DialogHost() {
  return (
    <>
      <AddDownloadDialog />
      <UploadDialog />
      <NewFolderDialog />
      <SignInDialog />
    </>
  );
}
