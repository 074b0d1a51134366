import { useCallback, useMemo, useRef, useState, type MutableRefObject } from "react";
import {
  NO_GROWTH,
  growthRates,
  observeGrowth,
  sameGrowth,
  startGrowthMeter,
  type GrowthMeter,
  type GrowthRates,
} from "../dashboard/byteGrowth";
import { currentActivity } from "../dashboard/samplers";
import { useSpeedSamplers } from "../dashboard/useSpeedSamplers";
import type { DownloadTask, TransferSnapshot, UploadTask } from "../shared/types";
import type { QueueSpeed } from "./rootContext";

const DOWNLOAD_GROWTH = { running: "downloading", doneOf: (task: DownloadTask) => task.downloaded_bytes };
const UPLOAD_GROWTH = { running: "uploading", doneOf: (task: UploadTask) => task.uploaded_bytes };

// The bytes' growth of both queues, measured at every answered poll: a changed snapshot brings the
// lists, an unchanged one the time that passed with nothing growing.
function useGrowth(first: TransferSnapshot | undefined) {
  const meters = useRef<{ downloads: GrowthMeter<DownloadTask>; uploads: GrowthMeter<UploadTask> } | null>(null);
  meters.current ??= {
    downloads: observeGrowth(startGrowthMeter(), first?.downloads ?? null, performance.now(), DOWNLOAD_GROWTH),
    uploads: observeGrowth(startGrowthMeter(), first?.uploads ?? null, performance.now(), UPLOAD_GROWTH),
  };
  const [downloads, setDownloads] = useState<GrowthRates>(NO_GROWTH);
  const [uploads, setUploads] = useState<GrowthRates>(NO_GROWTH);
  const measure = useCallback((snapshot: TransferSnapshot | null) => {
    const at = performance.now();
    const all = meters.current!;
    all.downloads = observeGrowth(all.downloads, snapshot ? (snapshot.downloads ?? []) : null, at, DOWNLOAD_GROWTH);
    all.uploads = observeGrowth(all.uploads, snapshot ? (snapshot.uploads ?? []) : null, at, UPLOAD_GROWTH);
    const down = growthRates(all.downloads);
    const up = growthRates(all.uploads);
    setDownloads((before) => (sameGrowth(before, down) ? before : down));
    setUploads((before) => (sameGrowth(before, up) ? before : up));
  }, []);
  return { downloads, uploads, measure };
}

// Both directions' speeds as shown: the reported speeds of the running transfers plus the growth
// they made without one, for the big figures, the samplers and their peaks, and the packages.
// `measure` takes every answered poll (null: nothing changed).
export function useQueueSpeeds(
  downloads: readonly DownloadTask[],
  uploads: readonly UploadTask[],
  uploadEventSpeeds: MutableRefObject<Map<string, number>>,
  first: TransferSnapshot | undefined,
): { download: QueueSpeed; upload: QueueSpeed; measure: (snapshot: TransferSnapshot | null) => void } {
  const growth = useGrowth(first);
  const reportedDown = useMemo(() => currentActivity(downloads, "downloading").speed, [downloads]);
  const reportedUp = useMemo(() => currentActivity(uploads, "uploading").speed, [uploads]);
  const downloadNow = reportedDown + growth.downloads.total;
  const uploadNow = reportedUp + growth.uploads.total;
  const samplers = useSpeedSamplers(downloadNow, uploadNow, uploadEventSpeeds);
  const download = useMemo<QueueSpeed>(
    () => ({ ...samplers.download, current: downloadNow, growth: growth.downloads }),
    [samplers.download, downloadNow, growth.downloads],
  );
  const upload = useMemo<QueueSpeed>(
    () => ({ ...samplers.upload, current: uploadNow, growth: growth.uploads }),
    [samplers.upload, uploadNow, growth.uploads],
  );
  return { download, upload, measure: growth.measure };
}
