// The Settings section: a few settings as fields, all of them as stored JSON,
// saved with save_app_settings.
import { $, addSection, call, failure, on, setScheme } from "../../core/page.js";
import {
  effectiveSettings, onSettingsChange, setEffectiveSettings, setStoredSettings, storedSettings, updateStoredSetting,
} from "../../core/settings_store.js";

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
  markup: `
    <div class="card">
      <div class="row spread"><h2>Settings</h2><span id="settings-state" class="muted"></span></div>
      <div class="settings-grid">
        <label><input type="checkbox" data-setting="minimizeToTray"> Close to the tray</label>
        <label><input type="checkbox" data-setting="startWithWindows"> Start with the session</label>
        <label>Theme <select data-setting="theme"><option value="system">System</option><option value="light">Light</option><option value="dark">Dark</option></select></label>
        <label>Download folder <input data-setting="defaultOutput" spellcheck="false"></label>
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
    if (err) { $("settings-state").textContent = err; return; }
    let settings;
    try { const parsed = JSON.parse(r.data || "{}"); settings = parsed && typeof parsed === "object" && !Array.isArray(parsed) ? parsed : {}; }
    catch (e) { settings = {}; }
    $("settings-state").textContent = "";
    setStoredSettings(settings);
  });
}

for (const input of fields) {
  input.addEventListener("change", () => {
    const value = input.type === "checkbox" ? input.checked : input.value;
    if (input.dataset.setting === "theme" && input.value !== "system") setScheme(input.value);
    updateStoredSetting(input.dataset.setting, value);
  });
}
$("settings-json").addEventListener("change", () => {
  try { setStoredSettings(JSON.parse($("settings-json").value)); $("settings-state").textContent = ""; }
  catch (e) { $("settings-state").textContent = "Not valid JSON: " + e.message; }
});
$("settings-save").addEventListener("click", () => {
  call("save_app_settings", JSON.stringify(storedSettings())).then((r) => {
    const err = failure(r);
    $("settings-state").textContent = err ? err : "Saved";
  });
});
$("settings-reload").addEventListener("click", loadSettings);
on("applyInitialSettings", (s) => { if (s && typeof s === "object") setEffectiveSettings(s); });
