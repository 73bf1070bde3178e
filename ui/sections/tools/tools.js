// The Tools section: the versions of the programs Vesk runs and their
// updates (yt-dlp and gallery-dl update themselves where they can).
import { $, addSection, call, el, failure, statusOf } from "../../core/page.js";

const status = statusOf("tools");

addSection({
  id: "tools",
  label: "Tools",
  onShow: load,
  markup: `
    <div class="card">
      <div class="row spread"><h2>Tools</h2><button id="tools-refresh">Refresh</button></div>
      <ul id="tools" class="list"></ul>
      <details id="tools-output-box" hidden><summary>What the last update said</summary><pre id="tools-output"></pre></details>
    </div>
  `,
});

function when(text) {
  if (!text) return "never";
  const d = new Date(text);
  return isNaN(d) ? String(text) : d.toLocaleString();
}

// This session's last update try of each tool: a check that the tool
// refused still happened, and what it said stays beside the tool.
const tried = {};

function lastChecked(id, stored) {
  const attempt = tried[id];
  const storedAt = stored ? new Date(stored) : null;
  if (attempt && !(storedAt && storedAt > attempt.at)) return "Last checked for updates: " + attempt.at.toLocaleString();
  return "Last checked for updates: " + when(stored);
}

function toolRow(id, name, version, detail, update) {
  const error = tried[id] && tried[id].error;
  return el("li", { "data-tool": id }, [
    el("div", { cls: "grow" }, [
      el("div", { cls: "title", text: name }),
      el("div", { cls: "muted tool-version", text: version }),
      detail ? el("div", { cls: "muted tool-checked", text: detail }) : null,
      error ? el("div", { cls: "error tool-error", role: "alert", style: "white-space: pre-wrap", text: error }) : null,
    ]),
    update ? el("button", { text: "Update", onclick: (e) => runUpdate(e.target, id, name, update) }) : null,
  ]);
}

function versionText(r) {
  return failure(r) ? "Version not known (" + failure(r) + ")" : "Version " + ((r && r.version) || "unknown");
}

function load() {
  return Promise.all([call("get_app_version"), call("get_ytdlp_version"), call("get_gallery_dl_version")])
    .then(([app, ytdlp, gallery]) => {
      const list = $("tools");
      list.textContent = "";
      const appVersion = failure(app) ? "Version not known (" + failure(app) + ")" : (app && (app.version || app.data)) || String(app || "");
      list.appendChild(toolRow("vesk", "Vesk", appVersion, "", null));
      list.appendChild(toolRow("yt-dlp", "yt-dlp", versionText(ytdlp), lastChecked("yt-dlp", ytdlp && ytdlp.last_check),
        "update_binaries"));
      list.appendChild(toolRow("gallery-dl", "gallery-dl", versionText(gallery) + " · fetches image posts and galleries",
        lastChecked("gallery-dl", gallery && gallery.last_check), "update_gallery_dl"));
    });
}

function runUpdate(button, id, name, command) {
  button.disabled = true;
  status("Updating " + name + "…");
  call(command).then((r) => {
    const err = failure(r);
    tried[id] = { at: new Date(), error: err ? name + " could not be updated: " + err : "" };
    const out = [r && r.stdout, r && r.stderr].filter(Boolean).join("\n").trim();
    $("tools-output-box").hidden = !out && !err;
    $("tools-output").textContent = out || err || "";
    if (err) status(name + " could not be updated: " + err, true);
    else status(r.updated ? name + " updated to " + (r.version || "a new version") : name + " is up to date" + (r.version ? " (" + r.version + ")" : ""));
    return load();
  }).finally(() => { button.disabled = false; });
}

$("tools-refresh").addEventListener("click", load);
