// Every function the backend calls in this page. A classic script that
// index.html loads first and synchronously, so that all of them exist before
// the rest of the page loads and long before the page reports itself ready:
// even the earliest push finds its function. Each records its call in
// window.__events ({name, args, at}, for tests and the log view) and hands it
// to the page's listeners (modules listen with on() of core/page.js).
//
// The names below are the backend's side of the contract: a callback the
// backend starts calling is added here, once, and a section subscribes to it.
(function () {
  "use strict";
  var events = [];
  var listeners = [];
  window.__events = events;
  window.__vesk = {
    listen: function (fn) { listeners.push(fn); events.forEach(function (e) { fn(e); }); },
    // Set once the sections have loaded what they share (core/page.js): the
    // extension hooks answer nothing before, which the bridge reports as
    // "starting up".
    ready: false,
    // What an extension hook answers, set by a test ("" means: not ready).
    fixtures: {},
    // What an extension hook answers, set by the section that knows.
    answers: {}
  };
  function record(name, args) {
    var e = { name: name, args: Array.prototype.slice.call(args), at: Date.now() };
    events.push(e);
    if (events.length > 2000) events.splice(0, events.length - 2000);
    listeners.forEach(function (fn) { try { fn(e); } catch (err) { console.error(err); } });
    return e;
  }
  // A hook the extension bridge reads: JSON text, synchronously. The test's
  // fixture first, then the answer of the section that holds the state;
  // null while no section answers or the page is still loading.
  function readHook(name) {
    return function () {
      record(name, arguments);
      var f = window.__vesk.fixtures[name];
      if (f !== undefined) return typeof f === "string" ? f : JSON.stringify(f);
      var answer = window.__vesk.answers[name];
      if (!answer || !window.__vesk.ready) return null;
      return JSON.stringify(answer.apply(null, arguments));
    };
  }
  function notify(name) { return function () { record(name, arguments); }; }

  // First group: window.reactCallbacks.
  window.reactCallbacks = {};
  ["onLog", "onProgress", "onOutputDetected", "onComplete", "onVideoInfoResult", "onVideoInfoBatchDone",
   "onAppUpdate", "onAppUpdateOpen"].forEach(function (name) { window.reactCallbacks[name] = notify(name); });

  // Second group: functions called directly.
  ["onLecteurMessage", "applyInitialSettings", "openMediaFile", "veskOnFileDrop", "veskAppendLog",
   "veskDownloadPaused"].forEach(function (name) { window[name] = notify(name); });

  // Third group: hooks of the browser-extension bridge.
  window.veskExtensionOutdated = notify("veskExtensionOutdated");
  ["veskGetPresets", "veskGetMediaOptions", "veskGetExtensionHistory", "veskGetExtensionProgress",
   "veskOpenHistoryFile", "veskGetCodecOptions", "veskGetImageOptions", "veskGetModeSnapshot",
   "veskSaveModeSnapshot", "veskGetSettings", "veskSetSettings", "veskGetAuthStatus", "veskAuthConnect",
   "veskAuthDisconnect", "veskAuthVerify", "veskSetAutoDetectMediaType", "veskQueueControl", "veskEnqueue"]
    .forEach(function (name) { window[name] = readHook(name); });
  window.veskShowTab = notify("veskShowTab");
})();
