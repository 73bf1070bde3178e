// The page's own failures (uncaught errors and unhandled rejections) go to
// app.log through log_frontend. A classic script loaded right after
// page_events.js, so that an error thrown while the modules load is kept too:
// lines wait for the bridge, then go in order. Bounded: a failure that repeats
// every frame must not flood the log or the bridge.
(function () {
  "use strict";
  var kMaxLines = 100;   // per page load
  var kMaxQueued = 20;   // before the bridge is ready
  var kMaxChars = 2000;  // per line; the backend cuts at 4000 anyway
  var sent = 0;
  var queued = [];
  var ready = false;

  function send(message) {
    try {
      var p = window.veskApi.log_frontend("error", message);
      if (p && p.catch) p.catch(function () {});
    } catch (e) { /* the bridge is gone (the window closes): nothing left to tell */ }
  }
  function report(message) {
    if (sent >= kMaxLines) return;
    sent += 1;
    var text = String(message).slice(0, kMaxChars);
    if (sent === kMaxLines) text += " (further page errors are not logged)";
    if (ready) send(text);
    else if (queued.length < kMaxQueued) queued.push(text);
  }
  function describe(value) {
    if (value && value.stack) return String(value.stack);
    if (value && value.message) return String(value.message);
    try { return typeof value === "string" ? value : JSON.stringify(value); } catch (e) { return String(value); }
  }
  function flush() {
    if (ready || !window.veskApi || !window.veskApi.log_frontend) return;
    ready = true;
    queued.splice(0).forEach(send);
  }

  window.addEventListener("error", function (e) {
    // A resource that failed to load (an <img>, a <video>) is not a script error.
    if (e.target && e.target !== window) return;
    var file = (e.filename || "").replace(location.origin + "/", "");
    var where = file && !(e.error && e.error.stack) ? " (" + file + ":" + e.lineno + ":" + e.colno + ")" : "";
    report("Uncaught " + describe(e.error || e.message) + where);
  }, true);
  window.addEventListener("unhandledrejection", function (e) {
    report("Unhandled rejection: " + describe(e.reason));
  });
  // What the page's security policy refused to load or run. The
  // application's own evaluations try eval once per page load (and take
  // another way when it is refused): that one is not a fault.
  document.addEventListener("securitypolicyviolation", function (e) {
    if (e.blockedURI === "eval" && !e.sourceFile) return;
    report("Blocked by the page's security policy: " + e.effectiveDirective + " " + (e.blockedURI || "inline"));
  });
  if (window.veskApi && window.veskApi.ready) flush();
  else window.addEventListener("veskapiready", flush, { once: true });
})();
