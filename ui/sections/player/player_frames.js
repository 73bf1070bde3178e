// The player's frame tools: capture the shown frame (and take it to the
// Images tab to export it full size), pick a colour from the picture, and
// the waveform of a sound, drawn in the hole. The player announces its openings and closings
// with the "vesk-player-opened" and "vesk-player-closed" events.
import { $, call, failure, showTab, statusOf } from "../../core/page.js";

const status = statusOf("player");

const stage = $("player-stage");
stage.insertAdjacentHTML("beforeend", `
  <div class="player-controls player-frames">
    <button id="player-capture" disabled title="Capture the frame shown now">Capture frame</button>
    <button id="player-pick" disabled aria-pressed="false" title="Then click a point of the picture">Pick colour</button>
    <span id="player-color" class="player-color" hidden>
      <span id="player-swatch" class="player-swatch"></span>
      <code id="player-color-hex"></code> <code id="player-color-rgb" class="muted"></code>
    </span>
  </div>
  <figure id="player-capture-result" class="player-capture" hidden>
    <img id="player-capture-img" alt="Captured frame">
    <figcaption>
      <span id="player-capture-time" class="muted"></span>
      <button id="player-capture-export">Export full size…</button>
    </figcaption>
  </figure>
`);
// A sound has no picture: its waveform takes the picture's place in the hole.
$("player-hole").insertAdjacentHTML("beforeend", `
  <div id="player-wave" class="player-wave" hidden>
    <canvas id="player-waveform" width="1000" height="160" title="Click to play from there"></canvas>
    <span id="player-wave-facts" class="muted"></span>
  </div>
`);

let current = null;  // {source, audioOnly}
let captured = null;  // {source, position}

function clock(seconds) {
  const s = Math.max(0, seconds || 0), m = Math.floor(s / 60);
  return `${m}:${(s - m * 60).toFixed(2).padStart(5, "0")}`;
}

function setPicking(on) {
  $("player-pick").setAttribute("aria-pressed", String(on));
  document.documentElement.classList.toggle("player-picking", on);
}

// ---- capture ----
function capture() {
  if (!current) return;
  const source = current.source;
  $("player-capture").disabled = true;
  return call("player_capture_frame").then((r) => {
    $("player-capture").disabled = !current;
    if (failure(r)) return status(failure(r), true);
    captured = { source, position: r.position };
    $("player-capture-img").src = r.url;
    $("player-capture-time").textContent = "Frame at " + clock(r.position);
    $("player-capture-result").hidden = false;
    status("Frame captured at " + clock(r.position));
  });
}

// The Images tab exports the frame at full size with the conversion's own rules.
function exportCaptured() {
  if (!captured) return;
  $("image-video").value = captured.source;
  $("image-time").value = captured.position.toFixed(3);
  showTab("image");
  status("Choose the format, then Export frame");
}

// ---- colour picking ----
// The picture is fitted in the hole and centred: the point as fractions of
// the picture, or null outside it.
function pointOnPicture(event, width, height) {
  const box = $("player-hole").getBoundingClientRect();
  if (!width || !height) return null;
  const fit = Math.min(box.width / width, box.height / height);
  const w = width * fit, h = height * fit;
  const fx = (event.clientX - box.left - (box.width - w) / 2) / w;
  const fy = (event.clientY - box.top - (box.height - h) / 2) / h;
  return fx < 0 || fx > 1 || fy < 0 || fy > 1 ? null : { fx, fy };
}

function showColour(hex) {
  const n = parseInt(hex.slice(1), 16);
  $("player-swatch").style.background = hex;
  $("player-color-hex").textContent = hex;
  $("player-color-rgb").textContent = `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
  $("player-color").hidden = false;
}

function pickAt(event) {
  if ($("player-pick").getAttribute("aria-pressed") !== "true") return;
  setPicking(false);
  call("player_state").then((r) => {
    const s = (r && r.state) || {};
    const point = pointOnPicture(event, s.dw || s.width, s.dh || s.height);
    if (!point) return status("Click on the picture to pick its colour", true);
    return call("player_pick_color", point.fx, point.fy).then((c) => {
      if (failure(c)) return status(failure(c), true);
      showColour(c.hex);
      status("Colour " + c.hex);
    });
  });
}

// ---- waveform ----
function drawWaveform(peaks) {
  const canvas = $("player-waveform"), g = canvas.getContext("2d");
  const colour = getComputedStyle(document.documentElement).getPropertyValue("--accent").trim() || "#3a7bd5";
  g.clearRect(0, 0, canvas.width, canvas.height);
  g.fillStyle = colour;
  const mid = canvas.height / 2, step = canvas.width / Math.max(peaks.length, 1);
  peaks.forEach((p, i) => {
    const h = Math.max(1, p * (canvas.height - 4));
    g.fillRect(i * step, mid - h / 2, Math.max(1, step - 0.5), h);
  });
}

function showWaveform(source, index) {
  call("audio_waveform", { source, video_index: index }).then((r) => {
    if (!current || current.source !== source || (current.videoIndex || 1) !== index) return;
    if (failure(r)) {
      $("player-wave").hidden = true;
      return status(failure(r), true);
    }
    $("player-wave").hidden = false;
    $("player-waveform").dataset.peaks = String(r.peaks.length);
    drawWaveform(r.peaks);
    $("player-wave-facts").textContent = r.bitrate ? Math.round(r.bitrate / 1000) + " kb/s" : "";
  });
}

function seekFromWaveform(event) {
  const box = event.currentTarget.getBoundingClientRect();
  call("player_state").then((r) => {
    const duration = r && r.state && r.state.duration;
    if (duration) call("player_command", { action: "seek", value: ((event.clientX - box.left) / box.width) * duration });
  });
}

// ---- the player's openings ----
document.addEventListener("vesk-player-opened", (e) => {
  current = e.detail;
  $("player-capture").disabled = current.audioOnly;
  $("player-pick").disabled = current.audioOnly;
  $("player-wave").hidden = true;
  if (current.audioOnly) showWaveform(current.source, current.videoIndex || 1);
});
document.addEventListener("vesk-player-closed", () => {
  current = null;
  setPicking(false);
  $("player-capture").disabled = $("player-pick").disabled = true;
  $("player-wave").hidden = true;
});

$("player-capture").addEventListener("click", capture);
$("player-capture-export").addEventListener("click", exportCaptured);
$("player-pick").addEventListener("click", () => setPicking($("player-pick").getAttribute("aria-pressed") !== "true"));
$("player-hole").addEventListener("click", pickAt);
$("player-waveform").addEventListener("click", seekFromWaveform);
