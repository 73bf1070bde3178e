// The Media Info section: the full analysis of one local file
// (get_media_details) laid out as readable sections, with its thumbnail and
// the media files of its folder beside it. Files reach it by the path box,
// Browse… (the media file dialog), Folder… (a folder's media files), a drop
// on any tab without its own use for files, a file the program was started
// with or one handed over by a second start.
import { $, addSection, call, el, failure, on, showTab, statusOf, count } from "../../core/page.js";
import { closeContactSheet, contactSheetMarkup, openContactSheet, wireContactSheet } from "./contact_sheet.js";
import { renderDetails } from "./media_details_view.js";
import { renderPreview } from "./media_preview.js";

const status = statusOf("mediainfo");

addSection({
  id: "mediainfo",
  label: "Media Info",
  onStart: () => call("get_startup_file").then((r) => { if (r && r.path) open(r.path); }),
  onDrop: (paths) => open(paths[0]),
  defaultDrop: true,
  markup: `
    <div class="card">
      <div class="row">
        <input id="media-path" placeholder="A local media file (or drop one here)" spellcheck="false">
        <button id="media-browse">Browse…</button>
        <button id="media-folder">Folder…</button>
        <button id="media-analyse" class="primary">Analyse</button>
        <button id="media-contact-sheet" disabled title="A grid of thumbnails with the file's facts">Contact sheet…</button>
      </div>
    </div>
    ${contactSheetMarkup}
    <div class="media-layout">
      <aside id="media-files-card" class="card media-files" hidden>
        <div class="row spread"><h2 id="media-folder-name">Folder</h2><span id="media-file-count" class="muted"></span></div>
        <ul id="media-files"></ul>
      </aside>
      <div class="media-details">
        <div id="media-preview" hidden></div>
        <div id="media-details"></div>
      </div>
    </div>
  `,
});

let shownFolder = null;
let analysing = 0;
let sheetPath = null;  // the analysed video the contact sheet is made of  // the latest analysis; an older answer that comes late is dropped

// Records read ahead: while one file's record is read, the next few of the
// list are asked for beside it, so that stepping through a folder shows each
// as soon as it is chosen. A file chosen on its own reads a few ahead; each
// step onto a record read ahead doubles how far, up to a bound, since the
// answers come back in parallel and a deeper window keeps more of them ready.
// An entry serves once, and only while fresh; a file chosen again is read
// again.
const kReadAheadFirst = 4;
const kReadAheadMost = 32;
const kFreshMs = 5000;
const readAhead = new Map();  // path -> { answer: Promise, at: ms }
let readAheadDepth = kReadAheadFirst;

// The folder's list as shown: each file's path and item, in order, and
// where each path stands in it (a step looks up no element).
let listed = [];
let listedAt = new Map();

// The answer for `path` and whether it had been read ahead.
function detailsOf(path) {
  const ahead = readAhead.get(path);
  readAhead.delete(path);
  if (ahead && performance.now() - ahead.at < kFreshMs) return { answer: ahead.answer, wasAhead: true };
  return { answer: call("get_media_details", path), wasAhead: false };
}

function readAheadOf(path, stepping) {
  readAheadDepth = stepping ? Math.min(kReadAheadMost, readAheadDepth * 2) : kReadAheadFirst;
  const now = performance.now();
  for (const [p, ahead] of readAhead) if (now - ahead.at >= kFreshMs) readAhead.delete(p);
  const at = listedAt.get(path);
  if (at === undefined) return;
  for (const { path: next } of listed.slice(at + 1, at + 1 + readAheadDepth)) {
    if (!readAhead.has(next)) readAhead.set(next, { answer: call("get_media_details", next), at: now });
  }
}

function folderOf(path) {
  const cut = path.lastIndexOf("/");
  return cut > 0 ? path.slice(0, cut) : cut === 0 ? "/" : ".";
}

function fmtSize(bytes) {
  const units = ["B", "KiB", "MiB", "GiB", "TiB"];
  let v = bytes, u = 0;
  while (v >= 1024 && u < units.length - 1) { v /= 1024; u += 1; }
  return (u ? v.toFixed(v < 10 ? 2 : 1) : String(v)) + " " + units[u];
}

// The media files of `folder`, with `selected` marked; a click analyses one.
function listFolder(folder, selected) {
  return call("list_media_files", folder).then((r) => {
    const card = $("media-files-card");
    const list = $("media-files");
    list.textContent = "";
    listed = [];
    listedAt = new Map();
    if (failure(r)) { card.hidden = true; shownFolder = null; return; }
    shownFolder = folder;
    readAhead.clear();
    card.hidden = false;
    $("media-folder-name").textContent = folder.split("/").filter(Boolean).pop() || folder;
    $("media-folder-name").title = folder;
    $("media-file-count").textContent = r.files.length + (r.files.length === 1 ? " file" : " files");
    for (const f of r.files) {
      const item = el("li", { cls: "media-file" + (f.path === selected ? " selected" : ""), "data-path": f.path,
        title: f.path, onclick: () => analyse(f.path) }, [
        el("span", { cls: "media-kind media-kind-" + f.type, text: f.type }),
        el("span", { cls: "media-file-name", text: f.name }),
        el("span", { cls: "muted media-file-size", text: fmtSize(f.size) }),
      ]);
      list.appendChild(item);
      listedAt.set(f.path, listed.length);
      listed.push({ path: f.path, item });
    }
    if (!r.files.length) list.appendChild(el("li", { cls: "muted", text: "No media files in this folder" }));
  });
}

function markSelected(path) {
  for (const item of document.querySelectorAll("#media-files .media-file.selected")) {
    if (item.getAttribute("data-path") !== path) item.classList.remove("selected");
  }
  const at = listedAt.get(path);
  if (at !== undefined) listed[at].item.classList.add("selected");
}

// Runs `fn` once the record of `ticket` has been drawn (after the next frame,
// or kUnpaintedMs when no frame comes, as in a hidden window), if it is still
// the record shown: walking quickly through a folder starts no thumbnail or
// preview work for the files passed over, whose answers would be dropped.
const kUnpaintedMs = 100;
function whenShown(ticket, fn) {
  let ran = false;
  const run = () => {
    if (ran) return;
    ran = true;
    if (ticket === analysing) fn();
  };
  requestAnimationFrame(() => setTimeout(run, 0));
  setTimeout(run, kUnpaintedMs);
}

function analyse(path) {
  if (!path) return Promise.resolve();
  const ticket = ++analysing;
  $("media-path").value = path;
  // Shown once: each showing also tells the window its layout again.
  if (document.documentElement.dataset.tab !== "mediainfo") showTab("mediainfo");
  markSelected(path);
  status("Analysing " + path + "…");
  const box = $("media-details");
  box.setAttribute("data-state", "busy");
  $("media-contact-sheet").disabled = true;
  if (path !== sheetPath) closeContactSheet();
  count("media_info.analyse");
  const { answer, wasAhead } = detailsOf(path);
  readAheadOf(path, wasAhead);
  return answer.then((r) => {
    if (ticket !== analysing) return;
    renderDetails(box, path, r);
    renderPreview($("media-preview"), path, r, (fn) => whenShown(ticket, fn));
    box.setAttribute("data-state", failure(r) ? "failed" : "done");
    status(failure(r) ? "Analysis failed: " + failure(r) : "Ready");
    const playable = !failure(r) && (r.video || []).some((v) => !v.attachedPic);
    $("media-contact-sheet").disabled = !playable;
    sheetPath = playable ? path : null;
    if (!failure(r)) {
      whenShown(ticket, () => call("generate_thumbnail", path).then((t) => {
        const img = $("media-thumb");
        if (ticket !== analysing || !img) return;
        if (t && t.ok && t.thumbnail) { img.src = t.thumbnail; img.hidden = false; }
        img.setAttribute("data-state", t && t.ok ? "done" : "none");
      }));
    }
  });
}

// A file: its folder's list (when another folder is shown) and its analysis.
function open(path) {
  if (!path) return;
  const folder = folderOf(path);
  if (folder !== shownFolder) listFolder(folder, path);
  analyse(path);
}

$("media-browse").addEventListener("click", () => {
  call("browse_media_file").then((path) => { if (typeof path === "string" && path) open(path); });
});
$("media-folder").addEventListener("click", () => {
  call("browse_output").then((folder) => {
    if (typeof folder !== "string" || !folder) return;
    const clean = folder.length > 1 ? folder.replace(/\/+$/, "") : folder;
    listFolder(clean, null).then(() => showTab("mediainfo"));
  });
});
$("media-contact-sheet").addEventListener("click", () => { if (sheetPath) openContactSheet(sheetPath); });
wireContactSheet();
$("media-analyse").addEventListener("click", () => open($("media-path").value.trim()));
$("media-path").addEventListener("keydown", (e) => { if (e.key === "Enter") open($("media-path").value.trim()); });
on("openMediaFile", (path) => open(path));
