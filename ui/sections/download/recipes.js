// The commands the recipe list fills in, quoted for the backend's command
// tokeniser.
import { downloadFolder } from "../../core/settings_store.js";

export function quote(text) {
  return '"' + String(text).replace(/(["\\$`])/g, "\\$1") + '"';
}

function outputTemplate() {
  const folder = downloadFolder();
  return (folder ? folder.replace(/\/$/, "") + "/" : "") + "%(title)s.%(ext)s";
}

// Recipe name -> function of the link (or, for "convert", a local path).
export const recipes = {
  video: (url) => "yt-dlp -f " + quote("bv*+ba/b") + " -o " + quote(outputTemplate()) + " " + quote(url),
  mp4: (url) => "yt-dlp -f " + quote("bv*[ext=mp4]+ba[ext=m4a]/b[ext=mp4]/b") + " --merge-output-format mp4 -o " + quote(outputTemplate()) + " " + quote(url),
  audio: (url) => "yt-dlp -x --audio-format mp3 -o " + quote(outputTemplate()) + " " + quote(url),
  convert: (path) => "ffmpeg -i " + quote(path) + " -c:v libx264 -c:a aac " + quote(path.replace(/\.[^./]+$/, "") + "-converted.mp4"),
};
