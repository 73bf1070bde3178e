// The frameless window's own frame: resize strips on the four edges and the
// four corners (a mouse-down hands the drag to the window manager through
// window_start_resize), the maximise button that shows what window_state
// says, the layout mode of the shown tab, the reveal once the first frame is
// painted, and the task bar's progress of the running job.
import { call, on } from "./page.js";

const root = document.documentElement;
const kEdges = ["top", "bottom", "left", "right", "topleft", "topright", "bottomleft", "bottomright"];

for (const edge of kEdges) {
  const strip = document.createElement("div");
  strip.className = "resize-strip";
  strip.dataset.edge = edge;
  strip.addEventListener("mousedown", (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    call("window_start_resize", edge);
  });
  document.body.appendChild(strip);
}

// Maximised: no strips (the window manager would refuse the resize anyway)
// and the restore glyph. Read at each resize of the page, which is what a
// maximise, a restore or a resize by the strips all cause.
let stateSeq = 0;
function readWindowState() {
  const seq = ++stateSeq;
  call("window_state").then((r) => {
    if (seq !== stateSeq || !r || r.ok !== true) return;
    root.dataset.maximized = String(!!r.maximized);
    const button = document.getElementById("win-max");
    button.title = r.maximized ? "Restore" : "Maximise";
    button.innerHTML = r.maximized ? "&#10064;" : "&#9633;";
    document.body.classList.toggle("no-resize-strips", !!r.maximized || r.edges !== "all");
  });
}
window.addEventListener("resize", readWindowState);

// The layout mode: the tab shown, at once for the first paint, then with
// each change of tab.
let firstMode = true;
document.addEventListener("vesk-tab-shown", (e) => {
  call(firstMode ? "apply_resize_instant" : "resize_window", e.detail);
  firstMode = false;
});

// The first frame is on screen two animation frames after this module ran.
requestAnimationFrame(() => requestAnimationFrame(() => {
  call("window_reveal");
  readWindowState();
}));

// The running job on the task bar, once per whole percent; a finished job
// clears it and draws the user's eye when the window is not in front. A
// desktop whose task bar shows no progress says so in its answer, and the
// page then stops asking (a fast download would ask a hundred times).
let shownPercent = -1;
let taskbarShowsProgress = true;
function setTaskbarProgress(fraction, state) {
  if (!taskbarShowsProgress) return;
  call("set_taskbar_progress", fraction, state).then((r) => {
    if (r && r.ok === false && r.reason === "Windows only") taskbarShowsProgress = false;
  }, () => {});
}
on("onProgress", (percent) => {
  const whole = Math.max(0, Math.min(100, Math.floor(Number(percent) || 0)));
  if (whole === shownPercent) return;
  shownPercent = whole;
  setTaskbarProgress(whole / 100, "normal");
});
on("veskDownloadPaused", (paused) => {
  setTaskbarProgress(Math.max(0, shownPercent) / 100, paused ? "paused" : "normal");
});
on("onComplete", (success, message, cancelled) => {
  shownPercent = -1;
  setTaskbarProgress(0, success || cancelled ? "none" : "error");
  if (!document.hasFocus()) call("flash_taskbar_icon");
});
