# The build folder is a runnable BASE_DIR: the page under ui-react/dist, the
# assets, the bridge folder and the VERSION file sit beside the executable.
set(VESK_RUNTIME_STAMP ${CMAKE_BINARY_DIR}/runtime_files.stamp)
file(GLOB_RECURSE vesk_ui_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*)
file(GLOB_RECURSE vesk_asset_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/*)
file(GLOB_RECURSE vesk_bridge_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bridge/*)
add_custom_command(
  OUTPUT ${VESK_RUNTIME_STAMP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/ui-react/dist
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/ui ${CMAKE_BINARY_DIR}/ui-react/dist
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/assets ${CMAKE_BINARY_DIR}/assets
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/bridge ${CMAKE_BINARY_DIR}/bridge
  COMMAND ${CMAKE_COMMAND} -E touch ${VESK_RUNTIME_STAMP}
  DEPENDS ${vesk_ui_files} ${vesk_asset_files} ${vesk_bridge_files}
  COMMENT "Copying the page, assets and VERSION beside the executable")
add_custom_target(vesk_runtime_files ALL DEPENDS ${VESK_RUNTIME_STAMP})
add_dependencies(vesk vesk_runtime_files)
file(WRITE ${CMAKE_BINARY_DIR}/VERSION "${PROJECT_VERSION}")
