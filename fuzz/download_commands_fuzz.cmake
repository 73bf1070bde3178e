# The download command's text rules, the yt-dlp option allowlist and the
# flat playlist reader.
set(download_commands_fuzz_SOURCES
  ${CMAKE_SOURCE_DIR}/app/sites/command_tokenizers.cpp
  ${CMAKE_SOURCE_DIR}/app/jobs/pipelines/pipeline_commands.cpp
  ${CMAKE_SOURCE_DIR}/app/sites/playlist_entries.cpp
  ${CMAKE_SOURCE_DIR}/app/sites/url_split.cpp
  ${CMAKE_SOURCE_DIR}/app/sites/web_links.cpp
  ${CMAKE_SOURCE_DIR}/app/jobs/pipelines/ytdlp_options.cpp)
