// What every section of the page shares: calls to the backend, the backend's
// events, a few DOM helpers, and the layout (title bar with one tab per
// section, the sections, the status line, dropped files). index.html ends by
// calling start() once every section has added itself.

// ---- calls ----
// window.veskApi has one method per command, each giving a Promise of the
// command's JSON result. The bridge sets veskApi.ready and sends
// "veskapiready" once the document is parsed; calls wait for it.
const connected = !!window.veskApi;
const apiReady = new Promise((resolve) => {
  if (window.veskApi && window.veskApi.ready) return resolve(window.veskApi);
  window.addEventListener("veskapiready", () => resolve(window.veskApi), { once: true });
});

export function call(name, ...args) {
  if (!window.veskApi) return Promise.resolve({ ok: false, error: "The backend is not connected" });
  return apiReady.then((api) => api[name](...args)).then((result) => {
    for (const fn of afterCalls.get(name) || []) {
      try {
        fn(result, ...args);
      } catch (err) {
        console.error(err);
      }
    }
    return result;
  });
}

// Calls fn(result, ...args) after each call of the command `name`, whoever
// made it: a section that keeps a copy of a store hears of every change.
const afterCalls = new Map();  // name -> [fn]
export function afterCall(name, fn) {
  if (!afterCalls.has(name)) afterCalls.set(name, []);
  afterCalls.get(name).push(fn);
}

// One usage event for the session's counters (the backend drops it when
// telemetry is off); never waited for, never in the way of the action.
export function count(key) {
  call("telemetry_count", key).catch(() => {});
}

// The error text of a {"ok": false} result, or null.
export function failure(result) {
  if (result && typeof result === "object" && result.ok === false) return result.error || result.message || result.reason || "Failed";
  return null;
}

// ---- the one job ----
// The backend runs one job at a time and every tab hears its pushes; the
// tab that started it says so, so that the others leave its lines alone.
let jobTab = null;
export function claimJob(tab) { jobTab = tab; }
export function releaseJob(tab) { if (jobTab === tab) jobTab = null; }
// The tab whose job runs, or null (none, or one no tab started: the extension's).
export function jobOwner() { return jobTab; }

// ---- events ----
// The functions the backend calls are defined (and their calls recorded) by
// core/page_events.js before any module loads. Sections subscribe while they
// load; delivery starts in start(), with the calls that came in before then
// delivered first, in the order they came.
const handlers = new Map();  // name -> [fn]

// Calls fn(...args) for each call of the page function or callback `name`.
export function on(name, fn) {
  if (!handlers.has(name)) handlers.set(name, []);
  handlers.get(name).push(fn);
}

// Makes fn(...args) the answer of the extension hook `name` (a value the
// hook sends as JSON text), unless a test set a fixture for it.
export function answer(name, fn) {
  window.__vesk.answers[name] = fn;
}

function deliverEvents() {
  window.__vesk.listen((e) => {
    for (const fn of handlers.get(e.name) || []) {
      try {
        fn(...e.args);
      } catch (err) {
        console.error(err);
      }
    }
  });
}

// ---- DOM helpers ----
export const $ = (id) => document.getElementById(id);

// el("button", {text: "Open", cls: "primary", onclick: fn, title: "…"}, [children])
export function el(tag, props, children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(props || {})) {
    if (k === "text") node.textContent = v;
    else if (k === "cls") node.className = v;
    else if (k.slice(0, 2) === "on") node.addEventListener(k.slice(2), v);
    else node.setAttribute(k, v);
  }
  for (const c of children || []) if (c) node.appendChild(c);
  return node;
}

// ---- layout ----
const root = document.documentElement;
const sections = [];  // {id, button, onLoad, onStart, onShow, onDrop, defaultDrop}
// The shown section is the one <html data-tab> names: a rule per section.
const tabRules = document.head.appendChild(document.createElement("style")).sheet;

// Adds a section (its tab follows those added before) and returns its
// <section id="tab-<id>"> element, already holding `markup`, so that the
// section's code finds its elements at once.
//   id            the tab's name ("history"; also ?tab=history in the link)
//   label         the tab's text
//   markup        the section's HTML
//   onLoad()      called once the backend is connected, before the page says
//                 it is ready; returns a Promise of what other sections need
//                 from the start (the settings)
//   onStart()     called once the page is ready: where a section loads what
//                 it shows first
//   onShow()      called each time the tab is shown
//   onDrop(paths) files dropped on the window while this tab is shown
//   defaultDrop   true: this section takes files dropped on a tab without onDrop
export function addSection({ id, label, markup, onLoad, onStart, onShow, onDrop, defaultDrop }) {
  const element = document.createElement("section");
  element.id = "tab-" + id;
  element.className = "tab";
  element.innerHTML = markup;
  document.querySelector("main").appendChild(element);
  tabRules.insertRule(`:root[data-tab="${id}"] #tab-${id} { display: block; }`, tabRules.cssRules.length);

  const button = el("button", { role: "tab", "aria-selected": String(root.dataset.tab === id), text: label });
  button.dataset.tab = id;
  button.addEventListener("click", () => showTab(id));
  document.querySelector(".tabs").appendChild(button);

  sections.push({ id, button, onLoad, onStart, onShow, onDrop, defaultDrop });
  return element;
}

// Shows the section `id` (an unknown name is ignored).
export function showTab(id) {
  const shown = sections.find((s) => s.id === id);
  if (!shown) return;
  root.dataset.tab = id;
  for (const s of sections) s.button.setAttribute("aria-selected", String(s === shown));
  paintStatus();
  if (shown.onShow) shown.onShow();
  document.dispatchEvent(new CustomEvent("vesk-tab-shown", { detail: id }));
}

// ---- the status line ----
// A message belongs to the tab that said it: the footer shows the shown
// tab's latest message, or a newer one of the whole page (start-up,
// updates), and fades it after a while (an error later). An error also
// stands next to the control the user last used in that tab, until the
// tab's next message.
const kFadeMs = 6000;
const kErrorFadeMs = 12000;
const messages = new Map();     // tab id ("" for the whole page) -> {text, isError, at}
const lastControls = new Map(); // tab id -> the control last clicked or typed in
const nearErrors = new Map();   // tab id -> the error shown next to that control
let fadeTimer = 0;

function paintStatus() {
  const own = messages.get(root.dataset.tab);
  const wide = messages.get("");
  const shown = !own || (wide && wide.at > own.at) ? wide : own;
  const line = $("status");
  clearTimeout(fadeTimer);
  line.textContent = shown ? shown.text : "";
  line.classList.toggle("error", !!(shown && shown.isError));
  const left = shown ? shown.at + (shown.isError ? kErrorFadeMs : kFadeMs) - performance.now() : 0;
  line.classList.toggle("faded", left <= 0);
  if (left > 0) fadeTimer = setTimeout(() => line.classList.add("faded"), left);
}

function sectionOf(node) {
  const section = node && node.closest && node.closest("main > section.tab");
  return section ? section.id.replace(/^tab-/, "") : null;
}
function noteControl(e) {
  const control = e.target.closest && e.target.closest("button, input, select, textarea, summary");
  const tab = sectionOf(control);
  if (tab) lastControls.set(tab, control);
}
document.addEventListener("click", noteControl, true);
document.addEventListener("keydown", (e) => { if (e.key === "Enter") noteControl(e); }, true);

// The error next to the control the user last used in `tab`, unless the
// section already shows that error in view.
function showNearControl(tab, text) {
  const old = nearErrors.get(tab);
  if (old) old.remove();
  nearErrors.delete(tab);
  const control = lastControls.get(tab);
  if (!text || !control || !control.isConnected || control.closest("[hidden]")) return;
  const section = control.closest("main > section.tab");
  const said = Array.from(section.querySelectorAll(".error")).some((node) => {
    const own = node.textContent.trim();
    return own && !node.closest("[hidden]") && (text.includes(own) || own.includes(text));
  });
  if (said) return;
  const note = el("div", { cls: "error near-error", role: "alert", text });
  (control.closest(".row") || control).after(note);
  nearErrors.set(tab, note);
}

function setStatus(tab, text, isError) {
  messages.set(tab, { text: String(text), isError: !!isError, at: performance.now() });
  if (tab) showNearControl(tab, isError ? String(text) : "");
  paintStatus();
}

// A message of the whole page (shown on every tab).
export function status(text, isError) {
  setStatus("", text, isError);
}
// The status function of the section `tab`: its messages show while its tab
// is shown.
export function statusOf(tab) {
  return (text, isError) => setStatus(tab, text, isError);
}

// The page's scheme, and the window frame's to match.
export function setScheme(scheme) {
  root.dataset.scheme = scheme;
  call("set_frame_scheme", scheme);
}

// What a section says before the window closes: question() gives a
// question to confirm ("A download is running…"), or "" when closing loses
// nothing; stop() ends that work once the user chose to close anyway, and
// gives a Promise that settles when it has ended.
const closeGuards = [];  // {question, stop}
export function guardClose(question, stop) {
  closeGuards.push({ question, stop });
}

// Hands dropped files to the shown section, or to the default one.
function dropFiles(paths) {
  if (!paths || !paths.length) return;
  const shown = sections.find((s) => s.id === root.dataset.tab);
  const target = shown && shown.onDrop ? shown : sections.find((s) => s.defaultDrop && s.onDrop);
  if (target) target.onDrop(paths);
}

// The title bar's controls of a frameless window (moved by the empty part of
// the bar) and the scheme.
$("scheme-toggle").addEventListener("click", () => setScheme(root.dataset.scheme === "dark" ? "light" : "dark"));
// The window manager takes the move over once the pointer has left the
// press point with the button held: until then a click, and the double-click
// that maximises, stay the page's (a move started at the press would swallow
// the release).
let pressedAt = null;
$("drag").addEventListener("mousedown", (e) => { pressedAt = e.button === 0 ? [e.screenX, e.screenY] : null; });
document.addEventListener("mousemove", (e) => {
  if (!pressedAt) return;
  if (!(e.buttons & 1)) { pressedAt = null; return; }
  if (Math.abs(e.screenX - pressedAt[0]) + Math.abs(e.screenY - pressedAt[1]) < 4) return;
  pressedAt = null;
  call("window_start_move");
});
document.addEventListener("mouseup", () => { pressedAt = null; });
$("drag").addEventListener("dblclick", () => call("window_toggle_maximize"));
$("win-min").addEventListener("click", () => call("window_minimize"));
$("win-max").addEventListener("click", () => call("window_toggle_maximize"));
// Whether the window may close now: true when closing loses nothing;
// otherwise the page's own dialog asks, and the window stays until the user
// chose to stop the work, which then closes it. Also the backend's question
// when the desktop closes the window (it closes only on true).
function closeConfirmed() {
  const busy = closeGuards.filter((g) => g.question());
  if (!busy.length) return true;
  const dialog = $("close-dialog");
  $("close-question").textContent = busy[0].question();
  if (!dialog.open) {
    for (const id of ["close-keep", "close-stop"]) $(id).disabled = false;
    dialog.showModal();
  }
  $("close-keep").focus();
  return false;
}
window.veskCloseRequested = closeConfirmed;
$("win-close").addEventListener("click", () => {
  if (closeConfirmed()) call("window_close");
});
$("close-keep").addEventListener("click", () => $("close-dialog").close());
$("close-stop").addEventListener("click", () => {
  for (const id of ["close-keep", "close-stop"]) $(id).disabled = true;
  $("close-question").textContent = "Stopping…";
  const stops = closeGuards.filter((g) => g.question()).map((g) => Promise.resolve().then(g.stop));
  Promise.allSettled(stops).then(() => call("window_close"));
});

// The dashed outline while files are dragged over the window.
document.addEventListener("dragenter", () => document.body.classList.add("dropping"));
document.addEventListener("dragleave", (e) => { if (!e.relatedTarget) document.body.classList.remove("dropping"); });
document.addEventListener("drop", () => document.body.classList.remove("dropping"));

on("veskShowTab", showTab);
on("veskOnFileDrop", dropFiles);
// The status line names an offer the check found, and a download verified and ready.
const updateLines = { available: "An update is available: ", ready: "An update is ready to install: " };
on("onAppUpdate", (snap) => {
  const line = snap && updateLines[snap.status];
  if (line) status(line + (snap.version || ""));
});

// ---- start ----
// Shows the tab the link asked for (?tab=…, else the first), starts
// delivering the backend's events, and once the backend is connected lets the
// sections load what the others need (a failed load does not hold the page
// back), then says so, reports the page ready and lets each section start.
// A command filled in once the status says "Ready" sees the settings.
export function start() {
  showTab((sections.find((s) => s.id === root.dataset.tab) || sections[0]).id);
  deliverEvents();
  if (!connected) {
    status("Open this page from Vesk to use it", true);
    return;
  }
  const loads = () => Promise.allSettled(sections.filter((s) => s.onLoad).map((s) => Promise.resolve().then(s.onLoad)));
  apiReady.then(loads).then(() => {
    status("Ready");
    window.__vesk.ready = true;
    call("report_frontend_ready");
    for (const s of sections) if (s.onStart) s.onStart();
  });
}
