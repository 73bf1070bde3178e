// The application's settings as the sections share them: as stored
// (load_app_settings) and as the backend applies them, with its defaults
// filled in (get_settings, applyInitialSettings). The settings section loads
// and saves them; other sections read them.
const listeners = [];
let stored = {};
let effective = {};

export const storedSettings = () => stored;
export const effectiveSettings = () => effective;

export function setStoredSettings(value) {
  stored = value;
  changed();
}
export function updateStoredSetting(key, value) {
  stored[key] = value;
  changed();
}
export function setEffectiveSettings(value) {
  effective = value;
  changed();
}
// Calls fn() after each change.
export function onSettingsChange(fn) {
  listeners.push(fn);
}
function changed() {
  for (const fn of listeners) fn();
}

// The folder downloads go to: the stored choice, else the backend's default.
export function downloadFolder() {
  return stored.defaultOutput || effective.defaultOutput || "";
}
