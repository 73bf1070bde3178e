# The download command's text rules, the yt-dlp option allowlist and the
# flat playlist reader.
set(download_commands_fuzz_SOURCES
  ${CMAKE_SOURCE_DIR}/app/jobs/command_tokenizers.cpp
  ${CMAKE_SOURCE_DIR}/app/jobs/pipeline_commands.cpp
  ${CMAKE_SOURCE_DIR}/app/jobs/playlist_entries.cpp
  ${CMAKE_SOURCE_DIR}/app/jobs/url_split.cpp
  ${CMAKE_SOURCE_DIR}/app/jobs/web_links.cpp
  ${CMAKE_SOURCE_DIR}/app/jobs/ytdlp_options.cpp
  ${CMAKE_SOURCE_DIR}/app/info/exif_values.cpp
  ${CMAKE_SOURCE_DIR}/app/info/image_bytes.cpp)
