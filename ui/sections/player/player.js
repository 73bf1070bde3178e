// The Player section: a local file played by the native player. The picture
// is drawn under the page; the page leaves a transparent hole for it and
// draws the title banner and the controls over and below it.
import { $, addSection, call, failure, status } from "../../core/page.js";

addSection({
  id: "player",
  label: "Player",
  markup: `
    <div class="card">
      <div class="row">
        <input id="player-path" class="grow" placeholder="Path of a video or sound file (or drop one here)">
        <button id="player-open" class="primary">Open</button>
        <button id="player-close" disabled>Close</button>
      </div>
      <p id="player-note" class="muted" hidden></p>
    </div>
    <div id="player-stage" class="player-stage">
      <div id="player-hole" class="player-hole">
        <div id="player-banner" class="player-banner" hidden></div>
        <p class="player-empty">Open a file to play it here</p>
      </div>
      <div class="player-controls">
        <button id="player-play" disabled>Play</button>
        <input id="player-seek" type="range" min="0" max="0" step="0.01" value="0" disabled>
        <span id="player-time" class="muted">0:00 / 0:00</span>
      </div>
    </div>
  `,
  onStart: () => call("player_available").then((r) => {
    if (r && r.available === false) note("The native player is not available: libmpv was not found.");
  }),
  onShow: () => { if (open) move(); },
  onDrop: (paths) => { $("player-path").value = paths[0]; openFile(); },
});

const root = document.documentElement;
let open = false, polling = 0, seeking = false, moveSeq = 0;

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
  root.classList.toggle("player-open", value);
  $("player-banner").hidden = !value;
  $("player-banner").textContent = title || "";
  for (const id of ["player-close", "player-play", "player-seek"]) $(id).disabled = !value;
  clearInterval(polling);
  if (value) polling = setInterval(refresh, 250);
}

function openFile() {
  const source = $("player-path").value.trim();
  if (!source) return note("Give the path of a file to play.");
  note("");
  status("Opening " + source + "…");
  $("player-open").disabled = true;
  // The hole must be see-through before the picture arrives under it.
  root.classList.add("player-open");
  const background = getComputedStyle(root).getPropertyValue("--bg").trim();
  return call("player_show", { rect: holeRect(), source, background }).then((r) => {
    $("player-open").disabled = false;
    if (failure(r)) {
      setOpen(false);
      status(failure(r), true);
      return note(failure(r));
    }
    setOpen(true, r.title || source.split("/").pop());
    if (r.audioOnly) {
      const a = r.audio || {};
      note(["Sound only", a.codec, a.samplerate && a.samplerate + " Hz", a.channels && a.channels + " ch"].filter(Boolean).join(" · "));
    }
    status("Playing " + source);
    refresh();
  });
}

function closePlayer() {
  setOpen(false);
  return call("player_hide", {}).then(() => status("Player closed"));
}

function refresh() {
  return call("player_state").then((r) => {
    if (!open || failure(r)) return;
    const s = r.state;
    $("player-play").textContent = s.paused === false ? "Pause" : "Play";
    const seek = $("player-seek");
    seek.max = String(s.duration || 0);
    if (!seeking) seek.value = String(s.position || 0);
    $("player-time").textContent = `${clock(s.position)} / ${clock(s.duration)}`;
  });
}

function move() {
  if (open) call("player_move", { rect: holeRect(), seq: ++moveSeq });
}

$("player-open").addEventListener("click", openFile);
$("player-path").addEventListener("keydown", (e) => { if (e.key === "Enter") openFile(); });
$("player-close").addEventListener("click", closePlayer);
$("player-play").addEventListener("click", () => call("player_command", { action: "toggle" }).then(refresh));
$("player-seek").addEventListener("input", () => { seeking = true; });
$("player-seek").addEventListener("change", (e) => {
  seeking = false;
  call("player_command", { action: "seek", value: Number(e.target.value) }).then(refresh);
});
new ResizeObserver(move).observe($("player-hole"));
window.addEventListener("resize", move);
// The tab scrolls inside <main>: the picture follows the hole.
document.querySelector("main").addEventListener("scroll", move, { passive: true });
