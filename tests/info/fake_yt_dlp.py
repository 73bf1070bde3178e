#!/usr/bin/python3
# Stand-in for yt-dlp where a site's behaviour cannot be had offline (YouTube
# blocks, Instagram rate limits, cookie problems, private videos, hangs).
# Takes the links after "--" one after the other, like yt-dlp, and answers
# each by a word in it:
#   hang         starts a child process and sleeps (time limits, tree kills)
#   escape       leaves a process behind that is no longer its child but keeps
#                its output pipes open (its PID goes to FAKE_YTDLP_ESCAPED), then sleeps
#   slow         waits FAKE_YTDLP_SLOW seconds (default 1), then answers
#   botcheck     "ERROR: ... Sign in to confirm you're not a bot", then waits
#   ratelimit    "ERROR: ... HTTP Error 429: Too Many Requests"
#   stale        with cookies: "cookies are no longer valid" on stderr, still answers
#   private      answers only with the login profile's cookies, else an access error
#                (with "stale" also in the link and cookies: both problems)
#   images       "ERROR: ... No video could be found in this tweet"
#   unsupported  "ERROR: Unsupported URL: <link>"
#   silent       fails without a word
#   nocookies    fails with an HTTP 403 when run with cookies, answers without
#   cookiewarn   "cookies are no longer valid" and no answer, with or without cookies
#   multi        two JSON lines (a post with two items), then fails
#   shortform    answers without original_url, with the long YouTube watch link
# anything else answers with one JSON line. FAKE_YTDLP_GAP seconds pass
# between links. Every run appends its argv (and the text of its --cookies
# file) as a JSON line to FAKE_YTDLP_LOG.
import json
import os
import subprocess
import sys
import time

argv = sys.argv
args = argv[1:]
if "--" not in args:  # an option probe: every option is known here
    sys.exit(0)
cookie_text = None
if "--cookies" in args:
    with open(args[args.index("--cookies") + 1], encoding="utf-8") as f:
        cookie_text = f.read()
log = os.environ.get("FAKE_YTDLP_LOG")
if log:
    with open(log, "a", encoding="utf-8") as f:
        f.write(json.dumps({"argv": argv, "cookies": cookie_text, "pid": os.getpid()}) + "\n")

links = args[args.index("--") + 1:] if "--" in args else []
with_cookies = "--cookies" in args or "--cookies-from-browser" in args
profile = any(a.startswith("edge:") and a.endswith("EBWebView") for a in args)
gap = float(os.environ.get("FAKE_YTDLP_GAP", "0"))


def out(obj):
    print(json.dumps(obj), flush=True)


def err(text):
    print(text, file=sys.stderr, flush=True)


def video_id(link):
    if "v=" in link:
        return link.split("v=", 1)[1][:11]
    if "youtu.be/" in link:
        return link.split("youtu.be/", 1)[1][:11]
    return link.rstrip("/").rsplit("/", 1)[-1].split("?")[0] or "x"


def record(link, **extra):
    word = video_id(link)
    obj = {"id": word, "title": "Title of " + word, "original_url": link, "webpage_url": link,
           "extractor": "youtube" if "youtu" in link else "generic", "duration": 12, "vcodec": "avc1.640028", "acodec": "mp4a.40.2",
           "width": 1280, "height": 720, "fps": 30, "thumbnail": "https://img.example/" + word + ".jpg",
           "formats": [{"url": "https://cdn.example/" + word + ".mp4", "vcodec": "avc1.640028"}]}
    obj.update(extra)
    return obj


code = 0
for i, link in enumerate(links):
    if i and gap:
        time.sleep(gap)
    if "escape" in link:
        subprocess.Popen(["/bin/sh", "-c", 'sleep 30 & echo $! > "$FAKE_YTDLP_ESCAPED"']).wait()
        time.sleep(120)
    elif "hang" in link:
        subprocess.Popen(["sleep", "120"])
        time.sleep(120)
    elif "slow" in link:
        time.sleep(float(os.environ.get("FAKE_YTDLP_SLOW", "1")))
        out(record(link))
    elif "botcheck" in link:
        err("ERROR: [youtube] %s: Sign in to confirm you\u2019re not a bot. Use --cookies-from-browser" % video_id(link))
        code = 1
        if i + 1 < len(links):  # holds the later links back until the block is seen
            time.sleep(5)
    elif "ratelimit" in link:
        err("ERROR: [Instagram] %s: HTTP Error 429: Too Many Requests" % video_id(link))
        code = 1
    elif "private" in link:
        if profile:
            out(record(link))
        else:
            if "stale" in link and with_cookies:
                err("WARNING: [vimeo] The provided account cookies are no longer valid")
            err("ERROR: [vimeo] %s: This is a private video. Sign in to view it" % video_id(link))
            code = 1
    elif "stale" in link:
        if with_cookies:
            err("WARNING: [youtube] The provided YouTube account cookies are no longer valid")
        out(record(link))
    elif "images" in link:
        err("ERROR: [twitter] %s: No video could be found in this tweet" % video_id(link))
        code = 1
    elif "unsupported" in link:
        err("ERROR: Unsupported URL: " + link)
        code = 1
    elif "nocookies" in link:
        if with_cookies:
            err("ERROR: [youtube] %s: HTTP Error 403: Forbidden" % video_id(link))
            code = 1
        else:
            out(record(link))
    elif "cookiewarn" in link:
        err("WARNING: [youtube] The provided YouTube account cookies are no longer valid")
        err("ERROR: [youtube] %s: Requested format is not available" % video_id(link))
        code = 1
    elif "silent" in link:
        code = 1
    elif "multi" in link:
        out(record(link, title="first item"))
        out(record(link, title="second item"))
        err("ERROR: [instagram] %s: the third item failed" % video_id(link))
        code = 1
    elif "shortform" in link:
        obj = record(link, webpage_url="https://www.youtube.com/watch?v=" + video_id(link))
        del obj["original_url"]
        out(obj)
    else:
        out(record(link))
sys.exit(code)
