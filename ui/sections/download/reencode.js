// A link fetched, then re-encoded by ffmpeg with the chooser's settings: the
// two-phase command text the download command runs as one job. Phase 1 keeps
// the source under a name of its own beside the output (the backend deletes
// it after phase 2); phase 2 names its output "video" when no title is
// wanted, so the backend names it after the link's title, in a free name.
import { downloadFolder } from "../../core/settings_store.js";
import { quote } from "./recipes.js";

const kPipelineMarker = "|URL_MEDIA_PIPELINE|";
const kEditSafeMarker = "|EDIT_SAFE|";
const kLanguageMapPrefix = "0:s:m:language:";

// What the chooser offers under "Encode", and the options each stands for.
export const kVideoEncodes = {
  h264: { label: "H.264", args: "-c:v libx264 -crf 20 -preset medium -pix_fmt yuv420p" },
  hevc: { label: "H.265", args: "-c:v libx265 -crf 24 -preset medium -pix_fmt yuv420p" },
  vp9: { label: "VP9", args: "-c:v libvpx-vp9 -crf 32 -b:v 0" },
  av1: { label: "AV1", args: "-c:v libsvtav1 -crf 35" },
};
// Containers that yt-dlp does not write itself: choosing one re-muxes.
export const kEncodeOnlyContainers = ["mov"];
// The hardware H.264 encoders the edit-ready copy may use, first that works wins.
export const kEditSafeGpuEncoders = ["h264_nvenc", "h264_amf", "h264_qsv"];

const kSubtitleCodec = { mp4: "mov_text", mov: "mov_text", webm: "webvtt", mkv: "copy" };

// Whether the options `o` need the second phase.
export function needsReencode(o) {
  if (o.kind === "audio") return false;
  return !!o.encode || !!o.editSafe || kEncodeOnlyContainers.includes(o.container) || (o.subFiles && o.subs.length > 0);
}

// A title as a file name: the characters file systems refuse become "_".
export function fileStem(title) {
  return String(title || "").replace(/[<>:"/\\|?*]/g, "_").replace(/\s+/g, " ").trim().replace(/[. ]+$/, "");
}

let sourceCount = 0;
function folderPrefix() {
  const folder = downloadFolder();
  return folder ? folder.replace(/\/$/, "") + "/" : "";
}

// The command text for `link`; `extra` are yt-dlp arguments as they are,
// `title` the link's title when the page knows it, `gpu` a hardware encoder
// that works here (or none).
export function reencodeCommand(o, link, extra, title, gpu) {
  const prefix = folderPrefix();
  sourceCount += 1;
  const source = prefix + "vesk-source-" + Date.now() + "-" + sourceCount + ".mkv";
  const h = o.height === "best" ? "" : "[height<=?" + o.height + "]";
  // A page that serves one file has nothing to merge: the remux still makes
  // it the MKV the second step reads (and embeds its subtitles as MKV does).
  const fetch = ["yt-dlp", "-f", quote(o.kind === "video" ? "bv*" + h + "/b" + h : "bv*" + h + "+ba/b" + h),
    "--merge-output-format", "mkv", "--remux-video", "mkv"];
  // Embedded only: the side files, if wanted, come out of phase 2.
  if (o.subs.length) fetch.push("--sub-langs", quote(o.subs.join(",")), "--embed-subs");
  if (extra) fetch.push(extra);
  fetch.push("-o", quote(source), quote(link));

  const languageMaps = o.subs.map((code) => "-map " + quote(kLanguageMapPrefix + code + "?"));
  const encode = ["ffmpeg", "-i", quote(source), "-map", "0:v?"];
  if (o.kind === "both") encode.push("-map", "0:a?");
  encode.push(...languageMaps);
  encode.push(o.encode ? kVideoEncodes[o.encode].args : "-c:v copy");
  if (o.kind === "both") {
    encode.push(!o.encode ? "-c:a copy" : o.container === "webm" ? "-c:a libopus -b:a 160k" : "-c:a aac -b:a 192k");
  }
  if (o.subs.length) encode.push("-c:s", kSubtitleCodec[o.container] || "copy");
  // The side files take the output's name, so that name is written here.
  const sideFiles = o.subFiles && o.subs.length > 0;
  const stem = sideFiles ? fileStem(title) || "download" : "video";
  encode.push(quote(prefix + stem + "." + o.container));
  if (sideFiles) encode.push(...languageMaps, "-c:s", "srt", quote(prefix + stem + ".srt"));
  if (o.editSafe) encode.push(kEditSafeMarker + (gpu ? " " + gpu : ""));
  return fetch.join(" ") + " " + kPipelineMarker + " " + encode.join(" ");
}
