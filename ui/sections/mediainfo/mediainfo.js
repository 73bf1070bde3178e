// The Media Info section: what ffprobe says of a local file
// (get_media_details), one table per part. Files reach it by the path box,
// the file chooser, a drop on any tab without its own use for files, a file
// the program was started with or handed by a second start.
import { $, addSection, call, el, failure, on, showTab, status } from "../../core/page.js";

addSection({
  id: "mediainfo",
  label: "Media Info",
  onStart: () => call("get_startup_file").then((r) => { if (r && r.path) analyse(r.path); }),
  onDrop: (paths) => analyse(paths[0]),
  defaultDrop: true,
  markup: `
    <div class="card">
      <div class="row">
        <input id="media-path" placeholder="A local media file (or drop one here)" spellcheck="false">
        <button id="media-browse">Browse…</button>
        <button id="media-analyse" class="primary">Analyse</button>
      </div>
      <div id="media" class="kv"></div>
    </div>
  `,
});

function renderValue(value) {
  if (value === null || value === undefined) return "";
  if (Array.isArray(value)) return value.map(renderValue).join(", ");
  if (typeof value === "object") return JSON.stringify(value);
  return String(value);
}
// The plain values of `obj` (no nested records) as a table, or null.
function renderTable(title, obj) {
  const rows = Object.keys(obj).filter((k) => typeof obj[k] !== "object" || obj[k] === null || Array.isArray(obj[k]));
  if (!rows.length) return null;
  return el("table", {}, [el("caption", { text: title })].concat(rows.map((k) =>
    el("tr", {}, [el("td", { text: k }), el("td", { text: renderValue(obj[k]) })]))));
}
function renderMedia(details) {
  const box = $("media");
  box.textContent = "";
  const err = failure(details);
  if (err) { box.appendChild(el("p", { cls: "error", text: err })); return; }
  const main = renderTable("File", details);
  if (main) box.appendChild(main);
  for (const k of Object.keys(details)) {
    const v = details[k];
    if (v && typeof v === "object" && !Array.isArray(v)) { const t = renderTable(k, v); if (t) box.appendChild(t); }
    if (Array.isArray(v) && v.length && typeof v[0] === "object") {
      v.forEach((item, i) => { const t = renderTable(k + " " + (i + 1), item || {}); if (t) box.appendChild(t); });
    }
  }
}

function analyse(path) {
  if (!path) return;
  $("media-path").value = path;
  showTab("mediainfo");
  status("Analysing " + path + "…");
  call("get_media_details", path).then((r) => { renderMedia(r); status(failure(r) ? "Analysis failed" : "Ready"); });
}
$("media-browse").addEventListener("click", () => {
  call("browse_media_file").then((path) => { if (typeof path === "string" && path) analyse(path); });
});
$("media-analyse").addEventListener("click", () => analyse($("media-path").value.trim()));
on("openMediaFile", (path) => analyse(path));
