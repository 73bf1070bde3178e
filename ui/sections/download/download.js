// The Download section: a link and what it holds, a command (from a recipe,
// a preset of the user or typed), the running job's controls, progress, log
// and output, and the job's entry in the history once it ends.
import { $, addSection, call, el, failure, on, status } from "../../core/page.js";
import { renderInfo } from "./link_info.js";
import { recipes } from "./recipes.js";

addSection({
  id: "download",
  label: "Download",
  onStart: loadPresets,
  onDrop: (paths) => {
    $("url").value = paths[0];
    $("command").value = recipes.convert(paths[0]);
  },
  markup: `
    <div class="card">
      <label for="url">Link</label>
      <div class="row">
        <input id="url" type="url" placeholder="Paste a link to a video, a song or a post" autocomplete="off" spellcheck="false">
        <button id="info-btn" class="primary">Get info</button>
      </div>
      <div id="info" class="info" hidden></div>
    </div>

    <div class="card">
      <label for="command">Command</label>
      <div class="row">
        <select id="recipe" title="Fill in a command">
          <option value="">Choose a recipe…</option>
          <option value="video">Video, best quality (yt-dlp)</option>
          <option value="mp4">Video as MP4 (yt-dlp)</option>
          <option value="audio">Audio as MP3 (yt-dlp)</option>
          <option value="convert">Convert a file to MP4 (ffmpeg)</option>
        </select>
        <select id="custom-presets" title="Your presets" hidden></select>
      </div>
      <textarea id="command" rows="2" spellcheck="false" placeholder="yt-dlp … or ffmpeg …"></textarea>
      <div class="row actions">
        <button id="start" class="primary">Start</button>
        <button id="pause">Pause</button>
        <button id="resume">Resume</button>
        <button id="cancel" class="danger">Cancel</button>
        <span id="job-state" class="muted"></span>
      </div>
      <div class="progress"><div id="bar"></div></div>
      <div class="row stats"><span id="percent">0%</span><span id="speed"></span><span id="eta"></span></div>
      <div id="output" class="output" hidden></div>
      <details open><summary>Log</summary><pre id="log"></pre></details>
    </div>
  `,
});

// ---- link information ----
$("info-btn").addEventListener("click", () => {
  const url = $("url").value.trim();
  if (!url) return;
  $("info-btn").disabled = true;
  status("Looking up the link…");
  call("get_video_info", url).then((info) => {
    renderInfo($("info"), info, url);
    status(failure(info) ? "The link could not be read" : "Ready");
  }).finally(() => { $("info-btn").disabled = false; });
});
on("onVideoInfoResult", (batch, target, info) => renderInfo($("info"), info));

// ---- the command ----
$("recipe").addEventListener("change", () => {
  const make = recipes[$("recipe").value];
  if (make) $("command").value = make($("url").value.trim() || "LINK");
});
$("custom-presets").addEventListener("change", () => {
  const opt = $("custom-presets").selectedOptions[0];
  if (opt && opt.dataset.command) $("command").value = opt.dataset.command.replace("{url}", $("url").value.trim());
});
function loadPresets() {
  call("load_custom_presets").then((r) => {
    let presets = [];
    try { presets = r && r.ok ? JSON.parse(r.data || "[]") : []; } catch (e) { presets = []; }
    if (!Array.isArray(presets)) presets = Object.keys(presets).map((k) => Object.assign({ name: k }, presets[k]));
    const select = $("custom-presets");
    select.textContent = "";
    select.appendChild(el("option", { value: "", text: "Your presets…" }));
    for (const p of presets) {
      const opt = el("option", { text: p.name || "Preset" });
      if (p.command) opt.dataset.command = p.command;
      select.appendChild(opt);
    }
    select.hidden = presets.length === 0;
  });
}

// ---- the running job ----
let job = { running: false, command: "", output: "", started: 0 };
function setRunning(running, text) {
  job.running = running;
  $("start").disabled = running;
  $("pause").disabled = $("resume").disabled = $("cancel").disabled = !running;
  $("job-state").textContent = text || "";
}
setRunning(false);

function appendLog(line) {
  const log = $("log");
  const atBottom = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
  log.textContent += line + "\n";
  if (log.textContent.length > 200000) log.textContent = log.textContent.slice(-150000);
  if (atBottom) log.scrollTop = log.scrollHeight;
}

// Progress can arrive a hundred times a second; the page draws the latest
// value once per frame.
let pendingProgress = null;
function drawProgress() {
  const v = pendingProgress;
  pendingProgress = null;
  const p = Math.max(0, Math.min(100, Number(v.percent) || 0));
  $("bar").style.width = p + "%";
  $("percent").textContent = p.toFixed(p < 10 ? 1 : 0) + "%";
  $("speed").textContent = v.speed ? v.speed : "";
  $("eta").textContent = v.eta ? "ETA " + v.eta : "";
}
function setProgress(percent, speed, eta) {
  if (!pendingProgress) requestAnimationFrame(drawProgress);
  pendingProgress = { percent, speed, eta };
}

function showOutput(path) {
  job.output = path;
  const box = $("output");
  box.hidden = false;
  box.textContent = "";
  box.appendChild(el("span", { text: path }));
  box.appendChild(el("button", { text: "Open", onclick: () => call("open_file", path) }));
  box.appendChild(el("button", { text: "Show in folder", onclick: () => call("open_file_location", path) }));
}

$("start").addEventListener("click", () => {
  const command = $("command").value.trim();
  if (!command) { status("Type or choose a command first", true); return; }
  job = { running: true, command, output: "", started: Date.now(), input: $("url").value.trim() };
  $("log").textContent = "";
  $("output").hidden = true;
  setProgress(0, "", "");
  setRunning(true, "Running");
  call("start_download", command).then((r) => {
    const err = failure(r);
    if (err && job.running) { setRunning(false, err); status(err, true); }
  });
});
$("pause").addEventListener("click", () => call("pause_download"));
$("resume").addEventListener("click", () => call("resume_download"));
$("cancel").addEventListener("click", () => call("cancel_download"));

on("onLog", (line) => appendLog(line));
on("veskAppendLog", (line) => appendLog(line));
on("onProgress", (percent, speed, eta) => setProgress(percent, speed, eta));
on("onOutputDetected", (path) => showOutput(path));
on("veskDownloadPaused", (paused) => { $("job-state").textContent = paused ? "Paused" : "Running"; });
on("onComplete", (success, message, cancelled) => {
  setRunning(false, cancelled ? "Cancelled" : success ? "Done" : (message || "Failed"));
  if (success) setProgress(100, "", "");
  status(message || (success ? "Done" : "Failed"), !success && !cancelled);
  recordHistory(success, message, cancelled);
});

// ---- the job's history entry ----
let historyCounter = 0;
function recordHistory(success, message, cancelled) {
  const now = new Date();
  return call("get_last_run_commands").then((r) => {
    const entry = {
      id: now.getTime() + "-" + (++historyCounter),
      date: now.toISOString(),
      type: /^ffmpeg\b/.test(job.command) ? "convert" : "download",
      origin: "app",
      input: job.input || "",
      title: job.output ? job.output.split("/").pop() : (job.input || job.command),
      output: job.output || "",
      success: !!success,
      cancelled: !!cancelled,
      error: success ? "" : (message || ""),
      command: r && r.ok ? (r.commands || r.lines || r.data || []) : [job.command],
    };
    return call("add_to_history", entry);
  });
}
