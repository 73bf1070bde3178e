// The Updates section: the application's own update (version, check, offer
// with its notes, download progress, install and relaunch) and the
// extraction tools' versions and update check.
import { $, addSection, call, el, failure, on, showTab, statusOf } from "../../core/page.js";

const status = statusOf("updates");

addSection({
  id: "updates",
  label: "Updates",
  onStart: start,
  onShow: loadTools,
  markup: `
    <div class="card">
      <div class="row spread"><h2>Vesk</h2><span id="updates-current" class="muted"></span></div>
      <p id="updates-notice" class="updates-notice" hidden></p>
      <p id="updates-state">Not checked yet.</p>
      <div id="updates-offer" hidden>
        <h3 id="updates-offer-title"></h3>
        <ul id="updates-notes" class="updates-notes"></ul>
      </div>
      <div id="updates-progress" class="updates-progress" hidden><div id="updates-bar"></div></div>
      <p id="updates-checked" class="muted"></p>
      <div class="row actions">
        <button id="updates-check">Check now</button>
        <button id="updates-install" class="primary" hidden>Install and relaunch</button>
      </div>
    </div>
    <div class="card">
      <div class="row spread"><h2>Tools</h2><span id="updates-tools-checked" class="muted"></span></div>
      <p id="updates-ytdlp" class="muted"></p>
      <p id="updates-tools-state" class="muted"></p>
      <div class="row actions"><button id="updates-tools-check">Check the tools</button></div>
    </div>
  `,
});

const sentences = {
  idle: "No check under way.",
  checking: "Checking for a new version…",
  uptodate: "Vesk is up to date.",
  available: "A new version is available.",
  downloading: "Downloading the update…",
  ready: "The update is downloaded and verified.",
  failed: "The update failed.",
};

function mib(bytes) {
  return (bytes / 1048576).toFixed(1) + " MB";
}

function show(state) {
  if (!state || failure(state)) return;
  $("updates-current").textContent = state.current ? "Version " + state.current : "Version unknown";
  $("updates-state").textContent = state.error || sentences[state.status] || state.status;
  $("updates-state").classList.toggle("updates-error", Boolean(state.error));
  if (state.status === "checking") $("updates-checked").textContent = "Last check: " + new Date().toLocaleString();
  const offered = Boolean(state.version) && state.status !== "uptodate";
  $("updates-offer").hidden = !offered;
  if (offered) {
    $("updates-offer-title").textContent = "Version " + state.version;
    const notes = $("updates-notes");
    notes.textContent = "";
    for (const line of state.notes || []) notes.appendChild(el("li", { text: line }));
  }
  const downloading = state.status === "downloading" || (state.status === "failed" && state.total > 0);
  $("updates-progress").hidden = !downloading;
  if (state.total > 0) {
    $("updates-bar").style.width = Math.min(100, (100 * state.done) / state.total).toFixed(1) + "%";
    if (state.status === "downloading") $("updates-state").textContent += " " + mib(state.done) + " of " + mib(state.total);
  }
  $("updates-install").hidden = state.status !== "ready";
  $("updates-check").disabled = state.status === "checking" || state.status === "downloading";
  $("updates-check").textContent = state.status === "available" ? "Download" : state.status === "failed" ? "Try again" : "Check now";
}

function start() {
  call("get_app_update_state").then(show);
  call("take_updated_notice").then((r) => {
    if (r && r.version) {
      $("updates-notice").textContent = "Vesk was updated to version " + r.version + ".";
      $("updates-notice").hidden = false;
      status("Vesk was updated to version " + r.version + ".");
    }
  });
  // The tools' versions wait for the tab: asking yt-dlp its version starts
  // a Python interpreter, too dear for every start of the application.
}

function loadTools() {
  call("get_ytdlp_version").then((r) => {
    $("updates-ytdlp").textContent = failure(r) ? failure(r) : "yt-dlp " + (r.version || "not found");
  });
  call("get_update_status").then((r) => {
    $("updates-tools-checked").textContent = r && r.last_check ? "Last check: " + new Date(r.last_check).toLocaleString() : "Never checked";
  });
}

on("onAppUpdate", show);
// The tray's update line, once an update is ready: the tab opens on the offer
// with its Install button in reach.
on("onAppUpdateOpen", () => {
  showTab("updates");
  call("get_app_update_state").then((state) => {
    show(state);
    $("updates-offer").scrollIntoView({ block: "nearest" });
    if (!$("updates-install").hidden) $("updates-install").focus();
  });
});

$("updates-check").addEventListener("click", () => call("check_app_update").then(show));
$("updates-install").addEventListener("click", () => {
  $("updates-install").disabled = true;
  call("install_app_update").then((r) => {
    if (failure(r)) {
      $("updates-install").disabled = false;
      $("updates-state").textContent = failure(r);
      $("updates-state").classList.add("updates-error");
      return;
    }
    $("updates-state").textContent = "Vesk closes and starts again with the new version…";
  });
});
$("updates-tools-check").addEventListener("click", () => {
  $("updates-tools-check").disabled = true;
  $("updates-tools-state").textContent = "Checking the tools…";
  call("check_for_updates").then((r) => {
    $("updates-tools-check").disabled = false;
    $("updates-tools-state").textContent = failure(r) ? failure(r) : r.updated ? "A tool was updated." : "The tools are up to date.";
    loadTools();
  });
});
