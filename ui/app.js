// The stand-in page: four tabs over the backend's commands (window.veskApi)
// and events (recorded by the inline script of index.html).
(function () {
  "use strict";
  var $ = function (id) { return document.getElementById(id); };
  var root = document.documentElement;

  // ---- backend calls ----
  var apiReady = new Promise(function (resolve) {
    if (window.veskApi && window.veskApi.ready) return resolve(window.veskApi);
    window.addEventListener("veskapiready", function () { resolve(window.veskApi); }, { once: true });
  });
  function call(name) {
    var args = Array.prototype.slice.call(arguments, 1);
    if (!window.veskApi) return Promise.resolve({ ok: false, error: "The backend is not connected" });
    return apiReady.then(function (api) { return api[name].apply(null, args); });
  }
  function failure(result) {
    if (result && typeof result === "object" && result.ok === false) return result.error || result.message || result.reason || "Failed";
    return null;
  }
  function status(text, isError) {
    var el = $("status");
    el.textContent = text;
    el.classList.toggle("error", !!isError);
  }
  function el(tag, props, children) {
    var node = document.createElement(tag);
    Object.keys(props || {}).forEach(function (k) {
      if (k === "text") node.textContent = props[k];
      else if (k === "cls") node.className = props[k];
      else if (k.slice(0, 2) === "on") node.addEventListener(k.slice(2), props[k]);
      else node.setAttribute(k, props[k]);
    });
    (children || []).forEach(function (c) { if (c) node.appendChild(c); });
    return node;
  }
  function quote(text) { return '"' + String(text).replace(/(["\\$`])/g, "\\$1") + '"'; }

  // ---- tabs, scheme, window controls ----
  function showTab(tab) {
    if (["download", "history", "mediainfo", "settings"].indexOf(tab) < 0) return;
    root.dataset.tab = tab;
    document.querySelectorAll(".tabs button").forEach(function (b) {
      b.setAttribute("aria-selected", String(b.dataset.tab === tab));
    });
    if (tab === "history") loadHistory();
  }
  document.querySelectorAll(".tabs button").forEach(function (b) {
    b.addEventListener("click", function () { showTab(b.dataset.tab); });
  });
  showTab(root.dataset.tab);

  function setScheme(scheme) {
    root.dataset.scheme = scheme;
    call("set_frame_scheme", scheme);
  }
  $("scheme-toggle").addEventListener("click", function () {
    setScheme(root.dataset.scheme === "dark" ? "light" : "dark");
  });
  $("drag").addEventListener("mousedown", function (e) { if (e.button === 0) call("window_start_move"); });
  $("drag").addEventListener("dblclick", function () { call("window_toggle_maximize"); });
  $("win-min").addEventListener("click", function () { call("window_minimize"); });
  $("win-max").addEventListener("click", function () { call("window_toggle_maximize"); });
  $("win-close").addEventListener("click", function () { call("window_close"); });

  // ---- settings ----
  var settings = {};   // as stored
  var effective = {};  // with the backend's defaults filled in (defaultOutput)
  function renderSettings() {
    document.querySelectorAll("[data-setting]").forEach(function (input) {
      var value = settings[input.dataset.setting];
      if (input.type === "checkbox") input.checked = value === undefined ? true : !!value;
      else input.value = value === undefined ? (input.tagName === "SELECT" ? "system" : "") : value;
    });
    $("settings-json").value = JSON.stringify(settings, null, 2);
    document.querySelector('[data-setting="defaultOutput"]').placeholder = effective.defaultOutput || "";
  }
  function loadSettings() {
    return call("load_app_settings").then(function (r) {
      var err = failure(r);
      if (err) { $("settings-state").textContent = err; return; }
      try { var parsed = JSON.parse(r.data || "{}"); settings = parsed && typeof parsed === "object" && !Array.isArray(parsed) ? parsed : {}; }
      catch (e) { settings = {}; }
      $("settings-state").textContent = "";
      renderSettings();
    });
  }
  document.querySelectorAll("[data-setting]").forEach(function (input) {
    input.addEventListener("change", function () {
      settings[input.dataset.setting] = input.type === "checkbox" ? input.checked : input.value;
      if (input.dataset.setting === "theme" && input.value !== "system") setScheme(input.value);
      renderSettings();
    });
  });
  $("settings-json").addEventListener("change", function () {
    try { settings = JSON.parse($("settings-json").value); renderSettings(); $("settings-state").textContent = ""; }
    catch (e) { $("settings-state").textContent = "Not valid JSON: " + e.message; }
  });
  $("settings-save").addEventListener("click", function () {
    call("save_app_settings", JSON.stringify(settings)).then(function (r) {
      var err = failure(r);
      $("settings-state").textContent = err ? err : "Saved";
    });
  });
  $("settings-reload").addEventListener("click", loadSettings);

  // ---- download: link information ----
  // A thumbnail the page cannot load itself (private content needs the
  // site's cookies) is fetched by the backend and shown inline.
  function thumbnailImage(link, pageUrl) {
    var img = el("img", { src: link, alt: "" });
    img.addEventListener("error", function () {
      call("fetch_remote_thumbnail", link, pageUrl || "").then(function (r) {
        if (r && r.ok && r.thumbnail) img.src = r.thumbnail;
      });
    }, { once: true });
    return img;
  }
  function renderInfo(info, pageUrl) {
    var box = $("info");
    box.hidden = false;
    box.textContent = "";
    var err = failure(info);
    if (err) { box.appendChild(el("p", { cls: "error", text: err })); return; }
    if (info.thumbnail) box.appendChild(thumbnailImage(info.thumbnail, pageUrl));
    var badges = el("div", { cls: "badges" }, (info.specs || []).map(function (s) { return el("span", { cls: "badge", text: s }); }));
    var facts = [];
    if (info.platform) facts.push(info.platform);
    if (info.is_playlist) facts.push(info.count + " items");
    else if (info.duration) facts.push(formatDuration(info.duration));
    if (info.uploader) facts.push(info.uploader);
    box.appendChild(el("div", {}, [
      el("h3", { text: info.title || "(no title)" }),
      el("div", { cls: "muted", text: facts.join(" · ") }),
      badges
    ]));
  }
  function formatDuration(seconds) {
    var s = Math.round(seconds), h = Math.floor(s / 3600), m = Math.floor(s / 60) % 60;
    var pad = function (n) { return (n < 10 ? "0" : "") + n; };
    return (h ? h + ":" + pad(m) : m) + ":" + pad(s % 60);
  }
  $("info-btn").addEventListener("click", function () {
    var url = $("url").value.trim();
    if (!url) return;
    $("info-btn").disabled = true;
    status("Looking up the link…");
    call("get_video_info", url).then(function (info) {
      renderInfo(info, url);
      status(failure(info) ? "The link could not be read" : "Ready");
    }).finally(function () { $("info-btn").disabled = false; });
  });

  // ---- download: commands and the running job ----
  var job = { running: false, command: "", output: "", started: 0 };
  function outputTemplate() {
    var folder = settings.defaultOutput || effective.defaultOutput || "";
    return (folder ? folder.replace(/\/$/, "") + "/" : "") + "%(title)s.%(ext)s";
  }
  var recipes = {
    video: function (url) { return "yt-dlp -f " + quote("bv*+ba/b") + " -o " + quote(outputTemplate()) + " " + quote(url); },
    mp4: function (url) { return "yt-dlp -f " + quote("bv*[ext=mp4]+ba[ext=m4a]/b[ext=mp4]/b") + " --merge-output-format mp4 -o " + quote(outputTemplate()) + " " + quote(url); },
    audio: function (url) { return "yt-dlp -x --audio-format mp3 -o " + quote(outputTemplate()) + " " + quote(url); },
    convert: function (path) { return "ffmpeg -i " + quote(path) + " -c:v libx264 -c:a aac " + quote(path.replace(/\.[^./]+$/, "") + "-converted.mp4"); }
  };
  $("recipe").addEventListener("change", function () {
    var make = recipes[$("recipe").value];
    if (make) $("command").value = make($("url").value.trim() || "LINK");
  });
  $("custom-presets").addEventListener("change", function () {
    var opt = $("custom-presets").selectedOptions[0];
    if (opt && opt.dataset.command) $("command").value = opt.dataset.command.replace("{url}", $("url").value.trim());
  });
  function setRunning(running, text) {
    job.running = running;
    $("start").disabled = running;
    $("pause").disabled = $("resume").disabled = $("cancel").disabled = !running;
    $("job-state").textContent = text || "";
  }
  setRunning(false);
  function appendLog(line) {
    var log = $("log");
    var atBottom = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
    log.textContent += line + "\n";
    if (log.textContent.length > 200000) log.textContent = log.textContent.slice(-150000);
    if (atBottom) log.scrollTop = log.scrollHeight;
  }
  // Progress can arrive a hundred times a second; the page draws the latest
  // value once per frame.
  var pendingProgress = null;
  function drawProgress() {
    var v = pendingProgress;
    pendingProgress = null;
    var p = Math.max(0, Math.min(100, Number(v.percent) || 0));
    $("bar").style.width = p + "%";
    $("percent").textContent = p.toFixed(p < 10 ? 1 : 0) + "%";
    $("speed").textContent = v.speed ? v.speed : "";
    $("eta").textContent = v.eta ? "ETA " + v.eta : "";
  }
  function setProgress(percent, speed, eta) {
    if (!pendingProgress) requestAnimationFrame(drawProgress);
    pendingProgress = { percent: percent, speed: speed, eta: eta };
  }
  function showOutput(path) {
    job.output = path;
    var box = $("output");
    box.hidden = false;
    box.textContent = "";
    box.appendChild(el("span", { text: path }));
    box.appendChild(el("button", { text: "Open", onclick: function () { call("open_file", path); } }));
    box.appendChild(el("button", { text: "Show in folder", onclick: function () { call("open_file_location", path); } }));
  }
  $("start").addEventListener("click", function () {
    var command = $("command").value.trim();
    if (!command) { status("Type or choose a command first", true); return; }
    job = { running: true, command: command, output: "", started: Date.now(), input: $("url").value.trim() };
    $("log").textContent = "";
    $("output").hidden = true;
    setProgress(0, "", "");
    setRunning(true, "Running");
    call("start_download", command).then(function (r) {
      var err = failure(r);
      if (err && job.running) { setRunning(false, err); status(err, true); }
    });
  });
  $("pause").addEventListener("click", function () { call("pause_download"); });
  $("resume").addEventListener("click", function () { call("resume_download"); });
  $("cancel").addEventListener("click", function () { call("cancel_download"); });

  var historyCounter = 0;
  function recordHistory(success, message, cancelled) {
    var now = new Date();
    return call("get_last_run_commands").then(function (r) {
      var entry = {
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
        command: r && r.ok ? (r.commands || r.lines || r.data || []) : [job.command]
      };
      return call("add_to_history", entry);
    });
  }

  // ---- history ----
  function loadHistory() {
    return call("get_history").then(function (r) {
      var list = $("history");
      list.textContent = "";
      var items = (r && r.items) || [];
      $("history-empty").hidden = items.length > 0;
      if (failure(r)) { $("history-empty").hidden = false; $("history-empty").textContent = failure(r); }
      items.forEach(function (item) {
        var ok = item.success === true, cancelled = item.cancelled === true;
        var when = item.date ? new Date(item.date).toLocaleString() : "";
        list.appendChild(el("li", {}, [
          el("span", { cls: "dot " + (ok ? "ok" : cancelled ? "" : "fail") }),
          el("div", { cls: "grow" }, [
            el("div", { cls: "title", text: item.title || item.input || item.id }),
            el("div", { cls: "muted", text: [when, cancelled ? "cancelled" : ok ? "done" : (item.error || "failed")].filter(Boolean).join(" · ") })
          ]),
          item.output ? el("button", { text: "Open", onclick: function () { call("open_file", item.output); } }) : null,
          el("button", { text: "Remove", onclick: function () { call("remove_history_item", item.id).then(loadHistory); } })
        ]));
      });
    });
  }
  $("history-refresh").addEventListener("click", loadHistory);
  $("history-clear").addEventListener("click", function () {
    if (confirm("Remove every entry of the history?")) call("clear_history").then(loadHistory);
  });

  // ---- media info ----
  function renderValue(value) {
    if (value === null || value === undefined) return "";
    if (Array.isArray(value)) return value.map(renderValue).join(", ");
    if (typeof value === "object") return JSON.stringify(value);
    return String(value);
  }
  function renderTable(title, obj) {
    var rows = Object.keys(obj).filter(function (k) { return typeof obj[k] !== "object" || obj[k] === null || Array.isArray(obj[k]); });
    if (!rows.length) return null;
    return el("table", {}, [el("caption", { text: title })].concat(rows.map(function (k) {
      return el("tr", {}, [el("td", { text: k }), el("td", { text: renderValue(obj[k]) })]);
    })));
  }
  function renderMedia(details) {
    var box = $("media");
    box.textContent = "";
    var err = failure(details);
    if (err) { box.appendChild(el("p", { cls: "error", text: err })); return; }
    var main = renderTable("File", details);
    if (main) box.appendChild(main);
    Object.keys(details).forEach(function (k) {
      var v = details[k];
      if (v && typeof v === "object" && !Array.isArray(v)) { var t = renderTable(k, v); if (t) box.appendChild(t); }
      if (Array.isArray(v) && v.length && typeof v[0] === "object") {
        v.forEach(function (item, i) { var t = renderTable(k + " " + (i + 1), item || {}); if (t) box.appendChild(t); });
      }
    });
  }
  function analyse(path) {
    if (!path) return;
    $("media-path").value = path;
    showTab("mediainfo");
    status("Analysing " + path + "…");
    call("get_media_details", path).then(function (r) { renderMedia(r); status(failure(r) ? "Analysis failed" : "Ready"); });
  }
  $("media-browse").addEventListener("click", function () {
    call("browse_media_file").then(function (path) { if (typeof path === "string" && path) analyse(path); });
  });
  $("media-analyse").addEventListener("click", function () { analyse($("media-path").value.trim()); });

  // ---- events from the backend ----
  var handlers = {
    onLog: function (line) { appendLog(line); },
    veskAppendLog: function (line) { appendLog(line); },
    onProgress: function (percent, speed, eta) { setProgress(percent, speed, eta); },
    onOutputDetected: function (path) { showOutput(path); },
    onComplete: function (success, message, cancelled) {
      setRunning(false, cancelled ? "Cancelled" : success ? "Done" : (message || "Failed"));
      if (success) setProgress(100, "", "");
      status(message || (success ? "Done" : "Failed"), !success && !cancelled);
      recordHistory(success, message, cancelled);
    },
    veskDownloadPaused: function (paused) { $("job-state").textContent = paused ? "Paused" : "Running"; },
    onVideoInfoResult: function (batch, target, info) { renderInfo(info); },
    applyInitialSettings: function (s) { if (s && typeof s === "object") { effective = s; renderSettings(); } },
    openMediaFile: function (path) { analyse(path); },
    veskOnFileDrop: function (paths) {
      if (!paths || !paths.length) return;
      if (root.dataset.tab === "download") {
        $("url").value = paths[0];
        $("command").value = recipes.convert(paths[0]);
      } else {
        analyse(paths[0]);
      }
    },
    veskShowTab: function (tab) { showTab(tab); },
    onAppUpdate: function (snap) { if (snap && snap.available) status("An update is available: " + (snap.version || "")); }
  };
  window.__vesk.listen(function (e) {
    var fn = handlers[e.name];
    if (fn) fn.apply(null, e.args);
  });

  document.addEventListener("dragenter", function () { document.body.classList.add("dropping"); });
  document.addEventListener("dragleave", function (e) { if (!e.relatedTarget) document.body.classList.remove("dropping"); });
  document.addEventListener("drop", function () { document.body.classList.remove("dropping"); });

  // ---- start ----
  if (!window.veskApi) { status("Open this page from Vesk to use it", true); return; }
  apiReady.then(function () {
    status("Ready");
    call("report_frontend_ready");
    call("get_startup_file").then(function (r) { if (r && r.path) analyse(r.path); });
    call("get_settings").then(function (s) {
      if (s && typeof s === "object" && !Array.isArray(s) && !failure(s)) { effective = s; renderSettings(); }
    });
    loadSettings();
    call("load_custom_presets").then(function (r) {
      var presets = [];
      try { presets = r && r.ok ? JSON.parse(r.data || "[]") : []; } catch (e) { presets = []; }
      if (!Array.isArray(presets)) presets = Object.keys(presets).map(function (k) { return Object.assign({ name: k }, presets[k]); });
      var select = $("custom-presets");
      select.textContent = "";
      select.appendChild(el("option", { value: "", text: "Your presets…" }));
      presets.forEach(function (p) {
        var opt = el("option", { text: p.name || "Preset" });
        if (p.command) opt.dataset.command = p.command;
        select.appendChild(opt);
      });
      select.hidden = presets.length === 0;
    });
  });
})();
