// The contact sheet of the analysed video: a grid of thumbnails under a band
// of media facts. The backend supplies the thumbnails and the fact rows
// (contact_sheet_frames, cancellable); the page draws the sheet on a canvas,
// which is both the preview and the image that Save writes, so the saved
// file is exactly what the user saw.
import { $, call, failure, statusOf, count } from "../../core/page.js";

const status = statusOf("mediainfo");

export const contactSheetMarkup = `
  <div id="cs-panel" class="card cs-panel" hidden>
    <div class="row cs-controls">
      <h2>Contact sheet</h2>
      <label>Columns <select id="cs-cols"></select></label>
      <label>Rows <select id="cs-rows"></select></label>
      <label>Width <select id="cs-width">
        <option value="960">960</option><option value="1280">1280</option>
        <option value="1920" selected>1920</option><option value="2560">2560</option><option value="3840">3840</option>
      </select></label>
      <label class="cs-check"><input type="checkbox" id="cs-header" checked> Header</label>
      <span class="cs-spacer"></span>
      <button id="cs-make" class="primary">Make preview</button>
      <button id="cs-cancel" hidden>Cancel</button>
      <button id="cs-save" disabled>Save…</button>
      <button id="cs-draw" title="A sheet in the standard layout, drawn whole by ffmpeg, in the page's colour scheme">ffmpeg sheet…</button>
      <button id="cs-close" title="Close the contact sheet">✕</button>
    </div>
    <div id="cs-state" class="muted cs-state"></div>
    <canvas id="cs-canvas" class="cs-canvas" hidden></canvas>
  </div>`;

const SHEET_W = 1920;
const HEADER_H = 216;
const ACCENT = "#ffc700";
const TAG_INK = "#1a1a18";
const THEME = { bg: "#181818", main: "#f5f5f5", muted: "#999999", value: "#e4e4e4" };
const FONT = "'DejaVu Sans', sans-serif";

let filePath = "";
let sheet = null;    // the last preview answer
let images = [];     // its thumbnails, decoded
let ticket = 0;      // the latest request; an older answer is dropped

function fillGridChoices(select) {
  select.appendChild(new Option("Auto", ""));
  for (let i = 1; i <= 10; i++) select.appendChild(new Option(String(i), String(i)));
}

// The longest start of `text` that fits `maxWidth` on the context's font,
// cut by bisection and ended with an ellipsis, as the drawn sheet does.
function fitText(ctx, text, maxWidth) {
  if (!text || ctx.measureText(text).width <= maxWidth) return text || "";
  const chars = Array.from(text);
  const budget = maxWidth - ctx.measureText("…").width;
  let lo = 0, hi = chars.length;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (ctx.measureText(chars.slice(0, mid).join("").trimEnd()).width <= budget) lo = mid; else hi = mid - 1;
  }
  return lo < chars.length ? chars.slice(0, lo).join("").trimEnd() + "…" : text;
}

// "AAC Stereo: English, French · AC-3 5.1: German" when the file has more
// than one audio track; the first track's facts alone otherwise.
function audioRow(r) {
  if (r.specs.audio === null) return null;
  const groups = r.groups.audio || [];
  const tracks = groups.reduce((n, g) => n + Math.max(g.items.length, 1), 0);
  if (tracks < 2) return r.specs.audio;
  const listed = groups.map((g) => (g.label || "Audio") + (g.items.length ? ": " + g.items.join(", ") : ""));
  return r.specs.audio + " · " + tracks + " tracks: " + listed.join(" · ");
}

export function sheetRows(r) {
  const rows = [["GENERAL", r.specs.general], ["VIDEO", r.specs.video]];
  const audio = audioRow(r);
  if (audio !== null) rows.push(["AUDIO", audio]);
  if (r.specs.subtitles) rows.push(["SUBTITLES", r.specs.subtitles]);
  return rows;
}

// Draws the band and returns each fitted line with its measured width and
// its room (kept on the canvas for checks).
function drawHeader(ctx, r) {
  const lines = [];
  const put = (text, x, y, room) => {
    const fitted = fitText(ctx, text, room);
    ctx.fillText(fitted, x, y);
    lines.push({ text: fitted, width: ctx.measureText(fitted).width, x, room });
  };
  ctx.textBaseline = "top";
  ctx.font = "bold 26px " + FONT;
  ctx.fillStyle = THEME.main;
  put(r.name, 32, 26, SHEET_W - 64);
  ctx.font = "15px " + FONT;
  ctx.fillStyle = THEME.muted;
  put(r.generated, 32, 62, SHEET_W - 64);
  ctx.fillStyle = ACCENT;
  ctx.fillRect(32, 94, SHEET_W - 64, 1);
  const rows = sheetRows(r);
  const rowH = (HEADER_H - 114 - 10) / rows.length;
  rows.forEach(([tag, text], i) => {
    const y = Math.round(114 + i * rowH);
    ctx.fillStyle = ACCENT;
    ctx.fillRect(32, y - 4, 112, 21);
    ctx.font = "600 13px " + FONT;
    ctx.fillStyle = TAG_INK;
    ctx.textAlign = "center";
    ctx.textBaseline = "middle";
    ctx.fillText(tag, 32 + 56, y - 4 + 11);
    ctx.textAlign = "left";
    ctx.textBaseline = "top";
    ctx.font = "15px " + FONT;
    ctx.fillStyle = THEME.value;
    put(text, 164, y, SHEET_W - 164 - 32);
  });
  return lines;
}

function drawGrid(ctx, r, top) {
  ctx.font = "bold 20px " + FONT;
  ctx.textBaseline = "alphabetic";
  r.frames.forEach((frame, i) => {
    const x = (i % r.cols) * r.thumbWidth;
    const y = top + Math.floor(i / r.cols) * r.thumbHeight;
    if (images[i]) ctx.drawImage(images[i], x, y, r.thumbWidth, r.thumbHeight);
    const m = ctx.measureText(frame.t);
    const th = 15;
    const tx = x + r.thumbWidth - m.width - 8;
    const ty = y + r.thumbHeight - 8;
    ctx.fillStyle = "rgba(0, 0, 0, 0.55)";
    ctx.fillRect(tx - 6, ty - th - 6, m.width + 12, th + 12);
    ctx.fillStyle = ACCENT;
    ctx.fillText(frame.t, tx, ty);
  });
}

// Draws the sheet at `width` pixels; the layout is always that of a
// 1920-pixel sheet, scaled.
function draw(canvas, width) {
  const r = sheet;
  const header = $("cs-header").checked;
  const top = header ? r.headerHeight : 0;
  const fullH = top + r.rows * r.thumbHeight;
  const scale = width / SHEET_W;
  canvas.width = width;
  canvas.height = Math.round(fullH * scale);
  const ctx = canvas.getContext("2d");
  ctx.setTransform(scale, 0, 0, scale, 0, 0);
  ctx.fillStyle = THEME.bg;
  ctx.fillRect(0, 0, SHEET_W, fullH);
  const lines = header ? drawHeader(ctx, r) : [];
  drawGrid(ctx, r, top);
  canvas.setAttribute("data-lines", JSON.stringify(lines));
  canvas.setAttribute("data-rows", JSON.stringify(header ? sheetRows(r) : []));
  canvas.setAttribute("data-times", JSON.stringify(r.frames.map((f) => f.t)));
  canvas.setAttribute("data-grid", JSON.stringify({ cols: r.cols, rows: r.rows, thumbWidth: r.thumbWidth,
    thumbHeight: r.thumbHeight, top }));
}

function redraw() {
  if (!sheet) return;
  const canvas = $("cs-canvas");
  draw(canvas, Number($("cs-width").value));
  canvas.hidden = false;
  $("cs-panel").setAttribute("data-state", "shown");
}

function decode(url) {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => resolve(null);
    img.src = url;
  });
}

function setBusy(busy) {
  $("cs-make").disabled = busy;
  $("cs-cancel").hidden = !busy;
  $("cs-save").disabled = busy || !sheet;
}

function make() {
  if (!filePath) return;
  const mine = ++ticket;
  const params = { filePath };
  const cols = $("cs-cols").value, rows = $("cs-rows").value;
  if (cols && rows) { params.cols = Number(cols); params.rows = Number(rows); }
  else if (cols || rows) {
    $("cs-state").textContent = "Choose both columns and rows, or leave both on Auto.";
    return;
  }
  setBusy(true);
  $("cs-panel").setAttribute("data-state", "busy");
  $("cs-state").textContent = "Taking the thumbnails…";
  count("contact_sheet.preview");
  call("contact_sheet_frames", params).then((r) => {
    if (mine !== ticket) return;
    if (failure(r)) {
      sheet = null;
      setBusy(false);
      $("cs-canvas").hidden = true;
      $("cs-state").textContent = r.cancelled ? "Cancelled." : "Contact sheet failed: " + failure(r);
      $("cs-panel").setAttribute("data-state", r.cancelled ? "cancelled" : "failed");
      return;
    }
    return Promise.all(r.frames.map((f) => decode(f.url))).then((decoded) => {
      if (mine !== ticket) return;
      sheet = r;
      images = decoded;
      setBusy(false);
      $("cs-state").textContent = r.cols + " × " + r.rows + " thumbnails of " + r.name;
      redraw();
    });
  });
}

function cancel() {
  $("cs-state").textContent = "Cancelling…";
  call("cancel_contact_sheet_frames");
}

function baseName(path) {
  const name = path.split("/").pop() || "sheet";
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

function save() {
  if (!sheet) return;
  call("browse_output", baseName(filePath) + "_contact_sheet.png").then((path) => {
    if (typeof path !== "string" || !path) return;
    const canvas = document.createElement("canvas");
    draw(canvas, Number($("cs-width").value));
    const jpeg = /\.jpe?g$/i.test(path);
    const dataUrl = canvas.toDataURL(jpeg ? "image/jpeg" : "image/png", 0.92);
    $("cs-state").textContent = "Saving…";
    return call("save_contact_sheet_image", { outputPath: path, dataUrl }).then((r) => {
      if (failure(r)) {
        $("cs-state").textContent = "Save failed: " + failure(r);
        status("Save failed: " + failure(r), true);
        return;
      }
      $("cs-state").textContent = "Saved " + r.outputPath;
      $("cs-panel").setAttribute("data-saved", r.outputPath);
      status("Contact sheet saved");
    });
  });
}

// The other road to a file: ffmpeg draws the standard sheet itself.
function drawWithFfmpeg() {
  if (!filePath) return;
  call("browse_output", baseName(filePath) + "_contact_sheet.jpg").then((path) => {
    if (typeof path !== "string" || !path) return;
    const theme = document.documentElement.dataset.scheme === "light" ? "light" : "dark";
    $("cs-draw").disabled = true;
    $("cs-state").textContent = "ffmpeg is drawing the sheet…";
    return call("generate_contact_sheet", { filePath, outputPath: path, theme }).then((r) => {
      $("cs-draw").disabled = false;
      $("cs-state").textContent = failure(r) ? "ffmpeg sheet failed: " + failure(r) : "Saved " + r.outputPath;
      if (!failure(r)) $("cs-panel").setAttribute("data-saved", r.outputPath);
      status(failure(r) ? "ffmpeg sheet failed: " + failure(r) : "Contact sheet saved", !!failure(r));
    });
  });
}

// Opens the panel for `path` (the analysed file) and makes its preview.
export function openContactSheet(path) {
  if (filePath !== path) { sheet = null; images = []; $("cs-canvas").hidden = true; }
  filePath = path;
  $("cs-panel").hidden = false;
  make();
}

// Another file was analysed: a sheet of the previous one is put away.
export function closeContactSheet() {
  ticket++;
  if (!$("cs-cancel").hidden) call("cancel_contact_sheet_frames");
  sheet = null;
  images = [];
  setBusy(false);
  $("cs-panel").hidden = true;
}

export function wireContactSheet() {
  fillGridChoices($("cs-cols"));
  fillGridChoices($("cs-rows"));
  $("cs-make").addEventListener("click", make);
  $("cs-cancel").addEventListener("click", cancel);
  $("cs-save").addEventListener("click", save);
  $("cs-draw").addEventListener("click", drawWithFfmpeg);
  $("cs-close").addEventListener("click", closeContactSheet);
  $("cs-width").addEventListener("change", redraw);
  $("cs-header").addEventListener("change", redraw);
}
