// The explorer's state, held by the root view for the life of the page: it survives switching
// tabs and signing out, and its banner timer keeps running while another tab is shown.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { createLatestRequest, type LatestRequest } from "../dialogs/latestRequest";
import type { DriveExplorerItem } from "./explorerItems";
import { MY_DRIVE, type Crumb } from "./trail";

export const BANNER_LIFETIME_MS = 4500;

export interface ExplorerStore {
  rows: DriveExplorerItem[];
  currentFolderId: string;
  trail: Crumb[];
  loading: boolean;
  searchText: string;
  banner: string;
  setRows: (rows: DriveExplorerItem[]) => void;
  setCurrentFolderId: (id: string) => void;
  setTrail: (trail: Crumb[]) => void;
  setLoading: (loading: boolean) => void;
  setSearchText: (text: string) => void;
  // Shows a banner for its full lifetime; an older banner's timer never cuts a newer one short.
  showBanner: (text: string) => void;
  // Listings overlap when the user navigates quickly; only the newest one's answer lands.
  listings: LatestRequest;
}

export function useExplorerStore(): ExplorerStore {
  const [rows, setRows] = useState<DriveExplorerItem[]>([]);
  const [currentFolderId, setCurrentFolderId] = useState("root");
  const [trail, setTrail] = useState<Crumb[]>([MY_DRIVE]);
  const [loading, setLoading] = useState(false);
  const [searchText, setSearchText] = useState("");
  const [banner, setBanner] = useState("");
  const listings = useRef(createLatestRequest()).current;
  const bannerTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const showBanner = useCallback((text: string) => {
    setBanner(text);
    if (bannerTimer.current !== null) clearTimeout(bannerTimer.current);
    bannerTimer.current = setTimeout(() => {
      bannerTimer.current = null;
      setBanner("");
    }, BANNER_LIFETIME_MS);
  }, []);

  useEffect(
    () => () => {
      if (bannerTimer.current !== null) clearTimeout(bannerTimer.current);
    },
    [],
  );

  return useMemo(
    () => ({
      rows,
      currentFolderId,
      trail,
      loading,
      searchText,
      banner,
      setRows,
      setCurrentFolderId,
      setTrail,
      setLoading,
      setSearchText,
      showBanner,
      listings,
    }),
    [rows, currentFolderId, trail, loading, searchText, banner, showBanner, listings],
  );
}
