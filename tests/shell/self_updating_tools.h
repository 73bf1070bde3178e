#pragma once
// Stand-ins of yt-dlp and gallery-dl that update themselves offline (the real
// ones would ask the internet): each answers "--version" from a file beside
// it, which "-U" moves on (yt-dlp 2023.03.04 to 2099.01.01, gallery-dl 1.25.0
// to 1.26.0).
#include <filesystem>

#include "tests/tools/tool_test_support.h"

namespace vesk::test {

inline void write_self_updating_tools(const std::filesystem::path& bin) {
  std::filesystem::create_directories(bin);
  write_executable(bin / "yt-dlp", R"(#!/bin/sh
v="$(dirname "$0")/yt-dlp.version"
case "$1" in
  --version) cat "$v" 2>/dev/null || echo 2023.03.04 ;;
  -U) echo 2099.01.01 >"$v"; echo "Updated yt-dlp to 2099.01.01" ;;
esac
)");
  write_executable(bin / "gallery-dl", R"(#!/bin/sh
v="$(dirname "$0")/gallery-dl.version"
case "$1" in
  --version) cat "$v" 2>/dev/null || echo 1.25.0 ;;
  -U) echo 1.26.0 >"$v" ;;
esac
)");
}

}  // namespace vesk::test
