// The Settings section: a few settings as fields, all of them as stored JSON,
// saved with save_app_settings (which refuses a download folder that cannot
// take files). The theme is the key the backend reads for the first paint.
import { $, addSection, answer, call, failure, on, setScheme, statusOf } from "../../core/page.js";
import {
  effectiveSettings, onSettingsChange, setEffectiveSettings, setStoredSettings, storedSettings, updateStoredSetting,
} from "../../core/settings_store.js";

const status = statusOf("settings");

const section = addSection({
  id: "settings",
  label: "Settings",
  // The settings as stored and as applied, before the page is ready: the
  // commands other sections fill in read them.
  onLoad: () =>
    Promise.allSettled([
      call("get_settings").then((s) => {
        if (s && typeof s === "object" && !Array.isArray(s) && !failure(s)) setEffectiveSettings(s);
      }),
      loadSettings(),
    ]),
  // The desktop switches (start with the session, "Open with") are only
  // this tab's: they are read once the page is ready, not before.
  onStart: () => loadDesktopState(),
  markup: `
    <div class="card">
      <div class="row spread"><h2>Settings</h2><span id="settings-state" class="muted"></span></div>
      <div class="settings-grid">
        <label class="desktop-row"><input type="checkbox" data-setting="minimizeToTray"> Close to the tray</label>
        <label class="desktop-row"><input type="checkbox" id="start-with-session"> Start with the session (in the tray)</label>
        <label class="desktop-row"><input type="checkbox" id="open-with"> Offer Vesk in "Open with" for media files
          <span id="open-with-reason" class="muted" hidden></span></label>
        <label>Theme <select data-setting="appTheme"><option value="system">System</option><option value="light">Light</option><option value="dark">Dark</option></select></label>
        <label>Download folder <span class="row settings-folder"><input data-setting="defaultOutput" spellcheck="false">
          <button id="settings-output-browse">Choose…</button></span></label>
      </div>
      <details><summary>All settings, as stored</summary><textarea id="settings-json" rows="10" spellcheck="false"></textarea></details>
      <div class="row actions"><button id="settings-save" class="primary">Save</button> <button id="settings-reload">Reload</button></div>
    </div>
  `,
});
const fields = section.querySelectorAll("[data-setting]");

function renderSettings() {
  const settings = storedSettings();
  for (const input of fields) {
    const value = settings[input.dataset.setting];
    if (input.type === "checkbox") input.checked = value === undefined ? true : !!value;
    else input.value = value === undefined ? (input.tagName === "SELECT" ? "system" : "") : value;
  }
  $("settings-json").value = JSON.stringify(settings, null, 2);
  section.querySelector('[data-setting="defaultOutput"]').placeholder = effectiveSettings().defaultOutput || "";
}
onSettingsChange(renderSettings);

function loadSettings() {
  return call("load_app_settings").then((r) => {
    const err = failure(r);
    if (err) { setState("The settings could not be read: " + err, true); return; }
    let settings;
    try { const parsed = JSON.parse(r.data || "{}"); settings = parsed && typeof parsed === "object" && !Array.isArray(parsed) ? parsed : {}; }
    catch (e) { settings = {}; }
    $("settings-state").textContent = "";
    setStoredSettings(settings);
    applyTheme(settings.appTheme);
  });
}

// The scheme the window opened with is the stored theme or, for "system",
// the desktop's: the backend put it in the link before the first paint.
const desktopScheme = new URLSearchParams(location.search).get("scheme") === "dark" ? "dark" : "light";
function applyTheme(theme) {
  const scheme = theme === "light" || theme === "dark" ? theme : desktopScheme;
  if (document.documentElement.dataset.scheme !== scheme) setScheme(scheme);
}

for (const input of fields) {
  input.addEventListener("change", () => {
    const value = input.type === "checkbox" ? input.checked : input.value;
    if (input.dataset.setting === "appTheme") applyTheme(input.value);
    updateStoredSetting(input.dataset.setting, value);
  });
}
$("settings-json").addEventListener("change", () => {
  try { setStoredSettings(JSON.parse($("settings-json").value)); $("settings-state").textContent = ""; }
  catch (e) { setState("Not valid JSON: " + e.message, true); }
});
function setState(text, isError) {
  $("settings-state").textContent = text;
  $("settings-state").className = isError ? "error" : "muted";
}
$("settings-save").addEventListener("click", () => {
  setState("Saving…");
  call("save_app_settings", JSON.stringify(storedSettings())).then((r) => {
    const err = failure(r);
    setState(err ? "Not saved: " + err : "Saved", !!err);
    status(err ? "The settings were not saved: " + err : "Settings saved", !!err);
  });
});
$("settings-reload").addEventListener("click", () => { loadSettings(); loadDesktopState(); });
$("settings-output-browse").addEventListener("click", () => {
  call("browse_output").then((r) => {
    if (failure(r)) return status(failure(r), true);
    if (typeof r !== "string" || !r) return;
    const folder = r.length > 1 ? r.replace(/\/+$/, "") : r;
    section.querySelector('[data-setting="defaultOutput"]').value = folder;
    updateStoredSetting("defaultOutput", folder);
    setState("Not saved yet");
  });
});
// The title bar's scheme button is a choice of theme too: it is kept.
$("scheme-toggle").addEventListener("click", () => {
  patchSettings({ appTheme: document.documentElement.dataset.scheme === "dark" ? "dark" : "light" }, "The theme was not saved: ");
});

// ---- the desktop's switches: their state is the desktop's entries ----
// Rows the desktop does not offer stay hidden. The section carries
// data-desktop="read" once the switches show the desktop's state.
function loadDesktopState() {
  delete section.dataset.desktop;
  return call("get_desktop_shell").then((shell) => {
    const offered = !!(shell && shell.available);
    for (const row of section.querySelectorAll(".desktop-row")) row.hidden = !offered;
    if (!offered) return;
    return Promise.allSettled([
      call("get_launch_at_startup").then((r) => { if (r && r.ok) $("start-with-session").checked = !!r.enabled; }),
      call("is_context_menu_registered").then((r) => {
        if (!r || !r.ok) return;
        $("open-with").checked = !!r.registered;
        // Where the entry cannot be written, the switch says why instead of failing when ticked.
        const reason = r.available === false ? r.reason || "Not available here" : "";
        $("open-with").disabled = !!reason;
        $("open-with-reason").textContent = reason ? "(" + reason + ")" : "";
        $("open-with-reason").hidden = !reason;
      }),
    ]);
  }).finally(() => { section.dataset.desktop = "read"; });
}
$("start-with-session").addEventListener("change", (e) => {
  const wanted = e.target.checked;
  call("set_launch_at_startup", wanted).then((r) => {
    const err = failure(r);
    if (r && typeof r.enabled === "boolean") e.target.checked = r.enabled;
    if (r && r.ok) { updateStoredSetting("startWithWindows", wanted); status(wanted ? "Vesk starts with the session" : "Vesk no longer starts with the session"); }
    else status("Start with the session could not be changed: " + (err || "the entry could not be written"), true);
  }, (e2) => status("Start with the session could not be changed: " + e2, true));
});
$("open-with").addEventListener("change", (e) => {
  const wanted = e.target.checked;
  call(wanted ? "register_context_menu" : "unregister_context_menu").then((r) => {
    const err = failure(r);
    if (err) status('"Open with" could not be changed: ' + err, true);
    else status(wanted ? 'Vesk is offered in "Open with"' : 'Vesk is no longer offered in "Open with"');
    return call("is_context_menu_registered").then((s) => { if (s && s.ok) e.target.checked = !!s.registered; });
  });
});
on("applyInitialSettings", (s) => { if (s && typeof s === "object") setEffectiveSettings(s); });

// ---- the browser extension ----
// The settings its Options page shares with the page, and the snapshot of
// each of its modes, kept in the same store.
const kSharedKeys = [
  "defaultOutput", "defaultMode", "defaultContainer", "playlistDownloadMode", "minimizeToTray", "startWithWindows",
  "notifyOnQueueComplete", "autoDetectMediaType", "editingSafeCopy", "contextMenuRegistered", "extAudioOnlyPresetId",
  "extContextMenuEnabled", "extHistoryPingEnabled", "extPrefsAt",
];
const kSnapshotsKey = "extModeSnapshots";
function sharedSettings() {
  const shared = {};
  for (const source of [effectiveSettings(), storedSettings()])
    for (const key of kSharedKeys) if (source[key] !== undefined) shared[key] = source[key];
  return shared;
}
// Applies `patch` at once (the page and the next question see it) and
// stores it; a store that refuses it is read back, and the page says why.
function patchSettings(patch, refusal = "The browser extension's settings were not saved: ") {
  const next = Object.assign({}, storedSettings(), patch);
  setStoredSettings(next);
  call("save_app_settings", JSON.stringify(next)).then((r) => {
    const err = failure(r);
    if (!err) return;
    status(refusal + err, true);
    loadSettings();
  });
}
answer("veskGetSettings", () => ({ ok: true, settings: sharedSettings() }));
answer("veskSetSettings", (request) => {
  patchSettings((request && request.patch) || {});
  return { ok: true, settings: sharedSettings() };
});
answer("veskSetAutoDetectMediaType", (request) => {
  patchSettings({ autoDetectMediaType: !!(request && request.value) });
  return { ok: true, value: !!(request && request.value) };
});
function snapshots() {
  const stored = storedSettings()[kSnapshotsKey];
  return stored && typeof stored === "object" && !Array.isArray(stored) ? stored : {};
}
answer("veskGetModeSnapshot", (request) => {
  const mode = request && request.mode;
  return { ok: true, mode, settings: snapshots()[mode] || null };
});
answer("veskSaveModeSnapshot", (request) => {
  const mode = request && request.mode;
  patchSettings({ [kSnapshotsKey]: Object.assign({}, snapshots(), { [mode]: (request && request.settings) || {} }) });
  return { ok: true, mode };
});
