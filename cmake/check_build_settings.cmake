# cmake -DHOST=... -DPHONE=... -P cmake/check_build_settings.cmake
# Prints what the build would refuse in the settings, or nothing; for tools/release.sh, which
# refuses them before building.
include(${CMAKE_CURRENT_LIST_DIR}/build_settings.cmake)
fix_build_settings_problem("${HOST}" "${PHONE}" problem)
if(problem)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${problem}")
endif()
