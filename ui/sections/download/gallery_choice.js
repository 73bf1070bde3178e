// How much of an image post to fetch: the post's media counted first
// (probe_gallery_post, nothing downloaded), then the linked item alone or the
// whole post, with or without its videos; what the download command then
// needs to know comes out of sendOptions().
import { call, el, failure } from "../../core/page.js";

// The item a post's link names ("/photo/2", "?img_index=2"), as gallery-dl's
// range counts them from 1; the first when it names none.
function linkedItem(url) {
  const named = /\/photo\/(\d+)/.exec(url) || /[?&]img_index=(\d+)/.exec(url);
  const item = named ? Number(named[1]) : 1;
  return String(item >= 1 ? item : 1);
}

// Fills `box` with the choice for the post `url`; `isCurrent()` tells
// whether the post is still the one shown when the count arrives.
export function offerGalleryChoice(box, url, isCurrent) {
  const state = { url, count: null };
  const line = box.appendChild(el("div", { id: "gallery-choice", cls: "row gallery-choice muted", text: "Counting the post's items…" }));
  call("probe_gallery_post", url).then((r) => {
    if (!isCurrent()) return;
    line.textContent = "";
    if (failure(r) || !r || !r.ok) { line.textContent = "The post's items could not be counted"; return; }
    if (r.signIn) { line.textContent = "This post needs a sign-in (Accounts tab) to be read"; return; }
    state.count = Number(r.count) || 0;
    if (state.count < 2) { line.textContent = state.count === 1 ? "One item" : "Nothing to fetch found"; return; }
    const pick = (value, text, checked) => el("label", {}, [
      el("input", Object.assign({ type: "radio", name: "gallery-pick", value }, checked ? { checked: "" } : {})),
      document.createTextNode(" " + text)]);
    line.classList.remove("muted");
    line.append(pick("one", "Only the linked item", false), pick("all", "The whole post (" + state.count + " items)", true),
      el("label", {}, [el("input", { type: "checkbox", id: "gallery-images-only" }), document.createTextNode(" Images only")]));
  });
  return {
    // The download command's gallery arguments, by name.
    sendOptions() {
      const one = !!box.querySelector("input[name='gallery-pick'][value='one']:checked");
      const imagesOnly = !!box.querySelector("#gallery-images-only:checked");
      return {
        confirmed_image_gallery: true,
        gallery_dl_range: one ? linkedItem(url) : null,
        gallery_expected_count: one ? 1 : state.count || null,
        gallery_images_only: imagesOnly,
      };
    },
    url,
  };
}
