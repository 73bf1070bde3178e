// The Encoders section: which video encoders work on this machine (one test
// encode each, probe_video_encoders) and its graphics adapters
// (list_gpu_adapters, which this platform may not offer).
import { $, addSection, call, el, failure, statusOf } from "../../core/page.js";

const status = statusOf("encoders");

// The hardware encoders the settings offer, and the software ones a failed
// GPU encode falls back to.
const kDefaultNames = [
  "h264_nvenc", "hevc_nvenc", "av1_nvenc", "h264_amf", "hevc_amf", "av1_amf",
  "h264_qsv", "hevc_qsv", "av1_qsv", "libx264", "libx265", "libsvtav1",
];
const kGpuLabels = { _nvenc: "NVIDIA GPU", _amf: "AMD GPU", _qsv: "Intel GPU" };

addSection({
  id: "encoders",
  label: "Encoders",
  onStart: loadAdapters,
  markup: `
    <div class="card">
      <label for="encoders-names">Video encoders to check</label>
      <div class="row">
        <input id="encoders-names" spellcheck="false" autocomplete="off">
        <button id="encoders-check" class="primary">Check</button>
      </div>
      <p class="muted encoders-hint">Each encoder gets one test frame. GPU encoders that fail in a job fall back to
        the CPU encoder on their own; a stream copy the output cannot hold is re-encoded.</p>
      <table id="encoders-results" class="encoders-table" hidden>
        <thead><tr><th>Encoder</th><th>Hardware</th><th>Works</th><th>Why not</th></tr></thead>
        <tbody></tbody>
      </table>
    </div>
    <div class="card">
      <label>Graphics adapters</label>
      <div id="encoders-adapters" class="muted">…</div>
    </div>
  `,
});

// AMD's AMF encoders come only with Windows drivers: on Linux there is nothing to test.
const kOnLinux = /Linux/.test(navigator.userAgent);
$("encoders-names").value = kDefaultNames.filter((n) => !(kOnLinux && n.endsWith("_amf"))).join(", ");

function hardwareOf(name) {
  for (const suffix of Object.keys(kGpuLabels)) if (name.endsWith(suffix)) return kGpuLabels[suffix];
  return "CPU";
}

function showResults(encoders) {
  const body = $("encoders-results").querySelector("tbody");
  body.textContent = "";
  for (const [name, entry] of Object.entries(encoders)) {
    const ok = !!entry.available;
    body.appendChild(el("tr", { cls: ok ? "encoders-ok" : "encoders-no", "data-encoder": name }, [
      el("td", { text: name }),
      el("td", { text: hardwareOf(name) }),
      el("td", { cls: "encoders-mark", text: ok ? "Yes" : "No" }),
      el("td", { cls: "encoders-reason", text: entry.reason || "" }),
    ]));
  }
  $("encoders-results").hidden = false;
}

$("encoders-check").addEventListener("click", () => {
  const names = $("encoders-names").value.split(/[,\n]/).map((n) => n.trim()).filter((n) => n.length);
  $("encoders-check").disabled = true;
  status("Checking " + names.length + " encoders…");
  call("probe_video_encoders", names).then((r) => {
    const err = failure(r);
    if (err) { status(err, true); return; }
    showResults(r.encoders || {});
    const working = Object.values(r.encoders || {}).filter((e) => e.available).length;
    status(working + " of " + Object.keys(r.encoders || {}).length + " encoders work here");
  }).finally(() => { $("encoders-check").disabled = false; });
});

function loadAdapters() {
  call("list_gpu_adapters").then((r) => {
    const box = $("encoders-adapters");
    box.textContent = "";
    if (r && r.ok && Array.isArray(r.adapters)) {
      if (!r.adapters.length) box.textContent = "No NVIDIA, AMD or Intel graphics adapter found.";
      for (const a of r.adapters) box.appendChild(el("div", { text: a.name + " (" + a.vendor + ", " + a.vendorId + ")" }));
      return;
    }
    box.textContent = failure(r) === "unsupported"
      ? "This system does not list graphics adapters; hardware encoders are named by vendor (NVIDIA GPU, AMD GPU, Intel GPU)."
      : "The adapters could not be listed: " + failure(r);
  });
}


