# Reading gallery-dl's output (the preview dump and the simulation lines).
set(gallery_output_fuzz_SOURCES
  ${CMAKE_SOURCE_DIR}/app/jobs/gallery/gallery_output.cpp
  ${CMAKE_SOURCE_DIR}/app/sites/post_title.cpp
  ${CMAKE_SOURCE_DIR}/app/sites/ytdlp_errors.cpp)
