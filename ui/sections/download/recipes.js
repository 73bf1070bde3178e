// The commands the recipe list fills in, and the quoting they share with the
// format chooser.
import { downloadFolder } from "../../core/settings_store.js";

// One argument as the backend's command tokeniser reads it back unchanged:
// inside double quotes it drops a backslash only before '"' or '\', and
// expands nothing, so "$", backquotes and ";" stay as they are.
export function quote(text) {
  return '"' + String(text).replace(/(["\\])/g, "\\$1") + '"';
}

export function outputTemplate() {
  const folder = downloadFolder();
  return (folder ? folder.replace(/\/$/, "") + "/" : "") + "%(title)s.%(ext)s";
}

// A preset's command for `url`: "{url}" (quoted or not) stands for the link,
// quoted as the command needs it.
export function presetCommand(command, url) {
  return command.split('"{url}"').join("{url}").split("{url}").join(quote(url));
}

// Recipe name -> function of the link (or, for "convert", a local path).
export const recipes = {
  video: (url) => "yt-dlp -f " + quote("bv*+ba/b") + " -o " + quote(outputTemplate()) + " " + quote(url),
  mp4: (url) => "yt-dlp -f " + quote("bv*[ext=mp4]+ba[ext=m4a]/b[ext=mp4]/b") + " --merge-output-format mp4 -o " + quote(outputTemplate()) + " " + quote(url),
  audio: (url) => "yt-dlp -x --audio-format mp3 -o " + quote(outputTemplate()) + " " + quote(url),
  // `subtitles`: the subtitle streams to keep ("0:s:1", ...), as MP4's text tracks.
  convert: (path, subtitles = []) => "ffmpeg -i " + quote(path) +
    (subtitles.length ? " -map 0:v? -map 0:a? " + subtitles.map((s) => "-map " + quote(s)).join(" ") : "") +
    " -c:v libx264 -c:a aac" + (subtitles.length ? " -c:s mov_text" : "") + " " +
    quote(path.replace(/\.[^./]+$/, "") + "-converted.mp4"),
};
