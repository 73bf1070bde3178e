// The short reason of a failed job or link, read as the backend reads
// yt-dlp's output: the last "ERROR:" line without its extractor tag, else
// the last line, at most 300 characters; yt-dlp's "please report this
// issue" advice and its command-line hints are left out (the raw text stays
// in the log).
const kMaxChars = 300;
const kMaxDetails = 4000;
const kBlockReasons = {
  bot_check: "The site asked to confirm that this is not a robot; sign in under Accounts and try again",
  rate_limited: "The site is limiting requests; wait a while and try again",
};

// Failures whose tool text says nothing to a user, as a sentence; the first
// that matches wins. The tool's own text stays behind "Details". Each row
// also names the failure (the code kept with a history entry and read by
// the diagnostic zip) and what the user can do about it.
const kSentences = [
  [/connection refused|errno 111\b/i, "The site refused the connection: it may be down, or the link's address is wrong", "connection_refused", "Check the link, or try again once the site is back"],
  [/timed? ?out\b/i, "The site did not answer in time; try again later", "timeout", "Try again later"],
  [/name or service not known|temporary failure in name resolution|getaddrinfo failed|nodename nor servname/i,
    "The site's name could not be found: check the link and the network", "name_not_found", "Check the link and the network connection"],
  [/network is unreachable|no route to host/i, "The network cannot be reached; check the connection", "network_unreachable", "Check the network connection"],
  [/certificate verify failed|\[ssl[:_]/i, "The site's secure connection could not be checked", "certificate", "Check the computer's date and the network; the connection may be intercepted"],
  [/argument list too long/i, "The command is too long for the system to run; queue fewer links at once", "command_too_long", "Queue fewer links at once"],
  [/no space left on device/i, "The disk is full: free some space and try again", "disk_full", "Free some disk space and try again"],
  [/permission denied/i, "A file or folder could not be written: permission denied", "permission_denied", "Choose a folder you can write to"],
  [/requested format is not available/i, "The chosen format is not available for this link: choose another quality", "format_unavailable", "Choose another quality or format"],
  [/is not a valid url\b/i, "This is not a link: paste the address of a page, starting with https://", "not_a_link", "Paste the address of the page that shows the video"],
  [/unsupported url\b/i, "No video or sound was found on this page", "no_media", "Check that the link leads to the page of the video itself"],
  [/^ERROR: Postprocessing:.*(?:subtitle|webvtt|\.vtt|mov_text|\bsrt\b)|\[EmbedSubtitle\].*error/i,
    "The subtitles could not be added to the video: the site's subtitle files could not be read", "subtitles_failed",
    "Try again without subtitles, or with other languages"],
  [/^ERROR: Postprocessing:/i, "The downloaded file could not be finished: yt-dlp's step with ffmpeg failed", "postprocessing_failed",
    "Try another format or container"],
  [/http error 404\b/i, "The page or file was not found (HTTP 404)", "http_404", "Check the link: the page may have moved or been removed"],
  [/http error 403\b/i, "The site refused access (HTTP 403)", "http_403", "Sign in under Accounts, or try again later"],
  [/http error 5\d\d\b/i, "The site had an error of its own; try again later", "http_5xx", "Try again later"],
];

// The short reason shown for a failure's text: a sentence where the tool's
// text is about the system or the network, else the tidied tool message
// without the Python exception it was caused by.
export function shortReason(text) {
  const raw = String(text || "");
  for (const [pattern, sentence] of kSentences) if (pattern.test(raw)) return sentence;
  const lines = raw.split(/\r?\n/).filter((l) => l.trim());
  // A traceback ends with the exception itself.
  const last = /Traceback \(most recent call last\)/.test(raw) && lines.length ? lines[lines.length - 1] : raw;
  return tidyError(last.replace(/\s*\(caused by [\s\S]*$/i, "").replace(/\s*<urlopen error [^>]*>/i, ""));
}

export function tidyError(text) {
  let t = String(text || "").trim();
  t = t.replace(/^ERROR:\s*/, "").replace(/^\[[^\]]+\]\s*(?:[^\s:]+:\s+)?/, "");
  t = t.replace(/[;.]?\s*please report this issue on\b[\s\S]*$/i, "");
  t = t.replace(/\.?\s*Set --default-search[\s\S]*$/, "");
  t = t.replace(/\.?\s*(?:Use|Pass) --[a-z-]+[\s\S]*$/, "");
  t = t.trim();
  return t.length > kMaxChars ? t.slice(0, kMaxChars - 1) + "…" : t;
}

// The line of a job's log that says why it failed: the last "ERROR:" line,
// else the last line.
export function failureLine(lines) {
  for (let i = lines.length - 1; i >= 0; --i) if (/^ERROR:/.test(lines[i])) return lines[i];
  for (let i = lines.length - 1; i >= 0; --i) if (lines[i].trim()) return lines[i];
  return "";
}

// A "Details" fold holding a failure's own text, for the one who wants it.
export function detailsOf(raw, el) {
  return el("details", { cls: "failure-details" }, [el("summary", { text: "Details" }), el("pre", { text: clipped(raw) })]);
}
const clipped = (raw) => (String(raw).length > kMaxDetails ? String(raw).slice(0, kMaxDetails - 1) + "…" : String(raw));

// lines: the job's log lines; blocked: the completion's block reason.
export function jobFailureReason(lines, blocked) {
  if (blocked && kBlockReasons[blocked]) return kBlockReasons[blocked];
  return shortReason(failureLine(lines)) || "Failed";
}

// What a history entry keeps of a failure: its kind, what to do, how many
// tool runs the job made, and the tool's own text.
export function failureDetail(raw, blocked, attempts) {
  const text = String(raw || "");
  const row = kSentences.find(([pattern]) => pattern.test(text));
  const code = blocked && kBlockReasons[blocked] ? blocked : row ? row[2] : text.trim() ? "tool_error" : "unknown";
  const suggestion = blocked && kBlockReasons[blocked] ? kBlockReasons[blocked] : row ? row[3] : "";
  return { code, suggestion, attempts: Math.max(1, Number(attempts) || 0), lastError: clipped(text) };
}
