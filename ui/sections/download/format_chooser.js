// The format and quality chooser: what the link's information record offers
// (the picture heights its formats have, containers, audio formats, subtitle
// languages) as fields, and the yt-dlp command text they make.
import { el } from "../../core/page.js";
import { outputTemplate, quote } from "./recipes.js";

// The heights a caller may ask for without the link's information (the extension).
export const kHeights = [4320, 2160, 1440, 1080, 720, 480, 360, 240, 144];
export const kContainers = ["mp4", "mkv", "webm"];
export const kAudioFormats = ["mp3", "m4a", "opus", "flac", "wav"];

// Fills `box` with the fields for `info` (a success record of get_video_info)
// and calls onChange() whenever one changes.
export function renderChooser(box, info, onChange) {
  box.textContent = "";
  // A playlist's entries are not looked at one by one: any height may be there.
  const known = Array.isArray(info.heights) ? info.heights.filter((h) => Number(h) > 0) : [];
  const heights = info.is_playlist ? kHeights : known;
  const select = (id, label, options) => el("label", {}, [
    document.createTextNode(label + " "),
    el("select", { id }, options.map(([value, text]) => el("option", { value, text }))),
  ]);
  const kinds = [["both", "Video and audio"], ["video", "Video only"], ["audio", "Audio only"]];
  box.appendChild(el("div", { cls: "row chooser" }, [
    select("fmt-kind", "Get", info.audio_only ? [["audio", "Audio only"]] : kinds),
    select("fmt-res", "Quality", [["best", "Best"]].concat(heights.map((h) => [String(h), h + "p"]))),
    select("fmt-container", "As", kContainers.map((c) => [c, c.toUpperCase()])),
    select("fmt-audio", "As", [["best", "Original"]].concat(kAudioFormats.map((a) => [a, a.toUpperCase()]))),
  ]));
  const subs = Array.isArray(info.subtitles) ? info.subtitles : [];
  if (subs.length) {
    box.appendChild(el("div", { cls: "row subs" }, [el("span", { cls: "muted", text: "Subtitles" })].concat(
      subs.map((s) => el("label", {}, [el("input", { type: "checkbox", value: s.code, cls: "fmt-sub" }),
        document.createTextNode(" " + (s.name || s.code) + (s.auto ? " (automatic)" : ""))])))));
  }
  const refresh = () => {
    const audio = box.querySelector("#fmt-kind").value === "audio";
    box.querySelector("#fmt-res").parentNode.hidden = audio;
    box.querySelector("#fmt-container").parentNode.hidden = audio;
    box.querySelector("#fmt-audio").parentNode.hidden = !audio;
  };
  box.onchange = () => { refresh(); onChange(); };
  refresh();
}

// What the fields in `box` hold.
export function chosenOptions(box) {
  const value = (id) => (box.querySelector("#" + id) || {}).value;
  return {
    kind: value("fmt-kind") || "both",
    height: value("fmt-res") || "best",
    container: value("fmt-container") || "mp4",
    audio: value("fmt-audio") || "best",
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
// written as they are (e.g. "--playlist-items 2").
export function commandFor(o, link, extra) {
  const parts = ["yt-dlp", "-f", quote(formatSelector(o))];
  if (o.kind === "audio") {
    parts.push("-x");
    if (o.audio !== "best") parts.push("--audio-format", o.audio);
  } else if (o.kind === "both") {
    parts.push("--merge-output-format", o.container);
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
