set(site_rules_fuzz_SOURCES
  ${CMAKE_SOURCE_DIR}/app/sites/command_tokenizers.cpp
  ${CMAKE_SOURCE_DIR}/app/sites/url_split.cpp)
