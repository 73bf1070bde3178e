// What the browser extension asks of the Download section, answered from
// the section's own state: the links it sends (queued with its settings or
// with one of the user's presets), the user's presets, the running job and
// the queue's controls, and the formats the page can make.
import { answer, call, failure, statusOf } from "../../core/page.js";
import { commandFor, kAudioFormats, kContainers, kHeights } from "./format_chooser.js";
import { presetCommand } from "./recipes.js";

const status = statusOf("download");

const kNothingRunning = { ok: false, code: "NOT_RUNNING", message: "No download is running." };

// The extension's settings pick the chooser's options; values outside the
// chooser's own lists fall back to its defaults.
function extensionOptions(job, settings) {
  const s = settings || {};
  const audio = job.mediaKind === "audio" || s.mode === "a" || s.mode === "audio";
  const video = s.mode === "v" || s.mode === "video";
  const height = String(s.vRes || "").replace(/p$/, "");
  return {
    kind: audio ? "audio" : video ? "video" : "both",
    height: kHeights.map(String).includes(height) ? height : "best",
    container: kContainers.includes(s.container) ? s.container : "mp4",
    audio: kAudioFormats.includes(s.aCodec) ? s.aCodec : "best",
    subs: [],
  };
}

// A stored preset is either a command of the Download section ("{url}" for
// the link) or media settings that the extension saved under a name.
function presetSettings(preset) {
  const settings = Object.assign({}, preset);
  delete settings.name;
  return settings;
}

// `queue`: the section's queue; `presets()`: the user's presets as last read;
// `refreshPresets()`: reads them again.
export function answerExtension(queue, presets, refreshPresets) {
  answer("veskEnqueue", (job) => {
    if (!job || typeof job.url !== "string") return { ok: false, code: "BAD_REQUEST", message: "No link." };
    const preset = job.presetId ? presets().find((p) => p.name === job.presetId) : null;
    const extra = job.expandPlaylist ? "--yes-playlist" : "";
    const command = preset && preset.command ? presetCommand(preset.command, job.url)
      : commandFor(extensionOptions(job, preset ? presetSettings(preset) : job.settings), job.url, extra);
    // The browser's cookies for this link go with its download only, as a
    // cookie file the backend makes for the run and removes after it.
    const send = typeof job.cookies === "string" && job.cookies ? { cookies_txt: job.cookies } : null;
    const item = queue.add(command, job.title || job.url, job.url, job.noStart === true, send);
    if (preset) item.presetName = preset.name;  // kept with the job's history entry
    status("Added from the browser: " + (job.title || job.url));
    return { ok: true, queued: true, id: item.id };
  });

  // The store may have changed since (the extension saves presets itself):
  // the next question sees the file as it is then.
  answer("veskGetPresets", () => {
    const list = presets().map((p) => ({ id: p.name, name: p.name, kind: p.command ? "command" : "settings" }));
    refreshPresets();
    return list;
  });

  answer("veskGetExtensionProgress", () => {
    const job = queue.running();
    const waiting = { queued: queue.pending(), held: queue.items().filter((i) => i.state === "held").length };
    if (!job) return Object.assign({ ok: true, running: false, paused: false, percent: 0 }, waiting);
    return Object.assign({
      ok: true, running: true, paused: job.state === "paused", id: job.id, title: job.title, url: job.input,
      percent: job.percent, speed: job.speed,
    }, waiting);
  });

  // The same commands as the section's buttons; the backend's pushes then
  // show the new state in the page.
  const controls = { pause: "pause_download", resume: "resume_download", cancel: "cancel_download" };
  answer("veskQueueControl", (request) => {
    const action = request && request.action;
    if (action === "start") return { ok: true, action, started: queue.releaseHeld() };
    if (!controls[action]) return { ok: false, code: "BAD_REQUEST", message: "Unknown action." };
    if (!queue.running()) return kNothingRunning;
    call(controls[action]).then((r) => { if (failure(r)) status(failure(r), true); });
    return { ok: true, action };
  });

  answer("veskGetMediaOptions", () => ({
    ok: true, modes: ["av", "v", "a"], containers: kContainers, heights: kHeights, audioFormats: kAudioFormats,
  }));
  // The page picks containers and audio formats; the video codec is the site's.
  answer("veskGetCodecOptions", () => ({ ok: true, video: [], audio: kAudioFormats, containers: kContainers }));
}
