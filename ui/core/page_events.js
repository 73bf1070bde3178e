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
  // fixture first, then the answer a section gave, then the default.
  function readHook(name, fallback) {
    return function () {
      record(name, arguments);
      var f = window.__vesk.fixtures[name];
      if (f !== undefined) return typeof f === "string" ? f : JSON.stringify(f);
      var answer = window.__vesk.answers[name] || fallback;
      return JSON.stringify(typeof answer === "function" ? answer.apply(null, arguments) : answer);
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
  window.veskGetPresets = readHook("veskGetPresets", []);
  window.veskGetMediaOptions = readHook("veskGetMediaOptions", { mode: "video", container: "mp4" });
  window.veskGetExtensionHistory = readHook("veskGetExtensionHistory", []);
  window.veskGetExtensionProgress = readHook("veskGetExtensionProgress", { running: false, percent: 0 });
  window.veskOpenHistoryFile = readHook("veskOpenHistoryFile", { ok: false, error: "Not in history" });
  window.veskGetCodecOptions = readHook("veskGetCodecOptions", { ok: true, video: ["h264", "hevc", "av1"], audio: ["aac", "opus", "mp3"] });
  window.veskGetImageOptions = readHook("veskGetImageOptions", { ok: true, formats: ["png", "jpg", "webp"] });
  window.veskGetModeSnapshot = readHook("veskGetModeSnapshot", function (req) { return { ok: true, mode: req && req.mode, settings: {} }; });
  window.veskSaveModeSnapshot = readHook("veskSaveModeSnapshot", { ok: true });
  window.veskGetSettings = readHook("veskGetSettings", {});
  window.veskSetSettings = readHook("veskSetSettings", { ok: true });
  window.veskGetAuthStatus = readHook("veskGetAuthStatus", {});
  window.veskAuthConnect = readHook("veskAuthConnect", { ok: true });
  window.veskAuthDisconnect = readHook("veskAuthDisconnect", { ok: true });
  window.veskAuthVerify = readHook("veskAuthVerify", { ok: true });
  window.veskSetAutoDetectMediaType = readHook("veskSetAutoDetectMediaType", { ok: true });
  window.veskShowTab = notify("veskShowTab");
  window.veskQueueControl = readHook("veskQueueControl", { ok: true });
  window.veskEnqueue = readHook("veskEnqueue", { ok: true, queued: true });
})();
