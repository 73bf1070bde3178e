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
// that matches wins. The tool's own text stays behind "Details".
const kSentences = [
  [/connection refused|errno 111\b/i, "The site refused the connection: it may be down, or the link's address is wrong"],
  [/timed? ?out\b/i, "The site did not answer in time; try again later"],
  [/name or service not known|temporary failure in name resolution|getaddrinfo failed|nodename nor servname/i,
    "The site's name could not be found: check the link and the network"],
  [/network is unreachable|no route to host/i, "The network cannot be reached; check the connection"],
  [/certificate verify failed|\[ssl[:_]/i, "The site's secure connection could not be checked"],
  [/argument list too long/i, "The command is too long for the system to run; queue fewer links at once"],
  [/no space left on device/i, "The disk is full: free some space and try again"],
  [/permission denied/i, "A file or folder could not be written: permission denied"],
  [/requested format is not available/i, "The chosen format is not available for this link: choose another quality"],
  [/http error 404\b/i, "The page or file was not found (HTTP 404)"],
  [/http error 403\b/i, "The site refused access (HTTP 403)"],
  [/http error 5\d\d\b/i, "The site had an error of its own; try again later"],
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
  const text = String(raw).length > kMaxDetails ? String(raw).slice(0, kMaxDetails - 1) + "…" : String(raw);
  return el("details", { cls: "failure-details" }, [el("summary", { text: "Details" }), el("pre", { text })]);
}

// lines: the job's log lines; blocked: the completion's block reason.
export function jobFailureReason(lines, blocked) {
  if (blocked && kBlockReasons[blocked]) return kBlockReasons[blocked];
  return shortReason(failureLine(lines)) || "Failed";
}
