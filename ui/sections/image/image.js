// The Images section: still images from local files or a dropped folder in
// one of nine containers (the options each takes, crop, rotation, edge
// limit), one frame of a video at a time position (a local file or a link),
// the images of a linked post; with the job's progress, log and outputs.
import { $, addSection, answer, call, claimJob, el, failure, on, releaseJob, statusOf, count } from "../../core/page.js";
import { mountPresets } from "../../core/preset_store.js";
import { recordJob } from "../../core/history_record.js";
import { downloadFolder } from "../../core/settings_store.js";
import { baseOptions, choiceWords, containerOptions, containers, extensions } from "./image_options.js";

const status = statusOf("image");

addSection({
  id: "image",
  label: "Images",
  onStart: () => { presets.reload(); defaultOutputDir(); },
  onShow: defaultOutputDir,
  onDrop: addDropped,
  markup: `
    <div class="card">
      <div class="row spread"><label for="image-inputs">Pictures</label> <button id="image-browse">Browse…</button></div>
      <textarea id="image-inputs" rows="3" spellcheck="false" placeholder="One file per line, or drop files or a folder here"></textarea>
      <p id="image-inputs-note" class="muted" hidden></p>
      <div class="image-grid">
        <label>Container <select id="image-container"></select></label>
        <span id="image-container-options" class="image-grid-inline"></span>
      </div>
      <div id="image-base" class="image-grid"></div>
      <div class="image-grid">
        <label>Longest side <input id="image-max-edge" placeholder="Original" size="8" inputmode="numeric"></label>
        <label class="image-wide">Output folder <input id="image-output-dir" spellcheck="false" placeholder="/home/you/Pictures"></label>
        <button id="image-output-browse">Choose…</button>
      </div>
      <div id="image-presets-bar"></div>
      <div class="row actions">
        <button id="image-convert" class="primary">Convert</button>
        <span class="muted">or from a link:</span>
        <input id="image-link" placeholder="https://… a post with pictures" spellcheck="false">
        <button id="image-fetch">Fetch and convert</button>
      </div>
    </div>

    <div class="card">
      <label for="image-video">Frame at time</label>
      <div class="row">
        <input id="image-video" placeholder="A local video, or a link to one" spellcheck="false">
        <input id="image-time" class="image-time" value="0" inputmode="decimal" title="Seconds">
        <span class="muted">s</span>
        <button id="image-thumb">Preview</button>
        <button id="image-frame" class="primary">Export frame</button>
      </div>
      <img id="image-thumb-img" class="image-thumb" alt="" hidden>
    </div>

    <div class="card">
      <div class="row spread"><h2>Job</h2>
        <span><span id="image-state" class="muted"></span> <button id="image-cancel" class="danger" disabled>Cancel</button></span></div>
      <div class="progress"><div id="image-bar" class="image-bar"></div></div>
      <ul id="image-outputs" class="image-outputs"></ul>
      <p id="image-folder-summary" class="muted" hidden></p>
      <details><summary>Log</summary><pre id="image-log" class="image-log"></pre></details>
    </div>
  `,
});

// ---- the form ----
function field(option, prefix) {
  const id = prefix + option.key;
  if (option.type === "range")
    return el("label", { text: option.label + " " }, [el("input", { id, type: "number", min: option.low, max: option.high, value: option.value })]);
  const words = choiceWords[option.key] || {};
  const select = el("select", { id }, option.values.map((v) => el("option", { value: v, text: words[v] || v })));
  select.value = option.value;
  return el("label", { text: option.label + " " }, [select]);
}
const containerSelect = $("image-container");
for (const [value, text] of containers) containerSelect.appendChild(el("option", { value, text }));
// The browser extension offers the same containers, with the options of the one it names.
answer("veskGetImageOptions", (request) => {
  const container = request && containerOptions[request.container] ? request.container : null;
  return { ok: true, formats: containers.map(([value]) => value), options: container ? containerOptions[container] : [] };
});
containerSelect.value = "jpeg";
function showContainerOptions() {
  const box = $("image-container-options");
  box.textContent = "";
  for (const option of containerOptions[containerSelect.value] || []) box.appendChild(field(option, "image-opt-"));
}
containerSelect.addEventListener("change", showContainerOptions);
showContainerOptions();
for (const option of baseOptions) $("image-base").appendChild(field(option, "image-base-"));

// The settings as the conversion record takes them: texts, as the pairs of a command.
function settings() {
  const s = { container: containerSelect.value };
  for (const option of containerOptions[s.container] || []) s[option.key] = String($("image-opt-" + option.key).value).trim();
  for (const option of baseOptions) s[option.key] = $("image-base-" + option.key).value;
  const edge = $("image-max-edge").value.trim();
  if (edge) s.max_edge = edge;
  return s;
}
// ---- presets: the settings under the names the browser extension uses too ----
const kPresetKeys = {
  quality: "iQuality", compression: "iCompression", color_depth: "iColorDepth", colors: "iColors",
  chroma_subsampling: "iChromaSubsampling", predictor: "iPredictor", preset: "iPreset", dither: "iDither",
  transform: "iTransform", lossless: "iLossless", rotate: "iRotate", crop_ratio: "iCropRatio",
  background: "iBackground", metadata: "iMetadata", max_edge: "iMaxEdge",
};
function setField(id, value) {
  const field = $(id);
  if (!field || (typeof value !== "string" && typeof value !== "number")) return;
  // A choice the list does not offer (an older or edited file) keeps the field as it is.
  if (field.tagName === "SELECT" && ![...field.options].some((o) => o.value === String(value))) return;
  field.value = String(value);
}
const presets = mountPresets($("image-presets-bar"), "image", {
  read: () => {
    const preset = { mode: "image" };
    for (const [key, value] of Object.entries(settings())) preset[kPresetKeys[key] || key] = String(value);
    return preset;
  },
  apply: (preset) => {
    if (containers.some(([value]) => value === preset.container)) {
      containerSelect.value = preset.container;
      showContainerOptions();
    }
    for (const option of containerOptions[containerSelect.value] || []) setField("image-opt-" + option.key, preset[kPresetKeys[option.key]]);
    for (const option of baseOptions) setField("image-base-" + option.key, preset[kPresetKeys[option.key]]);
    $("image-max-edge").value = typeof preset.iMaxEdge === "string" ? preset.iMaxEdge : "";
  },
});
// The pictures go to the download folder unless the user chose another.
function defaultOutputDir() {
  if (!outputDir() && downloadFolder()) $("image-output-dir").value = downloadFolder();
}
$("image-browse").addEventListener("click", () => {
  call("browse_input").then((r) => {
    const paths = typeof r === "string" ? [r] : Array.isArray(r) ? r : [];
    if (paths.length) addDropped(paths);
    else if (failure(r)) status(failure(r), true);
  });
});
$("image-output-browse").addEventListener("click", () => {
  call("browse_output").then((r) => {
    if (typeof r === "string" && r) $("image-output-dir").value = r.length > 1 ? r.replace(/\/+$/, "") : r;
    else if (failure(r)) status(failure(r), true);
  });
});
function inputs() { return $("image-inputs").value.split("\n").map((l) => l.trim()).filter(Boolean); }
function outputDir() { return $("image-output-dir").value.trim(); }

// A folder is opened into its pictures; anything else is taken as a file.
// The lists are joined in the order given, whichever answers first.
function sortedInputs(paths) {
  const lists = paths.map((path) =>
    call("list_media_files", path).then((r) => {
      const listed = r && r.ok && Array.isArray(r.files) ? r.files.filter((f) => f.type === "image").map((f) => f.path) : [];
      return listed.length ? listed : r && r.ok ? [] : [path];
    }, () => [path]));
  return Promise.all(lists).then((found) => sortByKind([...new Set(found.flat())]));
}
function addDropped(paths) {
  return sortedInputs(paths).then(({ pictures, videos, others }) => {
    $("image-inputs").value = [...new Set([...inputs(), ...pictures])].join("\n");
    if (videos.length) $("image-video").value = videos[0];
    const notes = [];
    if (videos.length) notes.push(videos.length === 1 ? "The video went to Frame at time" : videos.length + " videos: the first went to Frame at time");
    if (others.length) notes.push("Left out, not pictures Vesk can read: " + others.map((p) => p.split("/").pop()).join(", "));
    $("image-inputs-note").textContent = notes.join(". ");
    $("image-inputs-note").hidden = !notes.length;
  });
}
// What the files really are, whatever their names say: pictures (still or
// animated) convert, a video gives frames, the rest cannot be converted. A
// file the probe did not answer for is kept as a picture.
const kHeifName = /\.(heic|heif)$/i;
function sortByKind(files) {
  const sorted = { pictures: [], videos: [], others: [] };
  return call("probe_input_kinds", files).then((r) => {
    const kinds = (!failure(r) && r && r.kinds) || {};
    for (const file of files) {
      const kind = kinds[file];
      if (kind === "video") sorted.videos.push(file);
      // ffprobe cannot read HEIC photos; heif-convert turns them into pictures.
      else if (kind === "unsupported" && kHeifName.test(file)) sorted.pictures.push(file);
      else if (kind === "audio" || kind === "unsupported") sorted.others.push(file);
      else sorted.pictures.push(file);
    }
    return sorted;
  });
}

// ---- the job ----
// A pipeline fetches first; only what its conversion writes is listed.
let active = false;
let converting = false;
let job = null;  // what the history entries of the running job say
function begin(text, what) {
  active = true;
  claimJob("image");
  job = Object.assign({ title: what.type === "frame" ? "Frame export" : "Image conversion", started: new Date(),
    presetName: presets.chosen() }, what);
  converting = false;
  $("image-log").textContent = "";
  $("image-outputs").textContent = "";
  $("image-folder-summary").hidden = true;
  $("image-bar").style.width = "0%";
  $("image-state").textContent = text;
  status(text);  // the last job's "Failed" is no longer the news
  $("image-cancel").disabled = false;
  for (const id of ["image-convert", "image-fetch", "image-frame"]) $(id).disabled = true;
}
function end(text, isError) {
  active = false;
  releaseJob("image");
  $("image-state").textContent = text;
  $("image-cancel").disabled = true;
  for (const id of ["image-convert", "image-fetch", "image-frame"]) $(id).disabled = false;
  status(text, isError);
}
function addOutput(path) {
  const list = $("image-outputs");
  if ([...list.children].some((li) => li.dataset.path === path)) return;
  const item = el("li", {}, [el("span", { text: path.split("/").pop(), title: path }),
    el("button", { text: "Open", onclick: () => call("open_file", path) }),
    el("button", { text: "Show in folder", onclick: () => call("open_file_location", path) }),
    el("button", { text: "Delete", cls: "danger", onclick: () => deleteOutput(item, path) })]);
  item.dataset.path = path;
  list.appendChild(item);
}
// Removes a written picture the user does not want; its row goes with it.
function deleteOutput(item, path) {
  call("delete_file", path).then((r) => {
    const error = failure(r);
    if (error) return status("Not deleted: " + error, true);
    item.remove();
    status("Deleted " + path.split("/").pop());
  });
}
// What the output folder holds once a job is done: its pictures (a folder of
// numbered frames counts up to its last number) and their size.
function summariseFolder(folder) {
  call("count_images_in_folder", folder).then((r) => {
    if (failure(r) || !r.count || folder !== outputDir()) return;
    const box = $("image-folder-summary");
    box.textContent = `The folder holds ${r.count} picture${r.count === 1 ? "" : "s"}, ${megabytes(r.size)} in all.`;
    box.hidden = false;
  });
}
const megabytes = (bytes) => (bytes >= 1048576 ? (bytes / 1048576).toFixed(1) + " MB" : Math.max(1, Math.round(bytes / 1024)) + " KB");
on("onLog", (line) => {
  if (!active) return;
  if (String(line).startsWith("[Image] Converting")) converting = true;
  $("image-log").textContent += line + "\n";
});
on("onProgress", (percent) => {
  if (active) $("image-bar").style.width = Math.max(0, Math.min(100, Number(percent) || 0)) + "%";
});
on("onOutputDetected", (path) => { if (active && converting) addOutput(path); });
on("onComplete", (success, message, cancelled, files) => {
  if (!active) return;
  if (converting && Array.isArray(files)) files.forEach(addOutput);
  const outputs = [...$("image-outputs").children].map((li) => li.dataset.path);
  const count = outputs.length;
  if (success) summariseFolder(outputDir());
  end(cancelled ? "Cancelled" : success ? `Done: ${count} image${count === 1 ? "" : "s"}` : failedText(message), !success && !cancelled);
  const ended = Object.assign(job || {}, { outputs: success ? outputs : [], success, cancelled, raw: message,
    lines: $("image-log").textContent.split("\n") });
  recordJob(ended).then((err) => { if (err) status("The history entry could not be saved: " + err, true); });
});
// "Failed" with the job's reason: its message, else the last line of its log.
function failedText(message) {
  const lines = $("image-log").textContent.split("\n").map((l) => l.trim()).filter(Boolean);
  const why = String(message || lines[lines.length - 1] || "").replace(/^(?:\[[^\]]+\]\s*)?(?:ERROR:\s*)?/, "");
  return why ? "Failed: " + why : "Failed";
}
// A call that failed before its job began gets no completion.
function settle(result) {
  const error = failure(result);
  if (error && active && !$("image-state").textContent.startsWith("Done")) end(error, true);
}
// Begins a job in the output folder, made first with its missing parents: a
// folder typed in that does not exist yet is the user's wish for a new one.
// what: the history entry's type, input and command.
function inOutputFolder(text, what, run) {
  if (!outputDir()) return status("Choose an output folder first", true);
  begin(text, what);
  call("create_directory", outputDir()).then((r) => {
    const error = failure(r);
    if (error) return end("Cannot use the output folder: " + error, true);
    run();
  });
}
function pairs(values) {
  return Object.entries(values).filter(([, v]) => v !== "" && !String(v).includes("|")).map(([k, v]) => `|${k}=${v}`).join("");
}
const isLink = (text) => /^https?:\/\//i.test(text);

$("image-convert").addEventListener("click", () => {
  const typed = inputs();
  if (!typed.length) return status("Add pictures first", true);
  // A folder typed in is taken as a drop takes it: its pictures.
  sortedInputs(typed).then(({ pictures }) => convertFiles(typed, pictures));
});
function convertFiles(typed, files) {
  if (!files.length) return status("No pictures to convert in " + typed.join(", "), true);
  inOutputFolder("Converting", { type: "image", input: files.join("\n"), command: "" }, () => {
    count("image.convert");
    call("run_image_conversion", Object.assign(settings(), { input_paths: files, output_dir: outputDir() }), [0, 100])
      .then(settle);
  });
}
$("image-fetch").addEventListener("click", () => {
  const link = $("image-link").value.trim();
  if (!isLink(link)) return status("Paste a link first", true);
  const command = `yt-dlp -o "${outputDir()}/%(title)s.%(ext)s" ${link}|IMAGE_CONVERSION_PIPELINE|` + pairs(settings()).slice(1);
  inOutputFolder("Fetching", { type: "image", input: link, command }, () => call("start_download", command).then(settle));
});

// ---- frame at time ----
function frameTime() {
  const t = Number($("image-time").value);
  return Number.isFinite(t) && t >= 0 ? t : null;
}
$("image-thumb").addEventListener("click", () => {
  const video = $("image-video").value.trim();
  if (!video || isLink(video) || frameTime() === null) return status("A local video and a time, please", true);
  call("frame_thumbnail", { path: video, time: frameTime() }).then((r) => {
    if (failure(r)) return status(failure(r), true);
    $("image-thumb-img").src = r.url;
    $("image-thumb-img").hidden = false;
  });
});
let shareCounter = 0;
$("image-frame").addEventListener("click", () => {
  const video = $("image-video").value.trim();
  const time = frameTime();
  if (!video || time === null) return status("A video and a time, please", true);
  inOutputFolder("Exporting the frame", { type: "frame", input: video, command: "" }, () => exportFrame(video, time));
});
function exportFrame(video, time) {
  const s = settings();
  if (s.container === "auto") s.container = "png";
  const suffix = "_" + String(time).replace(".", "_") + "s";
  if (isLink(video)) {
    const share = "page-" + Date.now().toString(36) + "-" + (++shareCounter);
    const command = `yt-dlp -f b -o "${outputDir()}/frame.%(ext)s" ${video}|IMAGE_FRAMES_URL_PIPELINE|share=${share}|suffix=${suffix.replace(/[^A-Za-z0-9_]/g, "")}|frame_time=${time}` + pairs(s);
    call("start_download", command).then((r) => { call("release_frame_video", share); settle(r); });
    return;
  }
  const stem = video.split("/").pop().replace(/\.[^.]*$/, "");
  const output = `${outputDir()}/${stem}${suffix}${extensions[s.container]}`;
  call("start_download", `|IMAGE_LOCAL_PIPELINE|input=${video}|output=${output}|frame_time=${time}` + pairs(s)).then(settle);
}

$("image-cancel").addEventListener("click", () => call("cancel_download"));
