// The browser extension's card in Settings: whether the extension talks to
// Vesk (connected, outdated, not connected), the browsers found with their
// icons, and the files for installing it by hand.
import { $, call, el, failure, on, statusOf } from "../../core/page.js";

const status = statusOf("settings");

const kStates = {
  connected: "Connected",
  outdated: "Outdated: update the extension in your browser",
  none: "Not connected",
};

const card = el("div", { cls: "card", id: "extension-card" });
card.innerHTML = `
  <div class="row spread"><h2>Browser extension</h2><button id="ext-refresh">Refresh</button></div>
  <p>Send links from your browser to Vesk. <span class="muted">Link:</span> <strong id="ext-link-state">…</strong></p>
  <div id="ext-browsers" class="ext-browsers"></div>
  <div class="row actions">
    <button id="ext-files-chromium" hidden>Install in Chrome, Chromium, Edge…</button>
    <button id="ext-files-firefox" hidden>Install in Firefox…</button>
  </div>
  <div id="ext-files-note" class="note" hidden></div>
`;
document.getElementById("tab-settings").appendChild(card);

function showLinkState() {
  return call("extension_link_state").then((r) => {
    const state = r && kStates[r.state] ? r.state : "none";
    $("ext-link-state").textContent = kStates[state];
    $("ext-link-state").dataset.state = state;
  });
}

function showBrowsers() {
  return call("extension_browsers").then((list) => {
    const box = $("ext-browsers");
    box.textContent = "";
    if (!Array.isArray(list) || !list.length) {
      box.appendChild(el("span", { cls: "muted", text: "No supported browser found." }));
      return;
    }
    for (const b of list) {
      const item = el("button", { cls: "ext-browser", title: "Add the extension to " + b.name, onclick: () => install(b) });
      item.dataset.key = b.key;
      if (b.icon) item.appendChild(el("img", { src: b.icon, alt: b.name, width: "24", height: "24" }));
      item.appendChild(el("span", { text: b.name }));
      box.appendChild(item);
    }
  });
}

// Opens the browser on the extension's store page (or its add-on file). With
// neither set, the backend shows the files instead and the card says how to
// load them.
function install(browser) {
  call("extension_install", browser.key).then((r) => {
    const err = failure(r);
    if (err) showNote(browser.name + " could not be opened: " + err, true);
    else if (r.manual) showSteps(r.manual, r.path, browser);
    else showNote(browser.name + " is open on the extension: add it there.", false);
  });
}

function showNote(text, isError) {
  const note = $("ext-files-note");
  note.hidden = false;
  note.textContent = text;
  delete note.dataset.manual;
  note.classList.toggle("error", !!isError);
}

// Where each browser lists its extensions (the others of the Chromium family
// take Chrome's address).
const kExtensionPages = {
  edge: "edge://extensions",
  opera: "opera://extensions",
  brave: "brave://extensions",
  vivaldi: "vivaldi://extensions",
};

// The steps for loading the shown files by hand into `browser` (or any
// browser of the family when null).
function showSteps(family, path, browser) {
  const name = browser ? browser.name : family === "firefox" ? "Firefox" : "your browser";
  const steps = family === "firefox"
    ? ["Open about:addons in " + name + ".",
      "Click the gear button and choose Install Add-on From File.",
      "Choose " + path + "."]
    : ["Open " + ((browser && kExtensionPages[browser.key]) || "chrome://extensions") + " in " + name + ".",
      "Turn on Developer mode.",
      "Click Load unpacked and choose the folder " + path + "."];
  const intro = (browser ? "No store page is set for " + name + ": load the extension by hand. " : "")
    + "Its files are in " + path + ", open in your file manager.";
  const note = $("ext-files-note");
  note.hidden = false;
  note.classList.remove("error");
  note.textContent = "";
  note.dataset.manual = family;
  note.appendChild(el("p", { text: intro }));
  note.appendChild(el("ol", { cls: "ext-steps" }, steps.map((t) => el("li", { text: t }))));
}

function showFiles() {
  return call("extension_files_available").then((r) => {
    $("ext-files-chromium").hidden = !(r && r.chromium);
    $("ext-files-firefox").hidden = !(r && r.firefox);
  });
}

function refresh() {
  return Promise.allSettled([showLinkState(), showBrowsers(), showFiles()]);
}

function showInstallFiles(family) {
  call("show_extension_files", family).then((r) => {
    const err = failure(r);
    if (err) showNote("The files could not be shown: " + err, true);
    else showSteps(family, r.path, null);
  });
}

$("ext-refresh").addEventListener("click", refresh);
$("ext-files-chromium").addEventListener("click", () => showInstallFiles("chromium"));
$("ext-files-firefox").addEventListener("click", () => showInstallFiles("firefox"));
document.querySelector('.tabs').addEventListener("click", (e) => {
  if (e.target && e.target.dataset && e.target.dataset.tab === "settings") refresh();
});
on("veskExtensionOutdated", () => {
  status("Your browser's Vesk extension is out of date: update it to keep sending links.", true);
  showLinkState();
});
refresh();
