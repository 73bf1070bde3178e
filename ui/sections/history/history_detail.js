// The media facts kept with a history entry (general, video, audio) as
// labelled lines: only the facts that are known, in a reading order.

export function fileSize(bytes) {
  if (!(bytes > 0)) return null;
  const units = ["B", "KiB", "MiB", "GiB"];
  let v = Number(bytes), u = 0;
  while (v >= 1024 && u < units.length - 1) { v /= 1024; u += 1; }
  return (u ? v.toFixed(1) : String(v)) + " " + units[u];
}
export function duration(s) {
  if (!(s > 0)) return null;
  const whole = Math.round(Number(s));
  const h = Math.floor(whole / 3600), m = Math.floor((whole % 3600) / 60), sec = whole % 60;
  return (h ? h + " h " : "") + (h || m ? m + " min " : "") + sec + " s";
}
const kbps = (b) => (b > 0 ? Math.round(Number(b) / 1000) + " kb/s" : null);
const text = (v) => (v === null || v === undefined || v === "" ? null : String(v));
const yes = (v) => (v === true ? "yes" : v === false ? "no" : null);

function picture(v) {
  if (!(v.width > 0 && v.height > 0)) return null;
  return v.width + " × " + v.height + (v.resolutionBadge ? " (" + v.resolutionBadge + ")" : "");
}

const generalLines = [
  ["Container", (g) => text(g.container)],
  ["Format", (g) => text(g.formatLong)],
  ["Size", (g) => fileSize(g.size)],
  ["Duration", (g) => duration(g.duration)],
  ["Overall bitrate", (g) => kbps(g.bitrate)],
  ["Streams", (g) => text(g.streamCount)],
  ["Writing application", (g) => text(g.writingApplication)],
  ["Last modified", (g) => text(g.lastModified)],
  ["Cover", (g) => text(g.cover)],
];
const videoLines = [
  ["Codec", (v) => text(v.codec)],
  ["Profile", (v) => text(v.profile)],
  ["Picture", picture],
  ["Frame rate", (v) => (v.fps > 0 ? v.fps + " fps" : null)],
  ["Frames", (v) => text(v.frameCount)],
  ["Bitrate", (v) => kbps(v.bitrate)],
  ["Bit depth", (v) => (v.bitDepth ? v.bitDepth + " bits" : null)],
  ["Chroma", (v) => text(v.chroma)],
  ["HDR", (v) => text(v.hdr)],
  ["Matrix", (v) => text(v.colorSpace)],
  ["Primaries", (v) => text(v.colorPrimaries)],
  ["Range", (v) => text(v.colorRange)],
  ["Aspect ratio", (v) => text(v.displayAspectRatio)],
  ["Transparency", (v) => yes(v.hasAlpha)],
  ["Stream size", (v) => text(v.streamSize)],
];
const audioLines = [
  ["Codec", (a) => text(a.codec)],
  ["Profile", (a) => text(a.profile)],
  ["Bitrate", (a) => kbps(a.bitrate)],
  ["Bitrate mode", (a) => text(a.bitrateMode)],
  ["Channels", (a) => text(a.channelLayout || a.channels)],
  ["Sample rate", (a) => (a.sampleRate > 0 ? a.sampleRate + " Hz" : null)],
  ["Bit depth", (a) => (a.bitDepth ? a.bitDepth + " bits" : null)],
  ["Stream size", (a) => text(a.streamSize)],
];

function lines(part, table) {
  if (!part || typeof part !== "object") return [];
  return table.map(([label, of]) => [label, of(part)]).filter(([, v]) => v !== null);
}

// [[part name, [[label, value], …]], …], parts with no known fact left out.
export function detailRows(detail) {
  const d = detail || {};
  const video = d.video || null;
  const videoName = video && video.isImage ? "Image" : video && video.isAnimation ? "Animation" : "Video";
  return [
    ["General", lines(d.general, generalLines)],
    [videoName, lines(video, videoLines)],
    ["Audio", lines(d.audio, audioLines)],
  ].filter(([, rows]) => rows.length);
}
