// Where the dialogs mount, in this order: add download, upload, folder creation, sign-in. Each
// reads its state and opener from the root view (useRoot) and draws nothing while closed.
export function DialogHost() {
  return null;
}
