#pragma once
// Side subtitle files of a local ffmpeg job. The page ends the command with
// one block, "-map X [-map Y ...] -c:s srt <name>.srt"; ffmpeg's SRT output
// takes a single stream, so the block becomes one SRT output per chosen text
// track, each mapped by its absolute stream index. Image tracks (PGS,
// VobSub, DVB) cannot become text and are skipped.
#include <set>
#include <string>
#include <vector>

#include "app/sites/subtitle_streams.h"

namespace vesk {

// Codecs whose streams can be written to a .srt file.
const std::set<std::string, std::less<>>& sidecar_text_codecs();

// The language of a track as it may appear in a file name: only
// [A-Za-z0-9_-] is kept, so a tag never moves a side file elsewhere.
std::string sidecar_language_label(std::string_view language);

// `args` with its side-file block expanded; unchanged when there is no block
// or it holds no map. `streams` are the subtitle streams of input 0.
std::vector<std::string> expand_subtitle_sidecar(const std::vector<std::string>& args,
                                                 const std::vector<SubtitleStreamEntry>& streams);

}  // namespace vesk
