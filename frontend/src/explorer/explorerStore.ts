// The explorer's state, held by the root view for the life of the page: it survives switching
// tabs and signing out, and its banner timer keeps running while another tab is shown.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { createLatestRequest, type LatestRequest } from "../dialogs/latestRequest";
import { usePagedListing, type PagedListing } from "./pagedListing";
import { MY_DRIVE, type Crumb } from "./trail";

export const BANNER_LIFETIME_MS = 4500;

export interface ExplorerStore extends PagedListing {
  currentFolderId: string;
  trail: Crumb[];
  loading: boolean;
  searchText: string;
  banner: string;
  setCurrentFolderId: (id: string) => void;
  setTrail: (trail: Crumb[]) => void;
  // The trail and folder are set as the user goes to a folder, before its rows come: a listing
  // that lands keeps them as those of the rows shown, and one that fails goes back to them, so
  // that the trail and the actions on "this folder" name the folder whose rows the user sees.
  keepPlaceShown: () => void;
  backToPlaceShown: () => void;
  setLoading: (loading: boolean) => void;
  setSearchText: (text: string) => void;
  // Shows a banner for its full lifetime; an older banner's timer never cuts a newer one short.
  showBanner: (text: string) => void;
  // Listings overlap when the user navigates quickly; only the newest one's answer lands.
  listings: LatestRequest;
  // The folder and search text as they are now, for an answer that arrives after the user has
  // moved on (this render's values may be those of when the action started).
  now: () => { currentFolderId: string; searchText: string };
}

export function useExplorerStore(): ExplorerStore {
  const listing = usePagedListing();
  const [currentFolderId, setCurrentFolderIdState] = useState("root");
  const [trail, setTrailState] = useState<Crumb[]>([MY_DRIVE]);
  const [loading, setLoading] = useState(false);
  const [searchText, setSearchTextState] = useState("");
  const [banner, setBanner] = useState("");
  const listings = useRef(createLatestRequest()).current;
  const bannerTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // Written with the state, so it holds a change before the next render shows it. The setters
  // below never change, like the state setters they wrap.
  const latest = useRef({ currentFolderId: "root", searchText: "", trail: [MY_DRIVE] });
  const placeShown = useRef({ currentFolderId: "root", trail: [MY_DRIVE] });
  const setCurrentFolderId = useCallback((id: string) => {
    latest.current.currentFolderId = id;
    setCurrentFolderIdState(id);
  }, []);
  const setTrail = useCallback((to: Crumb[]) => {
    latest.current.trail = to;
    setTrailState(to);
  }, []);
  const keepPlaceShown = useCallback(() => {
    const { currentFolderId: folder, trail: crumbs } = latest.current;
    placeShown.current = { currentFolderId: folder, trail: crumbs };
  }, []);
  const backToPlaceShown = useCallback(() => {
    setTrail(placeShown.current.trail);
    setCurrentFolderId(placeShown.current.currentFolderId);
  }, [setTrail, setCurrentFolderId]);
  const setSearchText = useCallback((text: string) => {
    latest.current.searchText = text;
    setSearchTextState(text);
  }, []);
  const now = useCallback(
    () => ({ currentFolderId: latest.current.currentFolderId, searchText: latest.current.searchText }),
    [],
  );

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
      ...listing,
      currentFolderId,
      trail,
      loading,
      searchText,
      banner,
      setCurrentFolderId,
      setTrail,
      keepPlaceShown,
      backToPlaceShown,
      setLoading,
      setSearchText,
      showBanner,
      listings,
      now,
    }),
    [
      listing,
      currentFolderId,
      trail,
      loading,
      searchText,
      banner,
      setTrail,
      keepPlaceShown,
      backToPlaceShown,
      showBanner,
      listings,
      now,
    ],
  );
}
