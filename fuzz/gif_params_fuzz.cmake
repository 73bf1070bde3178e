# The GIF request's values, their checks and the filter texts made of them.
set(gif_params_fuzz_SOURCES
  ${CMAKE_SOURCE_DIR}/app/sites/command_tokenizers.cpp
  ${CMAKE_SOURCE_DIR}/app/gif/gif_params.cpp
  ${CMAKE_SOURCE_DIR}/app/gif/gif_values.cpp
  ${CMAKE_SOURCE_DIR}/app/gif/gif_filters.cpp)
