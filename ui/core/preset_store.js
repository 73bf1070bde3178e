// The user's presets of the GIF and Images tabs: named sets of a form's
// settings. The backend keeps one file per tab holding a JSON object of
// preset name -> settings (the layout the browser extension reads and writes
// too); the page reads the whole file, changes one preset and saves it whole.
import { call, el, failure, statusOf } from "./page.js";

const kCommands = {
  gif: { load: "load_custom_gif_presets", save: "save_custom_gif_presets", exportFlags: [true, false] },
  image: { load: "load_custom_image_presets", save: "save_custom_image_presets", exportFlags: [false, true] },
};
// The bounds the extension holds preset names and files to.
const kNameMax = 64;
const kPresetsMax = 500;

function readPresets(kind) {
  return call(kCommands[kind].load).then((r) => {
    if (failure(r)) throw new Error(failure(r));
    let presets = {};
    try {
      presets = JSON.parse(r.data || "{}");
    } catch (e) {
      presets = {};
    }
    return presets && typeof presets === "object" && !Array.isArray(presets) ? presets : {};
  });
}

// Why `name` cannot name a preset, or "".
function nameProblem(name) {
  if (!name) return "Give the preset a name";
  if ([...name].length > kNameMax) return "A preset name has at most " + kNameMax + " characters";
  if (/[\u0000-\u001f\u007f]/.test(name)) return "A preset name cannot hold control characters";
  return "";
}

// Puts the presets bar of `kind` into `box`: the saved presets (choosing one
// fills the form through apply(settings)), a name and "Save as preset" (which
// stores read() under that name), and the export of the file. Returns
// {reload} for the tab to call when it is shown, and chosen(): the name of
// the preset last applied or saved, which a job's history entry keeps.
export function mountPresets(box, kind, { read, apply }) {
  const status = statusOf(kind);  // the kind is its tab's name
  const id = (part) => kind + "-preset" + part;
  const select = el("select", { id: id("s"), title: "Your presets", hidden: "" });
  const name = el("input", { id: id("-name"), placeholder: "Name of a new preset", spellcheck: "false" });
  const save = el("button", { id: id("-save"), text: "Save as preset" });
  const exporter = el("button", { id: id("-export"), text: "Export presets…" });
  box.classList.add("row", "actions", "preset-bar");
  for (const node of [select, name, save, exporter]) box.appendChild(node);
  let shown = {};

  function reload() {
    return readPresets(kind).catch((e) => {
      status("Your presets could not be read: " + e.message, true);
      return {};
    }).then((presets) => {
      shown = presets;
      select.textContent = "";
      select.appendChild(el("option", { value: "", text: "Your presets…" }));
      for (const key of Object.keys(presets)) select.appendChild(el("option", { value: key, text: key }));
      select.hidden = Object.keys(presets).length === 0;
    });
  }
  select.addEventListener("change", () => {
    const settings = shown[select.value];
    if (!settings || typeof settings !== "object") return;
    apply(settings);
    status("Preset applied: " + select.value);
  });
  save.addEventListener("click", () => {
    const key = name.value.trim();
    const problem = nameProblem(key);
    if (problem) return status(problem, true);
    readPresets(kind).then((presets) => {
      if (!(key in presets) && Object.keys(presets).length >= kPresetsMax) throw new Error("at most " + kPresetsMax + " presets");
      presets[key] = read();
      return call(kCommands[kind].save, JSON.stringify(presets));
    }).then((r) => {
      if (failure(r)) throw new Error(failure(r));
      name.value = "";
      status("Preset saved: " + key);
      return reload().then(() => { select.value = key; });
    }).catch((e) => status("The preset was not saved: " + e.message, true));
  });
  exporter.addEventListener("click", () => {
    call("export_presets_dialog", ...kCommands[kind].exportFlags).then((r) => {
      if (r && r.cancelled) return;
      const err = failure(r);
      status(err ? "The presets were not exported: " + err : "Presets exported to " + r.path, !!err);
    });
  });
  return { reload, chosen: () => select.value };
}
