// The download command of a GIF job: "|GIF_LOCAL_PIPELINE|" with the pairs
// of a local file, or a yt-dlp fetch followed by "|GIF_PIPELINE|" and the
// pairs of a link. Pair values cannot hold "|", the pairs' separator.

function quote(text) {
  return '"' + String(text).replace(/(["\\$`])/g, "\\$1") + '"';
}

// "12.5" or "1:02.5" in seconds; null when empty, NaN when not a time.
export function seconds(text) {
  const t = String(text || "").trim();
  if (!t) return null;
  if (!/^(\d+:){0,2}\d+(\.\d*)?$/.test(t)) return NaN;
  return t.split(":").reduce((acc, part) => acc * 60 + Number(part), 0);
}

// The start and the end in seconds (null where empty), checked.
function cut(start, end) {
  const s = seconds(start), e = seconds(end);
  if (Number.isNaN(s) || Number.isNaN(e)) throw new Error("Start and end are seconds (12.5) or m:ss (1:02.5)");
  if (s !== null && e !== null && e <= s) throw new Error("The end must come after the start");
  return { s, e };
}

// The "-ss S -t D" of a start and an end (either may be empty).
export function clipArgs(start, end) {
  const { s, e } = cut(start, end);
  const args = [];
  if (s) args.push("-ss", String(s));
  if (e !== null) args.push("-t", String(e - (s || 0)));
  return args.join(" ");
}

// yt-dlp's "--download-sections" value of a start and an end, "" when the
// whole video is wanted: a link's video is fetched only between them.
export function sectionArg(start, end) {
  const { s, e } = cut(start, end);
  if (!s && e === null) return "";
  return "*" + (s || 0) + "-" + (e === null ? "inf" : e);
}

// "x:y:w:h" fractions of the four percentages (left, top, width, height);
// "" when the zone is the whole picture.
export function cropText(left, top, width, height) {
  const v = [left, top, width, height].map((x) => (x === "" || x === undefined ? NaN : Number(x)));
  if (v.every(Number.isNaN)) return "";
  const [x, y, w, h] = v.map((n, i) => (Number.isNaN(n) ? (i < 2 ? 0 : 100) : n));
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > 100 || y + h > 100) throw new Error("The crop must lie inside the picture");
  if (w >= 100 && h >= 100) return "";
  return [x, y, w, h].map((n) => +(n / 100).toFixed(5)).join(":");
}

function pairs(p) {
  const out = [];
  for (const [key, value] of Object.entries(p)) {
    if (value === undefined || value === null || value === "") continue;
    if (String(value).includes("|")) throw new Error("A path or value cannot hold the character |");
    out.push(key + "=" + value);
  }
  return out.join("|");
}

// The command text of a form's values.
export function gifCommand(f) {
  const common = {
    res: f.height, fps: f.fps, colors: f.colors, dither: f.dither, loop: f.loopOnce ? "0" : "1",
    optimize: f.optimize, sizelimit: f.sizeLimit, speed: f.speed, direction: f.direction,
    crop: f.crop, palette: f.palette,
  };
  if (f.source === "local") {
    return "|GIF_LOCAL_PIPELINE|" + pairs(Object.assign({ input: f.input, output: f.output, clip_args: f.clipArgs }, common));
  }
  const folder = f.output.replace(/\/+$/, "");
  const prefix = "vesk_gif_" + Date.now().toString(36);
  const section = f.section ? " --download-sections " + quote(f.section) : "";
  const fetch = "yt-dlp -f " + quote("bv*[height<=?1080]/b") + section + " -o " +
    quote(folder + "/" + prefix + "_%(title)s.%(ext)s") + " " + quote(f.input);
  return fetch + " |GIF_PIPELINE|" + pairs(Object.assign({ output: folder + "/animation.gif", tempprefix: prefix }, common));
}
