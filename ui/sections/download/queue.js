// The download queue: items wait, run one at a time (the backend runs one
// job), and keep their state, progress, outputs and short failure reason.
// Each finished item writes one history entry per output it made.
import { call, el, failure, statusOf, count } from "../../core/page.js";
import { lastRunCommands, recordJob } from "../../core/history_record.js";
import { detailsOf, failureLine, jobFailureReason, shortReason } from "./failure_reason.js";
import { throttledPaint } from "./log_pane.js";

const status = statusOf("download");

const kItemLogLines = 60;
// The files a download is named after (not its subtitles, thumbnail or notes).
const kMediaFile = /\.(mp4|mkv|webm|mov|avi|flv|3gp|ts|m4v|m4a|mp3|opus|ogg|oga|flac|wav|aac|alac)$/i;
const kAlreadyThere = "Already downloaded: the file was there, nothing new was fetched";
const kBareFailure = "Download failed";

// open_file hands the file to the desktop without waiting: say only that.
export function openedText(r, path) {
  return r && r.fallback === "folder" ? "The file is gone: asked the desktop to show its folder" : "Asked the desktop to open " + path;
}
function said(result, done) {
  const err = failure(result);
  if (result && result.code === "NOT_FOUND") status("The file is gone: it was moved or deleted", true);
  else status(err ? "Could not open it: " + err : done, !!err);
}

export function createQueue(list, hooks) {
  const items = [];
  let running = null;
  let counter = 0;

  function row(item) {
    item.stateEl = el("span", { cls: "q-state" });
    item.barEl = el("div", { cls: "q-bar" });
    item.resultEl = el("div", { cls: "q-result" });
    item.removeEl = el("button", { cls: "q-remove", text: "Remove", title: "Take it off the queue", onclick: () => remove(item) });
    item.startEl = el("button", { cls: "q-start", text: "Start", title: "Let it start in its turn", onclick: () => release(item) });
    item.cancelEl = el("button", { cls: "q-cancel", text: "Cancel", title: "Stop this download and delete its unfinished file", onclick: () => cancel(item) });
    item.retryEl = el("button", { cls: "q-retry", text: "Retry", title: "Queue it again", onclick: () => retry(item) });
    item.titleEl = el("span", { cls: "q-title", text: item.title, title: item.command });
    item.row = el("li", { cls: "q-item" }, [
      el("div", { cls: "q-head" }, [item.titleEl, item.stateEl, item.startEl, item.retryEl, item.cancelEl, item.removeEl]),
      el("div", { cls: "progress" }, [item.barEl]),
      item.resultEl,
    ]);
    item.row.dataset.id = item.id;
    paintItem(item);
    return item.row;
  }

  function paintItem(item) {
    item.row.dataset.state = item.state;
    const label = { held: "On hold", queued: "Waiting", running: "Running", paused: "Paused", done: "Done", failed: "Failed", cancelled: "Cancelled" }[item.state];
    const extra = item.state === "running" || item.state === "paused" ? " " + item.percent.toFixed(item.percent < 10 ? 1 : 0) + "%" + (item.speed && item.state === "running" ? " · " + item.speed : "") : "";
    item.stateEl.textContent = label + extra;
    item.barEl.style.width = (item.state === "queued" || item.state === "held" ? 0 : item.state === "done" ? 100 : item.percent) + "%";
    item.removeEl.hidden = item.state === "running" || item.state === "paused";
    item.cancelEl.hidden = !item.removeEl.hidden;
    item.startEl.hidden = item.state !== "held";
    item.retryEl.hidden = item.state !== "failed" && item.state !== "cancelled";
  }

  function paintResult(item) {
    const box = item.resultEl;
    box.textContent = "";
    if (item.reason) box.appendChild(el("div", { cls: "error q-reason", text: item.reason }));
    if (item.note) box.appendChild(el("div", { cls: "muted q-note", text: item.note }));
    if (item.details && item.details !== item.reason) box.appendChild(detailsOf(item.details, el));
    for (const path of item.outputs) box.appendChild(outputRow(path));
    if (item.historyError) box.appendChild(el("div", { cls: "error q-history", text: "The history entry could not be saved: " + item.historyError }));
  }

  // A held item (sent with "don't start") waits until the user starts it.
  // `send`: what the download command takes beside the command text
  // (cookies_txt, gallery_dl_range, gallery_expected_count, ...), by name.
  function add(command, title, input, held = false, send = null) {
    const item = { id: "q" + (++counter), command, send: send || {}, title: title || input || command, input: input || "",
      state: held ? "held" : "queued", percent: 0, speed: "", outputs: [], lines: [], reason: "", details: "", note: "", historyError: "", files: null };
    // Without a title of its own (a link of a batch), it takes the file's name once known.
    item.untitled = !title || title === input || title === command;
    items.push(item);
    list.appendChild(row(item));
    hooks.changed();
    pump();
    return item;
  }

  function release(item) {
    if (item.state !== "held") return;
    item.state = "queued";
    paintItem(item);
    hooks.changed();
    pump();
  }

  function cancel(item) {
    if (item !== running) return;
    call("cancel_download").then((r) => { if (failure(r)) status(failure(r), true); });
  }

  // The same command with the same settings, at the end of the queue.
  function retry(item) {
    if (item.state !== "failed" && item.state !== "cancelled") return;
    Object.assign(item, { state: "queued", percent: 0, speed: "", outputs: [], lines: [], reason: "", details: "", note: "",
      historyError: "", alreadyThere: false, facts: null });
    items.splice(items.indexOf(item), 1);
    items.push(item);
    list.appendChild(item.row);
    paintItem(item);
    paintResult(item);
    hooks.changed();
    pump();
  }

  function retitle(item, path) {
    if (!item.untitled || !path || !kMediaFile.test(path)) return;
    // "<title>.f137.mp4" while the parts of a merge are fetched.
    const name = String(path).split("/").pop().replace(/(\.f[0-9a-z-]+)?\.[^.]+$/i, "");
    if (!name) return;
    item.title = name;
    item.titleEl.textContent = name;
  }

  function remove(item) {
    if (item === running) return;
    items.splice(items.indexOf(item), 1);
    item.row.remove();
    hooks.changed();
  }

  function clearFinished() {
    for (const item of items.slice()) if (["done", "failed", "cancelled"].includes(item.state)) remove(item);
  }

  function pump() {
    if (running) return;
    const next = items.find((i) => i.state === "queued");
    if (!next) return;
    running = next;
    next.state = "running";
    next.started = new Date();
    paintItem(next);
    hooks.started(next);
    count(/^ffmpeg\b/.test(next.command) ? "download.convert" : "download.start");
    const send = next.send;
    call("start_download", next.command, send.cookies_txt || null, send.gallery_dl_range || null,
      !!send.confirmed_image_gallery, send.gallery_expected_count || null, !!send.gallery_images_only).then((r) => {
      const err = failure(r);
      if (err && running === next) finish(next, false, err, false, null, null);
    });
  }

  // A job ends once: its completion, or the download command's failed answer.
  // Once the commands it ran are read (the next job would replace them), the
  // next item starts and this one shows its end; its files are described
  // meanwhile (an ffprobe each), and their facts then fill in the row and
  // go with its history entry.
  function finish(item, success, reason, cancelled, files, blocked) {
    if (running !== item || item.finishing) return;
    item.finishing = true;
    if (Array.isArray(files)) for (const f of files) if (!item.outputs.includes(f)) item.outputs.push(f);
    const made = success ? keepMadeOutputs(item) : Promise.resolve();
    const ran = lastRunCommands().then((commands) => {
      item.ran = commands;
      running = null;
      pump();
    });
    // Items settle, and are recorded, in the order they ended.
    const shown = (settled = Promise.all([settled, ran]).then(() => settle(item, success, reason, cancelled, blocked)));
    recorded = Promise.all([recorded, shown, made]).then(() => described(item)).catch((e) => {
      status("The history entry could not be saved: " + (e && e.message ? e.message : e), true);
    });
  }
  let settled = Promise.resolve();
  let recorded = Promise.resolve();

  // The files a finished job names are the ones it left: a file a later
  // step of the job replaced (a merge's result remuxed, a fetched source
  // encoded) is not its output. Their media facts are kept for the history.
  function keepMadeOutputs(item) {
    item.facts = {};
    item.row.dataset.facts = "pending";
    return Promise.all(item.outputs.map((path) => call("get_output_specs", path).then((r) => {
      if (failure(r) === "File not found") return null;
      item.facts[path] = r && r.ok && r.detail ? r.detail : null;
      return path;
    }, () => path))).then((kept) => { item.outputs = kept.filter(Boolean); });
  }

  // The facts are in: the row names only the files that are there, and the
  // history entry is written with them.
  function described(item) {
    if (item.row.dataset.facts) {
      delete item.row.dataset.facts;
      for (const path of item.outputs) retitle(item, path);
      paintResult(item);
      if (hooks.described) hooks.described(item);
    }
    return recordHistory(item);
  }

  function settle(item, success, reason, cancelled, blocked) {
    item.finishing = false;
    item.state = cancelled ? "cancelled" : success ? "done" : "failed";
    for (const path of item.outputs) retitle(item, path);
    // yt-dlp found the file there from an earlier download and fetched nothing.
    if (success && item.alreadyThere) item.note = kAlreadyThere;
    if (!success && !cancelled) {
      // A pipeline's bare "Download failed" says less than the job's own lines.
      const own = reason && reason !== kBareFailure ? reason : "";
      item.reason = own ? shortReason(own) : jobFailureReason(item.lines, blocked);
      item.details = own || failureLine(item.lines);
      item.blocked = blocked || "";
    }
    paintItem(item);
    paintResult(item);
    hooks.finished(item);
    hooks.changed();
  }

  function recordHistory(item) {
    return recordJob({
      type: /^ffmpeg\b/.test(item.command) ? "convert" : "download",
      input: item.input,
      title: item.title,
      outputs: item.outputs,
      success: item.state === "done",
      cancelled: item.state === "cancelled",
      error: item.reason,
      raw: item.details,
      blocked: item.blocked,
      presetName: item.presetName,
      started: item.started,
      command: item.command,
      facts: item.facts,
      ran: item.ran,
    }).then((err) => {
      if (!err) return;
      item.historyError = err;
      paintResult(item);
      status("The history entry could not be saved: " + err, true);
    });
  }

  function outputRow(path) {
    return el("div", { cls: "output" }, [
      el("span", { text: path }),
      el("button", { text: "Open", onclick: () => call("open_file", path).then((r) => said(r, openedText(r, path))) }),
      el("button", { text: "Show in folder", onclick: () => call("open_file_location", path).then((r) => said(r, "Shown in the file manager")) }),
    ]);
  }

  const askRunning = throttledPaint(() => { if (running) paintItem(running); }, 250);

  return {
    add,
    clearFinished,
    outputRow,
    // Lets every item on hold start in its turn; gives how many there were.
    releaseHeld() {
      const held = items.filter((i) => i.state === "held");
      held.forEach(release);
      return held.length;
    },
    // Puts every waiting item on hold (nothing starts after the running one).
    holdWaiting() {
      for (const item of items.filter((i) => i.state === "queued")) {
        item.state = "held";
        paintItem(item);
      }
    },
    items: () => items,
    running: () => running,
    pending: () => items.filter((i) => i.state === "queued").length,
    // The backend's pushes about the running job.
    log(line) {
      if (!running) return;
      const text = String(line);
      running.lines.push(text);
      const already = /^\[download\] (.+) has already been downloaded/.exec(text);
      // Nothing is fetched and no output reported: the file there is the result.
      if (already) {
        running.alreadyThere = true;
        if (!running.outputs.includes(already[1])) running.outputs.push(already[1]);
      }
      const dest = /^\[download\] Destination: (.+)$/.exec(text) || already;
      if (dest) retitle(running, dest[1]);
      if (running.lines.length > kItemLogLines) running.lines.splice(0, running.lines.length - kItemLogLines);
    },
    progress(percent, speed) {
      if (!running) return;
      running.percent = Math.max(0, Math.min(100, Number(percent) || 0));
      running.speed = speed || "";
      askRunning();
    },
    output(path) {
      if (running && path && !running.outputs.includes(path)) running.outputs.push(path);
      if (running) retitle(running, path);
    },
    paused(isPaused) {
      if (!running) return;
      running.state = isPaused ? "paused" : "running";
      paintItem(running);
    },
    complete(success, message, cancelled, files, blocked) {
      if (running) finish(running, !!success, success ? "" : message, !!cancelled, files, blocked);
    },
  };
}
