// Files dropped on the Download tab, to convert to MP4: what each one really
// is (probed, not guessed from its name), and the subtitles the conversion
// can keep as MP4 text tracks: one file's own tracks, or for several files the
// languages their text tracks hold, so only what the files have is offered.
import { call, el, failure } from "../../core/page.js";

const kConvertible = new Set(["video", "audio"]);
const kKindText = {
  video: "video", audio: "sound", image: "still picture (not converted here)",
  animation: "animation (not converted here)", unsupported: "not a media file Vesk can read",
};
// Codes that go into a stream specifier as they are.
const kLanguageCode = /^[a-z0-9-]{1,16}$/;

const baseName = (path) => path.split("/").pop();

// `box` shows the files; changed(files, subtitles) says which files convert
// and which subtitle streams they keep; convertAll(files, subtitles) queues
// them all. Returns {show(paths), clear()}.
export function createLocalFiles(box, { changed, convertAll }) {
  let shown = 0;  // the drop on show; answers about an older one are dropped
  let files = [];

  function clear() {
    shown += 1;
    files = [];
    box.hidden = true;
    box.textContent = "";
  }
  const picked = () => Array.from(box.querySelectorAll(".lf-sub:checked")).map((c) => c.value);

  function show(paths) {
    clear();
    const drop = shown;
    box.hidden = false;
    box.appendChild(el("p", { cls: "muted", text: "Checking " + paths.length + (paths.length === 1 ? " file…" : " files…") }));
    call("probe_input_kinds", paths).then((r) => {
      if (drop !== shown) return null;
      const kinds = (r && r.kinds) || {};
      files = paths.filter((p) => kConvertible.has(kinds[p]));
      box.textContent = "";
      box.appendChild(el("ul", { cls: "lf-files" }, paths.map((p) => {
        const item = el("li", { text: baseName(p) + " ", title: p }, [el("span", { cls: "muted lf-kind", text: kKindText[kinds[p]] || kKindText.unsupported })]);
        item.dataset.kind = kinds[p] || "unsupported";
        return item;
      })));
      if (failure(r)) box.appendChild(el("p", { cls: "error", text: failure(r) }));
      if (!files.length) {
        box.appendChild(el("p", { cls: "error", text: "None of these files can be converted to MP4" }));
        changed([], []);
        return null;
      }
      changed(files, []);
      return subtitleChoices(files).then((choices) => {
        if (drop !== shown) return;
        if (choices.length) {
          box.appendChild(el("div", { cls: "row subs lf-subs" }, [el("span", { cls: "muted", text: "Keep subtitles" })].concat(choices)));
        }
        if (files.length > 1) {
          box.appendChild(el("div", { cls: "row actions" }, [el("button", {
            id: "local-convert-all", cls: "primary", text: "Convert all " + files.length + " files",
            onclick: () => convertAll(files, picked()),
          })]));
        }
      });
    });
  }
  box.addEventListener("change", () => changed(files, picked()));

  // One file: its own tracks (pictures cannot become text: shown, not offered).
  // Several: the languages of their text tracks.
  function subtitleChoices(list) {
    const choice = (value, text, enabled) => el("label", {}, [
      el("input", Object.assign({ type: "checkbox", cls: "lf-sub", value }, enabled ? {} : { disabled: "" })),
      document.createTextNode(" " + text),
    ]);
    if (list.length === 1) {
      return call("list_subtitle_tracks", list[0]).then((r) => (r && r.ok && Array.isArray(r.tracks) ? r.tracks : [])
        .map((t) => choice("0:s:" + t.index, t.label + (t.text ? "" : " (pictures: cannot be kept)"), t.text)));
    }
    return call("list_selection_subtitle_languages", list.join("|MULTI|")).then((codes) => (Array.isArray(codes) ? codes : [])
      .filter((code) => kLanguageCode.test(code))
      .map((code) => choice("0:s:m:language:" + code + "?", code, true)));
  }
  return { show, clear };
}
