// The Download section: a link (or several), what it holds and the format
// to fetch it in, the command that makes (editable under "Advanced"), the
// queue of items that run one after another, and the job log.
import { $, addSection, call, el, failure, guardClose, jobOwner, on, statusOf } from "../../core/page.js";
import { commandFor, chosenOptions, renderChooser } from "./format_chooser.js";
import { detailsOf, shortReason } from "./failure_reason.js";
import { offerGalleryChoice } from "./gallery_choice.js";
import { lookUpLinks, stopLookups } from "./link_batch.js";
import { noteCookieAnswer, skipsCookies } from "./cookie_failures.js";
import { formatDuration, renderGallery, renderInfo } from "./link_info.js";
import { createLocalFiles } from "./local_files.js";
import { createLogPane, throttledPaint } from "./log_pane.js";
import { createQueue } from "./queue.js";
import { answerExtension } from "./extension_jobs.js";
import { presetCommand, quote, recipes } from "./recipes.js";

const status = statusOf("download");

addSection({
  id: "download",
  label: "Download",
  onStart: loadPresets,
  // What one comes here for first: the link.
  onShow: () => $("url").focus({ preventScroll: true }),
  onDrop: (paths) => {
    clearCard();
    $("url").value = paths[0];
    setCommand(recipes.convert(paths[0]), paths[0]);
    localFiles.show(paths);
  },
  markup: `
    <div class="card">
      <label for="url">Link</label>
      <div class="row">
        <input id="url" type="url" placeholder="Paste a link to a video, a song or a post" autocomplete="off" spellcheck="false">
        <button id="info-btn" class="primary">Get info</button>
        <button id="info-cancel" title="Stop every lookup under way" hidden>Stop</button>
      </div>
      <div id="link-note" class="note" hidden></div>
      <div id="local-files" class="note local-files" hidden></div>
      <div id="info" class="info" hidden></div>
      <div id="chooser" class="chooser-box" hidden></div>
      <div id="post-item" class="row post-item" hidden>
        <label for="post-item-index" class="muted">A post with several videos? Item</label>
        <input id="post-item-index" type="number" min="1" max="1000" value="1">
        <button id="post-item-show">Show</button>
      </div>
      <div id="playlist" class="playlist" hidden>
        <div class="row spread"><span id="playlist-count" class="muted"></span>
          <span><button id="playlist-lookup" title="Each item's duration and formats">Look up each item</button>
            <button id="playlist-all">All</button> <button id="playlist-none">None</button></span></div>
        <ul id="playlist-entries"></ul>
        <button id="playlist-queue" class="primary">Download selected</button>
      </div>
      <details id="batch"><summary>Several links at once</summary>
        <textarea id="batch-links" rows="4" spellcheck="false" placeholder="One link per line"></textarea>
        <div class="row actions"><button id="batch-lookup">Look them up</button>
          <button id="batch-queue">Add all to the queue</button>
          <button id="batch-cancel" hidden>Stop</button>
          <span id="batch-state" class="muted"></span></div>
        <ul id="batch-results" class="batch-results" hidden></ul>
      </details>
      <details id="advanced"><summary>Advanced: the command</summary>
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
          <input id="preset-name" placeholder="Name of a new preset" spellcheck="false">
          <button id="preset-save">Save as preset</button>
          <button id="preset-export">Export presets…</button>
        </div>
        <label for="cookies-txt">Cookies for this link (optional)</label>
        <textarea id="cookies-txt" rows="2" spellcheck="false" placeholder="The text of a cookies.txt file (Netscape format): the lookup and the download use it before any other cookies"></textarea>
      </details>
      <div class="row actions">
        <button id="start" class="primary">Download</button>
        <button id="pause">Pause</button>
        <button id="resume">Resume</button>
        <button id="cancel" class="danger">Cancel</button>
        <span id="job-state" class="muted"></span>
      </div>
      <div id="job" class="job" hidden>
        <div id="job-link" class="job-link"><span id="job-title"></span><span id="job-url" class="muted"></span></div>
        <div class="progress"><div id="bar"></div></div>
        <div class="row stats"><span id="percent"></span><span id="file-percent" class="muted" hidden></span><span id="speed"></span><span id="eta"></span></div>
        <div id="output" hidden></div>
      </div>
    </div>

    <div class="card">
      <div class="row spread"><h2>Queue</h2><button id="queue-clear">Clear finished</button></div>
      <ul id="queue" class="queue"></ul>
      <p id="queue-empty" class="muted">Nothing queued yet: get a link's information, choose a format and press Download.</p>
    </div>

    <div class="card log-card">
      <details open><summary>Log</summary><div id="log" class="log"></div></details>
    </div>
  `,
});

const logPane = createLogPane($("log"));
// Dropped files: the first one that converts fills the link and the command,
// with the subtitles chosen; several can be queued at once.
const localFiles = createLocalFiles($("local-files"), {
  changed(files, subtitles) {
    if (!files.length) return;
    $("url").value = files[0];
    setCommand(recipes.convert(files[0], subtitles), files[0]);
  },
  convertAll(files, subtitles) {
    for (const file of files) queue.add(recipes.convert(file, subtitles), file.split("/").pop(), file);
    status(files.length + " conversions added to the queue");
  },
});
let shownInfo = null;  // {url, info} of the card on show
let cardUrl = null;    // the link the card (information or error) is about
let filled = null;     // {url, text}: the command the page last wrote for a link
let gallery = null;    // the choice offered for the image post shown

// ---- the link and what it holds ----
function localPathOf(text) {
  if (/^file:\/\//i.test(text)) {
    try { return decodeURIComponent(new URL(text).pathname); } catch (e) { return null; }
  }
  return /^(\/|~\/)/.test(text) ? text : null;
}

// The command box belongs to the link shown: a command the page wrote for
// another link (and the user left as it was) goes with that link's card.
function setCommand(text, url) {
  $("command").value = text;
  filled = { url, text };
}
function dropStaleCommand(url) {
  if (!filled || filled.url === url) return;
  if ($("command").value === filled.text) $("command").value = "";
  filled = null;
}

function clearCard() {
  dropStaleCommand($("url").value.trim());
  clearEndedJob();
  shownInfo = null;
  cardUrl = null;
  gallery = null;
  localFiles.clear();
  for (const id of ["info", "chooser", "link-note"]) { $(id).hidden = true; $(id).textContent = ""; }
  $("playlist").hidden = true;
  $("playlist-entries").textContent = "";
  $("post-item").hidden = true;
}

function offerMediaInfo(path) {
  const note = $("link-note");
  note.hidden = false;
  note.textContent = "";
  note.appendChild(el("span", { text: "This is a file on this computer, not a link to download. " }));
  note.appendChild(el("button", { id: "open-in-mediainfo", text: "Open in Media Info", onclick: () => window.openMediaFile(path) }));
  status("A local file: open it in Media Info");
}

// Lookups under way (a link, several links, a playlist's items): Stop shows
// while any runs, and stops them all.
let lookups = 0;
function lookupStarted() {
  lookups += 1;
  $("info-cancel").hidden = false;
}
function lookupEnded() {
  lookups = Math.max(0, lookups - 1);
  $("info-cancel").hidden = lookups === 0;
}
function stopAll() {
  status("Stopping the lookup…");
  stopLookups().then((r) => { if (failure(r)) status(failure(r), true); });
}
$("info-cancel").addEventListener("click", stopAll);

function getInfo() {
  const url = $("url").value.trim();
  if (!url) { status("Paste a link first", true); $("url").focus(); return; }
  clearCard();
  const local = localPathOf(url);
  if (local) { offerMediaInfo(local); return; }
  $("info-btn").disabled = true;
  status("Looking up the link…");
  lookupStarted();
  call("get_video_info", url, skipsCookies(url), null, givenCookies()).then((info) => {
    noteCookieAnswer(url, info);
    if ($("url").value.trim() !== url) return;  // the link changed meanwhile
    if (info && info.cancelled) { status("Lookup stopped"); return; }
    showInfo(url, info);
  }).finally(() => {
    $("info-btn").disabled = false;
    lookupEnded();
  });
}

// The cookie text the user gave, bounded as a cookie file is.
const kCookiesMaxChars = 1 << 20;
function givenCookies() {
  const text = $("cookies-txt").value.trim();
  if (text.length > kCookiesMaxChars) { status("The cookies are too long to be a cookies.txt file: not used", true); return null; }
  if (!text) return null;
  // yt-dlp reads a jar only under the format's first line, which a copied list of lines may lack.
  return /^# (Netscape )?HTTP Cookie File/.test(text) ? text : "# Netscape HTTP Cookie File\n" + text + "\n";
}

function showInfo(url, info, item = null) {
  cardUrl = url;
  const err = failure(info);
  if (err) {
    const reason = shortReason(err);
    renderInfo($("info"), { ok: false, error: reason });
    if (reason !== err) $("info").appendChild(detailsOf(err, el));
    status("The link could not be read: " + reason, true);
    if (info.looksLikeImageGallery) {
      const show = (preview) => {
        if (preview && !failure(preview) && (preview.count || preview.imageCount || preview.videoCount)) {
          renderGallery($("info"), preview, url);
          gallery = offerGalleryChoice($("info"), url, () => cardUrl === url && $("url").value.trim() === url);
          status("An image post: press Download to save it");
        }
      };
      if (info.galleryPreview) show(info.galleryPreview);
      else call("get_gallery_post_preview", url).then((p) => { if ($("url").value.trim() === url) show(p); });
    }
    return;
  }
  renderInfo($("info"), info, url);
  $("info").title = "";
  shownInfo = { url, info, item };
  $("post-item").hidden = !!info.is_playlist;
  $("post-item-index").value = String(item || 1);
  $("chooser").hidden = false;
  renderChooser($("chooser"), info, fillCommand);
  fillCommand();
  showPlaylist(info);
  status(info.is_playlist ? "A playlist of " + (info.entries || []).length + " items: choose which to download" : "Choose a format and press Download");
}

function showPlaylist(info) {
  const entries = info.is_playlist && Array.isArray(info.entries) ? info.entries : [];
  if (!entries.length) return;
  const list = $("playlist-entries");
  list.textContent = "";
  entries.forEach((entry, i) => {
    list.appendChild(el("li", {}, [el("label", {}, [
      el("input", { type: "checkbox", cls: "pl-pick", "data-index": String(i + 1), checked: "" }),
      el("span", { cls: "pl-title", text: " " + (i + 1) + ". " + (entry.title || entry.url || "Item " + (i + 1)) }),
    ])]));
  });
  $("playlist").hidden = false;
  countSelected();
}
// The facts of a looked-up record in one line: where, how long, what formats.
function factsOf(info) {
  const facts = [];
  if (info.platform) facts.push(info.platform);
  if (info.is_playlist) facts.push((info.count || 0) + " items");
  else if (info.duration) facts.push(formatDuration(info.duration));
  return facts.concat(info.specs || []).join(" · ");
}
$("playlist-lookup").addEventListener("click", () => {
  if (!shownInfo) return;
  const url = shownInfo.url;
  const button = $("playlist-lookup");
  button.disabled = true;
  lookupStarted();
  const finish = (text, isError) => {
    button.disabled = false;
    lookupEnded();
    if (text) status(text, isError);
  };
  status("Listing the playlist's items…");
  call("get_playlist_urls", url).then((r) => {
    if (!shownInfo || shownInfo.url !== url) return finish();
    const urls = r && Array.isArray(r.urls) ? r.urls : [];
    if (failure(r) || !urls.length) return finish("The playlist's items could not be listed: " + (failure(r) || "none found"), true);
    const rows = Array.from($("playlist-entries").querySelectorAll("li"));
    const targets = urls.slice(0, rows.length).map((link, i) => ({ id: i + 1, url: link }));
    for (const row of rows) setFacts(row, "pl-facts", "Looking up…", "busy");
    status("Looking up " + targets.length + " items…");
    lookUpLinks(targets, {
      onResult: (id, info) => {
        const row = rows[id - 1];
        if (row) setFacts(row, "pl-facts", failure(info) ? shortReason(failure(info)) : factsOf(info), failure(info) ? "failed" : "done");
      },
      onDone: (end) => {
        for (const row of rows) if (row.dataset.state === "busy") setFacts(row, "pl-facts", "", "");
        finish(end.cancelled ? "Lookup stopped" : end.blocked ? "The site is blocking requests: try again later" : "Each item looked up", !!end.blocked);
      },
    });
  });
});
// One line of facts under a row (made once), and the row's state.
function setFacts(row, cls, text, state) {
  let line = row.querySelector("." + cls);
  if (!line) line = row.appendChild(el("div", { cls: cls + " muted" }));
  line.textContent = text;
  row.dataset.state = state;
}
function countSelected() {
  const all = $("playlist-entries").querySelectorAll(".pl-pick");
  const picked = $("playlist-entries").querySelectorAll(".pl-pick:checked");
  $("playlist-count").textContent = picked.length + " of " + all.length + " selected";
  $("playlist-queue").disabled = picked.length === 0;
}
$("playlist-entries").addEventListener("change", countSelected);
$("playlist-all").addEventListener("click", () => { $("playlist-entries").querySelectorAll(".pl-pick").forEach((c) => { c.checked = true; }); countSelected(); });
$("playlist-none").addEventListener("click", () => { $("playlist-entries").querySelectorAll(".pl-pick").forEach((c) => { c.checked = false; }); countSelected(); });
$("playlist-queue").addEventListener("click", () => {
  if (!shownInfo) return;
  const { url, info } = shownInfo;
  const options = chosenOptions($("chooser"));
  const picks = Array.from($("playlist-entries").querySelectorAll(".pl-pick:checked"));
  for (const pick of picks) {
    const index = Number(pick.dataset.index);
    const entry = info.entries[index - 1] || {};
    queue.add(commandFor(options, url, "--yes-playlist --playlist-items " + index, entry.title), entry.title || url + " #" + index, url);
  }
  status(picks.length + " items added to the queue");
});

function fillCommand() {
  if (!shownInfo) return;
  const extra = shownInfo.item ? "--playlist-items " + shownInfo.item : "";
  setCommand(commandFor(chosenOptions($("chooser")), shownInfo.url, extra, shownInfo.info.title), shownInfo.url);
}

// One video of a post that holds several: the post's link with the item's
// place in it, looked up on its own.
$("post-item-show").addEventListener("click", () => {
  if (!shownInfo) return;
  const url = shownInfo.url;
  const item = Math.trunc(Number($("post-item-index").value));
  if (!(item >= 1 && item <= 1000)) { status("Give the item's place in the post, from 1", true); return; }
  $("post-item-show").disabled = true;
  status("Looking up item " + item + "…");
  lookupStarted();
  call("get_video_info", url, skipsCookies(url), item, givenCookies()).then((info) => {
    noteCookieAnswer(url, info);
    if (!shownInfo || shownInfo.url !== url || $("url").value.trim() !== url) return;
    if (info && info.cancelled) { status("Lookup stopped"); return; }
    if (failure(info)) { status("Item " + item + " could not be read: " + shortReason(failure(info)), true); return; }
    showInfo(url, info, item);
  }).finally(() => { $("post-item-show").disabled = false; lookupEnded(); });
});

$("info-btn").addEventListener("click", getInfo);
$("url").addEventListener("keydown", (e) => { if (e.key === "Enter") { e.preventDefault(); getInfo(); } });
// A card about another link is stale as soon as the link changes.
$("url").addEventListener("input", () => {
  if (cardUrl === null || $("url").value.trim() === cardUrl) return;
  clearCard();
  call("release_remote_image_previews");  // the post's pictures are no longer wanted
});
on("onVideoInfoResult", (batch, target, info) => { if (info && $("url").value.trim() === target) showInfo(target, info); });

// ---- several links ----
const kBatchMaxLinks = 200;
const batchTitles = new Map();  // link -> title, from the last lookup
// One link per line, or several on one line: each "http(s)://" starts a
// link of its own there, with or without a blank before it.
function splitLinks(text) {
  return String(text).split(/\r?\n/).flatMap((line) => line.split(/(?=https?:\/\/)/i)).map((l) => l.trim()).filter(Boolean);
}
function batchLinks() {
  const links = splitLinks($("batch-links").value);
  if (!links.length) status("Write one link per line first", true);
  return links;
}
$("batch-lookup").addEventListener("click", () => {
  const links = batchLinks();
  if (!links.length) return;
  const list = $("batch-results");
  list.textContent = "";
  list.hidden = false;
  batchTitles.clear();
  const rows = new Map();  // target id -> row
  const targets = [];
  for (const link of links.slice(0, kBatchMaxLinks)) {
    const local = localPathOf(link);
    if (local) { offerMediaInfo(local); continue; }
    const row = list.appendChild(el("li", { cls: "b-item" }, [el("div", { cls: "b-title", text: link })]));
    row.dataset.url = link;
    setFacts(row, "b-facts", "Looking up…", "busy");
    targets.push({ id: targets.length + 1, url: link });
    rows.set(targets.length, row);
  }
  if (!targets.length) return;
  const skipped = links.length > kBatchMaxLinks ? " (the first " + kBatchMaxLinks + " links)" : "";
  $("batch-lookup").disabled = true;
  $("batch-cancel").hidden = false;
  $("batch-state").textContent = "Looking up " + targets.length + " links" + skipped + "…";
  lookupStarted();
  lookUpLinks(targets, {
    onResult: (id, info) => {
      const row = rows.get(id);
      if (!row) return;
      const err = failure(info);
      if (!err && info.title) {
        row.querySelector(".b-title").textContent = info.title;
        batchTitles.set(row.dataset.url, info.title);
      }
      setFacts(row, "b-facts", err ? shortReason(err) : factsOf(info), err ? "failed" : "done");
    },
    onDone: (end) => {
      for (const row of rows.values()) if (row.dataset.state === "busy") setFacts(row, "b-facts", "No answer", "failed");
      const found = Array.from(rows.values()).filter((r) => r.dataset.state === "done").length;
      const text = (end.cancelled ? "Lookup stopped: " : end.blocked ? "The site is blocking requests: " : "") +
        found + " of " + rows.size + " links found";
      $("batch-state").textContent = text;
      $("batch-lookup").disabled = false;
      $("batch-cancel").hidden = true;
      lookupEnded();
      status(text, !!end.blocked);
    },
  });
});
$("batch-cancel").addEventListener("click", stopAll);
$("batch-queue").addEventListener("click", () => {
  const links = batchLinks();
  if (!links.length) return;
  const options = chosenOptions($("chooser"));
  for (const link of links) {
    const local = localPathOf(link);
    if (local) { offerMediaInfo(local); continue; }
    queue.add(commandFor(options, link, "", batchTitles.get(link)), batchTitles.get(link) || link, link);
  }
  $("batch-links").value = "";
  $("batch-results").textContent = "";
  $("batch-results").hidden = true;
  $("batch-state").textContent = "";
});

// ---- the command ----
$("recipe").addEventListener("change", () => {
  const make = recipes[$("recipe").value];
  if (make) setCommand(make($("url").value.trim() || "LINK"), $("url").value.trim());
});
$("custom-presets").addEventListener("change", () => {
  const opt = $("custom-presets").selectedOptions[0];
  if (opt && opt.dataset.command) setCommand(presetCommand(opt.dataset.command, $("url").value.trim()), $("url").value.trim());
});
// The stored presets as a list of {name, command, ...}.
function readPresets() {
  return call("load_custom_presets").then((r) => {
    if (failure(r)) throw new Error(failure(r));
    let presets = [];
    try { presets = JSON.parse(r.data || "[]"); } catch (e) { presets = []; }
    if (!presets || typeof presets !== "object") presets = [];
    if (!Array.isArray(presets)) presets = Object.keys(presets).map((k) => Object.assign({ name: k }, presets[k]));
    return presets;
  });
}
let userPresets = [];  // as last read: the extension lists them and queues with them
function loadPresets() {
  readPresets().catch((e) => { status("Your presets could not be read: " + e.message, true); return []; }).then((presets) => {
    userPresets = presets;
    const select = $("custom-presets");
    const chosen = select.value;  // read again while the user has one chosen: it stays chosen
    select.textContent = "";
    select.appendChild(el("option", { value: "", text: "Your presets…" }));
    for (const p of presets) {
      const opt = el("option", { text: p.name || "Preset" });
      if (p.command) opt.dataset.command = p.command;
      select.appendChild(opt);
    }
    select.value = chosen;
    if (select.selectedIndex < 0) select.value = "";
    select.hidden = presets.length === 0;
  });
}
$("preset-save").addEventListener("click", () => {
  const name = $("preset-name").value.trim();
  const command = $("command").value.trim();
  if (!name || !command) { status("Give the preset a name and a command", true); return; }
  const url = $("url").value.trim();
  // The link itself is not part of a preset: {url} stands for it.
  const stored = url ? command.split(quote(url)).join('"{url}"') : command;
  readPresets().then((presets) => {
    const kept = presets.filter((p) => p.name !== name).concat([{ name, command: stored }]);
    return call("save_custom_presets", JSON.stringify(kept));
  }).then((r) => {
    if (failure(r)) throw new Error(failure(r));
    $("preset-name").value = "";
    status("Preset saved: " + name);
    loadPresets();
  }).catch((e) => status("The preset was not saved: " + e.message, true));
});
$("preset-export").addEventListener("click", () => {
  call("export_presets_dialog", false, false).then((r) => {
    if (r && r.cancelled) return;
    const err = failure(r);
    status(err ? "The presets were not exported: " + err : "Presets exported to " + r.path, !!err);
  });
});

// ---- the queue and the running job ----
const queue = createQueue($("queue"), {
  started(item) {
    logPane.append("=== " + item.title + " ===");
    showJob(item);
    setProgress(0, "", "");
    setControls("running");
  },
  finished(item) {
    logPane.flush();
    // The next item starts as soon as this one ends: the job card is then its.
    const next = queue.running();
    if (!next) showEnded(item);
    const more = queue.pending() ? " · " + queue.pending() + " waiting" : "";
    // The desktop says when the queue has run out (the window may be hidden).
    if (!next && !queue.pending() && item.state !== "cancelled") {
      call("notify_windows", item.state === "done" ? "Download finished" : "Download failed",
        item.state === "done" ? item.title : item.title + ": " + item.reason);
    }
    if (item.state === "failed") status("Failed: " + item.reason + more, true);
    else status((item.state === "done" ? "Done: " : "Cancelled: ") + item.title + more);
  },
  // The ended item's files once described: the card names those still there.
  described(item) {
    if (endedShown === item && !queue.running()) showOutputs(item);
  },
  changed() { $("queue-empty").hidden = queue.items().length > 0; },
});

// The job card at a job's end: its controls, the bar full or in the failure
// colour, and the files it made.
function showEnded(item) {
  setControls(item.state);
  if (item.state === "done") setProgress(100, "", "");
  if (item.state === "failed") {  // the bar in the failure colour, no "100%"
    pendingProgress = null;
    $("percent").textContent = "";
    $("speed").textContent = $("eta").textContent = "";
    $("file-percent").hidden = true;
  }
  $("bar").parentNode.classList.toggle("failed", item.state === "failed");
  endedShown = item;
  showOutputs(item);
}
let endedShown = null;
function showOutputs(item) {
  $("output").hidden = !item.outputs.length;
  $("output").textContent = "";
  for (const path of item.outputs) $("output").appendChild(queue.outputRow(path));
}

// The job part of the card names the job it shows (the link box may hold
// another link by then), and is hidden until a job runs.
function showJob(item) {
  endedShown = null;
  $("job").hidden = false;
  $("job-title").textContent = item ? item.title : "";
  $("job-url").textContent = item && item.input && item.input !== item.title ? item.input : "";
  $("output").hidden = true;
  $("output").textContent = "";
  $("bar").parentNode.classList.remove("failed");
}
// A new link's card starts clean: what an ended job showed goes (the queue
// keeps its row).
function clearEndedJob() {
  if (jobActive()) return;
  pendingProgress = null;
  $("job").hidden = true;
  $("bar").style.width = "0%";
  for (const id of ["job-title", "job-url", "percent", "file-percent", "speed", "eta", "output"]) $(id).textContent = "";
  $("file-percent").hidden = true;
  $("output").hidden = true;
  setControls("idle");
}
// A queue item still running or paused: the queue keeps an ended item as
// running until the commands it ran are read, and a late progress push then
// must not draw over "Done".
function jobActive() {
  const item = queue.running();
  return !!item && (item.state === "running" || item.state === "paused");
}

function setControls(state) {
  const active = state === "running" || state === "paused";
  $("pause").disabled = state !== "running";
  $("resume").disabled = state !== "paused";
  $("cancel").disabled = !active;
  $("job-state").textContent = { running: "Running", paused: "Paused", done: "Done", failed: "Failed", cancelled: "Cancelled" }[state] || "";
}
setControls("idle");

// Progress can arrive a hundred times a second; the page draws the latest
// value at most four times a second, on an animation frame.
let pendingProgress = null;
const askProgress = throttledPaint(drawProgress, 250);
function drawProgress() {
  const v = pendingProgress;
  if (!v) return;
  pendingProgress = null;
  const p = Math.max(0, Math.min(100, Number(v.percent) || 0));
  $("bar").style.width = p + "%";
  $("percent").textContent = p.toFixed(p < 10 ? 1 : 0) + "%";
  // The job's bar gives each phase its share; the file being fetched says
  // how far it is itself.
  const file = v.file === undefined || v.file === null ? null : Math.max(0, Math.min(100, Number(v.file) || 0));
  $("file-percent").hidden = file === null;
  $("file-percent").textContent = file === null ? "" : "This file " + file.toFixed(file < 10 ? 1 : 0) + "%";
  // A paused job moves at no speed and has no end in sight.
  const paused = queue.running() && queue.running().state === "paused";
  $("speed").textContent = v.speed && !paused ? v.speed : "";
  $("eta").textContent = v.eta && !paused ? "ETA " + v.eta : "";
}
function setProgress(percent, speed, eta, file) {
  pendingProgress = { percent, speed, eta, file };
  askProgress();
}

$("start").addEventListener("click", () => {
  const url = $("url").value.trim();
  dropStaleCommand(url);
  let command = $("command").value.trim();
  if (!command && url) {
    const local = localPathOf(url);
    if (local) { offerMediaInfo(local); return; }
    command = recipes.video(url);
  }
  if (!command) { status("Paste a link or type a command first", true); $("url").focus(); return; }
  const title = shownInfo && shownInfo.url === url && shownInfo.info.title ? shownInfo.info.title : url || command;
  const send = Object.assign({ cookies_txt: givenCookies() }, gallery && gallery.url === url ? gallery.sendOptions() : {});
  const item = queue.add(command, title, url, false, send);
  // A preset's command still as the preset made it: the job's history entry names the preset.
  const preset = $("custom-presets").selectedOptions[0];
  if (preset && preset.value && preset.dataset.command && presetCommand(preset.dataset.command, url) === command)
    item.presetName = preset.value;
  if (queue.running() && queue.running().command !== command) status("Added to the queue");
});
$("pause").addEventListener("click", () => call("pause_download").then((r) => { if (failure(r)) status(failure(r), true); }));
$("resume").addEventListener("click", () => call("resume_download").then((r) => { if (failure(r)) status(failure(r), true); }));
$("cancel").addEventListener("click", () => call("cancel_download").then((r) => { if (failure(r)) status(failure(r), true); }));
$("queue-clear").addEventListener("click", () => queue.clearFinished());

// The log is this tab's: the lines of a job another tab started stay there.
function logLine(line) {
  const owner = jobOwner();
  if (owner && owner !== "download") return;
  logPane.append(line);
  queue.log(line);
}
on("onLog", logLine);
on("veskAppendLog", logLine);
on("onProgress", (percent, speed, eta, file) => {
  if (!jobActive()) return;  // a push that comes in after the job's end is stale
  setProgress(percent, speed, eta, file);
  queue.progress(percent, speed);
});
on("onOutputDetected", (path) => queue.output(path));
on("veskDownloadPaused", (paused) => {
  setControls(paused ? "paused" : "running");
  queue.paused(paused);
  if (paused) $("speed").textContent = $("eta").textContent = "";
});
on("onComplete", (success, message, cancelled, files, blocked) => {
  if (!queue.running()) {  // a job the queue did not start (the extension's)
    if ($("job").hidden) showJob(null);
    setControls(cancelled ? "cancelled" : success ? "done" : "failed");
    if (success) setProgress(100, "", "");
    return;
  }
  queue.complete(success, message, cancelled, files, blocked);
  if (jobEnded) { jobEnded(); jobEnded = null; }
});

// ---- the browser extension: links it sends, the queue it drives ----
answerExtension(queue, () => userPresets, loadPresets);

// Closing while a job runs stops it first, so that the job ends as a cancel
// does (its partial file removed) rather than killed with the application;
// what waits in the queue stays unstarted. A job that does not end in time
// is left to the shutdown.
const kStopBeforeCloseMs = 20000;
let jobEnded = null;  // resolves the stop's wait at the job's end
function stopForClose() {
  queue.holdWaiting();
  if (!jobActive()) return Promise.resolve();
  const ended = new Promise((resolve) => {
    jobEnded = resolve;
    setTimeout(resolve, kStopBeforeCloseMs);
  });
  return call("cancel_download").then(() => ended);
}
guardClose(() => (jobActive() ? "A download is running. Close Vesk and stop it?" : ""), stopForClose);
