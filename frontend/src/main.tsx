import "./styles/faces.css";
import "./styles/index.css";

import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { RootView } from "./frame/RootView";
import { firstFrameValues } from "./root/firstFrame";
import { addFirstFrameFaces } from "./root/firstFrameFaces";
import { askFirstSnapshotEarly } from "./root/snapshotPoll";
import { askStartupValuesEarly } from "./root/startupLoad";

// The answers the first frame shows were asked for by the head (public/early-start.js).
const first = firstFrameValues(askStartupValuesEarly(), askFirstSnapshotEarly());
addFirstFrameFaces();

const root = document.getElementById("root");
if (root) {
  void first.then((values) => {
    if (values.snapshot) performance.mark("vantoria:first-answer");
    // Rendered at once rather than in a task of the renderer's own, so that the page's first frame
    // is the whole window: the page draws nothing before this script has run (the bundler marks it
    // render-blocking), and a frame drawn in between would be empty, the next one waiting for it.
    flushSync(() =>
      createRoot(root).render(
        <StrictMode>
          <RootView first={values} />
        </StrictMode>,
      ),
    );
  });
}
