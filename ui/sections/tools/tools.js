// The Tools section: the versions of the programs Vesk runs and their
// updates (yt-dlp and gallery-dl update themselves).
import { $, addSection, call, el, failure, status } from "../../core/page.js";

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

function toolRow(id, name, version, detail, update) {
  return el("li", { "data-tool": id }, [
    el("div", { cls: "grow" }, [
      el("div", { cls: "title", text: name }),
      el("div", { cls: "muted tool-version", text: version }),
      detail ? el("div", { cls: "muted", text: detail }) : null,
    ]),
    update ? el("button", { text: "Update", onclick: (e) => runUpdate(e.target, name, update) }) : null,
  ]);
}

function load() {
  return Promise.all([call("get_app_version"), call("get_ytdlp_version")]).then(([app, ytdlp]) => {
    const list = $("tools");
    list.textContent = "";
    const appVersion = failure(app) ? "Version not known (" + failure(app) + ")" : (app && (app.version || app.data)) || String(app || "");
    list.appendChild(toolRow("vesk", "Vesk", appVersion, "", null));
    const ytdlpText = failure(ytdlp) ? "Version not known (" + failure(ytdlp) + ")" : "Version " + (ytdlp.version || "unknown");
    list.appendChild(toolRow("yt-dlp", "yt-dlp", ytdlpText, "Last checked for updates: " + when(ytdlp && ytdlp.last_check), "update_binaries"));
    list.appendChild(toolRow("gallery-dl", "gallery-dl", "Fetches image posts and galleries", "", "update_gallery_dl"));
  });
}

function runUpdate(button, name, command) {
  button.disabled = true;
  status("Updating " + name + "…");
  call(command).then((r) => {
    const err = failure(r);
    const out = [r && r.stdout, r && r.stderr].filter(Boolean).join("\n").trim();
    $("tools-output-box").hidden = !out && !err;
    $("tools-output").textContent = out || err || "";
    if (err) status(name + " could not be updated: " + err, true);
    else status(r.updated ? name + " updated to " + (r.version || "a new version") : name + " is up to date" + (r.version ? " (" + r.version + ")" : ""));
    load();
  }).finally(() => { button.disabled = false; });
}

$("tools-refresh").addEventListener("click", load);
