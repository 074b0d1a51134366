import { callCommand } from "../shared/bridge";
import { askOrTakeEarly } from "./earlyAnswers";
import { DOWNLOAD_DIR_KEY, readStored } from "../shared/theme";
import type { GoogleUser } from "../shared/types";

export interface StartupValues {
  downloadDir: string;
  user: GoogleUser | null;
  downloadLimit: number;
  uploadLimit: number;
}

type Ask = <T>(command: string) => Promise<T>;

// The four start-up values, all or none: a stored folder is used as it is, an empty one asks
// the back end for its default.
export async function loadStartupValues(ask: Ask = callCommand): Promise<StartupValues> {
  const stored = readStored(DOWNLOAD_DIR_KEY) ?? "";
  const [downloadDir, user, downloadLimit, uploadLimit] = await Promise.all([
    stored !== "" ? Promise.resolve(stored) : ask<string>("get_default_download_dir"),
    ask<GoogleUser | null>("get_current_user"),
    ask<number>("get_max_concurrent_downloads"),
    ask<number>("get_max_concurrent_uploads"),
  ]);
  return { downloadDir, user, downloadLimit, uploadLimit };
}

// Asked for by main.tsx before the first render (the head has sent the calls already), so the
// first frame can show them. The root view takes them once; a view mounted without them (tests, a
// remount) asks itself.
let early: Promise<StartupValues> | null = null;

export function askStartupValuesEarly(): Promise<StartupValues> {
  early = loadStartupValues(askOrTakeEarly);
  // Whoever takes it reports a failure; until then it is not an unhandled rejection.
  early.catch(() => {});
  return early;
}

export function takeStartupValues(): Promise<StartupValues> {
  const values = early ?? loadStartupValues();
  early = null;
  return values;
}
