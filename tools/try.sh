#!/usr/bin/env bash
# Tries a release before it is published: runs the given KordavoFix.exe under Wine against the given
# tree of fix archives, with the tool's editions installed at chosen versions, presses the button and
# says what the run replaced. See --help.
# sh (dash) would stop at pipefail with a message that does not say why.
if [ -z "${BASH_VERSION:-}" ]; then
  echo "try.sh: this is a bash script: run it as tools/try.sh or bash tools/try.sh, not with sh" >&2
  exit 2
fi
set -uo pipefail
orig="$PWD"
cd "$(dirname "$0")/.."
repo="$PWD"

# "Tovi, Mernal and Quessa": the editions as the texts name them.
edition_names() {
  local names="${editions[*]}"
  names="${names// /, }"
  [ "${#editions[@]}" -lt 2 ] && printf '%s' "$names" || printf '%s and %s' "${names%, *}" "${names##*, }"
}

usage() {
  local placeholders
  placeholders="$(printf ',V%.0s' "${editions[@]}")"
  sed "s/@EDITIONS@/$(edition_names)/; s/@VERSIONS@/$default_versions/; s/@V@/${placeholders#,}/" <<'EOF'
Usage: tools/try.sh --exe KordavoFix.exe --www FOLDER [--ca FILE] [--versions @V@]
                    [--host HOST] [--port N] [--resolve NAME:ADDRESS] [--display]
                    [--wait SECONDS] [--prefix FOLDER] [--archive-key PUBLIC.pem]

Runs the exe in a Wine prefix of its own (default build/try/prefix) under its own Xvfb, with the
editions @EDITIONS@ installed at the versions given (default @VERSIONS@; "-" leaves an
edition out). It presses "Napraw program", prints the message boxes and the log, says for each
installed edition whether its exe was replaced and whether it matches the exe in the archive the tool
takes for its version (v3 for major version 3, v2 otherwise), and stops everything it started.

The exe asks for its archives at the host it was built for (tools/release.sh --host); try.sh reads
that host from the exe and prints it.
  without --ca   try.sh serves FOLDER itself over HTTPS on the loopback, with a CA of its own that
                 only its prefix trusts: the exe must be built for localhost:PORT (or 127.0.0.1:PORT),
                 e.g. tools/release.sh --host localhost:48600 --phone ... --out build/try-dist,
                 or for a name that --resolve points at 127.0.0.1
  --ca FILE      you serve FOLDER yourself at the exe's host, with a certificate issued under the CA
                 certificates in FILE (PEM); the prefix trusts them. FOLDER is then what the run's
                 exes are compared with.
  --host HOST, --port N
                 the host (host or host:port) and the port you expect the exe to ask for; try.sh
                 refuses to run when they are not what the exe was built for
  --resolve NAME:ADDRESS
                 for this run alone, the name resolves to the IPv4 address, as a line in /etc/hosts
                 would make it (the run gets its own /etc/hosts in a mount namespace: needs root;
                 the machine's file is not changed). To try the release exe built for the real
                 name against a server on this machine: --resolve fix.example.com:127.0.0.1
  --display      show the run on $DISPLAY (your own display) instead of an Xvfb of try.sh's own
  --wait SECONDS longest wait for the next message box of the run (default 300)
  --archive-key FILE
                 your fix archives' public keys (as given to tools/release.sh): when the tool refuses
                 an archive's signature, try.sh says for each whether the exe pins it and whether it
                 signed the archive

When the run shows "Error downloading URL", try.sh requests that address itself (curl, trusting
the same CA certificates) and prints what it saw: the TLS failure, the HTTP status, the server's
certificate, and the requests the server logged when try.sh serves the tree.

Exit status: 0 the run ended with its message of success and every installed edition's exe is now
the one from its archive; 1 it did not (an error box, an exe not replaced or not matching, no closing
message in time); 2 bad arguments (a missing file, versions, an exe built for another host); 3 the
setup failed (building the helpers, the Wine prefix, the server; with --ca, nothing answering at the
exe's host); 130 interrupted (it says what it was doing and what it stopped).
EOF
}

fail() { echo "try.sh: $2" >&2; exit "$1"; }
# visible TEXT: TEXT with the characters a terminal does not show shown: a space as ␠, a tab as ␉,
# any other control or non-ASCII character as <U+XXXX>.
visible() {
  python3 -c 'import sys; print("".join({" ": "\u2420", "\t": "\u2409"}.get(c) or (c if " " < c < "\x7f" else "<U+%04X>" % ord(c)) for c in sys.argv[1]))' "$1" 2>/dev/null ||
    printf '%s' "$1"
}

source "$repo/tools/show-progress.sh"
source "$repo/tools/lib.sh"
show_progress() { fix_show_progress try.sh 1 "$1" "$2"; }
abs() { case "$1" in /*) printf '%s' "$1" ;; *) printf '%s/%s' "$orig" "$1" ;; esac; }

# The editions as the tool knows them: name and uninstall key, one a line.
editions=() guids=()
listed="$(fix_editions)" || fail 3 "cannot tell which editions the tool knows"
while read -r name guid; do editions+=("$name") guids+=("$guid"); done <<<"$listed"
# By default each kind of install in turn: major version 3 (v3), below it and above it (v2).
kinds=(3.0 2.9 4.0) default_versions=""
for i in "${!editions[@]}"; do default_versions+="${default_versions:+,}${kinds[i % ${#kinds[@]}]}"; done
exe="" www="" ca="" versions="$default_versions" want_host="" want_port="" wait_s=300 prefix="$repo/build/try/prefix"
resolve="" own_display=0 keys_file=""
given=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --display) own_display=1; shift; continue ;;
    --exe|--www|--ca|--versions|--host|--port|--wait|--prefix|--resolve|--archive-key)
      [ $# -ge 2 ] && [ -n "$2" ] || fail 2 "$1 needs a value (see --help)"
      case "$1" in
        --exe) exe="$(abs "$2")" ;; --www) www="$(abs "$2")" ;; --ca) ca="$(abs "$2")" ;;
        --versions) versions="$2" ;; --host) want_host="$2" ;; --port) want_port="$2" ;;
        --wait) wait_s="$2" ;; --prefix) prefix="$(abs "$2")" ;; --resolve) resolve="$2" ;;
        --archive-key) keys_file="$(abs "$2")" ;;
      esac
      shift 2 ;;
    *) fail 2 "unknown argument '$1' (see --help)" ;;
  esac
done
# A host pasted with a space at its end passes the build's rule (CMake drops it) but is not the exe's.
case "$want_host" in [[:space:]]*|*[[:space:]]) fail 2 "--host '$want_host': a space at its start or end (pasted with it?): give the host alone" ;; esac
resolve_name="" resolve_address=""
if [ -n "$resolve" ]; then
  case "$resolve" in
    *://*) fail 2 "--resolve takes NAME:ADDRESS without a scheme such as https:// (e.g. --resolve fix.example.com:127.0.0.1): the name alone, then the address it leads to" ;;
  esac
  [[ "$resolve" =~ ^[!-~]*$ ]] ||
    fail 2 "--resolve '$(visible "$resolve")': a character that is not plain text in it (shown as ␠ for a space, ␉ for a tab, <U+XXXX> for others; pasted with it?): type NAME:ADDRESS again"
  resolve_name="${resolve%%:*}" resolve_address="${resolve#*:}"
  case "$resolve_address" in
    *:*) fail 2 "--resolve takes NAME:ADDRESS, without a port (e.g. fix.example.com:127.0.0.1): the port is the one the exe was built for, and the address is where that name leads for the run" ;;
  esac
  [ "$resolve_name" != "$resolve" ] && [ -n "$resolve_name" ] && [ -n "$resolve_address" ] ||
    fail 2 "--resolve takes NAME:ADDRESS (e.g. fix.example.com:127.0.0.1)"
fi
# With --resolve the run goes on in a mount namespace of its own, where a copy of the machine's
# /etc/hosts with one more line is mounted over it (below): nothing outside the run sees it.
if [ -n "$resolve" ] && [ "${FIX_TRY_RESOLVING:-}" != "$resolve" ]; then
  [ "$(id -u)" = 0 ] || fail 2 "--resolve needs root: the run gets its own /etc/hosts in a mount namespace"
  command -v unshare >/dev/null || fail 3 "--resolve needs unshare (util-linux)"
  cd "$orig" || exit 3
  exec env FIX_TRY_RESOLVING="$resolve" unshare --mount --propagation private bash "$repo/tools/try.sh" "${given[@]}"
fi
[ -n "$exe" ] || fail 2 "--exe is needed: the KordavoFix.exe to try"
[ -n "$www" ] || fail 2 "--www is needed: the tree of fix archives (what fixpack build wrote)"
[ -f "$exe" ] || fail 2 "$exe: no such file"
[ -d "$www" ] || fail 2 "$www: no such folder"
[ -d "$www/download/data-fix" ] || fail 2 "$www holds no download/data-fix folder: give the folder fixpack build --out wrote"
if [ -n "$ca" ]; then
  [ -f "$ca" ] || fail 2 "$ca: no such file"
  openssl x509 -in "$ca" -noout 2>/dev/null || fail 2 "$ca: no PEM certificate in it"
fi
if [ -n "$keys_file" ]; then
  [ -f "$keys_file" ] || fail 2 "--archive-key $keys_file: no such file"
  grep -q -- '-----BEGIN PUBLIC KEY-----' "$keys_file" || fail 2 "--archive-key $keys_file: no PEM public key in it"
fi
[[ "$wait_s" =~ ^[1-9][0-9]{0,4}$ ]] || fail 2 "--wait takes whole seconds, 1 to 99999"
# What the rest needs (cmake, python3, Wine, MinGW-w64), before the first of them runs: elsewhere
# than on Debian this says what is missing instead of a stack of errors.
tools/install-deps.sh || fail 3 "cannot install what try.sh needs (tools/install-deps.sh, above)"
# The build's own rule for a host, so that try.sh takes what release.sh takes.
host_problem() { cmake -DHOST="$1" -DPHONE=0 -P cmake/check_build_settings.cmake 2>&1 | sed 's/^FIX_DOWNLOAD_HOST=//'; }
if [ -n "$want_host" ]; then
  problem="$(host_problem "$want_host")"
  [ -z "$problem" ] || fail 2 "--host: $problem"
fi
if [ -n "$resolve" ]; then
  problem="$(host_problem "$resolve_name")"
  [ -z "$problem" ] || fail 2 "--resolve: $problem"
  [[ "$resolve_address" =~ ^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})$ ]] &&
    [ -z "$(host_problem "$resolve_address")" ] || fail 2 "--resolve: '$resolve_address' is not an IPv4 address"
  # The run is tried against this machine, or with --ca against a server of the maker's own network
  # (a staging server before the name points at it). A public address is where DNS leads without
  # --resolve, and 0.x, link-local, multicast and reserved ones lead to no server.
  IFS=. read -r a b _ <<<"$resolve_address"
  own=0
  case "$a" in 10) own=1 ;; 172) [ "$b" -ge 16 ] && [ "$b" -le 31 ] && own=1 ;; 192) [ "$b" = 168 ] && own=1 ;; esac
  if [ "$a" != 127 ] && [ "$own" = 0 ]; then
    fail 2 "--resolve $resolve_name:$resolve_address: the run's name may lead to this machine (127.0.0.1) or, with --ca, to a server of your own network (10.x, 172.16.x to 172.31.x, 192.168.x); $resolve_address is neither: a public server is reached by its name without --resolve"
  fi
  [ "$a" = 127 ] || [ -n "$ca" ] ||
    fail 2 "--resolve $resolve_name:$resolve_address: without --ca try.sh serves the tree itself on 127.0.0.1: give --resolve $resolve_name:127.0.0.1, or --ca with the CA of your server at $resolve_address"
fi
if [ "$own_display" = 1 ] && [ -z "${DISPLAY:-}" ]; then
  fail 2 "--display shows the run on \$DISPLAY, which is not set"
fi
[[ -z "$want_port" || "$want_port" =~ ^[1-9][0-9]{0,4}$ && "$want_port" -le 65535 ]] || fail 2 "--port takes a port number"

IFS=, read -r -a vers <<<"$versions"
[ "${#vers[@]}" -eq "${#editions[@]}" ] ||
  fail 2 "--versions takes ${#editions[@]} versions, for $(edition_names) (e.g. $default_versions; - for none)"
for v in "${vers[@]}"; do
  [ "$v" = - ] && continue
  [[ "$v" =~ ^[0-9]{1,5}(\.[0-9]{1,5}){0,3}$ ]] || fail 2 "--versions: '$v' is not a version like 3.0 or 2.9.1.0 (nor -)"
  IFS=. read -r -a parts <<<"$v"
  for p in "${parts[@]}"; do [ "$p" -le 65535 ] || fail 2 "--versions: '$v' has a part above 65535"; done
done

# The host is compiled into the exe as the archives' addresses (UTF-16); a signed exe keeps it too.
built_host="$(python3 - "$exe" "${editions[0]}" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
if data[:2] != b"MZ":
    sys.exit(3)
wide = lambda text: re.escape(text.encode("utf-16-le"))
m = re.search(wide("https://") + rb"((?:[\x21-\x7e]\x00)+?)" + wide("/download/data-fix/v2/kordavo.%s.zip" % sys.argv[2]), data)
if not m:
    sys.exit(4)
print(m.group(1).decode("utf-16-le"))
PY
)"
case $? in
  0) ;;
  3) fail 2 "$exe is not a Windows program" ;;
  *) fail 2 "$exe names no fix server: is it KordavoFix.exe?" ;;
esac
# The tool's texts that this script looks for in its boxes (below): were one of them gone from the
# exe, the look would find nothing and explain nothing, as if all were well. So it stops instead.
for text in "Error downloading URL: " "Error verifying the fix archive's signature: "; do
  python3 -c 'import sys; sys.exit(sys.argv[2].encode("utf-16-le") not in open(sys.argv[1], "rb").read())' "$exe" "$text" ||
    fail 2 "$exe holds no text \"$text\", which try.sh looks for in the tool's boxes: try.sh must be taught the tool's words"
done
built_name="${built_host%%:*}"
built_port=443
[ "$built_name" = "$built_host" ] || built_port="${built_host##*:}"
echo "The exe asks for https://$built_host/download/data-fix/{v2,v3}/kordavo.<Edition>.zip"
# A host without a port is the host at 443, as the exe takes it.
with_port() { case "$1" in *:*) printf '%s' "${1,,}" ;; *) printf '%s:443' "${1,,}" ;; esac; }
if [ -n "$want_host" ] && [ "$(with_port "$want_host")" != "$(with_port "$built_host")" ]; then
  fail 2 "the exe was built for $built_host$([ "$built_port" = 443 ] || echo " (port $built_port)"), not $want_host$([ "$want_host" = "${want_host%:*}" ] && echo " (port 443)"): the host and port are fixed when the exe is built; build it with tools/release.sh --host $want_host, or leave --host out"
fi
if [ -n "$want_port" ] && [ "$want_port" != "$built_port" ]; then
  fail 2 "the exe was built for $built_host (port $built_port), not port $want_port: the host and port are fixed when the exe is built; build it with tools/release.sh --host $built_name$([ "$want_port" = 443 ] || echo ":$want_port"), or leave --port out"
fi
if [ -n "$resolve" ] && [ "${resolve_name,,}" != "${built_name,,}" ]; then
  fail 2 "--resolve names $resolve_name, but the exe asks for $built_name: give --resolve $built_name:ADDRESS"
fi
serve=1
if [ -n "$ca" ]; then
  serve=0
  echo "You serve $www at https://$built_host (its certificate issued under $ca)."
else
  case "${built_name,,}" in
    localhost|127.0.0.1) ;;
    *) [ "$resolve_address" = 127.0.0.1 ] ||
         fail 2 "the exe was built for $built_host, but without --ca try.sh serves the archives on this machine's loopback: build the exe for localhost:PORT (tools/release.sh --host localhost:48600 ...), point its name here with --resolve $built_name:127.0.0.1, or serve the tree yourself at $built_host and give its CA with --ca" ;;
  esac
fi
[ -n "$resolve" ] && echo "For this run $resolve_name resolves to $resolve_address (/etc/hosts of the run alone)."

if [ -n "$resolve" ]; then
  mkdir -p "$repo/build/try"
  { grep -v "[[:space:]]$resolve_name\([[:space:]]\|$\)" /etc/hosts; printf '%s %s\n' "$resolve_address" "$resolve_name"; } \
    >"$repo/build/try/hosts" && mount --bind "$repo/build/try/hosts" /etc/hosts ||
    fail 3 "cannot give the run its own /etc/hosts"
  [ "$(getent ahostsv4 "$resolve_name" | awk 'NR == 1 { print $1 }')" = "$resolve_address" ] ||
    fail 3 "$resolve_name does not resolve to $resolve_address inside the run"
fi

# Ctrl-C says where the run was and what it undid; cleanup (below) fills in what it stopped.
doing="asking your server" undone="" left=""
cleaned=0
cleanup() { :; }
interrupted() {
  trap - INT TERM
  cleanup
  echo "try.sh: interrupted while $doing; ${undone:-nothing was running yet}${left:+; left for the next run: $left}" >&2
  exit 130
}
trap interrupted INT TERM
# A display that does not answer would look like an exe that shows no window, 20 s later.
if [ "$own_display" = 1 ] && ! display_err="$(xdpyinfo 2>&1 >/dev/null)"; then
  fail 3 "--display: nothing answers on DISPLAY=$DISPLAY (${display_err%%$'\n'*}): start your X server or allow this user on it, or leave --display out for an Xvfb of try.sh's own"
fi
# Your own server is asked before the prefix and the helpers take their minutes.
if [ "$serve" = 0 ]; then
  curl -sS -k -o /dev/null --max-time 10 "https://$built_host/" 2>/dev/null
  case $? in
    6) fail 3 "$built_name does not resolve on this machine: point it at your server with --resolve $built_name:ADDRESS" ;;
    7|28)
      missing=""
      command -v nginx >/dev/null || missing=" (nginx, the server the setup in docs/releasing.md uses, is not installed here: apt-get install nginx)"
      fail 3 "nothing answers at $built_name:$built_port: start the web server that serves $www there first$missing" ;;
  esac
fi
work="$repo/build/try"
mkdir -p "$work" 2>/dev/null || fail 3 "cannot make $work$(fix_disk_note "$work")"
run="$work/run"
rm -rf "$run" && mkdir -p "$run/shots" 2>/dev/null || fail 3 "cannot make $run$(fix_disk_note "$run")"
# A full disk would fail later in a step that blames something else (a certificate, the prefix).
head -c 1048576 /dev/zero 2>/dev/null >"$run/.space" || { rm -f "$run/.space"; fail 3 "cannot write in $run$(fix_disk_note "$run" full)"; }
rm -f "$run/.space"

# The helpers: a CA trusted in the prefix, the driver that presses the button, and stand-ins for
# the installed editions' exes at the chosen versions.
helpers="$work/helpers"
doing="building the helpers" left="the helpers' build folder $helpers"
first=""
[ -f "$helpers/tests/demo_driver.exe" ] || first=", the first time for a few minutes"
echo "Building the helpers (the driver that presses the button$first; log: $work/helpers.log)"
: >"$work/helpers.log"
{ fix_build --progress show_progress "configuring the helpers" "building the helpers" "$helpers" "$work/helpers.log" -- trust_root_ca demo_driver; } ||
  fail 3 "cannot build the helpers (log: $work/helpers.log)"
stand_ins="$work/editions"
mkdir -p "$stand_ins"
for i in "${!editions[@]}"; do
  v="${vers[$i]}"
  [ "$v" = - ] && continue
  [ -f "$stand_ins/edition-$v.exe" ] && continue
  IFS=. read -r -a parts <<<"$v.0.0.0"
  commas="${parts[0]},${parts[1]},${parts[2]},${parts[3]}"
  sed -e "s/@EDITION_VERSION_COMMAS@/$commas/g" -e "s/@EDITION_VERSION@/$v/g" \
    tests/fixtures/editions/edition.rc.in >"$stand_ins/edition-$v.rc"
  { x86_64-w64-mingw32-windres "$stand_ins/edition-$v.rc" -O coff -o "$stand_ins/edition-$v.res.o" &&
    x86_64-w64-mingw32-g++-posix -O1 -municode -static -DEDITION_NOTE=installed -o "$stand_ins/edition-$v.exe" \
      tests/fixtures/editions/edition.cpp "$stand_ins/edition-$v.res.o"; } >>"$work/helpers.log" 2>&1 ||
    fail 3 "cannot build the stand-in exe for version $v (log: $work/helpers.log)"
done

server_pid=""
trusted="$prefix.trusted"  # thumbprints of the CAs this script made the prefix trust
own_xvfb=1
[ "$own_display" = 1 ] && own_xvfb=0
export FIX_WINEPREFIX="$prefix" FIX_OWN_XVFB="$own_xvfb" FIX_WINE_VERSION="${FIX_WINE_VERSION:-win10}"
source tools/wine-env.sh
untrust() {
  [ -f "$trusted" ] || return 0
  local t
  while read -r t; do
    [ -n "$t" ] && wine reg delete "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$t" /f >/dev/null 2>&1
  done <"$trusted"
  rm -f "$trusted"
}
# The tool leaves its work folder (%TMP%\vmFix-*, with the copies it keeps) to the user; in this
# prefix nobody needs them, and each run would add its own (2 GB after some twenty runs).
remove_work_folders() {
  local d n=0 kib=0
  while IFS= read -r -d '' d; do
    kib=$((kib + $(du -sk "$d" 2>/dev/null | cut -f1))) && rm -rf "$d" && n=$((n + 1))
  done < <(find "$prefix/drive_c/users" -maxdepth 5 -type d -path '*Temp/vmFix-*' -prune -print0 2>/dev/null)
  [ "$n" = 0 ] || echo "Removed the tool's work folders from the prefix: $n (%TMP%\\vmFix-*, $kib KiB)"
}
wine_started=0 driver_pid=""
cleanup() {
  [ "$cleaned" = 0 ] || return 0
  cleaned=1
  if [ -n "$driver_pid" ]; then
    kill "$driver_pid" 2>/dev/null; wait "$driver_pid" 2>/dev/null; undone="stopped the run"
  fi
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; undone="${undone:+$undone, }stopped its server"
  fi
  [ ! -f "$trusted" ] || undone="${undone:+$undone, }removed its CA from the prefix's roots"
  untrust
  if [ "$wine_started" = 1 ]; then
    fix_wine_stop; undone="${undone:+$undone, }stopped Wine$([ "$own_xvfb" = 1 ] && echo " and its Xvfb")"
    [ -z "$(remove_work_folders)" ] || undone="$undone, removed the tool's work folders"
  fi
  return 0
}
trap cleanup EXIT
left="the helpers, the Wine prefix $prefix and this run's files in $run"
doing="starting Wine"
wine_started=1
if [ -f "$prefix/system.reg" ]; then
  echo "Wine prefix: $prefix"
else
  echo "Wine prefix: $prefix (making it now: about a minute)"
fi
fix_wine_start >/dev/null || fail 3 "cannot start Wine in $prefix"
doing="preparing the prefix"
untrust

# Trusted by this prefix only: the given CA certificates, or a CA of try.sh's own for its server.
mkdir -p "$run/ca"
server_cert="$work/certs/localhost"
if [ "$serve" = 1 ]; then
  bash tests/fixtures/make_certs.sh "$work/certs" >"$run/certs.log" 2>&1 ||
    fail 3 "cannot make the certificates in $work/certs$(grep -qs "No space left" "$run/certs.log" && fix_disk_note "$work/certs" full) (log: $run/certs.log)"
  cp "$work/certs/ca.pem" "$run/ca/0.pem" 2>"$run/certs.log" ||
    fail 3 "cannot copy the CA certificate into $run/ca: $(sed -n '$s/.*: //p' "$run/certs.log")$(fix_disk_note "$run")"
  case "${built_name,,}" in
    localhost|127.0.0.1) ;;
    *)  # The name the exe asks for, which --resolve points here: a server certificate for it.
      server_cert="$run/server"
      printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:%s\n' \
        "$built_name" >"$run/server.ext"
      { openssl req -new -newkey rsa:2048 -nodes -subj "/CN=$built_name" -keyout "$server_cert.key" -out "$run/server.csr" &&
        openssl x509 -req -in "$run/server.csr" -CA "$work/certs/ca.pem" -CAkey "$work/certs/ca.key" -set_serial "0x$(openssl rand -hex 8)" \
          -days 2 -sha256 -extfile "$run/server.ext" -out "$server_cert.pem"; } >>"$run/certs.log" 2>&1 ||
        fail 3 "cannot make a certificate for $built_name (log: $run/certs.log)" ;;
  esac
else
  awk -v dir="$run/ca" '/-----BEGIN CERTIFICATE-----/ { n++; f = dir "/" n ".pem" } f { print > f } /-----END CERTIFICATE-----/ { f = "" }' "$ca" 2>"$run/certs.log" ||
    fail 3 "cannot copy the certificates of $ca into $run/ca$(fix_disk_note "$run")"
fi
for pem in "$run/ca"/*.pem; do
  [ -s "$pem" ] || fail 3 "cannot copy the CA certificates into $run/ca$(fix_disk_note "$run")"
  if ! openssl x509 -in "$pem" -outform der -out "${pem%.pem}.der" 2>"$run/certs.log"; then
    # A certificate openssl reads but cannot write out is a setup failure, the disk's most likely.
    openssl x509 -in "$pem" -noout 2>/dev/null &&
      fail 3 "cannot write ${pem%.pem}.der$(fix_disk_note "$run")"
    [ "$serve" = 0 ] && fail 2 "$ca: its certificate $(basename "$pem" .pem) is one openssl cannot read"
    fail 3 "the CA certificate try.sh made, $work/certs/ca.pem, is one openssl cannot read: remove $work/certs for a new one"
  fi
  wine "$helpers/tests/fixtures/trust_root_ca.exe" "$(fix_winpath "${pem%.pem}.der")" >/dev/null 2>&1 ||
    fail 3 "cannot trust $(openssl x509 -in "$pem" -noout -subject) in the prefix"
  openssl x509 -in "$pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' >>"$trusted"
done

doing="starting the server"
if [ "$serve" = 1 ]; then
  python3 tests/fixtures/https_server.py --port "$built_port" --cert "$server_cert.pem" \
    --key "$server_cert.key" --root "$www" --port-file "$run/server.port" --log "$run/server.log" \
    </dev/null >>"$run/server.log" 2>&1 &
  server_pid=$!
  fix_wait_for_file "$run/server.port" "$server_pid" || { fail 3 "cannot serve on 127.0.0.1:$built_port (is the port in use?); see $run/server.log"; }
  echo "Serving $www at https://$built_host"
fi

# The installed editions: an exe each and its uninstall entry, as a 32-bit installer leaves them.
install_dir="$WINEPREFIX/drive_c/Program Files (x86)/Kordavo"
archive_of() {  # archive_of VERSION EDITION: the archive the tool takes for that version
  local major="${1%%.*}" branch=v2
  [ "$((10#$major))" = 3 ] && branch=v3
  printf '%s/kordavo.%s.zip' "$branch" "$2"
}
for i in "${!editions[@]}"; do
  name="${editions[$i]}" v="${vers[$i]}"
  if [ "$v" = - ]; then
    rm -f "$install_dir/kordavo.$name.exe"
    wine reg delete "$(fix_edition_key "${guids[$i]}")" /f /reg:64 >/dev/null 2>&1
    echo "kordavo.$name.exe: not installed"
    continue
  fi
  fix_install_edition "$name" "${guids[$i]}" "$stand_ins/edition-$v.exe" || fail 3 "cannot install the edition $name"
  a="$(archive_of "$v" "$name")"
  note=""
  [ -f "$www/download/data-fix/$a" ] || note=" (missing in $www: the run will stop there)"
  echo "kordavo.$name.exe: installed at version $v; the tool takes $a$note"
done

remove_work_folders
echo "Running $exe"
doing="running the exe"
# timeout puts the run in a process group of its own, out of Ctrl-C's reach: waited for in the
# background, so that the trap runs at once and stops it.
FIX_EXE="$exe" FIX_SCREENSHOT_DIR="$run/shots" timeout $((wait_s * 4 + 120)) \
  wine "$helpers/tests/demo_driver.exe" --wait "$wait_s" >"$run/driver.txt" 2>/dev/null &
driver_pid=$!
wait "$driver_pid"
driver=$?
driver_pid=""
tr -d '\r' <"$run/driver.txt"
case "$driver" in
  0) echo "--- the run ended with its message of success" ;;
  1) echo "--- the run stopped on an error" ;;
  3) echo "--- the run found no edition to repair" ;;
  4) echo "--- the tool did not start, or ended without its closing message" ;;
  *) echo "--- no closing message within $wait_s s, or the tool did not close (driver status $driver)" ;;
esac
doing="reporting the run"
fix_shots_to_png "$run/shots"
ls "$run/shots"/*.png 2>/dev/null | sed 's/^/screenshot: /'
if [ "$serve" = 1 ]; then
  echo "--- requests to the server:"
  grep -o '"GET [^"]*" [0-9]*' "$run/server.log" || echo "(none)"
fi
# The tool's box says no more than "Error downloading URL": what try.sh sees at those addresses, over
# the same name resolution and trusting the same CA certificates as the prefix.
failed_urls="$(tr -d '\r' <"$run/driver.txt" | grep -o 'Error downloading URL: https://[^ ]*\.zip' | sed 's/^Error downloading URL: //' | sort -u)"
if [ -n "$failed_urls" ]; then
  echo "--- what try.sh sees where the tool could not download:"
  cat "$run"/ca/*.pem >"$run/trusted.pem"
  for url in $failed_urls; do
    code="$(curl -sS -o /dev/null --max-time 20 --cacert "$run/trusted.pem" -w '%{http_code}' "$url" 2>"$run/curl.err")"
    if [ "$code" = 000 ]; then
      echo "$url: $(head -1 "$run/curl.err")"
    else
      echo "$url: HTTP $code$([ "${code:0:1}" = 2 ] || echo " (the tool needs 200)")"
    fi
  done
  if openssl s_client -connect "$built_name:$built_port" -servername "$built_name" -showcerts </dev/null >"$run/tls.txt" 2>&1 &&
     awk '/-----BEGIN CERTIFICATE-----/ { n++; f = dir "/presented-" n ".pem" } f { print > f } /-----END CERTIFICATE-----/ { if (f) close(f); f = "" }' \
       dir="$run" "$run/tls.txt" && [ -f "$run/presented-1.pem" ]; then
    echo "the server's certificate:"
    openssl x509 -in "$run/presented-1.pem" -noout -subject -issuer -enddate -ext subjectAltName,extendedKeyUsage 2>/dev/null |
      sed 's/^ */  /'
    chain=()
    for pem in "$run"/presented-*.pem; do
      [ "$pem" = "$run/presented-1.pem" ] || chain+=(-untrusted "$pem")
    done
    if openssl verify -CAfile "$run/trusted.pem" "${chain[@]}" -purpose sslserver \
         -verify_hostname "$built_name" "$run/presented-1.pem" >"$run/verify.txt" 2>&1; then
      echo "  it verifies for $built_name as a server certificate under the trusted CA certificates"
    else
      echo "  it does not verify for $built_name as a server certificate: $(grep -m1 -i 'error' "$run/verify.txt")"
      echo "  (it needs subjectAltName DNS:$built_name, extendedKeyUsage serverAuth, and a chain to the CA; see docs/releasing.md)"
    fi
  else
    echo "no TLS connection to $built_name:$built_port: $(grep -m1 -iE 'error|refused|unknown' "$run/tls.txt")"
  fi
  [ "$serve" = 1 ] || echo "(the requests your server saw are in its own access and error logs)"
fi

# The tool's box names the archive alone, whether its signature is missing or by another key.
refused_urls="$(tr -d '\r' <"$run/driver.txt" | grep -o "Error verifying the fix archive's signature: https://[^ ]*\.zip" |
  sed 's/^.*signature: //' | sort -u)"
if [ -n "$refused_urls" ]; then
  echo "--- why the tool refused an archive's signature:"
  source tools/archive-signature.sh
  cat "$run"/ca/*.pem >"$run/trusted.pem"
  if [ -n "$keys_file" ]; then
    rm -rf "$run/keys" && mkdir -p "$run/keys"
    awk -v dir="$run/keys" '/-----BEGIN PUBLIC KEY-----/ { n++; f = dir "/" n ".pem" } f { print > f } /-----END PUBLIC KEY-----/ { if (f) close(f); f = "" }' "$keys_file"
  fi
  for url in $refused_urls; do
    path="${url#https://*/}"
    zip="$www/$path"
    if [ "$serve" = 0 ]; then  # what your server gives the tool, not the local tree
      zip="$run/served.zip"
      code="$(curl -sS -o "$zip" --max-time 60 --cacert "$run/trusted.pem" -w '%{http_code}' "$url" 2>/dev/null)"
      [ "$code" = 200 ] || { echo "$path: HTTP $code on your server now"; continue; }
    fi
    if ! fix_signature_block "$zip"; then
      echo "$path: no signature inside it$([ "$serve" = 1 ] && echo " in $www" || echo " as your server serves it"): the tool needs each archive signed (fixpack build --sign-key, see \"Signing the fix archives\" in docs/releasing.md)"
      continue
    fi
    # An archive caught while copied in place ends with the old end record and signature over new data.
    damaged="$(python3 - "$zip" <<'PY'
import sys, zipfile
try:
    with zipfile.ZipFile(sys.argv[1]) as z:
        for info in z.infolist():
            try:
                with z.open(info) as f:
                    while f.read(1 << 20):
                        pass
            except Exception:
                print("the data of its entry %s does not read back as it was packed" % info.filename)
                break
except Exception as e:
    print("it does not read as a ZIP archive (%s)" % e)
PY
)"
    if [ -n "$damaged" ]; then
      echo "$path: it ends with a signature, but $damaged: the file is half written, or mixes two publications (copied in place while it was served?); publish each archive whole, by a rename (fixpack build into the served folder, rsync --delay-updates; see \"Publish\" in docs/releasing.md)"
      continue
    fi
    if [ -z "$keys_file" ]; then
      echo "$path: signed, and whole as a ZIP archive, but by a key the exe does not pin, for another address, or laid out as no signed archive is; give --archive-key FILE (your public keys) to see which key signed it, and for which address"
      continue
    fi
    echo "$path: signed; the keys in $keys_file:"
    signed=0
    for key in "$run/keys"/*.pem; do
      fingerprint="$(openssl pkey -pubin -in "$key" -outform DER 2>/dev/null | sha256sum | cut -c1-64)"
      pinned="not pinned by the exe"
      openssl ec -pubin -in "$key" -outform DER 2>/dev/null | tail -c 64 >"$run/keys/point"
      python3 -c "import sys; sys.exit(0 if open(sys.argv[2], 'rb').read() in open(sys.argv[1], 'rb').read() else 1)" \
        "$exe" "$run/keys/point" 2>/dev/null && pinned="pinned by the exe"
      if fix_verify_archive "$key" "$path" "$zip" 2>/dev/null; then
        signature="signed this archive"; signed=1
      else signature="did not sign it"; fi
      echo "  key $fingerprint: $pinned; $signature"
    done
    if [ "$signed" = 0 ]; then
      # Signed for another of the tool's addresses: that archive, published under this name.
      elsewhere=""
      for other in $(for s in v2 v3; do printf "$s/kordavo.%s.zip " "${editions[@]}"; done); do
        [ "download/data-fix/$other" != "$path" ] || continue
        for key in "$run/keys"/*.pem; do
          fix_verify_archive "$key" "download/data-fix/$other" "$zip" 2>/dev/null || continue
          elsewhere=1
          echo "  key $(openssl pkey -pubin -in "$key" -outform DER 2>/dev/null | sha256sum | cut -c1-64) signed it for download/data-fix/$other: this is the archive of that address, published under $path; put each archive at its own address (fixpack build writes them so)"
        done
      done
      [ -n "$elsewhere" ] || echo "  none of them signed it, for this address or another: another key did, or the archive changed after it was signed"
    fi
    [ "$signed" = 1 ] && echo "  if a pinned key signed it, the archive is laid out as no signed archive is (something after its end record, a second end record, a central directory that does not end where the end record begins): fixpack check --public-key tells which"
  done
fi

echo "--- installed executables:"
result=0
[ "$driver" = 0 ] || result=1
for i in "${!editions[@]}"; do
  name="${editions[$i]}" v="${vers[$i]}"
  [ "$v" = - ] && continue
  installed="$install_dir/kordavo.$name.exe"
  a="$(archive_of "$v" "$name")"
  if cmp -s "$installed" "$stand_ins/edition-$v.exe"; then
    echo "kordavo.$name.exe: not replaced"; result=1; continue
  fi
  python3 - "$www/download/data-fix/$a" "kordavo.$name.exe" "$installed" "$a" <<'PY' || result=1
import sys, zipfile
archive, entry, installed, shown = sys.argv[1:]
try:
    with zipfile.ZipFile(archive) as z:
        expected = z.read(entry)
except FileNotFoundError:
    print("%s: replaced, but there is no %s to compare with" % (entry, shown)); sys.exit(1)
except KeyError:
    print("%s: replaced, but %s holds no %s" % (entry, shown, entry)); sys.exit(1)
except Exception as e:
    print("%s: replaced, but %s cannot be read (%s)" % (entry, shown, e)); sys.exit(1)
if open(installed, "rb").read() == expected:
    print("%s: replaced; matches %s in %s" % (entry, entry, shown)); sys.exit(0)
print("%s: replaced; DIFFERS from %s in %s" % (entry, entry, shown)); sys.exit(1)
PY
done
remove_work_folders
exit "$result"
