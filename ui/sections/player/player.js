// The Player section: a local file or a web link played by the native
// player. The picture is drawn under the page; the page leaves a transparent
// hole for it and draws the title banner and the controls over and below it.
import { $, addSection, call, failure, on, statusOf } from "../../core/page.js";
import { failureText } from "./player_failures.js";

const status = statusOf("player");

addSection({
  id: "player",
  label: "Player",
  markup: `
    <div class="card">
      <div class="row">
        <input id="player-path" class="grow" placeholder="Path of a video or sound file, or a link (or drop a file here)">
        <button id="player-open" class="primary">Open</button>
        <button id="player-cancel" hidden>Cancel</button>
        <button id="player-close" disabled>Close</button>
      </div>
      <p id="player-note" class="muted" hidden></p>
    </div>
    <div id="player-stage" class="player-stage">
      <div id="player-hole" class="player-hole">
        <div id="player-banner" class="player-banner" hidden></div>
        <p class="player-empty" id="player-empty">Open a file or a link to play it here</p>
      </div>
      <div class="player-controls player-transport">
        <button id="player-play" disabled>Play</button>
        <input id="player-seek" type="range" min="0" max="0" step="0.01" value="0" disabled>
        <span id="player-time" class="muted">0:00 / 0:00</span>
        <button id="player-fullscreen" disabled title="Full screen (Esc to leave)">Full screen</button>
      </div>
      <div id="player-videos" class="player-controls player-videos" hidden></div>
      <div class="player-controls player-settings">
        <label>Volume <input id="player-volume" type="range" min="0" max="130" step="1" value="100" disabled></label>
        <label>Speed
          <select id="player-speed" disabled>
            <option value="0.5">0.5×</option><option value="0.75">0.75×</option><option value="1" selected>1×</option>
            <option value="1.25">1.25×</option><option value="1.5">1.5×</option><option value="2">2×</option>
          </select>
        </label>
        <label>Audio <select id="player-audio" disabled></select></label>
        <label>Subtitles <select id="player-sub" disabled></select></label>
      </div>
    </div>
  `,
  onStart: () => call("player_available").then((r) => {
    if (r && r.available === false) note("The native player is not available: libmpv was not found.");
    diag = { moves: !!(r && r.diag), fullScreen: !!(r && r.diagFs) };
  }),
  onShow: () => { if (open) move(); },
  onDrop: (paths) => { $("player-path").value = paths[0]; openSource(); },
});

const root = document.documentElement;
const controls = ["player-close", "player-play", "player-seek", "player-volume", "player-speed", "player-audio", "player-sub", "player-fullscreen"];
let open = false, seeking = false, moveSeq = 0, fullScreen = false, switching = false, windowedRect = null;
// A sound has no picture to show full screen.
let soundOnly = false;
// What the display shows now: a push that changes nothing writes nothing.
let shown = {};
// The opened source and which of its videos is shown (a selection of several
// files is one post with one video per file).
let shownSource = "", videoIndex = 1, changingVideo = false;
const selectionSeparator = "|MULTI|";
// A link's post holds the videos its listing of entries found, numbered
// from 1 as the player's video index counts them. A playlist or a channel
// can hold hundreds: the row offers the first ones only, which also stays
// within what a user clicks through (the player keeps nine of them ready).
const kPostVideoButtonsMax = 30;
let listing = { source: "", titles: [] }, listingSeq = 0;

// The player's diagnostics, for its developers, when the backend says they
// are on: the window's place and the page's size at each animation frame
// while a file is open, and the timeline of each full-screen switch, both
// written to the log through player_diag (in batches, times on the wall
// clock the backend's own lines use).
let diag = { moves: false, fullScreen: false };
const kDiagBatchMs = 1000;
const kDiagSamplesMax = 600;
let diagSamples = [], diagSampling = false, diagTimer = 0;
function sendDiagSamples() {
  if (!diagSamples.length) return;
  const batch = diagSamples;
  diagSamples = [];
  call("player_diag", { echantillons: batch });
}
function sampleFrame() {
  if (!open || !diag.moves) {
    diagSampling = false;
    clearInterval(diagTimer);
    diagTimer = 0;
    sendDiagSamples();
    return;
  }
  diagSamples.push([Date.now(), window.screenX, window.screenY, window.innerWidth, window.innerHeight]);
  if (diagSamples.length >= kDiagSamplesMax) sendDiagSamples();
  requestAnimationFrame(sampleFrame);
}
function startDiagSamples() {
  if (!diag.moves || diagSampling) return;
  diagSampling = true;
  diagTimer = setInterval(sendDiagSamples, kDiagBatchMs);
  requestAnimationFrame(sampleFrame);
}
// The steps of one full-screen switch, sent once it is over.
function fullScreenTimeline() {
  const events = [];
  return {
    step(name, detail) { if (diag.fullScreen) events.push([Date.now(), name, detail || ""]); },
    send() { if (events.length) call("player_diag", { evenements: events }); },
  };
}

function note(text) {
  $("player-note").hidden = !text;
  $("player-note").textContent = text || "";
}

function clock(seconds) {
  const s = Math.max(0, Math.floor(seconds || 0));
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), r = String(s % 60).padStart(2, "0");
  return h ? `${h}:${String(m).padStart(2, "0")}:${r}` : `${m}:${r}`;
}

function holeRect() {
  const b = $("player-hole").getBoundingClientRect();
  return { x: b.left, y: b.top, width: b.width, height: b.height };
}

function setOpen(value, title) {
  open = value;
  if (value) startDiagSamples();
  root.classList.toggle("player-open", value);
  $("player-banner").hidden = !value;
  $("player-banner").textContent = title || "";
  for (const id of controls) $(id).disabled = !value;
  if (!value && fullScreen) leaveFullScreen();
}

function setOpening(value) {
  $("player-open").disabled = value;
  $("player-cancel").hidden = !value;
  $("player-empty").textContent = value ? "Opening…" : "Open a file or a link to play it here";
}

function fillTracks(select, list, withOff) {
  select.replaceChildren();
  if (withOff) select.append(new Option("Off", ""));
  for (const t of list || []) {
    const option = new Option(t.label || t.id, t.id);
    option.selected = !!t.selected;
    select.append(option);
  }
  if (withOff && !(list || []).some((t) => t.selected)) select.value = "";
}

function showTracks(tracks) {
  fillTracks($("player-audio"), tracks && tracks.audio, false);
  fillTracks($("player-sub"), tracks && tracks.sub, true);
}

function openSource() {
  const source = $("player-path").value.trim();
  if (!source) return note("Give the path of a file or a link to play.");
  // Opened again, a post is listed again: it may have changed.
  listing = { source: "", titles: [] };
  return showSource(source, 1);
}

function showSource(source, index) {
  note("");
  status("Opening " + source + "…");
  setOpening(true);
  // The hole must be see-through before the picture arrives under it.
  root.classList.add("player-open");
  return call("player_show", { rect: holeRect(), source, video_index: index }).then((r) => {
    setOpening(false);
    if (failure(r)) {
      setOpen(false);
      clearPlayback();
      const text = failureText(r);
      status(text, true);
      return note(text);
    }
    setOpen(true, r.title || videoName(source, index));
    showVideos(source, index);
    listPostVideos(source);
    opened(source, r);
  });
}

function isLink(source) {
  return /^(https?|ytdl):\/\//i.test(source) && !source.includes(selectionSeparator);
}

// The videos of a link's post, from the listing of its entries, while the
// first one plays: one entry or none leaves the row empty.
function listPostVideos(source) {
  if (!isLink(source) || listing.source === source) return;
  const seq = ++listingSeq;
  listing = { source, titles: [] };
  call("get_playlist_urls", source).then((r) => {
    if (seq !== listingSeq) return;
    const entries = !failure(r) && r && Array.isArray(r.entries) ? r.entries : [];
    listing = { source, titles: entries.map((e, i) => (e && e.title) || `Video ${i + 1}`) };
    if (open && shownSource === source) showVideos(source, videoIndex);
  });
}

// The titles of the source's videos: a selection's files, or the entries a
// link's listing found.
function postVideos(source) {
  if (!source) return [];
  if (isLink(source)) return listing.source === source ? listing.titles : [];
  return selectionItems(source).map((item) => item.split("/").pop());
}

// The old source's time, position, tracks and buttons go with it.
function clearPlayback() {
  shown = {};
  soundOnly = false;
  $("player-play").textContent = "Play";
  $("player-seek").max = "0";
  $("player-seek").value = "0";
  $("player-time").textContent = "0:00 / 0:00";
  $("player-fullscreen").hidden = false;
  showTracks(null);
  showVideos("", 1);
  fitHole(null);
}

function opened(source, r) {
  showTracks(r.tracks);
  soundOnly = !!r.audioOnly;
  $("player-fullscreen").hidden = soundOnly;
  if (r.audioOnly) {
    const a = r.audio || {};
    note(["Sound only", a.codec, a.samplerate && a.samplerate + " Hz", a.channels && a.channels + " ch"].filter(Boolean).join(" · "));
  } else note("");
  fitHole(r.state);
  document.dispatchEvent(new CustomEvent("vesk-player-opened", { detail: { source, audioOnly: !!r.audioOnly, videoIndex } }));
  // An opening is paused on its first picture: Open means play.
  return call("player_command", { action: "play" }).then((p) => {
    if (failure(p)) status(failureText(p), true);
    else status("Playing " + source);
    return refresh();
  });
}

// The hole takes the tab's width, at the video's proportion, no taller than
// the window leaves it (CSS reads both from these properties).
function fitHole(state) {
  const stage = $("player-stage");
  if (state && state.dw > 0 && state.dh > 0) stage.style.setProperty("--player-ratio", String(state.dw / state.dh));
  else if (!state) stage.style.removeProperty("--player-ratio");
}

function selectionItems(source) {
  return source.split(selectionSeparator).map((s) => s.trim()).filter(Boolean);
}

function videoName(source, index) {
  const item = selectionItems(source)[index - 1] || source;
  return item.split("/").pop();
}

// One button per video of the post, the shown one marked.
function showVideos(source, index) {
  shownSource = source;
  videoIndex = index;
  const titles = postVideos(source).slice(0, kPostVideoButtonsMax);
  const row = $("player-videos");
  row.hidden = titles.length < 2;
  row.replaceChildren(...(titles.length < 2 ? [] : titles).map((title, i) => {
    const button = document.createElement("button");
    button.textContent = `Video ${i + 1}`;
    button.title = title;
    button.dataset.index = String(i + 1);
    const current = i + 1 === index;
    button.classList.toggle("primary", current);
    button.setAttribute("aria-pressed", String(current));
    button.addEventListener("click", () => switchVideo(i + 1));
    return button;
  }));
}

// Another video of the post in place; when it cannot be done in place, the
// ordinary show of that video.
function switchVideo(index) {
  if (!open || index === videoIndex || changingVideo || fullScreen) return;
  changingVideo = true;
  const source = shownSource;
  status("Opening video " + index + "…");
  return call("player_switch", { source, video_index: index })
    .then((r) => {
      if (r && r.fallback) return showSource(source, index);
      if (failure(r)) {
        const text = failureText(r);
        status(text, true);
        return note(text);
      }
      $("player-banner").textContent = r.title || videoName(source, index);
      showVideos(source, index);
      opened(source, r);
    })
    .finally(() => { changingVideo = false; });
}

function closePlayer() {
  setOpen(false);
  clearPlayback();
  document.dispatchEvent(new CustomEvent("vesk-player-closed"));
  return call("player_hide", {}).then(() => status("Player closed"));
}

// Writes only what changed: an unchanged page is not drawn again, and a
// paused picture costs nothing.
function showState(s) {
  if (!open || !s) return;
  const next = {
    play: s.paused === false ? "Pause" : "Play",
    max: String(s.duration || 0),
    position: String(s.position || 0),
    time: `${clock(s.position)} / ${clock(s.duration)}`,
  };
  if (next.play !== shown.play) $("player-play").textContent = next.play;
  const seek = $("player-seek");
  if (next.max !== shown.max) seek.max = next.max;
  if (!seeking && next.position !== shown.position) seek.value = next.position;
  if (next.time !== shown.time) $("player-time").textContent = next.time;
  shown = next;
  if (s.dw > 0 && s.dh > 0) fitHole(s);
}

function refresh() {
  return call("player_state").then((r) => { if (!failure(r)) showState(r.state); });
}

// The backend pushes the playback state about ten times a second while the
// picture is shown; the page does not poll.
on("onLecteurMessage", (m) => {
  if (!m) return;
  if (m.type === "state") showState(m);
  else if (m.type === "media" && m.title) $("player-banner").textContent = m.title;
  else if (m.type === "error") {
    status(failureText(m), true);
    note(failureText(m));
  }
});

// Full screen behind a frozen window: freeze, switch the page's layout, switch
// the window with the hole's rectangle after it, then let the page paint and
// lift the freeze.
function afterPaint() {
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
}

// The window manager resizes the window on its own schedule, often after
// the switch has answered: the hole is measured once the page's viewport
// has (or has left) the screen's size, or after a second, never in the
// window of before.
function viewportSwitched(on) {
  const full = () => Math.abs(window.innerWidth - screen.width) <= 1 && Math.abs(window.innerHeight - screen.height) <= 1;
  const started = performance.now();
  return new Promise((resolve) => {
    const look = () => (full() === on || performance.now() - started > 1000 ? resolve() : setTimeout(look, 16));
    look();
  });
}

function enterFullScreen() {
  if (!open || fullScreen || switching || soundOnly) return;
  switching = true;
  windowedRect = holeRect();
  const timeline = fullScreenTimeline();
  timeline.step("demande", "on=true");
  return call("player_fullscreen_figer").then(() => {
    timeline.step("fige");
    fullScreen = true;
    root.classList.add("player-fullscreen");
    const target = { x: 0, y: 0, width: screen.width, height: screen.height };
    timeline.step("classe", `${target.width}x${target.height}`);
    return call("player_fullscreen", { on: true, rect_cible: target });
  }).then(() => { timeline.step("bascule"); return viewportSwitched(true); })
    .then(() => { timeline.step("viewport", `${window.innerWidth}x${window.innerHeight}`); return afterPaint(); })
    .then(() => { timeline.step("peint"); place(); return call("player_fullscreen_degeler"); })
    .then(() => timeline.step("degele"))
    .finally(() => { switching = false; timeline.send(); });
}

function leaveFullScreen() {
  if (!fullScreen || switching) return;
  switching = true;
  const timeline = fullScreenTimeline();
  timeline.step("demande", "on=false");
  return call("player_fullscreen_figer").then(() => {
    timeline.step("fige");
    fullScreen = false;
    root.classList.remove("player-fullscreen", "player-controls-shown");
    timeline.step("classe", "fenetre");
    return call("player_fullscreen", { on: false, rect_cible: windowedRect || holeRect() });
  }).then(() => { timeline.step("bascule"); return viewportSwitched(false); })
    .then(() => { timeline.step("viewport", `${window.innerWidth}x${window.innerHeight}`); return afterPaint(); })
    .then(() => { timeline.step("peint"); place(); return call("player_fullscreen_degeler"); })
    .then(() => timeline.step("degele"))
    .finally(() => { switching = false; timeline.send(); });
}

function place() {
  if (open) call("player_move", { rect: holeRect(), seq: ++moveSeq });
}

// During a switch the hole is laid out for a window the window manager has
// not resized yet: the switch places the picture itself once it has.
function move() {
  if (!switching) place();
}

function gesture(action, value) {
  return call("player_command", { action, value }).then((r) => {
    if (failure(r)) status(failure(r), true);
    return refresh();
  });
}

$("player-open").addEventListener("click", openSource);
$("player-fullscreen").addEventListener("click", () => (fullScreen ? leaveFullScreen() : enterFullScreen()));
$("player-hole").addEventListener("dblclick", () => (fullScreen ? leaveFullScreen() : enterFullScreen()));
document.addEventListener("keydown", (e) => { if (e.key === "Escape" && fullScreen) leaveFullScreen(); });
// In full screen the controls come over the picture while the mouse moves,
// and go a moment after it stops (not while it rests on them).
let controlsTimer = 0;
document.addEventListener("mousemove", (e) => {
  if (!fullScreen) return;
  root.classList.add("player-controls-shown");
  clearTimeout(controlsTimer);
  if (e.target.closest && e.target.closest(".player-transport")) return;
  controlsTimer = setTimeout(() => root.classList.remove("player-controls-shown"), 2500);
});
$("player-cancel").addEventListener("click", () => call("player_cancel_open"));
$("player-path").addEventListener("keydown", (e) => { if (e.key === "Enter") openSource(); });
// Another input: the engines kept for the previous one are no longer wanted.
$("player-path").addEventListener("change", () => call("player_release"));
$("player-close").addEventListener("click", closePlayer);
$("player-play").addEventListener("click", () => gesture("toggle"));
$("player-seek").addEventListener("input", () => { seeking = true; });
$("player-seek").addEventListener("change", (e) => {
  seeking = false;
  gesture("seek", Number(e.target.value));
});
$("player-volume").addEventListener("change", (e) => gesture("volume", Number(e.target.value)));
$("player-speed").addEventListener("change", (e) => gesture("speed", Number(e.target.value)));
$("player-audio").addEventListener("change", (e) => gesture("audio", e.target.value));
$("player-sub").addEventListener("change", (e) => gesture("sub", e.target.value || null));
new ResizeObserver(move).observe($("player-hole"));
window.addEventListener("resize", move);
// The tab scrolls inside <main>: the picture follows the hole.
document.querySelector("main").addEventListener("scroll", move, { passive: true });
