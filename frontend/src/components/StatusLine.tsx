import { useEffect, useState } from "react";
import { CircleAlert, CircleCheck, Download, LoaderCircle, Upload } from "lucide-react";
import { invoke } from "../bridge";
import type { TransferSnapshot } from "../types";

type Status =
  | { kind: "loading" }
  | { kind: "ready"; snapshot: TransferSnapshot }
  | { kind: "failed"; error: string };

export function StatusLine() {
  const [status, setStatus] = useState<Status>({ kind: "loading" });

  useEffect(() => {
    let live = true;
    invoke<TransferSnapshot | null>("get_transfer_snapshot", { revision: 0 })
      .then((snapshot) => {
        // Start-up timing: the end-to-end run reads this mark.
        performance.mark("vantoria:first-answer");
        if (!live) return;
        // Revision 0 always gets a snapshot; null would mean the back end broke that promise.
        if (snapshot) setStatus({ kind: "ready", snapshot });
        else setStatus({ kind: "failed", error: "No transfer snapshot" });
      })
      .catch((error: unknown) => {
        if (live) setStatus({ kind: "failed", error: String(error) });
      });
    return () => {
      live = false;
    };
  }, []);

  switch (status.kind) {
    case "loading":
      return (
        <p className="status-line" data-status="loading">
          <LoaderCircle size={16} className="spin" /> Connecting to the back end…
        </p>
      );
    case "failed":
      return (
        <p className="status-line status-failed" data-status="failed">
          <CircleAlert size={16} /> {status.error}
        </p>
      );
    case "ready":
      return (
        <p className="status-line status-ready" data-status="ready">
          <CircleCheck size={16} /> Connected
          <span className="status-count">
            <Download size={14} /> {status.snapshot.downloads.length} downloads
          </span>
          <span className="status-count">
            <Upload size={14} /> {status.snapshot.uploads.length} uploads
          </span>
        </p>
      );
  }
}
