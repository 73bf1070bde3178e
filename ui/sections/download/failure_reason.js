// The short reason of a failed job or link, read as the backend reads
// yt-dlp's output: the last "ERROR:" line without its extractor tag, else
// the last line, at most 300 characters; yt-dlp's "please report this
// issue" advice and its command-line hints are left out (the raw text stays
// in the log).
const kMaxChars = 300;
const kBlockReasons = {
  bot_check: "The site asked to confirm that this is not a robot; sign in under Accounts and try again",
  rate_limited: "The site is limiting requests; wait a while and try again",
};

export function tidyError(text) {
  let t = String(text || "").trim();
  t = t.replace(/^ERROR:\s*/, "").replace(/^\[[^\]]+\]\s*(?:[^\s:]+:\s+)?/, "");
  t = t.replace(/[;.]?\s*please report this issue on\b[\s\S]*$/i, "");
  t = t.replace(/\.?\s*Set --default-search[\s\S]*$/, "");
  t = t.replace(/\.?\s*(?:Use|Pass) --[a-z-]+[\s\S]*$/, "");
  t = t.trim();
  return t.length > kMaxChars ? t.slice(0, kMaxChars - 1) + "…" : t;
}

// lines: the job's log lines; blocked: the completion's block reason.
export function jobFailureReason(lines, blocked) {
  if (blocked && kBlockReasons[blocked]) return kBlockReasons[blocked];
  for (let i = lines.length - 1; i >= 0; --i) if (/^ERROR:/.test(lines[i])) return tidyError(lines[i]);
  for (let i = lines.length - 1; i >= 0; --i) if (lines[i].trim()) return tidyError(lines[i]);
  return "Failed";
}
