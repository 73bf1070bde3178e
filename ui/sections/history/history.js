// The History section: the entries of past jobs (get_history), each with its
// state (a failure's short reason, the tool's text behind "Details"), the
// size and length of its file, ways to open the file or its folder, its
// media facts on a click (kept with the entry, or asked for with
// get_output_specs), the diagnostic zip on a failed one, and a way to remove
// it. The browser extension lists the same entries and opens
// their files.
import { $, addSection, afterCall, answer, call, el, failure, statusOf } from "../../core/page.js";
import { detailRows, duration, fileSize } from "./history_detail.js";
import { detailsOf, shortReason } from "../download/failure_reason.js";

const status = statusOf("history");

// What the extension receives of the history: the newest entries.
const kExtensionHistoryMax = 50;
let entries = [];  // the entries as last read, newest first
// The cards as last listed, by entry id: a note or a late answer finds its
// card without walking the list, so a long history opens in linear time.
const cards = new Map();

addSection({
  id: "history",
  label: "History",
  onStart: loadHistory,
  onShow: loadHistory,
  markup: `
    <div class="card">
      <div class="row spread"><h2>History</h2><div><button id="history-refresh">Refresh</button> <button id="history-clear" class="danger">Clear all</button></div></div>
      <ul id="history" class="list"></ul>
      <p id="history-empty" class="muted" hidden>Nothing downloaded yet.</p>
    </div>
  `,
});

function loadHistory() {
  return call("get_history").then((r) => {
    const list = $("history");
    // The failure folds a user opened stay open when the list is read again.
    foldsOpen = new Set([...list.children].filter((li) => li.querySelector(".failure-details[open]")).map((li) => li.dataset.id));
    list.textContent = "";
    const items = (r && Array.isArray(r.items) && r.items) || [];
    if (!failure(r)) entries = items;
    $("history-empty").hidden = items.length > 0;
    $("history-empty").textContent = failure(r) ? "The history could not be read: " + failure(r) : "Nothing downloaded yet.";
    $("history-empty").className = failure(r) ? "error" : "muted";
    if (failure(r)) $("history-empty").hidden = false;
    cards.clear();
    const all = document.createDocumentFragment();
    for (const item of items) {
      const card = entryCard(item);
      cards.set(String(item.id), card);
      all.appendChild(card);
    }
    list.appendChild(all);
    // Only entries whose actions said something have a note to show again.
    for (const id of notes.keys()) paintNote(id);
  });
}

let foldsOpen = new Set();  // entry ids whose failure fold was open before the list was read again
function openFold(fold, id) {
  fold.open = foldsOpen.has(String(id));
  return fold;
}

// Date.toLocaleString's own text, with one formatter for the whole list
// (which, unlike toLocaleString, throws on a date that does not read).
const dateFormat = new Intl.DateTimeFormat(undefined, {
  year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "numeric", second: "numeric",
});
function dateText(date) {
  const moment = new Date(date);
  return Number.isNaN(moment.getTime()) ? "Invalid Date" : dateFormat.format(moment);
}
function entryCard(item) {
  const ok = item.success === true, cancelled = item.cancelled === true;
  const failed = !ok && !cancelled;
  const when = item.date ? dateText(item.date) : "";
  const facts = el("div", { cls: "history-detail", hidden: "" });
  const state = el("div", { cls: "history-state muted", hidden: "" });
  // A failure reads as a sentence; the tool's own words stay behind "Details".
  const raw = failed ? String((item.errorDetail && item.errorDetail.lastError) || item.error || "") : "";
  const reason = failed ? shortReason(item.error || raw) || "failed" : "";
  const general = (item.detail && item.detail.general) || {};
  const meta = [when, cancelled ? "cancelled" : ok ? "done" : reason, fileSize(general.size), duration(general.duration)];
  const describable = Boolean(item.output || item.detail);
  const body = el("div", { cls: "grow" + (describable ? " history-open" : "") }, [
    el("div", { cls: "title", text: item.title || item.input || item.id }),
    el("div", { cls: "muted history-meta", text: meta.filter(Boolean).join(" · ") }),
    raw && raw !== reason ? openFold(detailsOf(raw, el), item.id) : null,
    facts,
    state,
  ]);
  // The card itself opens its facts; the fold and the panel keep their own clicks.
  if (describable)
    body.addEventListener("click", (e) => {
      if (!e.target.closest("details, .history-detail, .history-state")) toggleDetail(item, facts);
    });
  const li = el("li", { cls: "history-entry" }, [
    el("span", { cls: "dot " + (ok ? "ok" : cancelled ? "" : "fail") }),
    body,
    describable ? el("button", { cls: "history-details", text: "Details", onclick: () => toggleDetail(item, facts) }) : null,
    item.output ? el("button", { cls: "history-open-file", text: "Open", onclick: () => openOutput(item) }) : null,
    item.output ? el("button", { cls: "history-folder", text: "Show in folder", onclick: () => showFolder(item) }) : null,
    failed ? el("button", { cls: "history-diagnostic", text: "Diagnostic zip", title: "A zip of the logs and recent failures for support", onclick: () => exportDiagnostic(item.id) }) : null,
    el("button", { text: "Remove", onclick: () => call("remove_history_item", item.id).then((res) => said(res, "Removed")) }),
  ]);
  li.dataset.id = item.id;
  if (opened.has(item.id)) {
    facts.hidden = false;
    const known = item.detail || opened.get(item.id);
    if (known) show(facts, known);
    else { facts.dataset.state = "busy"; facts.textContent = "Reading the file…"; }
  }
  return li;
}

// Opening goes through the desktop, which may refuse: the card says so
// beside the entry, not only in the status line.
function openOutput(item) {
  call("open_file", item.output).then((r) => {
    const err = failure(r);
    const done = r && r.fallback === "folder" ? "The file is gone: asked the desktop to show its folder" : "Asked the desktop to open " + item.output;
    note(item.id, err ? "Could not open it: " + err : done, !!err);
    said(r, done);
  });
}
function showFolder(item) {
  call("open_file_location", item.output).then((r) => {
    const err = failure(r);
    note(item.id, err ? "Could not show its folder: " + err : "Shown in the file manager", !!err);
    said(r, "Shown in the file manager");
  });
}

// The entry's media facts: those kept with it, else the file described now.
// Open panels stay open when the list is read again.
const opened = new Map();  // entry id -> the detail shown, or null while it is asked for
function toggleDetail(item, box) {
  if (!box.hidden) {
    box.hidden = true;
    opened.delete(item.id);
    return;
  }
  box.hidden = false;
  const known = item.detail || opened.get(item.id);
  if (known) {
    opened.set(item.id, known);
    return show(box, known);
  }
  opened.set(item.id, null);
  box.dataset.state = "busy";
  box.textContent = "Reading the file…";
  call("get_output_specs", item.output).then((r) => {
    const card = cards.get(String(item.id));
    const current = card ? card.querySelector(".history-detail") : box;
    if (failure(r) || !r || !r.detail) {
      opened.delete(item.id);
      current.dataset.state = "failed";
      current.textContent = "The file could not be described: " + (failure(r) || "no facts");
      return;
    }
    if (!opened.has(item.id)) return;  // closed meanwhile
    opened.set(item.id, r.detail);
    show(current, r.detail);
  });
}
function show(box, detail) {
  box.textContent = "";
  for (const [part, rows] of detailRows(detail)) {
    box.appendChild(el("div", { cls: "history-part", text: part }));
    for (const [label, value] of rows)
      box.appendChild(el("div", { cls: "history-fact" }, [el("span", { cls: "muted", text: label }), el("span", { text: value })]));
  }
  box.dataset.state = "done";
}

// Writing the zip can take a minute and a half (the tools are asked their
// versions); the list may be read again meanwhile, so what a card's actions
// said is kept by entry and shown on whichever card stands for it.
const notes = new Map();  // entry id -> {busy (the zip is being written), text, error}
function note(id, text, error, busy) {
  const before = notes.get(id);
  notes.set(id, { busy: busy === undefined ? Boolean(before && before.busy) : busy, text, error });
  paintNote(id);
}
function paintNote(id) {
  const note = notes.get(id);
  const card = note && cards.get(String(id));
  if (!card) return;
  const state = card.querySelector(".history-state");
  state.hidden = false;
  state.className = "history-state " + (note.error ? "error" : "muted");
  state.textContent = note.text;
  const button = card.querySelector(".history-diagnostic");
  if (button) button.disabled = note.busy;
}
function exportDiagnostic(id) {
  note(id, "Writing the diagnostic zip…", false, true);
  call("export_diagnostic_report").then((r) => {
    const err = failure(r);
    note(id, err ? "The zip could not be written: " + err : "Written: " + r.path, !!err, false);
    said(r, err ? "" : "Diagnostic zip written: " + r.path);
  });
}

// Says what a command did, or why it failed.
function said(result, done) {
  const err = failure(result);
  status(err ? err : done, !!err);
}
$("history-refresh").addEventListener("click", loadHistory);
$("history-clear").addEventListener("click", () => {
  if (confirm("Remove every entry of the history?")) call("clear_history").then((r) => said(r, "History cleared"));
});

// Every change of the store, whichever section made it, is read again.
for (const name of ["add_to_history", "remove_history_item", "clear_history"]) afterCall(name, () => loadHistory());

// ---- the browser extension ----
answer("veskGetExtensionHistory", () => ({
  ok: true,
  items: entries.slice(0, kExtensionHistoryMax).map((e) => ({
    id: e.id, date: e.date, type: e.type, title: e.title || e.input || "", input: e.input || "",
    output: e.output || "", success: e.success === true, cancelled: e.cancelled === true,
  })),
}));
// Only a file that a history entry names is opened: the backend opens it
// (mode "file"), or the page shows it in its folder.
answer("veskOpenHistoryFile", (id, mode) => {
  const entry = entries.find((e) => e.id === id);
  if (!entry || !entry.output) return { ok: false, code: "NOT_FOUND", message: "This entry is not in the history." };
  if (mode === "file") return { ok: true, path: entry.output, alternates: null };
  call("open_file_location", entry.output).then((r) => said(r, "Shown in the file manager"));
  return { ok: true, path: entry.output };
});
