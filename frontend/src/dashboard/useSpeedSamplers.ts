import { useEffect, useRef, useState, type MutableRefObject } from "react";
import {
  SAMPLE_INTERVAL_MS,
  emptyHistory,
  raisePeak,
  takeSample,
  uploadSample,
  type SpeedState,
} from "./samplers";

// Both samplers run from mount whatever tab is shown. The download side follows the snapshot
// only; the upload side also takes the "upload-progress" speeds gathered since the last tick.
export function useSpeedSamplers(
  downloadSpeedNow: number,
  uploadSpeedNow: number,
  uploadEventSpeeds: MutableRefObject<Map<string, number>>,
): { download: SpeedState; upload: SpeedState } {
  const [download, setDownload] = useState<SpeedState>(() => ({ peak: 0, history: emptyHistory() }));
  const [upload, setUpload] = useState<SpeedState>(() => ({ peak: 0, history: emptyHistory() }));
  const latest = useRef({ download: downloadSpeedNow, upload: uploadSpeedNow });
  latest.current = { download: downloadSpeedNow, upload: uploadSpeedNow };

  useEffect(() => {
    if (downloadSpeedNow > 0)
      setDownload((s) => (downloadSpeedNow > s.peak ? { ...s, peak: downloadSpeedNow } : s));
  }, [downloadSpeedNow]);
  useEffect(() => {
    if (uploadSpeedNow > 0)
      setUpload((s) => (uploadSpeedNow > s.peak ? { ...s, peak: uploadSpeedNow } : s));
  }, [uploadSpeedNow]);

  useEffect(() => {
    const downloadTimer = setInterval(() => {
      const sample = latest.current.download;
      setDownload((s) => takeSample(s, sample));
    }, SAMPLE_INTERVAL_MS);
    const uploadTimer = setInterval(() => {
      const sample = uploadSample(latest.current.upload, uploadEventSpeeds.current);
      uploadEventSpeeds.current = new Map();
      setUpload((s) => takeSample(s, sample, raisePeak(s.peak, sample)));
    }, SAMPLE_INTERVAL_MS);
    return () => {
      clearInterval(downloadTimer);
      clearInterval(uploadTimer);
    };
  }, [uploadEventSpeeds]);

  return { download, upload };
}
