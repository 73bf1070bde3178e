// The Help section: a problem report with a preview of exactly what is sent,
// the diagnostic zip, the support chat, and the telemetry choice.
import { $, addSection, call, failure, statusOf } from "../../core/page.js";
import { onSettingsChange, storedSettings, updateStoredSetting } from "../../core/settings_store.js";

const status = statusOf("help");

addSection({
  id: "help",
  label: "Help",
  onShow: showChoice,
  markup: `
    <div class="card">
      <h2>Report a problem</h2>
      <div class="row">
        <label for="help-kind">Kind</label>
        <select id="help-kind"><option value="error">Something went wrong</option><option value="general">A question or an idea</option></select>
      </div>
      <textarea id="help-message" class="help-message" rows="5" placeholder="What happened? What did you expect?"></textarea>
      <div class="row"><label for="help-email">E-mail (optional, for a reply)</label><input id="help-email" type="email" placeholder="you@example.org"></div>
      <div class="row">
        <label><input id="help-attach-log" type="checkbox" checked> Attach the log of this session</label>
        <label><input id="help-attach-diagnostics" type="checkbox"> Attach diagnostics (settings, failed jobs, graphics)</label>
      </div>
      <div class="row actions">
        <button id="help-preview">Preview what is sent</button>
        <button id="help-send" class="primary">Send report</button>
      </div>
      <p id="help-report-state" class="muted"></p>
      <pre id="help-preview-text" class="help-preview" hidden></pre>
    </div>
    <div class="card">
      <h2>Diagnostics</h2>
      <p class="muted">A zip of the logs, failed jobs, settings and system facts, with passwords, cookies and your user folder taken out. Nothing is sent: attach it yourself.</p>
      <div class="row actions"><button id="help-export">Export diagnostic zip</button></div>
      <p id="help-export-state" class="muted"></p>
    </div>
    <div class="card">
      <h2>Support</h2>
      <div class="row actions"><button id="help-support">Open the support chat</button></div>
      <p id="help-support-state" class="muted"></p>
    </div>
    <div class="card">
      <h2>Privacy</h2>
      <label><input id="help-telemetry" type="checkbox"> Send anonymous usage statistics and crash reports</label>
      <p id="help-telemetry-state" class="muted"></p>
    </div>
  `,
});

function showChoice() {
  $("help-telemetry").checked = storedSettings().telemetryEnabled !== false;
}
onSettingsChange(showChoice);

function setState(id, text, isError) {
  $(id).textContent = text;
  $(id).className = isError ? "error" : "muted";
}

function preview() {
  setState("help-report-state", "Preparing the preview…");
  return call("report_preview", $("help-attach-diagnostics").checked).then((r) => {
    const err = failure(r);
    if (err) return setState("help-report-state", "No preview: " + err, true);
    let text = $("help-attach-log").checked ? r.text : "(no log attached)";
    if (r.diagnostics) text += "\n\n--- diagnostics ---\n" + JSON.stringify(r.diagnostics, null, 2);
    $("help-preview-text").textContent = text;
    $("help-preview-text").hidden = false;
    setState("help-report-state", "This is what the report carries besides your text.");
  });
}

function send() {
  if (!$("help-message").value.trim()) {
    setState("help-report-state", "Write what happened before sending: an empty report says nothing we can act on.", true);
    $("help-message").focus();
    return;
  }
  setState("help-report-state", "Sending…");
  $("help-send").disabled = true;
  const email = $("help-email").value.trim();
  call("send_report", $("help-kind").value, $("help-message").value, $("help-attach-log").checked, null, null,
       email || null, $("help-attach-diagnostics").checked).then((r) => {
    $("help-send").disabled = false;
    const err = failure(r);
    if (err) return setState("help-report-state", err, true);
    setState("help-report-state", r.queued ? "The service is out of reach: the report will be sent later." : "Thank you: the report was sent.");
    status(r.queued ? "Report queued" : "Report sent");
    call("telemetry_count", "help.report_sent");
    $("help-message").value = "";
  });
}

$("help-preview").addEventListener("click", preview);
$("help-send").addEventListener("click", send);
$("help-export").addEventListener("click", () => {
  setState("help-export-state", "Writing the zip… (this can take a minute)");
  call("export_diagnostic_report").then((r) => {
    const err = failure(r);
    setState("help-export-state", err ? "The zip could not be written: " + err : "Written: " + r.path, !!err);
    if (!err) call("telemetry_count", "help.diagnostic_export");
  });
});
$("help-support").addEventListener("click", () => {
  call("open_support_link").then((r) => {
    const err = failure(r);
    setState("help-support-state", err || "The support chat opens in your browser.", !!err);
  });
});
$("help-telemetry").addEventListener("change", () => {
  const enabled = $("help-telemetry").checked;
  // Read afresh and change only this key: the rest of the file stays as it is.
  call("load_app_settings").then((r) => {
    const err = failure(r);
    if (err) return setState("help-telemetry-state", "Not saved: " + err, true);
    let settings = {};
    try { const parsed = JSON.parse(r.data || "{}"); if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) settings = parsed; }
    catch (e) { return setState("help-telemetry-state", "Not saved: the settings file is not valid JSON", true); }
    settings.telemetryEnabled = enabled;
    return call("save_settings", settings).then((saved) => {
      const failed = failure(saved);
      if (!failed) updateStoredSetting("telemetryEnabled", enabled);
      setState("help-telemetry-state", failed ? "Not saved: " + failed : "Saved.", !!failed);
    });
  });
});
