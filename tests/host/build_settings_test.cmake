# The build settings a maker may give, and which of them configure must refuse.
include(${SOURCE_DIR}/cmake/build_settings.cmake)

set(failures 0)
function(expect host phone expected)
  fix_build_settings_problem("${host}" "${phone}" problem)
  if(NOT problem STREQUAL expected)
    message(SEND_ERROR "host '${host}' phone '${phone}': got '${problem}', expected '${expected}'")
  endif()
endfunction()

expect("fix.example.com" "22 123 45 67" "")
expect("localhost:48443" "+48 22 000 00 00" "")
expect("" "1" "FIX_DOWNLOAD_HOST must not be empty")
expect("cdnv2.example.com" "1" "FIX_DOWNLOAD_HOST='cdnv2.example.com' must not contain 'v2'")
expect("host/path" "1" "FIX_DOWNLOAD_HOST='host/path' must not contain '/'")
expect("my host" "1" "FIX_DOWNLOAD_HOST='my host' must not contain ' '")
expect("user@host" "1" "FIX_DOWNLOAD_HOST='user@host' must not contain '@'")
expect("host" "22\"00" "FIX_SUPPORT_PHONE must not contain '\"'")
