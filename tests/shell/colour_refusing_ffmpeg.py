#!/usr/bin/env python3
# ffmpeg as newer releases behave on a source whose frames carry invalid
# colour tags (the RGB matrix on a YUV picture, "reserved" primaries or
# transfer): their scaler refuses to convert such frames, so any run that
# decodes the video fails within a second, unless a "setparams" filter comes
# first in its chain. Debian's ffmpeg converts them silently; this stand-in
# reads the first frame's tags with the real ffprobe and answers as the newer
# scaler does, then hands every other run to the real ffmpeg unchanged.
import json
import os
import shutil
import subprocess
import sys

RGB_PREFIXES = ("gbr", "rgb", "bgr", "argb", "abgr", "0rgb", "0bgr", "x2rgb", "x2bgr")


def real_tool(name):
    here = os.path.dirname(os.path.realpath(__file__))
    folders = [p for p in os.environ.get("PATH", "").split(os.pathsep)
               if p and os.path.realpath(p) != here]
    return shutil.which(name, path=os.pathsep.join(folders))


def invalid_frame_tags(path):
    probe = subprocess.run([real_tool("ffprobe"), "-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#1",
                            "-show_entries", "frame=pix_fmt,color_space,color_primaries,color_transfer", "-of", "json",
                            path], capture_output=True, text=True, timeout=30)
    try:
        frames = json.loads(probe.stdout or "{}").get("frames") or []
    except ValueError:
        return None
    if not frames:
        return None
    f = frames[0]
    fmt = f.get("pix_fmt", "")
    rgb = fmt.startswith(RGB_PREFIXES)
    csp, prim, trc = f.get("color_space", ""), f.get("color_primaries", ""), f.get("color_transfer", "")
    if (csp == "gbr" and not rgb) or prim.startswith("reserved") or trc.startswith("reserved"):
        return "fmt:%s csp:%s prim:%s trc:%s" % (fmt, csp, prim, trc)
    return None


def main(args):
    copies = any(a in ("-c", "-c:v", "-vcodec") and b == "copy" for a, b in zip(args, args[1:]))
    repaired = any("setparams=" in a for a in args)
    if not copies and not repaired:
        inputs = [b for a, b in zip(args, args[1:]) if a == "-i"]
        for path in inputs:
            if os.path.isfile(path):
                tags = invalid_frame_tags(path)
                if tags:
                    sys.stderr.write("[swscaler @ 0x7f00] Unsupported input (Operation not supported): %s"
                                     " -> fmt:yuv420p csp:bt709 prim:bt709 trc:bt709\n" % tags)
                    sys.stderr.write("Error while filtering: Operation not supported\n")
                    return 1
    real = real_tool("ffmpeg")
    os.execv(real, [real] + args)
    return 127


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
