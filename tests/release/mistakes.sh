#!/usr/bin/env bash
# Mistakes a maker made, made again against tools/release.sh and tools/try.sh as a maker runs them:
# full and read-only output folders (small tmpfs mounts; needs root), Ctrl-C to the process group,
# two releases on one build folder, sh instead of bash, hosts pasted with a space or a port. Each row
# checks the exit status, the message and what the output folder holds afterwards.
#
# FIX_RELEASE_SH / FIX_TRY_SH run another copy of a script (in tools/) through the same rows, e.g.
# the committed one before a change, to see the rows fail on it. FIX_RELEASE_BUILD_DIR: a build
# folder release.sh has built before (run.sh passes its own), so that each row takes seconds.
set -uo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$repo"
release_sh="${FIX_RELEASE_SH:-tools/release.sh}"
try_sh="${FIX_TRY_SH:-tools/try.sh}"
work="$repo/build/release-mistakes/rows"
build="${FIX_RELEASE_BUILD_DIR:-$repo/build/release-mistakes/build}"
host="localhost:48443"
phone="22 000 00 00"
mounts=()
cleanup() { local m; for m in "${mounts[@]}"; do umount "$m" 2>/dev/null; done; }
trap cleanup EXIT
for m in $(findmnt -rn -o TARGET | grep -e "^$work/" -e "^$repo/build/try$" || true); do umount "$m"; done
rm -rf "$work" && mkdir -p "$work"

failed=0 skipped=0
row() {  # row NAME WANT_STATUS GOT_STATUS CHECKS_OK LOG OUT: one line of the table
  local message
  message="$(grep -E '^(release|try\.sh): ' "$5" | grep -vE 'note:|warning:' | tail -1 | cut -c1-500)"
  if [ "$2" = "$3" ] && [ "$4" = 0 ]; then echo "ok: $1"; else
    echo "FAILED: $1 (status $3, wanted $2${broken:+; does not hold: $broken})"; failed=$((failed + 1)); fi
  echo "    status $3; message: ${message:-(none)}"
  echo "    output folder: $(listing "$6")"
}
listing() {
  [ -d "$1" ] || { echo "(none)"; return; }
  local l
  l="$(cd "$1" && find . -mindepth 1 -printf '%P (%s B) ' | sort)"
  echo "${l:-(empty)}"
}
broken=""
checks() {  # checks 'COMMAND'...: whether each holds; the first that does not is kept for the row
  local c
  broken=""
  for c in "$@"; do eval "$c" || { broken="$c"; return 1; }; done
}
skip() { echo "skipped: $1 ($2)"; skipped=$((skipped + 1)); }
has() { grep -qF -- "$2" "$1"; }
# lacks LOG TEXT SCRIPT: LOG does not hold TEXT, which SCRIPT still prints: were the script to say it
# otherwise now, its absence would pass whatever the run did.
lacks() {
  grep -qF -- "$2" "$3" || { echo "    ($3 no longer says \"$2\": the row must be taught its words)"; return 1; }
  ! has "$1" "$2"
}
# tmpfs DIR SIZE: a small file system of its own at DIR
tmpfs() {
  mkdir -p "$1" && mount -t tmpfs -o "size=$2" tmpfs "$1" 2>"$work/mount.err" || return 1
  mounts+=("$1")
}
# An earlier release, as a maker's dist folder holds it.
seed() {
  mkdir -p "$1" && head -c 4096 /dev/urandom >"$1/KordavoFix.exe" && (cd "$1" && sha256sum KordavoFix.exe >SHA256SUMS)
  sha256sum "$1/KordavoFix.exe" "$1/SHA256SUMS" >"$1.before"
}
unchanged() { sha256sum --quiet --status -c "$1.before" && [ "$(ls -A "$1" | wc -l)" = 2 ]; }
no_new() { [ -z "$(find "$1" -name '*.new' 2>/dev/null)" ]; }
release() {  # release OUT LOG [ARGS...]
  local out="$1" log="$2"; shift 2
  "$release_sh" --host "$host" --phone "$phone" --out "$out" --build-dir "$build" "$@" >"$log" 2>&1
}
# A release whose build takes a few seconds: one source file of the export is newer than its object.
slow_build() { touch "$build-src/src/ufix_repair.cpp"; }

if [ ! -x "$build/KordavoFix.exe" ]; then
  echo "building the release once into $build (a few minutes the first time)"
  release "$work/first" "$work/first.log" || { tail -20 "$work/first.log"; exit 1; }
fi
exe_hash() { sha256sum "$build/KordavoFix.exe" | cut -c1-64; }

# --- the output folder cannot take the release
out="$work/full-old/dist"
if tmpfs "$work/full-old" 256k; then
  seed "$out"; old="$(cut -c1-64 "$out/SHA256SUMS")"
  release "$out" "$work/full-old.log"; st=$?
  checks 'has "$work/full-old.log" "No space left on device"' 'has "$work/full-old.log" "an earlier KordavoFix.exe ($old), not this build'"'"'s"' \
    'lacks "$work/full-old.log" "release: written" "$release_sh"' 'unchanged "$out"' 'no_new "$out"' 
  row "full disk, an earlier release in the folder: it stays whole, nothing claimed written" 1 $st $? "$work/full-old.log" "$out"
else skip "full disk, an earlier release" "mount refused: $(cat "$work/mount.err")"; fi

out="$work/full-empty/dist"
if tmpfs "$work/full-empty" 256k; then
  release "$out" "$work/full-empty.log"; st=$?
  checks 'has "$work/full-empty.log" "No space left on device"' 'has "$work/full-empty.log" "holds no release"' \
    'lacks "$work/full-empty.log" "release: written" "$release_sh"' '[ -z "$(ls -A "$out" 2>/dev/null)" ]' 
  row "full disk, an empty folder: left empty" 1 $st $? "$work/full-empty.log" "$out"
else skip "full disk, an empty folder" "mount refused: $(cat "$work/mount.err")"; fi

out="$work/read-only/dist"
if tmpfs "$work/read-only" 1m && seed "$out" && mount -o remount,ro "$work/read-only" 2>"$work/mount.err"; then
  release "$out" "$work/read-only.log"; st=$?
  checks 'has "$work/read-only.log" "Read-only file system"' 'has "$work/read-only.log" "not this build'"'"'s"' \
    'lacks "$work/read-only.log" "release: written" "$release_sh"' 'unchanged "$out"' 
  row "read-only folder: refused, the earlier release named" 1 $st $? "$work/read-only.log" "$out"
else skip "read-only folder" "mount refused: $(cat "$work/mount.err")"; fi

# --- the build folder's disk is full. The source export takes most of it, so the size is the
# export's own (as release.sh makes it, measured now) and a little more: the disk must fill while
# something compiles, with room left for the log to say so.
export_kib="$(mkdir -p "$work/export-size" && git -C "$repo" archive --format=tar HEAD | tar -x -C "$work/export-size" &&
              du -sk "$work/export-size" | cut -f1)"
rm -rf "$work/export-size"
if [ -n "$export_kib" ] && tmpfs "$work/full-build" "$((export_kib + 360))k"; then
  out="$work/full-build.dist"
  "$release_sh" --host "$host" --phone "$phone" --out "$out" --build-dir "$work/full-build/b" >"$work/full-build.log" 2>&1; st=$?
  checks 'grep -q "No space left on device" "$work/full-build/b.log"' 'has "$work/full-build.log" "the disk of $work/full-build/b is full"' \
    '[ ! -e "$out" ]' 
  row "build folder on a full disk: says the disk is full, and which" 1 $st $? "$work/full-build.log" "$out"
else skip "build folder on a full disk" "mount refused: $(cat "$work/mount.err")"; fi

# --- two releases on one build folder
set -m  # each background run in a process group of its own, with Ctrl-C not ignored
slow_build
release "$work/first-run" "$work/first-run.log" &
first=$!
# Once the first holds the lock (it says what it builds after taking it) it is stopped until the
# second has ended: however fast either runs, the second meets the first at work. Asking flock here
# would take the lock for a moment, and could refuse the first.
while kill -0 "$first" 2>/dev/null && ! grep -q "building commit" "$work/first-run.log" 2>/dev/null; do sleep 0.02; done
kill -STOP -- -"$first" 2>/dev/null
release "$work/second-run" "$work/second-run.log"; st=$?
kill -CONT -- -"$first" 2>/dev/null
wait "$first"; first_st=$?
checks 'has "$work/second-run.log" "another release.sh is building in $build"' '[ ! -e "$work/second-run" ]' 
row "two releases on one build folder: the second refused" 5 $st $? "$work/second-run.log" "$work/second-run"
checks '(cd "$work/first-run" 2>/dev/null && sha256sum --quiet --status -c SHA256SUMS)' 'has "$work/first-run.log" "release: written"' \
  '! grep -qi "cannot create\|File exists" "$work/first-run.log"' 
row "  ... and the first one ends as if alone" 0 $first_st $? "$work/first-run.log" "$work/first-run"

# --- Ctrl-C during the build
out="$work/interrupted"
seed "$out"
slow_build
# The signal goes once the compiler is at work on the touched file, whatever the machine's speed; the
# earlier run's log goes first, so that only this run's line counts.
rm -f "$build.log"
release "$out" "$work/interrupted.log" &
pid=$!
while kill -0 "$pid" 2>/dev/null && ! grep -q "Building CXX object .*ufix_repair.cpp" "$build.log" 2>/dev/null; do sleep 0.02; done
kill -INT -- -"$pid" 2>/dev/null
wait "$pid"; st=$?
# Killed children may take a moment to be reaped (seen past 1 s on a loaded machine); a build left
# going would still be there after the two minutes a build of the one file never takes.
for _ in $(seq 2400); do pgrep -g "$pid" >/dev/null || break; sleep 0.05; done
checks 'has "$work/interrupted.log" "interrupted while building"' 'has "$work/interrupted.log" "not this build'"'"'s"' \
  'unchanged "$out"' '! pgrep -g "$pid" >/dev/null' 'flock -n "$build/.release.lock" true' 
row "Ctrl-C during the build: says so and what the folder holds; nothing left running or locked" 130 $st $? "$work/interrupted.log" "$out"
set +m

# --- arguments a maker got wrong: NAME|STATUS|MESSAGE|COMMAND (run by bash; \$X from here)
printf '<html></html>\n' >"$work/not-an-exe"
mkdir -p "$work/www/download/data-fix"
# Stand-ins for exes built for a host: what try.sh reads of an exe is its archives' address, and the
# texts it looks for in the tool's boxes.
built_for() {
  python3 -c 'import sys; open(sys.argv[1], "wb").write(b"MZ" + bytes(64) + ("https://%s/download/data-fix/v2/kordavo.Tovi.zip" % sys.argv[2]).encode("utf-16-le") + "Error downloading URL: Error verifying the fix archive'"'"'s signature: ".encode("utf-16-le"))' "$2" "$1"
}
built_for fix.example.com:50100 "$work/exe-50100"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Mistakes CA" -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
built_for localhost:48999 "$work/exe-local"
while IFS='|' read -r name status message command; do
  [ -n "$name" ] || continue
  out="$work/args-out"
  rm -rf "$out"
  (eval "$command") >"$work/args.log" 2>&1 </dev/null; st=$?
  checks 'has "$work/args.log" "$message"' '[ ! -e "$out" ]' 
  row "$name" "$status" $st $? "$work/args.log" "$out"
done <<EOF
release.sh run with sh|2|run it as tools/release.sh or bash tools/release.sh|sh "\$release_sh" --host "\$host" --phone "\$phone" --out "\$out" --build-dir "\$build"
try.sh run with sh|2|run it as tools/try.sh or bash tools/try.sh|sh "\$try_sh" --exe "\$work/not-an-exe" --www "\$work/www"
release.sh, a missing --archive-key file: the option named|2|--archive-key $work/none.pem: no such file|release "\$out" "\$work/args.log.1" --archive-key "\$work/none.pem"; s=\$?; cat "\$work/args.log.1"; exit \$s
release.sh, a space after the host|2|--host 'localhost:48443 ': a space at its start or end|"\$release_sh" --host "localhost:48443 " --phone "\$phone" --out "\$out" --build-dir "\$build"
try.sh, a space after the host|2|--host 'localhost:48443 ': a space at its start or end|"\$try_sh" --exe "\$work/not-an-exe" --www "\$work/www" --host "localhost:48443 "
try.sh, a port in --resolve|2|--resolve takes NAME:ADDRESS, without a port|"\$try_sh" --exe "\$work/not-an-exe" --www "\$work/www" --resolve fix.example.com:127.0.0.1:49443
try.sh, a scheme in --resolve: the scheme is named|2|--resolve takes NAME:ADDRESS without a scheme such as https://|"\$try_sh" --exe "\$work/not-an-exe" --www "\$work/www" --resolve https://fix.example.com:127.0.0.1
try.sh, a space pasted into --resolve: shown|2|--resolve 'fix.example.com␠:127.0.0.1': a character that is not plain text|"\$try_sh" --exe "\$work/not-an-exe" --www "\$work/www" --resolve "fix.example.com :127.0.0.1"
try.sh, a public address in --resolve: refused, and why|2|93.184.216.34 is neither: a public server is reached by its name without --resolve|"\$try_sh" --exe "\$work/exe-50100" --www "\$work/www" --ca "\$work/ca.pem" --resolve fix.example.com:93.184.216.34
try.sh, an address of the own network in --resolve without --ca|2|without --ca try.sh serves the tree itself on 127.0.0.1: give --resolve fix.example.com:127.0.0.1|"\$try_sh" --exe "\$work/exe-50100" --www "\$work/www" --resolve fix.example.com:192.168.1.20
try.sh, --port 443 for an exe of fix.example.com:50100: the rebuild keeps the name|2|build it with tools/release.sh --host fix.example.com, or leave --port out|"\$try_sh" --exe "\$work/exe-50100" --www "\$work/www" --port 443
try.sh, --host without the port of a :50100 exe: refused|2|built for fix.example.com:50100 (port 50100), not fix.example.com (port 443)|"\$try_sh" --exe "\$work/exe-50100" --www "\$work/www" --host fix.example.com
try.sh --display with nothing answering: a setup failure that names the display|3|--display: nothing answers on DISPLAY=:987|DISPLAY=:987 "\$try_sh" --exe "\$work/exe-local" --www "\$work/www" --display
EOF

# --- try.sh on a full disk: its work folder build/try on a small file system of its own for the row
try_work="$repo/build/try"
if tmpfs "$try_work" 256k; then
  "$try_sh" --exe "$work/exe-local" --www "$work/www" >"$work/try-full.log" 2>&1; st=$?
  umount "$try_work" && unset 'mounts[-1]'
  checks 'has "$work/try-full.log" "cannot write in $try_work/run (the disk of $try_work/run is full"' \
    'lacks "$work/try-full.log" "certificate" "$try_sh"'
  row "try.sh on a full disk: a setup failure that names the disk" 3 $st $? "$work/try-full.log" "$work/no-output"
else skip "try.sh on a full disk" "mount refused: $(cat "$work/mount.err")"; fi

# --- on a machine without Debian's package tools (Git Bash, MSYS2, macOS): what is missing, once
nodeb="$work/no-debian-bin"
mkdir -p "$nodeb"
for f in /usr/local/bin/* /usr/bin/* /bin/*; do
  case "${f##*/}" in dpkg-query|apt-get) ;; *) [ -e "$nodeb/${f##*/}" ] || ln -s "$f" "$nodeb/${f##*/}" ;; esac
done
PATH="$nodeb" "$release_sh" --host "$host" --phone "$phone" --out "$work/no-debian" --build-dir "$work/no-debian-build" >"$work/no-debian.log" 2>&1; st=$?
checks 'has "$work/no-debian.log" "install-deps: this machine has no apt-get (not a Debian system)"' \
  'has "$work/no-debian.log" "run them in WSL'"'"'s Debian"' 'has "$work/no-debian.log" "release: cannot install what the build needs"' \
  '[ "$(grep -c . "$work/no-debian.log")" = 2 ]' '[ ! -e "$work/no-debian-build.log" ]'
row "release.sh without apt-get: what is missing and the road that works, in two lines" 1 $st $? "$work/no-debian.log" "$work/no-debian"
PATH="$nodeb" "$try_sh" --exe "$work/exe-local" --www "$work/www" >"$work/no-debian-try.log" 2>&1; st=$?
checks 'has "$work/no-debian-try.log" "install-deps: this machine has no apt-get"' 'has "$work/no-debian-try.log" "try.sh: cannot install what try.sh needs"' \
  'lacks "$work/no-debian-try.log" "The exe asks for" "$try_sh"'
row "try.sh without apt-get: a setup failure that says what is missing" 3 $st $? "$work/no-debian-try.log" "$work/no-output"

# --- a secret where a file name belongs: refused without being printed
secret="a trial password"
out="$work/secret-out"
release "$out" "$work/secret.log" --pkcs12 "$work/not-an-exe" --ca-file "$work/not-an-exe" --password-file "$secret"; st=$?
checks 'has "$work/secret.log" "--password-file: no readable file of the name given"' '! has "$work/secret.log" "$secret"' '[ ! -e "$out" ]'
row "release.sh, the password itself given as --password-file: refused, the value never printed" 3 $st $? "$work/secret.log" "$out"

# --- try.sh --ca with no web server up at the exe's host: said before the prefix and helpers
exe_host="$(strings -el "$build/KordavoFix.exe" | grep -o -m1 'https://[^/]*/download/data-fix/v2/' | cut -d/ -f3)"
if curl -sk -o /dev/null --max-time 5 "https://$exe_host/"; [ $? != 7 ]; then
  skip "try.sh --ca with no server up" "something answers at $exe_host"
else
  "$try_sh" --exe "$build/KordavoFix.exe" --www "$work/www" --ca "$work/ca.pem" >"$work/no-server.log" 2>&1; st=$?
  checks 'has "$work/no-server.log" "nothing answers at $exe_host: start the web server"' \
    'lacks "$work/no-server.log" "Wine prefix" "$try_sh"'
  row "try.sh --ca with no web server up: said at once, nginx named when missing" 3 $st $? "$work/no-server.log" "$work/no-output"
fi

echo "maker's mistakes: $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
