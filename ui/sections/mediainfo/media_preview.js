// The preview of the analysed file in Media Info: a video or a sound played
// by the page's own player through the backend's loopback video server
// (seeking asks it for byte ranges), the audio spectrum of a sound, and an
// image through the image viewer. The image viewer's local entries are
// released when another file is previewed.
import { call, el, failure } from "../../core/page.js";

const BAND_LABELS = ["60", "150", "400", "1k", "2.5k", "6k", "14k"];
const DIGITS = "0123456789abcdefghijklmnopqrstuvwxyz";
let shownImage = false;  // image entries were asked for since the last release

// The spectrum as a picture: time left to right, bands bottom to top, the
// brighter the louder (levels 0..35).
function drawSpectrum(canvas, r) {
  const bands = r.bands, slices = r.levels.length / bands;
  canvas.width = Math.max(1, Math.min(1200, slices));
  canvas.height = bands * 12;
  const g = canvas.getContext("2d");
  const step = slices / canvas.width;
  for (let x = 0; x < canvas.width; x++) {
    const t = Math.floor(x * step);
    for (let b = 0; b < bands; b++) {
      const level = DIGITS.indexOf(r.levels[t * bands + b]) / 35;
      g.fillStyle = `hsl(${220 - level * 180}, 80%, ${8 + level * 55}%)`;
      g.fillRect(x, (bands - 1 - b) * 12, 1, 12);
    }
  }
}

function spectrumBox(path, later) {
  const canvas = el("canvas", { id: "media-spectrum", cls: "media-spectrum", "data-state": "busy" });
  const note = el("span", { cls: "muted", text: "Measuring the spectrum…" });
  later(() => call("audio_spectrum", path).then((r) => {
    if (failure(r)) { note.textContent = "No spectrum: " + failure(r); canvas.setAttribute("data-state", "failed"); return; }
    drawSpectrum(canvas, r);
    note.textContent = "Bands " + BAND_LABELS.join(" · ") + " Hz, " + r.fps + " slices a second";
    canvas.setAttribute("data-state", "done");
  }));
  return el("div", { cls: "media-spectrum-box" }, [canvas, note]);
}

// Whether the loopback server plays a file for this page; the next file's
// preview stops it (the next play starts it afresh on a port of its own).
let serving = false;

// The player itself is made when it is first asked for: a media element
// with its controls costs more to lay out and draw than the rest of the
// record, and most files stepped through are never played.
function playerBox(path, isAudio) {
  const button = el("button", { id: "media-play-here", text: isAudio ? "Listen here" : "Play here" });
  const note = el("span", { cls: "muted" });
  const box = el("div", { cls: "media-player-box" }, [el("div", { cls: "row" }, [button, note])]);
  let player = null;
  button.addEventListener("click", () => {
    button.disabled = true;
    call("start_video_server", path).then((r) => {
      button.disabled = false;
      if (failure(r)) { note.textContent = failure(r); return; }
      serving = true;
      if (!player) {
        player = el(isAudio ? "audio" : "video", { id: "media-player", cls: "media-player", controls: "", preload: "metadata" });
        box.appendChild(player);
      }
      player.src = r.url;
      player.play().catch(() => {});
    });
  });
  return box;
}

function imageBox(path, later) {
  const img = el("img", { id: "media-image", cls: "media-image", alt: "", "data-state": "busy" });
  const note = el("span", { cls: "muted" });
  later(() => {
    shownImage = true;
    return call("image_preview_url", path).then((r) => {
      if (failure(r)) { note.textContent = failure(r); img.setAttribute("data-state", "failed"); return; }
      img.addEventListener("load", () => img.setAttribute("data-state", "done"), { once: true });
      img.addEventListener("error", () => img.setAttribute("data-state", "failed"), { once: true });
      img.src = r.url;
      if (r.converted) note.textContent = "Shown as a converted copy";
    });
  });
  return el("div", { cls: "media-image-box" }, [img, note]);
}

// Fills `box` for the analysed `path` (its details record `r`); `later(fn)`
// runs the backend work of the preview (the spectrum, the image's address)
// when it is still wanted.
export function renderPreview(box, path, r, later = (fn) => fn()) {
  if (serving) {
    serving = false;
    call("stop_video_server");
  }
  box.textContent = "";
  if (shownImage) { shownImage = false; call("release_image_previews"); }
  if (!path || failure(r)) { box.hidden = true; return; }
  const video = (r.video || []).some((v) => !v.attachedPic);
  const audio = (r.audio || []).length > 0;
  const parts = [];
  if (r.image) parts.push(imageBox(path, later));
  else if (video || audio) parts.push(playerBox(path, !video));
  if (audio && !video) parts.push(spectrumBox(path, later));
  box.hidden = !parts.length;
  box.appendChild(el("section", { cls: "card media-section", "data-section": "preview" }, [
    el("div", { cls: "media-section-head" }, [el("h3", { text: "Preview" })]),
  ].concat(parts)));
}
