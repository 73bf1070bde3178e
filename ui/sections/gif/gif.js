// The GIF section: a local video or a link turned into an animated GIF with
// the conversion's settings (cut, speed, direction, crop, size, frame rate,
// colours, dither, loop, palette, optimisation, size limit), the job's
// progress and log, and the finished GIF shown with its size.
import { $, addSection, call, claimJob, el, failure, on, releaseJob, statusOf, count } from "../../core/page.js";
import { mountPresets } from "../../core/preset_store.js";
import { recordJob } from "../../core/history_record.js";
import { downloadFolder } from "../../core/settings_store.js";
import { clipArgs, cropText, gifCommand, sectionArg } from "./gif_command.js";
import { clockText } from "../../core/time_text.js";

const status = statusOf("gif");

addSection({
  id: "gif",
  label: "GIF",
  onStart: () => presets.reload(),
  onDrop: (paths) => useLocalFile(paths[0]),
  markup: `
    <div class="card">
      <div class="row gif-source" role="radiogroup">
        <label><input type="radio" name="gif-source" id="gif-source-local" value="local" checked> Local file</label>
        <label><input type="radio" name="gif-source" id="gif-source-link" value="link"> Link</label>
      </div>
      <div class="row">
        <input id="gif-input" placeholder="A video file (or drop one here)" spellcheck="false">
        <button id="gif-browse">Browse…</button>
      </div>
      <p id="gif-input-note" class="error" hidden></p>
      <div id="gif-source-info" class="gif-source-info" hidden>
        <img id="gif-source-frame" alt="A frame of the chosen video" hidden>
        <span id="gif-source-facts"></span>
      </div>
      <div class="gif-where">
        <label class="gif-out">
          <span id="gif-output-label">GIF file</span>
          <input id="gif-output" placeholder="Where the GIF goes" spellcheck="false">
        </label>
        <label>Start <input id="gif-start" placeholder="0 or 1:02.5" spellcheck="false"></label>
        <label>End <input id="gif-end" placeholder="end of the video" spellcheck="false"></label>
      </div>
      <div id="gif-presets-bar"></div>
    </div>

    <div class="card gif-grid">
      <label>Speed
        <select id="gif-speed">
          <option value="0.25">0.25×</option><option value="0.5">0.5×</option><option value="1" selected>1×</option>
          <option value="1.5">1.5×</option><option value="2">2×</option><option value="3">3×</option><option value="4">4×</option>
        </select></label>
      <label>Direction
        <select id="gif-direction">
          <option value="forward">Forward</option><option value="reverse">Reverse</option><option value="boomerang">Boomerang</option>
        </select></label>
      <label>Height (short side, px) <input id="gif-height" type="number" min="0" value="480" title="0: the video's own"></label>
      <label>Frame rate (fps) <input id="gif-fps" type="number" min="0" value="15" title="0: the video's own"></label>
      <label>Colours <input id="gif-colors" type="number" min="2" max="256" value="256"></label>
      <label>Dither
        <select id="gif-dither">
          <option value="sierra2_4a">Sierra (light)</option><option value="floyd_steinberg">Floyd–Steinberg</option>
          <option value="bayer">Bayer (ordered)</option><option value="sierra2">Sierra 2</option>
          <option value="sierra3">Sierra 3</option><option value="burkes">Burkes</option>
          <option value="atkinson">Atkinson</option><option value="heckbert">Heckbert</option><option value="none">None</option>
        </select></label>
      <label>Loop
        <select id="gif-loop"><option value="forever">Forever</option><option value="once">Play once</option></select></label>
      <label>Palette
        <select id="gif-palette"><option value="global">One for the whole GIF</option><option value="frame">One per frame</option></select></label>
      <label>Optimisation
        <select id="gif-optimize">
          <option value="-O1">Light (-O1)</option><option value="-O2" selected>Normal (-O2)</option>
          <option value="-O3">Thorough (-O3)</option><option value="">None</option>
        </select></label>
      <label>Size limit (MB) <input id="gif-sizelimit" type="number" min="0" step="0.1" placeholder="none"></label>
      <fieldset class="gif-crop">
        <legend>Crop (% of the picture)</legend>
        <label>Left <input id="gif-crop-x" type="number" min="0" max="100" placeholder="0"></label>
        <label>Top <input id="gif-crop-y" type="number" min="0" max="100" placeholder="0"></label>
        <label>Width <input id="gif-crop-w" type="number" min="1" max="100" placeholder="100"></label>
        <label>Height <input id="gif-crop-h" type="number" min="1" max="100" placeholder="100"></label>
      </fieldset>
    </div>

    <div class="card">
      <div class="row actions">
        <button id="gif-start-btn" class="primary">Make GIF</button>
        <button id="gif-pause">Pause</button>
        <button id="gif-resume">Resume</button>
        <button id="gif-cancel" class="danger">Cancel</button>
        <span id="gif-state" class="muted"></span>
      </div>
      <div class="progress"><div id="gif-bar"></div></div>
      <div class="row stats"><span id="gif-percent">0%</span></div>
      <div id="gif-message" class="gif-message" role="alert" hidden></div>
      <div id="gif-result" class="gif-result" hidden>
        <img id="gif-image" alt="The finished GIF" hidden>
        <div>
          <div id="gif-result-path" class="gif-path"></div>
          <div id="gif-result-size"></div>
          <div id="gif-result-facts" class="muted"></div>
          <div class="row">
            <button id="gif-open">Open</button>
            <button id="gif-show">Show in folder</button>
          </div>
        </div>
      </div>
      <details><summary>Log</summary><pre id="gif-log" class="gif-log"></pre></details>
    </div>
  `,
});

const source = () => ($("gif-source-link").checked ? "link" : "local");

// ---- presets: the conversion's settings, not its files ----
const kPresetFields = {
  speed: "gif-speed", direction: "gif-direction", height: "gif-height", fps: "gif-fps", colors: "gif-colors",
  dither: "gif-dither", loop: "gif-loop", palette: "gif-palette", optimize: "gif-optimize", sizeLimit: "gif-sizelimit",
  cropX: "gif-crop-x", cropY: "gif-crop-y", cropW: "gif-crop-w", cropH: "gif-crop-h",
};
const presets = mountPresets($("gif-presets-bar"), "gif", {
  read: () => {
    const settings = { mode: "gif" };
    for (const [key, id] of Object.entries(kPresetFields)) settings[key] = $(id).value;
    return settings;
  },
  apply: (settings) => {
    for (const [key, id] of Object.entries(kPresetFields)) {
      const value = settings[key];
      if (typeof value !== "string" && typeof value !== "number") continue;
      const field = $(id);
      // A choice the list does not offer (an older or edited file) keeps the field as it is.
      if (field.tagName === "SELECT" && ![...field.options].some((o) => o.value === String(value))) continue;
      field.value = String(value);
    }
  },
});

// The GIF beside a local video: same folder, same name.
function gifBeside(path) {
  return path.replace(/\.[^./]+$/, "") + ".gif";
}
function useLocalFile(path) {
  if (!path) return;
  $("gif-source-local").checked = true;
  sourceChanged();
  $("gif-input").value = path;
  $("gif-output").value = gifBeside(path);
  checkKind(path);
}
// What the chosen file really is, whatever its name says: a still picture,
// a sound or an unreadable file cannot become a GIF, and the page says so
// before a job fails on it.
const kNotForGif = {
  image: "This is a still picture: a GIF needs a video or an animation",
  audio: "This is a sound file: a GIF needs a video or an animation",
  unsupported: "Vesk cannot read this file as a video",
};
let kindAsked = 0;
let inputProblem = "";
function showInputProblem(text) {
  inputProblem = text;
  $("gif-input-note").textContent = text;
  $("gif-input-note").hidden = !text;
}
function checkKind(path) {
  const ask = ++kindAsked;
  showInputProblem("");
  showSourceInfo(null);
  if (!path || source() !== "local") return;
  call("probe_input_kinds", [path]).then((r) => {
    if (ask !== kindAsked || failure(r) || !r.kinds) return;
    showInputProblem(kNotForGif[r.kinds[path]] || "");
    if (inputProblem) return;
    // The video's length and a frame of it, so the cut can be chosen from what it holds.
    call("get_local_file_info", path).then((info) => {
      if (ask === kindAsked && info && info.ok) showSourceInfo(info);
    });
  });
}
function showSourceInfo(info) {
  const frame = $("gif-source-frame");
  $("gif-source-info").hidden = !info;
  frame.hidden = !(info && info.thumbnail);
  frame.src = info && info.thumbnail ? info.thumbnail : "";
  const facts = [];
  if (info && info.duration) facts.push("Duration " + clockText(info.duration));
  if (info && info.width && info.height) facts.push(info.width + " × " + info.height);
  if (info && info.notice) facts.push(info.notice);  // why there is no picture
  $("gif-source-facts").textContent = facts.join(" · ");
}
function sourceChanged() {
  const link = source() === "link";
  checkKind(link ? "" : $("gif-input").value.trim());
  $("gif-input").placeholder = link ? "A link to a video" : "A video file (or drop one here)";
  $("gif-browse").hidden = link;
  $("gif-output-label").textContent = link ? "Folder for the GIF" : "GIF file";
  if (link && !$("gif-output").value) $("gif-output").value = downloadFolder();
}
$("gif-source-local").addEventListener("change", sourceChanged);
$("gif-source-link").addEventListener("change", sourceChanged);
$("gif-input").addEventListener("change", () => {
  if (source() === "local" && !$("gif-output").value.trim()) $("gif-output").value = gifBeside($("gif-input").value.trim());
  checkKind($("gif-input").value.trim());
});
$("gif-browse").addEventListener("click", () => {
  call("browse_input").then((r) => {
    const path = typeof r === "string" ? r : r && (r.path || (Array.isArray(r.paths) && r.paths[0]));
    if (path) useLocalFile(path);
    else if (r === null) status("Type the video's path: the file chooser is not available yet");
  });
});

// ---- the job ----
let running = false;
let output = "";
let finalSize = "";
let targetNote = "";
let overLimit = false;
let lastError = "";
let job = null;  // what the history entry of the running conversion says

function setRunning(on, text) {
  running = on;
  if (on) claimJob("gif");
  else releaseJob("gif");
  $("gif-start-btn").disabled = on;
  $("gif-cancel").disabled = !on;
  setPaused(false);
  $("gif-state").textContent = text || "";
}
// Pause while it works, Resume while it is paused, neither when no job runs.
function setPaused(paused) {
  $("gif-pause").disabled = !running || paused;
  $("gif-resume").disabled = !running || !paused;
}
setRunning(false);

function setProgress(percent) {
  const p = Math.max(0, Math.min(100, Number(percent) || 0));
  $("gif-bar").style.width = p + "%";
  $("gif-percent").textContent = p.toFixed(p < 10 ? 1 : 0) + "%";
}
function appendLog(line) {
  const log = $("gif-log");
  log.textContent += line + "\n";
  if (log.textContent.length > 200000) log.textContent = log.textContent.slice(-150000);
  log.scrollTop = log.scrollHeight;
}

function formValues() {
  const input = $("gif-input").value.trim();
  const out = $("gif-output").value.trim();
  if (!input) throw new Error(source() === "link" ? "Paste a link first" : "Choose a video first");
  if (!out) throw new Error(source() === "link" ? "Choose a folder for the GIF" : "Choose where the GIF goes");
  return {
    source: source(), input, output: out,
    clipArgs: source() === "local" ? clipArgs($("gif-start").value, $("gif-end").value) : "",
    section: source() === "link" ? sectionArg($("gif-start").value, $("gif-end").value) : "",
    height: $("gif-height").value, fps: $("gif-fps").value, colors: $("gif-colors").value,
    dither: $("gif-dither").value, loopOnce: $("gif-loop").value === "once", optimize: $("gif-optimize").value || " ",
    sizeLimit: $("gif-sizelimit").value, speed: $("gif-speed").value, direction: $("gif-direction").value,
    crop: cropText($("gif-crop-x").value, $("gif-crop-y").value, $("gif-crop-w").value, $("gif-crop-h").value),
    palette: $("gif-palette").value,
  };
}

$("gif-start-btn").addEventListener("click", () => {
  let command;
  if (source() === "local" && inputProblem) return status(inputProblem, true);
  try {
    command = gifCommand(formValues());
  } catch (e) {
    status(e.message, true);
    return;
  }
  output = source() === "local" ? $("gif-output").value.trim() : "";
  const input = $("gif-input").value.trim();
  job = { type: "gif", input, title: "GIF of " + (input.split("/").pop() || input), started: new Date(), command,
    presetName: presets.chosen() };
  finalSize = targetNote = lastError = "";
  overLimit = false;
  $("gif-log").textContent = "";
  $("gif-result").hidden = true;
  $("gif-message").hidden = true;
  setProgress(0);
  $("gif-bar").parentNode.classList.remove("failed");
  setRunning(true, "Working…");
  status("Making the GIF…");
  count("gif.convert");
  call("start_download", command).then((r) => {
    // A cancel's own completion event ends the job on the page.
    const err = failure(r);
    if (err && running && !/^Cancelled by user$/.test(err)) {
      setRunning(false, err);
      $("gif-bar").parentNode.classList.add("failed");
      status(err, true);
    }
  });
});
$("gif-pause").addEventListener("click", () => call("pause_download"));
$("gif-resume").addEventListener("click", () => call("resume_download"));
$("gif-cancel").addEventListener("click", () => call("cancel_download"));

on("onLog", (line) => {
  if (!running) return;
  appendLog(line);
  const m = /^\[GIF\] Final size: ([\d.]+) MB$/.exec(line);
  if (m) finalSize = m[1] + " MB";
  const met = /^\[GIF\] Target met: (.*) ✓$/.exec(line);
  if (met) targetNote = "within the limit (" + met[1] + ")";
  const over = /^\[GIF\] Warning: Final size (.*) > target (.*)$/.exec(line);
  if (over) {
    targetNote = "over the limit (" + over[1] + " > " + over[2] + ")";
    overLimit = true;
  }
  const error = /^\[GIF\] ERROR: (.*)$/.exec(line);
  if (error) lastError = error[1];
});
on("veskAppendLog", (line) => { if (running) appendLog(line); });
on("onProgress", (percent) => { if (running) setProgress(percent); });
on("onOutputDetected", (path) => { if (running && /\.gif$/i.test(path)) output = path; });
on("veskDownloadPaused", (paused) => {
  if (!running) return;
  setPaused(paused);
  $("gif-state").textContent = paused ? "Paused" : "Working…";
});
on("onComplete", (success, message, cancelled) => {
  if (!running) return;
  setRunning(false, cancelled ? "Cancelled" : success ? "Done" : message || "Failed");
  if (success) setProgress(100);
  const failed = !success && !cancelled;
  // A GIF delivered over its size limit did not do what was asked either.
  $("gif-bar").parentNode.classList.toggle("failed", failed || (success && overLimit));
  status(cancelled ? "Cancelled" : success ? "GIF ready" : lastError || "The GIF could not be made", failed);
  // Why it failed stays in sight (a size limit out of reach names how close it came).
  $("gif-message").textContent = failed ? lastError : "";
  $("gif-message").hidden = !failed || !lastError;
  if (success && output) showResult(output);
  const ended = Object.assign(job || {}, { outputs: success && output ? [output] : [], success, cancelled,
    raw: lastError || message, error: lastError || message ? "" : "The GIF could not be made" });
  recordJob(ended).then((err) => { if (err) status("The history entry could not be saved: " + err, true); });
});

// ---- the result ----
function showResult(path) {
  $("gif-result").hidden = false;
  $("gif-result-path").textContent = path;
  $("gif-result-size").textContent = finalSize ? "Size: " + finalSize + (targetNote ? ", " + targetNote : "") : "";
  $("gif-result-facts").textContent = "";
  $("gif-result").scrollIntoView({ block: "nearest" });
  call("get_local_file_info", path).then((info) => {
    if (failure(info) || !info) return;
    const facts = [];
    if (info.width && info.height) facts.push(info.width + " × " + info.height);
    if (info.duration) facts.push(Number(info.duration).toFixed(1) + " s");
    if (info.fps) facts.push(info.fps + " fps");
    $("gif-result-facts").textContent = facts.join(" · ");
  });
  showImage(path);
}
// The GIF itself through the image viewer; without it, a still of it.
function showImage(path) {
  const img = $("gif-image");
  img.hidden = true;
  call("image_preview_url", path).then((r) => {
    if (r && r.ok && r.url) { img.src = r.url; img.hidden = false; return null; }
    return call("generate_thumbnail", path);
  }).then((t) => {
    if (t && t.ok && t.thumbnail) { img.src = t.thumbnail; img.hidden = false; }
  });
}
$("gif-open").addEventListener("click", () => { if (output) call("open_file", output); });
$("gif-show").addEventListener("click", () => { if (output) call("open_file_location", output); });
