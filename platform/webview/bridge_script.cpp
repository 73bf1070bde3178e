/*
 * Assembles JavaScript for a page as text: a config literal, the QWebChannel library, a fixed
 * shim, the channel object's name and a closing part, all within one function. In the page, a call
 * to an exposed method gets a number, leaves its promise resolver in `pending` under that number
 * and goes through send(), which queues it until the channel opens. The two statement builders
 * produce code for later use, which reaches the same state through `window.__veskLayer` to settle
 * a numbered call or add a subscription.
 */
#include "platform/webview/bridge_script.h"

#include <QFile>

#include "app/core/json_forms.h"

namespace vesk::webview {
namespace {

// Qt WebEngine carries the client half of QWebChannel as a resource.
const std::string& qwebchannel_js() {
  // Read once and never deleted, so the reference stays valid even while statics are destroyed at
  // exit. An empty text from a failed open is kept too; the resource is not tried again.
  static const std::string* text = [] {
    QFile file(":/qtwebchannel/qwebchannel.js");
    if (!file.open(QIODevice::ReadOnly)) return new std::string();
    return new std::string(file.readAll().toStdString());
  }();
  return *text;
}

// The shim reads these keys by name (`s.prevent`, `s.debounce`), so a key renamed here must be
// renamed there as well.
Json subscription_json(const DomSubscriptionSpec& s) {
  return Json{{"id", s.id}, {"event", s.event}, {"prevent", s.prevent_default}, {"debounce", s.debounce_ms}};
}

// The text ends inside an expression, after `channel.objects.`, and parses only once
// build_bridge_script adds the rest. Its first checks leave subframes, documents of another origin
// and documents already set up untouched; an empty origin admits only data: documents. Trailing
// undefined arguments are dropped: f(1, undefined) sends [1]. With a debounce of 200, events at 0,
// 50 and 100 ms give one delivery, at about 300 ms, carrying the last record, while preventDefault
// still runs for each event.
constexpr const char* kShim = R"JS(
  if (window.top !== window.self) return;
  if (CONFIG.origin ? location.origin !== CONFIG.origin : location.protocol !== "data:") return;
  if (window.__veskLayer) return;
  var transport = window.qt && window.qt.webChannelTransport;
  if (!transport) return;

  var layer = null, queue = [], seq = 0, pending = new Map(), subscribed = new Set();
  function send(action) { if (layer) action(layer); else queue.push(action); }

  function makeObject(spec) {
    var api = { ready: false };
    spec.methods.forEach(function (method) {
      api[method] = function () {
        var args = Array.prototype.slice.call(arguments);
        // Arguments left out take the command's defaults.
        while (args.length && args[args.length - 1] === undefined) args.pop();
        return new Promise(function (resolve) {
          var text;
          try { text = JSON.stringify(args); }
          catch (e) { resolve({ ok: false, error: "Arguments cannot be sent: " + e }); return; }
          var id = ++seq;
          pending.set(id, resolve);
          send(function (l) { l.call(CONFIG.token, id, spec.name, method, text); });
        });
      };
    });
    return api;
  }

  function describe(event) {
    var record = {};
    for (var key in event) {
      var value = event[key], type = typeof value;
      if (value === null || type === "string" || type === "number" || type === "boolean") record[key] = value;
    }
    var dt = event.dataTransfer;
    if (dt) {
      record.dataTransfer = {
        dropEffect: dt.dropEffect, effectAllowed: dt.effectAllowed,
        types: Array.prototype.slice.call(dt.types || []),
        files: Array.prototype.map.call(dt.files || [], function (f) {
          return { name: f.name, size: f.size, type: f.type, lastModified: f.lastModified };
        })
      };
    }
    var t = event.target;
    if (t && t.nodeType === 1) record.target = { tagName: t.tagName, id: t.id, className: String(t.className) };
    return record;
  }

  function subscribe(id, name, prevent, debounce) {
    if (subscribed.has(id)) return;
    subscribed.add(id);
    var timer = null, last = null;
    function deliver(record) { send(function (l) { l.domEvent(CONFIG.token, id, JSON.stringify(record)); }); }
    document.addEventListener(name, function (event) {
      if (prevent) event.preventDefault();
      var record = describe(event);
      if (debounce > 0) {
        last = record;
        clearTimeout(timer);
        timer = setTimeout(function () { deliver(last); }, debounce);
      } else {
        deliver(record);
      }
    });
  }

  var objects = CONFIG.objects.map(function (spec) {
    var api = makeObject(spec);
    window[spec.name] = api;
    return { spec: spec, api: api };
  });
  Object.defineProperty(window, "__veskLayer", { value: Object.freeze({
    resolve: function (id, result) {
      var done = pending.get(id);
      if (done) { pending.delete(id); done(result); }
    },
    subscribe: subscribe
  }) });
  CONFIG.subscriptions.forEach(function (s) { subscribe(s.id, s.event, s.prevent, s.debounce); });
  if (!CONFIG.selectText) {
    // The script runs as the document is created, before it has an element.
    var noSelect = function () {
      var style = document.createElement("style");
      style.textContent = "*{-webkit-user-select:none;user-select:none}";
      (document.head || document.documentElement).appendChild(style);
    };
    if (document.documentElement) noSelect();
    else document.addEventListener("DOMContentLoaded", noSelect, { once: true });
  }

  new QWebChannel(transport, function (channel) {
    layer = channel.objects.)JS";

}  // namespace

std::string build_bridge_script(const BridgeScriptConfig& config) {
  Json objects = Json::array();
  for (const auto& o : config.objects)
    objects.push_back(Json{{"name", o.name}, {"methods", o.methods}, {"readyEvent", o.ready_event}});
  Json subscriptions = Json::array();
  for (const auto& s : config.subscriptions) subscriptions.push_back(subscription_json(s));
  Json cfg{{"origin", config.trusted_origin},
           {"token", config.token},
           {"objects", objects},
           {"subscriptions", subscriptions},
           {"selectText", config.select_text}};

  // "use strict" takes effect only as the first statement of the function, so nothing may be put
  // before it. CONFIG has to precede the shim, which reads it at once.
  std::string script = "(function () {\n\"use strict\";\nvar CONFIG = " + to_page_json(cfg) + ";\n";
  // qwebchannel.js declares QWebChannel; inside this function it stays private.
  script += qwebchannel_js();
  script += kShim;
  script += kBridgeChannelName;
  // The leading semicolon completes the assignment to `layer`. Only then is the queue emptied, in
  // call order; from here on send() passes actions straight through.
  script += R"JS(;
    queue.splice(0).forEach(function (action) { action(layer); });
    // Announced once the document is parsed, so that every listener the
    // page's own scripts add hears it.
    function announce() {
      objects.forEach(function (o) {
        o.api.ready = true;
        window.dispatchEvent(new Event(o.spec.readyEvent));
      });
    }
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", announce, { once: true });
    else announce();
  });
})();
)JS";
  return script;
}

// The `&&` guard makes this a no-op in a document where the shim returned early. An id that is
// already subscribed is ignored, so running the statement twice adds no second listener.
std::string subscribe_statement(const DomSubscriptionSpec& s) {
  return "window.__veskLayer && window.__veskLayer.subscribe(" + std::to_string(s.id) + ", " +
         to_page_json(Json(s.event)) + ", " + (s.prevent_default ? "true" : "false") + ", " +
         std::to_string(s.debounce_ms) + ");";
}

// `result_text` is pasted in unquoted, so it must already be a valid JavaScript expression. The
// page forgets an id once it is settled, so a repeated or unknown one does nothing.
std::string resolve_statement(long long id, const std::string& result_text) {
  return "window.__veskLayer && window.__veskLayer.resolve(" + std::to_string(id) + ", " + result_text + ");";
}

}  // namespace vesk::webview
