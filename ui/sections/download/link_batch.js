// Looking up many links at once. One yt-dlp run answers a batch of links of
// one site (the cookies of its first link serve them all), so the links are
// grouped by site and each group is one batch. Each link's record is handed
// over as it arrives; the end comes once every batch of the lookup has ended.
// One stop ends every lookup under way, single links included.
import { call, failure, on } from "../../core/page.js";
import { noteCookieAnswer, siteOf, skipsCookies } from "./cookie_failures.js";

let serial = 0;
const batches = new Map();  // batch id -> {result(id, info), done(end)}

on("onVideoInfoResult", (batchId, id, info) => {
  const batch = batches.get(batchId);
  if (batch) batch.result(id, info);
});
on("onVideoInfoBatchDone", (batchId, end) => {
  const batch = batches.get(batchId);
  if (!batch) return;
  batches.delete(batchId);
  batch.done(end || {});
});

// Looks up `targets` ([{id, url}], ids neither 0 nor empty). onResult(id, info)
// for each record as it comes; onDone({cancelled, blocked}) once, at the end.
export function lookUpLinks(targets, { onResult, onDone }) {
  const groups = new Map();
  for (const target of targets) {
    const site = siteOf(target.url);
    if (!groups.has(site)) groups.set(site, []);
    groups.get(site).push(target);
  }
  const end = { cancelled: false, blocked: null };
  let left = groups.size;
  if (!left) return onDone(end);
  const groupDone = (e) => {
    end.cancelled = end.cancelled || !!e.cancelled;
    end.blocked = end.blocked || e.blocked || null;
    if (--left === 0) onDone(end);
  };
  for (const group of groups.values()) {
    const batchId = "links-" + ++serial;
    const links = new Map(group.map((t) => [String(t.id), t.url]));
    const result = (id, info) => {
      noteCookieAnswer(links.get(String(id)) || "", info);
      onResult(id, info);
    };
    batches.set(batchId, { result, done: groupDone });
    call("start_video_info_batch", batchId, group, skipsCookies(group[0].url)).then((r) => {
      const err = failure(r);
      if (!err || !batches.has(batchId)) return;
      // No batch started: every link of the group gets the reason.
      batches.delete(batchId);
      for (const target of group) onResult(target.id, { ok: false, error: err });
      groupDone({});
    });
  }
}

// Stops every lookup under way (single links and batches).
export function stopLookups() {
  return call("cancel_video_info");
}
