set(gif_fuzz_SOURCES
  ${CMAKE_SOURCE_DIR}/app/info/image_bytes.cpp
  ${CMAKE_SOURCE_DIR}/app/info/image_gif.cpp
)
