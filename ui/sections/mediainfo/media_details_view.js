// Lays out one MediaDetails record as readable sections: a header with the
// thumbnail and the main facts, then General, Image, each video, audio and
// subtitle stream, and the chapters. Typed values are formatted here; the
// record's rows are shown as they stand.
import { el } from "../../core/page.js";

function fmtDuration(seconds) {
  if (seconds === null || seconds === undefined) return null;
  const total = Math.round(seconds * 1000) / 1000;
  const h = Math.floor(total / 3600), m = Math.floor((total % 3600) / 60), s = total % 60;
  const ss = (s < 10 ? "0" : "") + s.toFixed(s % 1 ? 3 : 0);
  return (h ? h + ":" + String(m).padStart(2, "0") : String(m)) + ":" + ss;
}
function fmtBytes(bytes) {
  if (bytes === null || bytes === undefined) return null;
  const units = ["B", "KiB", "MiB", "GiB", "TiB"];
  let v = bytes, u = 0;
  while (v >= 1024 && u < units.length - 1) { v /= 1024; u += 1; }
  return (u ? v.toFixed(v < 10 ? 2 : v < 100 ? 1 : 0) : String(v)) + " " + units[u];
}
function fmtRate(bps) {
  if (!bps) return null;
  if (bps < 1000) return Math.round(bps) + " b/s";  // a sparse stream: never "0 kb/s"
  return bps >= 1e6 ? (bps / 1e6).toFixed(2) + " Mb/s" : Math.round(bps / 1000) + " kb/s";
}
// A profile the prober knows only by its number (VP8's "0") is named as one.
const profileText = (p) => (p === null || p === undefined || p === "" ? null : /^\d+$/.test(String(p)) ? "Profile " + p : p);
// The forms toLocaleString() gives, made once: each call of it builds its
// formatter afresh.
const dateText = new Intl.DateTimeFormat(undefined,
  { year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "numeric", second: "numeric" });
const wholeText = new Intl.NumberFormat();
function fmtDate(seconds) {
  if (seconds === null || seconds === undefined) return null;
  return dateText.format(new Date(seconds * 1000));
}
const join = (...parts) => parts.filter((p) => p !== null && p !== undefined && p !== "").join(" · ") || null;
const yesNo = (b) => (b ? "Yes" : "No");

// [label, value] pairs (values left out when empty) and record rows.
function table(facts, rows, cls) {
  const body = [];
  for (const [label, value] of facts) {
    if (value === null || value === undefined || value === "") continue;
    body.push(el("tr", { cls: "fact" }, [el("th", { text: label }), el("td", { text: String(value) })]));
  }
  for (const r of rows || []) {
    body.push(el("tr", {}, [el("th", { text: r.label }), el("td", { text: String(r.value) })]));
  }
  return body.length ? el("table", { cls: "media-table " + (cls || "") }, body) : null;
}

function section(kind, title, subtitle, children) {
  return el("section", { cls: "card media-section", "data-section": kind }, [
    el("div", { cls: "media-section-head" }, [el("h3", { text: title }),
      subtitle ? el("span", { cls: "muted", text: subtitle }) : null]),
  ].concat(children));
}

function header(path, r) {
  const g = r.general, img = r.image, v = (r.video || []).find((s) => !s.attachedPic), a = (r.audio || [])[0];
  const chips = [g.container];
  if (img) chips.push(img.format, img.width && img.height ? img.width + " × " + img.height : null);
  if (v) chips.push(v.codec, v.width && v.height ? v.width + " × " + v.height : null, v.hdr);
  if (a) chips.push(a.label);
  chips.push(fmtDuration(g.duration), fmtBytes(g.size));
  if (img && img.frameCount) chips.push(img.frameCount + " frames");
  return el("div", { cls: "card media-header" }, [
    el("img", { id: "media-thumb", cls: "media-thumb", alt: "", hidden: "" }),
    el("div", { cls: "media-header-text" }, [
      el("h2", { id: "media-file-title", text: g.fileName }),
      el("div", { cls: "muted media-header-path", text: path }),
      // A picture's container is its format ("PNG"): each fact once.
      el("div", { cls: "media-chips" }, [...new Set(chips.filter(Boolean))].map((c) => el("span", { cls: "chip", text: c }))),
    ]),
  ]);
}

function general(g) {
  const facts = [["Duration", fmtDuration(g.duration)], ["Overall bit rate", fmtRate(g.bitrate)],
    ["File size", fmtBytes(g.size) + (g.size >= 1024 ? " (" + wholeText.format(g.size) + " bytes)" : "")],
    ["Modified", fmtDate(g.modifiedAt)], ["Attachments", g.attachments]];
  const parts = [table(facts, g.raw)];
  if (g.tags && g.tags.length) parts.push(el("h4", { text: "Metadata" }), table([], g.tags, "tags"));
  return section("general", "General", g.container, parts);
}

function image(i) {
  const facts = [["Format", i.format], ["Size", i.width && i.height ? i.width + " × " + i.height + " px" : null],
    ["Megapixels", i.megapixels], ["Aspect ratio", i.aspectRatio], ["Bit depth", i.bitDepth ? i.bitDepth + "-bit" : null],
    ["Chroma subsampling", i.chroma], ["Transparency", yesNo(i.hasAlpha)], ["Color mode", i.colorMode],
    ["Compression", i.compression], ["Resolution", i.dpi], ["Color profile", i.colorProfile],
    ["Frames", i.frameCount], ["Animation length", i.duration !== undefined ? i.duration + " s" : null],
    ["Frame rate", i.frameRate !== undefined ? i.frameRate + " fps" : null], ["Loop", i.loop], ["Frame delay", i.frameDelay]];
  // Why the picture itself was not decoded (too large): said first, not among the details.
  const note = (i.raw || []).find((r) => r.label === "Note");
  const rows = (i.raw || []).filter((r) => r !== note);
  const parts = [note ? el("p", { cls: "media-note", id: "media-image-note", role: "note", text: note.value }) : null,
    table(facts, [])];
  if (i.camera && i.camera.length) parts.push(el("h4", { text: "Camera" }), table([], i.camera, "camera"));
  if (rows.length) parts.push(el("h4", { text: "Details" }), table([], rows));
  return section("image", "Image", i.format, parts.filter(Boolean));
}

function video(v, n, count) {
  const facts = [["Codec", join(v.codec, profileText(v.profile))], ["Resolution", v.width && v.height ? v.width + " × " + v.height : null],
    ["Aspect ratio", v.aspectRatio], ["Frame rate", v.frameRate ? join(v.frameRate + " fps", v.frameRateMode) : null],
    ["Bit depth", v.bitDepth ? v.bitDepth + "-bit" : null], ["Chroma subsampling", v.chroma], ["Bit rate", fmtRate(v.bitrate)],
    ["HDR", v.hdr], ["Scan type", v.scanType]];
  const title = v.attachedPic ? "Cover art" : "Video" + (count > 1 ? " " + n : "");
  return section("video", title, v.codec, [table(facts, v.raw)]);
}

function audio(a, n, count) {
  const facts = [["Codec", a.label], ["Channels", a.channels ? join(a.channels, a.channelLayout) : null],
    ["Sample rate", a.sampleRate ? a.sampleRate + " Hz" : null], ["Bit rate", fmtRate(a.bitrate)],
    ["Compression", a.compression], ["Bit depth", a.bitDepth ? a.bitDepth + "-bit" : null],
    ["Language", a.language], ["Title", a.title]];
  return section("audio", "Audio" + (count > 1 ? " " + n : ""), a.label, [table(facts, a.raw)]);
}

function subtitle(s, n, count) {
  const facts = [["Format", s.format], ["Language", s.language], ["Title", s.title]];
  const flags = [s.default ? "Default" : null, s.forced ? "Forced" : null].filter(Boolean).join(", ");
  return section("subtitle", "Subtitles" + (count > 1 ? " " + n : ""), join(s.format, s.language, flags),
    [table(facts, s.raw)]);
}

function chapters(list) {
  const rows = list.map((c) => el("tr", {}, [el("td", { text: String(c.index) }), el("td", { text: fmtDuration(c.start) || "" }),
    el("td", { text: fmtDuration(c.end) || "" }), el("td", { text: c.title || "" })]));
  const head = el("tr", {}, ["#", "Start", "End", "Title"].map((t) => el("th", { text: t })));
  return section("chapters", "Chapters", list.length + (list.length === 1 ? " chapter" : " chapters"),
    [el("table", { cls: "media-table media-chapters" }, [head].concat(rows))]);
}

// Fills `box` with the record of `path`, or with its error.
export function renderDetails(box, path, r) {
  box.textContent = "";
  if (!r || r.ok !== true) {
    const message = (r && r.error) || "No answer from the analysis";
    box.appendChild(el("div", { cls: "card media-error", role: "alert" }, [
      el("h3", { text: "This file cannot be analysed" }),
      el("p", { cls: "error", id: "media-error", text: message }),
      el("p", { cls: "muted", text: path }),
    ]));
    return;
  }
  box.appendChild(header(path, r));
  box.appendChild(general(r.general));
  if (r.image) box.appendChild(image(r.image));
  const count = (list) => list.length;
  r.video.forEach((v, i) => box.appendChild(video(v, i + 1, count(r.video.filter((x) => !x.attachedPic)))));
  r.audio.forEach((a, i) => box.appendChild(audio(a, i + 1, count(r.audio))));
  r.subtitles.forEach((s, i) => box.appendChild(subtitle(s, i + 1, count(r.subtitles))));
  if (r.chapters.length) box.appendChild(chapters(r.chapters));
}
