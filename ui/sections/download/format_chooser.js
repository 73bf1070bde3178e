// The format and quality chooser: what the link's information record offers
// (the picture heights its formats have, containers, audio formats, subtitle
// languages) as fields, and the command text they make: yt-dlp alone, or
// yt-dlp then ffmpeg when the choice needs a re-encode.
import { call, el } from "../../core/page.js";
import { outputTemplate, quote } from "./recipes.js";
import { kEditSafeGpuEncoders, kEncodeOnlyContainers, kVideoEncodes, needsReencode, reencodeCommand } from "./reencode.js";

// The heights a caller may ask for without the link's information (the extension).
export const kHeights = [4320, 2160, 1440, 1080, 720, 480, 360, 240, 144];
export const kContainers = ["mp4", "mkv", "webm"];
export const kAudioFormats = ["mp3", "m4a", "opus", "flac", "wav"];

// Fills `box` with the fields for `info` (a success record of get_video_info)
// and calls onChange() whenever one changes.
export function renderChooser(box, info, onChange) {
  box.textContent = "";
  // The heights the link's formats have (a playlist's: those of its
  // entries); none known offers "Best" alone.
  const heights = Array.isArray(info.heights) ? info.heights.filter((h) => Number(h) > 0) : [];
  const select = (id, label, options) => el("label", {}, [
    document.createTextNode(label + " "),
    el("select", { id }, options.map(([value, text]) => el("option", { value, text }))),
  ]);
  const kinds = [["both", "Video and audio"], ["video", "Video only"], ["audio", "Audio only"]];
  const checkbox = (id, label, title) => el("label", { title }, [el("input", { type: "checkbox", id }),
    document.createTextNode(" " + label)]);
  box.appendChild(el("div", { cls: "row chooser" }, [
    select("fmt-kind", "Get", info.audio_only ? [["audio", "Audio only"]] : kinds),
    select("fmt-res", "Quality", [["best", "Best"]].concat(heights.map((h) => [String(h), h + "p"]))),
    select("fmt-container", "As", kContainers.concat(kEncodeOnlyContainers).map((c) => [c, c.toUpperCase()])),
    select("fmt-encode", "Encode", [["", "As the site sends it"]].concat(
      Object.entries(kVideoEncodes).map(([value, e]) => [value, e.label]))),
    checkbox("fmt-edit-safe", "Ready for video editors", "Codecs that editing programs cannot open are re-encoded"),
    select("fmt-audio", "As", [["best", "Original"]].concat(kAudioFormats.map((a) => [a, a.toUpperCase()]))),
  ]));
  const subs = Array.isArray(info.subtitles) ? info.subtitles : [];
  if (subs.length) {
    box.appendChild(el("div", { cls: "row subs" }, [el("span", { cls: "muted", text: "Subtitles" })].concat(
      subs.map((s) => el("label", {}, [el("input", { type: "checkbox", value: s.code, cls: "fmt-sub" }),
        document.createTextNode(" " + (s.name || s.code) + (s.auto ? " (automatic)" : ""))])),
      [checkbox("fmt-sub-files", "Also as .srt files", "Each chosen subtitle also as a file beside the video")])));
  }
  const note = box.appendChild(el("div", { id: "fmt-reencode-note", cls: "muted", hidden: "" }));
  const refresh = () => {
    const audio = box.querySelector("#fmt-kind").value === "audio";
    for (const id of ["fmt-res", "fmt-container", "fmt-encode", "fmt-edit-safe"]) box.querySelector("#" + id).closest("label").hidden = audio;
    box.querySelector("#fmt-audio").parentNode.hidden = !audio;
    const files = box.querySelector("#fmt-sub-files");
    if (files) files.closest("label").hidden = audio;
    note.hidden = !needsReencode(chosenOptions(box));
    note.textContent = "Fetched first, then made with these settings by ffmpeg (the log shows both steps).";
  };
  box.onchange = (e) => {
    if (e.target.id === "fmt-edit-safe" && e.target.checked) findEditSafeGpu(onChange);
    refresh();
    onChange();
  };
  refresh();
}

// The hardware encoder an edit-ready copy uses: asked once, the first that
// works here; none means the CPU encoder.
let editSafeGpu = null;
let gpuAsked = false;
function findEditSafeGpu(onFound) {
  if (gpuAsked) return;
  gpuAsked = true;
  call("probe_video_encoders", kEditSafeGpuEncoders).then((r) => {
    const encoders = (r && r.encoders) || {};
    editSafeGpu = kEditSafeGpuEncoders.find((name) => encoders[name] && encoders[name].available) || null;
    if (editSafeGpu) onFound();
  });
}

// What the fields in `box` hold.
export function chosenOptions(box) {
  const value = (id) => (box.querySelector("#" + id) || {}).value;
  return {
    kind: value("fmt-kind") || "both",
    height: value("fmt-res") || "best",
    container: value("fmt-container") || "mp4",
    audio: value("fmt-audio") || "best",
    encode: value("fmt-encode") || "",
    editSafe: !!(box.querySelector("#fmt-edit-safe") || {}).checked,
    subFiles: !!(box.querySelector("#fmt-sub-files") || {}).checked,
    subs: Array.from(box.querySelectorAll(".fmt-sub:checked")).map((c) => c.value),
  };
}

function formatSelector(o) {
  // "<=?": a format whose height the site does not give stays a candidate.
  const h = o.height === "best" ? "" : "[height<=?" + o.height + "]";
  if (o.kind === "audio") return "ba/b";
  if (o.kind === "video") {
    return o.container === "mkv" ? "bv*" + h : "bv*" + h + "[ext=" + o.container + "]/bv*" + h;
  }
  if (o.container === "mp4") return "bv*" + h + "[ext=mp4]+ba[ext=m4a]/b" + h + "[ext=mp4]/bv*" + h + "+ba/b" + h;
  if (o.container === "webm") return "bv*" + h + "[ext=webm]+ba[ext=webm]/b" + h + "[ext=webm]";
  return "bv*" + h + "+ba/b" + h;
}

// The command text for `link` with the options `o`; `extra` are arguments
// written as they are (e.g. "--playlist-items 2"); `title` is the link's
// title when the page knows it.
export function commandFor(o, link, extra, title) {
  if (needsReencode(o)) return reencodeCommand(o, link, extra, title, editSafeGpu);
  const parts = ["yt-dlp", "-f", quote(formatSelector(o))];
  if (o.kind === "audio") {
    parts.push("-x");
    if (o.audio !== "best") parts.push("--audio-format", o.audio);
  } else if (o.kind === "both") {
    // A site that sends one file has nothing to merge: the remux still makes
    // it the container chosen (an MKV "As MP4" comes as an MP4).
    parts.push("--merge-output-format", o.container);
    if (o.container !== "webm") parts.push("--remux-video", o.container);
  } else if (o.container !== "webm") {
    parts.push("--remux-video", o.container);
  }
  if (o.subs.length) {
    parts.push("--write-subs", "--sub-langs", quote(o.subs.join(",")));
    if (o.kind !== "audio") parts.push("--embed-subs");
  }
  if (extra) parts.push(extra);
  parts.push("-o", quote(outputTemplate()), quote(link));
  return parts.join(" ");
}
