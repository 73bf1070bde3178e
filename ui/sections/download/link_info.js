// The card of what a link holds (get_video_info): thumbnail, title, facts
// and badges, or the reason it could not be read.
import { call, el, failure } from "../../core/page.js";
import { clockText as formatDuration } from "../../core/time_text.js";

// A link's thumbnail, fetched by the backend (with the site's cookies, which
// private content needs, and never from this machine or its network) and
// shown inline: the page itself loads nothing from the address a site names.
function thumbnailImage(link, pageUrl) {
  const img = el("img", { alt: "", "data-state": "busy" });
  call("fetch_remote_thumbnail", link, pageUrl || "").then((r) => {
    if (r && r.ok && r.thumbnail) {
      img.src = r.thumbnail;
      img.setAttribute("data-state", "done");
    } else {
      img.hidden = true;
      img.setAttribute("data-state", "failed");
    }
  });
  return img;
}

// The pictures of the post on the card. While the Download tab is not shown
// they are parked: the backend lets them go some minutes later unless they
// are asked for again, which coming back to the tab does (nothing is fetched
// while they are still held).
const postPictures = [];  // {link, img}
let picturesParked = false;
document.addEventListener("vesk-tab-shown", (e) => {
  const shown = postPictures.filter((p) => p.img.isConnected);
  if (!shown.length) return;
  if (e.detail !== "download") {
    if (!picturesParked) call("park_remote_image_previews");
    picturesParked = true;
    return;
  }
  if (!picturesParked) return;
  picturesParked = false;
  for (const p of shown) {
    call("image_preview_remote_url", p.link).then((r) => {
      if (r && r.ok && r.url && p.img.src !== r.url) p.img.src = r.url;
    });
  }
});

// A picture of a post, through the backend's image viewer: fetched once,
// held while the post is shown, converted when the page cannot show it.
function postPicture(link, pageUrl) {
  const img = el("img", { alt: "", cls: "post-picture", "data-state": "busy" });
  postPictures.push({ link, img });
  call("image_preview_remote_url", link).then((r) => {
    if (r && r.ok && r.url) {
      img.addEventListener("load", () => img.setAttribute("data-state", "done"), { once: true });
      img.src = r.url;
      return;
    }
    img.setAttribute("data-state", "failed");
    img.title = failure(r) || "";
    img.replaceWith(thumbnailImage(link, pageUrl));
  });
  return img;
}

export { formatDuration };

// Fills `box` with the preview of an image post (get_gallery_post_preview):
// how many images and videos, the caption and the first pictures.
export function renderGallery(box, preview, pageUrl) {
  box.hidden = false;
  box.textContent = "";
  postPictures.length = 0;
  picturesParked = false;
  const counts = [];
  if (preview.imageCount) counts.push(preview.imageCount + (preview.imageCount === 1 ? " image" : " images"));
  if (preview.videoCount) counts.push(preview.videoCount + (preview.videoCount === 1 ? " video" : " videos"));
  const pictures = (preview.imageUrls || []).slice(0, 6).map((u) => postPicture(u, pageUrl));
  box.appendChild(el("div", { cls: "gallery" }, [
    el("h3", { text: "An image post" }),
    el("div", { cls: "muted gallery-count", text: counts.join(" · ") || (preview.count || 0) + " items" }),
    preview.caption ? el("p", { cls: "gallery-caption", text: preview.caption }) : null,
    el("div", { cls: "gallery-strip" }, pictures),
  ]));
}

// Fills `box` with `info`, the record of the link `pageUrl`.
export function renderInfo(box, info, pageUrl) {
  box.hidden = false;
  box.textContent = "";
  const err = failure(info);
  if (err) { box.appendChild(el("p", { cls: "error", text: err })); return; }
  if (info.thumbnail) box.appendChild(thumbnailImage(info.thumbnail, pageUrl));
  const badges = el("div", { cls: "badges" }, (info.specs || []).map((s) => el("span", { cls: "badge", text: s })));
  const facts = [];
  if (info.platform) facts.push(info.platform);
  if (info.is_playlist) facts.push(info.count + " items");
  else if (info.duration) facts.push(formatDuration(info.duration));
  if (info.uploader) facts.push(info.uploader);
  box.appendChild(el("div", {}, [
    el("h3", { text: info.title || "(no title)" }),
    el("div", { cls: "muted", text: facts.join(" · ") }),
    badges,
  ]));
}
