#!/usr/bin/python3
# Stand-in for yt-dlp as mpv's link hook runs it ("-J ... -- <link>"), for
# site answers that cannot be had offline. The link's last path word says
# what the site does:
#   drm        the content is DRM protected
#   botcheck   the site asks to confirm you're not a bot
#   ratelimit  HTTP Error 429: Too Many Requests
#   noformat   Requested format is not available
#   private    a private video
#   signin     answers only with a cookie jar that holds "session	ok"
#   slow       waits a minute
# anything else answers with the clip of the same loopback site
# ("/files/clip.mp4"). Every run appends its argv, the text of its --cookies
# jar and the jar's and its folder's modes as a JSON line to calls.jsonl
# beside this program. Like Debian's yt-dlp, it refuses "--js-runtimes".
import json
import os
import stat
import sys
import time

args = sys.argv[1:]
if "--js-runtimes" in args:
    print("yt-dlp: error: no such option: --js-runtimes", file=sys.stderr)
    sys.exit(2)
if "--version" in args:
    print("2023.03.04")
    sys.exit(0)
link = args[args.index("--") + 1] if "--" in args else ""
jar = args[args.index("--cookies") + 1] if "--cookies" in args else None
record = {"argv": sys.argv, "cookies": None}
if jar:
    with open(jar, encoding="utf-8") as f:
        record["cookies"] = f.read()
    record["jar_mode"] = oct(stat.S_IMODE(os.stat(jar).st_mode))
    record["folder_mode"] = oct(stat.S_IMODE(os.stat(os.path.dirname(jar)).st_mode))
    record["jar"] = jar
with open(os.path.join(os.path.dirname(os.path.abspath(sys.argv[0])), "calls.jsonl"), "a", encoding="utf-8") as f:
    f.write(json.dumps(record) + "\n")

word = link.rstrip("/").rsplit("/", 1)[-1].removesuffix(".html")
site = "/".join(link.split("/", 3)[:3])


def fail(text):
    print(text, file=sys.stderr, flush=True)
    sys.exit(1)


if word == "drm":
    fail("ERROR: [generic] clip: This video is DRM protected")
if word == "botcheck":
    fail("ERROR: [youtube] clip: Sign in to confirm you\u2019re not a bot. Use --cookies for the authentication.")
if word == "ratelimit":
    fail("ERROR: [instagram] clip: HTTP Error 429: Too Many Requests")
if word == "noformat":
    fail("ERROR: [generic] clip: Requested format is not available")
if word == "private":
    fail("ERROR: [vimeo] clip: This is a private video. Sign in if you've been granted access to it")
if word == "signin" and "session\tok" not in (record["cookies"] or ""):
    fail("ERROR: [generic] clip: This video is only available for registered users")
if word == "slow":
    time.sleep(60)
print(json.dumps({"id": word, "title": "Stand-in " + word, "url": site + "/files/clip.mp4", "ext": "mp4",
                  "protocol": "http", "webpage_url": link, "extractor": "generic"}))
