import "@fontsource/inter/400.css";
import "@fontsource/inter/500.css";
import "@fontsource/inter/600.css";
import "@fontsource/inter/700.css";
import "@fontsource/plus-jakarta-sans/600.css";
import "@fontsource/plus-jakarta-sans/700.css";
import "@fontsource/plus-jakarta-sans/800.css";
import "./styles/index.css";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { RootView } from "./frame/RootView";
import { firstFrameFontsLoaded } from "./root/firstFrameFonts";
import { askFirstSnapshotEarly } from "./root/snapshotPoll";
import { askStartupValuesEarly } from "./root/startupLoad";

// The answers the first frame needs are asked for now; they arrive while the page is built.
askStartupValuesEarly();
askFirstSnapshotEarly();

const root = document.getElementById("root");
if (root) {
  void firstFrameFontsLoaded().then(() =>
    createRoot(root).render(
      <StrictMode>
        <RootView />
      </StrictMode>,
    ),
  );
}
