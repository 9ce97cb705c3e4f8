# The build settings a maker may give, and which of them configure (and so tools/release.sh and
# tools/try.sh, which ask the same rule) must refuse.
include(${SOURCE_DIR}/cmake/build_settings.cmake)

function(expect host phone expected)
  fix_build_settings_problem("${host}" "${phone}" problem)
  if(NOT problem STREQUAL expected)
    message(SEND_ERROR "host '${host}' phone '${phone}': got '${problem}', expected '${expected}'")
  endif()
endfunction()

# Hosts the exe can reach.
foreach(host "fix.example.com" "localhost" "localhost:48443" "FIX-1.Example.COM:1" "a.b:65535" "127.0.0.1"
             "10.0.0.255:8443" "xn--zaz-2na.example" "3com.example")
  expect("${host}" "22 123 45 67" "")
endforeach()

# Hosts that build an exe which can never download, each with what is wrong.
set(ports "is not a port from 1 to 65535")
set(empty_label "the host name has an empty label (a dot at its start or end, or two dots in a row)")
set(not_address "is not an IPv4 address (four numbers from 0 to 255, without leading zeros) nor a host name (its last label is a number)")
foreach(case
    "|FIX_DOWNLOAD_HOST must not be empty"
    "cdnv2.example.com|must not contain 'v2'"
    "host/path|must not contain '/'"
    "my host|must not contain ' '"
    "user@host|must not contain '@'"
    "a;b.example|must not contain ';'"
    "fix.example.com:99999|the port 99999 ${ports}"
    "fix.example.com:65536|the port 65536 ${ports}"
    "fix.example.com:0|the port '0' ${ports} (without leading zeros)"
    "fix.example.com:0443|the port '0443' ${ports} (without leading zeros)"
    "fix.example.com:abc|the port 'abc' is not a number"
    "fix.example.com:-1|the port '-1' is not a number"
    "fix.example.com:|has no port after ':' (leave the ':' out for port 443)"
    ":49443|has no host name before ':49443'"
    "host:1:2|holds more than one ':': give host or host:port (IPv6 addresses are not supported)"
    "fix..example.com|${empty_label}"
    ".fix.example.com|${empty_label}"
    "fix.example.com.|${empty_label}"
    "-fix.example.com|the label '-fix' begins or ends with a hyphen"
    "fix-.example.com:8443|the label 'fix-' begins or ends with a hyphen"
    "fix_a.example.com|the label 'fix_a' holds '_': labels take letters, digits and hyphens only"
    "zażółć.example|the label 'zażółć' holds a character other than ASCII letters, digits and hyphens"
    "1.2.3.256|'1.2.3.256' ${not_address}"
    "1.2.3|'1.2.3' ${not_address}"
    "1.2.3.04:80|'1.2.3.04' ${not_address}"
    "fix.123|'fix.123' ${not_address}")
  string(FIND "${case}" "|" bar)
  string(SUBSTRING "${case}" 0 ${bar} host)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${case}" ${bar} -1 says)
  fix_build_settings_problem("${host}" "1" problem)
  string(FIND "${problem}" "${says}" at)
  if(at EQUAL -1 OR NOT problem MATCHES "^FIX_DOWNLOAD_HOST")
    message(SEND_ERROR "host '${host}': got '${problem}', expected it to say '${says}'")
  endif()
endforeach()

string(REPEAT "a" 64 long_label)
fix_build_settings_problem("${long_label}.example" "1" problem)
if(NOT problem MATCHES "is longer than 63 characters$")
  message(SEND_ERROR "a 64-letter label: got '${problem}'")
endif()

expect("host" "22\"00" "FIX_SUPPORT_PHONE must not contain '\"'")
