#!/usr/bin/env bash
# tools/try.sh from outside: its refusals, then two runs of the exe of build/windows (built for
# localhost:$FIX_TEST_HTTPS_PORT) against a tree written by fixpack: one that repairs every
# edition, one whose Quessa archive is missing. The port must be free (fixture servers stopped).
set -uo pipefail
cd "$(dirname "$0")/../.."
repo="$PWD"
port="${FIX_TEST_HTTPS_PORT:?FIX_TEST_HTTPS_PORT: the port build/windows was built for}"
exe="$repo/build/windows/KordavoFix.exe"
editions="$repo/build/windows/tests/fixtures/editions"
work="$repo/build/try-test"
source tools/lib.sh
failures=0
check() {  # check DESCRIPTION COMMAND...
  local what="$1"; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
has() { grep -qF -- "$2" "$work/$1.out"; }
status() { [ "$(cat "$work/$1.status")" = "$2" ]; }
try() {  # try NAME ARGS...: runs try.sh, keeps its output and status
  local name="$1"; shift
  tools/try.sh "$@" >"$work/$name.out" 2>&1
  echo $? >"$work/$name.status"
  sed "s/^/  [$name] /" "$work/$name.out"
}

rm -rf "$work" && mkdir -p "$work"
fixpack="${FIX_FIXPACK_NATIVE:-}"
if [ -z "$fixpack" ]; then
  fix_build --preset "" build/tools "$work/fixpack-build.log" -S . -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -- fixpack ||
    exit 1
  fixpack="$repo/build/tools/tools/fixpack/fixpack"
fi
# The editions, from the tool's own list.
listed="$(fix_editions)" || exit 1
editions_named="$(cut -d' ' -f1 <<<"$listed")"
first_edition="${editions_named%%$'\n'*}"
# v3 and v2 get different exes, so a match says the tool took the archive of the right version.
args=()
for name in $editions_named; do
  args+=(--edition "$name" --v2 "$editions/edition_nover.exe" --v3 "$editions/edition_fixed.exe")
done
"$fixpack" build --out "$work/www" "${args[@]}" >"$work/fixpack.out" 2>&1 || { cat "$work/fixpack.out"; exit 1; }

# Refusals come before anything is built or started.
try missing --exe "$work/none.exe" --www "$work/www"
check "a missing exe is refused" status missing 2
try other-port --exe "$exe" --www "$work/www" --port $((port + 1))
check "a port the exe was not built for is refused" status other-port 2
check "the refusal names the host the exe was built for" has other-port "built for localhost:$port"
try not-exe --exe "$work/fixpack.out" --www "$work/www"
check "a file that is no Windows program is refused" status not-exe 2
try versions --exe "$exe" --www "$work/www" --versions 3.0,2.9
check "versions for fewer than the editions are refused" status versions 2
# A tool whose words changed: try.sh would look for the old ones in its boxes, find nothing and
# explain nothing.
python3 - "$exe" "$work/reworded.exe" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
old = "Error downloading URL: ".encode("utf-16-le")
assert old in data, "the exe holds no download error text"
open(sys.argv[2], "wb").write(data.replace(old, "Error fetching file:   ".encode("utf-16-le")))
PY
try reworded --exe "$work/reworded.exe" --www "$work/www"
check "an exe without a text that try.sh looks for is refused" status reworded 2
check "the refusal names the text" has reworded 'holds no text "Error downloading URL: "'

try repaired --exe "$exe" --www "$work/www" --versions 3.0,2.9,4.0 --wait 60
check "a run that repairs every edition ends with 0" status repaired 0
check "the closing message is printed" has repaired "Operacja zakończona sukcesem"
check "the log is printed" has repaired "Rozpoznano i podmieniono plik:"
check "version 3 takes the v3 archive" has repaired "kordavo.Tovi.exe: replaced; matches kordavo.Tovi.exe in v3/kordavo.Tovi.zip"
check "version 2.9 takes the v2 archive" has repaired "kordavo.Mernal.exe: replaced; matches kordavo.Mernal.exe in v2/kordavo.Mernal.zip"
check "version 4.0 takes the v2 archive" has repaired "kordavo.Quessa.exe: replaced; matches kordavo.Quessa.exe in v2/kordavo.Quessa.zip"
check "the server's requests are printed" has repaired '"GET /download/data-fix/v3/kordavo.Tovi.zip HTTP/1.1" 200'
# The tool leaves its work folder in %TMP% of the prefix; run after run they would fill the disk.
no_work_folders() { [ -z "$(find build/try/prefix/drive_c/users -maxdepth 5 -path '*Temp/vmFix-*' 2>/dev/null)" ]; }
check "the run's work folder is removed from the prefix, and said so" has repaired "Removed the tool's work folders from the prefix: 1 ("
check "  no %TMP%\\vmFix-* is left in the prefix" no_work_folders

www_quessa="$work/kordavo.Quessa.zip"
mv "$work/www/download/data-fix/v2/kordavo.Quessa.zip" "$www_quessa"
try missing-archive --exe "$exe" --www "$work/www" --wait 60
check "a run that stops on an error ends with 1" status missing-archive 1
check "the missing archive is announced" has missing-archive "the tool takes v2/kordavo.Quessa.zip (missing in"
check "the error box is printed" has missing-archive "--- the run stopped on an error"
check "the edition before it is still repaired" has missing-archive "kordavo.Mernal.exe: replaced; matches"
check "the edition of the missing archive is not replaced" has missing-archive "kordavo.Quessa.exe: not replaced"
check "try.sh says what it got at the address the tool could not download" has missing-archive \
  "https://localhost:$port/download/data-fix/v2/kordavo.Quessa.zip: HTTP 404 (the tool needs 200)"

# A server whose certificate was made by the code-signing recipe: the tool says only "Error
# downloading URL", try.sh says why.
certs="$repo/build/try/certs"
openssl req -new -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$work/codesign.key" -out "$work/codesign.csr" 2>/dev/null
printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >"$work/codesign.ext"
openssl x509 -req -in "$work/codesign.csr" -CA "$certs/ca.pem" -CAkey "$certs/ca.key" -set_serial 7 -days 2 -sha256 \
  -extfile "$work/codesign.ext" -out "$work/codesign.pem" 2>/dev/null
python3 tests/fixtures/https_server.py --port "$port" --cert "$work/codesign.pem" --key "$work/codesign.key" \
  --root "$work/www" --port-file "$work/codesign.port" --log "$work/codesign.log" </dev/null >/dev/null 2>&1 &
codesign_server=$!
fix_wait_for_file "$work/codesign.port" "$codesign_server"
cp "$certs/ca.pem" "$work/server-ca.pem"
try codesign --exe "$exe" --www "$work/www" --ca "$work/server-ca.pem" --versions 3.0,-,- --wait 60
kill "$codesign_server"; wait "$codesign_server" 2>/dev/null
check "a code-signing certificate on the server ends in the tool's download error" has codesign "Error downloading URL"
check "try.sh names the TLS reason" has codesign "SSL certificate problem: unsuitable certificate purpose"
check "try.sh shows the certificate's purpose" has codesign "Code Signing"

# An exe built for a real-looking name, tried with that name pointed at the loopback for the run alone.
name="fix.try-test.example"
named="$work/named"
fix_build "$named" "$work/named-build.log" -DFIX_DOWNLOAD_HOST="$name:$port" -DFIX_SUPPORT_PHONE="22 000 00 00" -- KordavoFix || exit 1
cp "$www_quessa" "$work/www/download/data-fix/v2/kordavo.Quessa.zip"
try unresolved --exe "$named/KordavoFix.exe" --www "$work/www"
check "without --resolve an exe for another name is refused, pointing at --resolve" has unresolved "--resolve $name:127.0.0.1"
try resolved --exe "$named/KordavoFix.exe" --www "$work/www" --resolve "$name:127.0.0.1" --wait 60
check "with --resolve the run repairs every edition" status resolved 0
check "the name is said to resolve to the loopback" has resolved "For this run $name resolves to 127.0.0.1"
check "the server was asked at the name's port" has resolved '"GET /download/data-fix/v2/kordavo.Quessa.zip HTTP/1.1" 200'
not_resolved_outside() { ! getent hosts "$name" >/dev/null; }
check "the name resolves nowhere outside the run" not_resolved_outside

ca_untrusted() {  # the prefix no longer holds try.sh's CA among its roots
  local thumb
  thumb="$(openssl x509 -in build/try/certs/ca.pem -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')"
  [ -n "$thumb" ] && ! grep -qi "$thumb" build/try/prefix/system.reg
}
check "the prefix trusts try.sh's CA no more after the run" ca_untrusted
server_gone() { ! pgrep -f "https_server.py --port $port " >/dev/null; }
check "no server is left running" server_gone

# One object per edition, whatever stands between the maker and the user. The exe that pins the
# tests' keys, archives signed by fixpack with one of them; fix A and fix B are two programs.
pinned="$repo/build/windows/tests/pinned/KordavoFix.exe"
signing="$repo/build/windows/tests/signed-archives/first.key"
fix_a="$editions/edition_fixed.exe" fix_b="$editions/edition_nover.exe"
installed_dir="$repo/build/try/prefix/drive_c/Program Files (x86)/Kordavo"
publish() {  # publish TREE EXE: every edition's archives rebuilt from EXE, signed
  local a=() n
  for n in $editions_named; do a+=(--edition "$n" --v2 "$2" --v3 "$2"); done
  "$fixpack" build --out "$1" --sign-key "$signing" "${a[@]}" >>"$work/publish.log" 2>&1
}
# which NAME: A or B when the installed kordavo.NAME.exe is that fix, whole; anything else otherwise.
which_fix() {
  if cmp -s "$installed_dir/kordavo.$1.exe" "$fix_a"; then echo A
  elif cmp -s "$installed_dir/kordavo.$1.exe" "$fix_b"; then echo B
  else echo "neither"; fi
}
fixes() { local n; for n in $editions_named; do printf %s "$(which_fix "$n")"; done; }  # A or B for each edition, in order
repaired_whole() {  # repaired_whole RUN: the success box, no signature box, every edition A or B
  has "$1" "Operacja zakończona sukcesem" && ! has "$1" "Error verifying the fix archive's signature" &&
    for n in $editions_named; do case "$(which_fix $n)" in A|B) ;; *) return 1;; esac; done
}

# A caching proxy (nginx with proxy_cache) in front of the origin: publish, warm the cache, publish
# again, evict one archive alone. Its users then get archives of two publications, each whole.
# answering PORT PID: waits until something answers at 127.0.0.1:PORT, or the process PID ended.
answering() {
  while ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; do kill -0 "$2" 2>/dev/null || return 1; sleep 0.05; done
}
# nginx_serve DIR: nginx on the configuration of the http block on stdin, its files in DIR, in the
# background ($nginx_pid); returns once it answers at $port.
nginx_serve() {
  mkdir -p "$1/temp"
  { printf 'daemon off;\npid %s/nginx.pid;\nerror_log %s/error.log;\nevents {}\nhttp {\n' "$1" "$1"
    for t in client_body proxy fastcgi uwsgi scgi; do printf '  %s_temp_path %s/temp/%s;\n' "$t" "$1" "$t"; done
    cat; printf '}\n'; } >"$1/nginx.conf"
  nginx -c "$1/nginx.conf" -p "$1" </dev/null >"$1/stdout.log" 2>&1 &
  nginx_pid=$!
  answering "$port" "$nginx_pid"
}
origin="$work/origin" cache="$work/nginx"
mkdir -p "$origin" "$cache/cache"
publish "$origin" "$fix_a" || { cat "$work/publish.log"; exit 1; }
origin_port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
python3 -m http.server --bind 127.0.0.1 --directory "$origin" "$origin_port" </dev/null >"$work/origin.log" 2>&1 &
origin_server=$!
answering "$origin_port" "$origin_server"
openssl req -new -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$work/proxy.key" -out "$work/proxy.csr" 2>/dev/null
printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost\n' >"$work/proxy.ext"
openssl x509 -req -in "$work/proxy.csr" -CA "$certs/ca.pem" -CAkey "$certs/ca.key" -set_serial 8 -days 2 -sha256 \
  -extfile "$work/proxy.ext" -out "$work/proxy.pem" 2>/dev/null
nginx_serve "$cache" <<CONF
  proxy_cache_path $cache/cache keys_zone=fix:1m;
  log_format cached '\$request_uri \$upstream_cache_status';
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $work/proxy.pem;
    ssl_certificate_key $work/proxy.key;
    access_log $cache/access.log cached;
    location / {
      proxy_pass http://127.0.0.1:$origin_port;
      proxy_cache fix;
      proxy_cache_key \$request_uri;
      proxy_cache_valid 200 1h;
      proxy_ignore_headers Cache-Control Expires Set-Cookie;
    }
  }
CONF
proxy=$nginx_pid
try cached-first --exe "$pinned" --www "$origin" --ca "$certs/ca.pem" --wait 60
check "behind the proxy: the first publication repairs every edition" repaired_whole cached-first
check "behind the proxy: it is fix A everywhere" test "$(fixes)" = "$(printf 'A%.0s' $editions_named)"
publish "$origin" "$fix_b"
rm -f "$cache/cache/$(printf '%s' "/download/data-fix/v3/kordavo.$first_edition.zip" | md5sum | cut -c1-32)"
try cached-again --exe "$pinned" --www "$origin" --ca "$certs/ca.pem" --wait 60
check "behind the proxy, one archive evicted: the repair installs a matching fix for every edition" repaired_whole cached-again
# Control: the proxy did mix the two publications, so the run above met the split.
check "the evicted archive came anew (fix B), the others from the cache (fix A)" \
  test "$(fixes)" = "B$(printf 'A%.0s' $(tail -n +2 <<<"$editions_named"))"
check "the proxy answered from its cache" grep -q '^/download/data-fix/v2/kordavo.Mernal.zip HIT$' "$cache/access.log"
kill "$proxy" "$origin_server" 2>/dev/null; wait "$proxy" "$origin_server" 2>/dev/null

# The fix server's nginx site as docs/releasing.md gives it, word for word but for the port, the
# certificate, the tree and the logs: a run through it repairs every edition.
site="$work/site"
mkdir -p "$site"
awk '/^```nginx$/ { on = 1; next } on && /^```$/ { exit } on' docs/releasing.md >"$site/documented.conf"
sed -e "s|listen 443 ssl;|listen 127.0.0.1:$port ssl;|" -e '/listen \[::\]:443/d' \
    -e "s|/etc/ssl/fix/fullchain.pem|$work/proxy.pem|" -e "s|/etc/ssl/fix/server.key|$work/proxy.key|" \
    -e "s|root /var/www/fix;|root $work/www;|" -e "s|/var/log/nginx/|$site/|" "$site/documented.conf" >"$site/fix.conf"
site_changed() { [ "$(grep -c . "$site/documented.conf")" -gt 20 ] && [ "$(diff "$site/documented.conf" "$site/fix.conf" | grep -c '^<')" = 7 ]; }
check "the documented site is there and only its port, certificate, tree and logs are changed" site_changed
nginx_serve "$site" <<<"  include $site/fix.conf;"
site_server=$nginx_pid
nginx -t -c "$site/nginx.conf" -p "$site" >"$site/test.log" 2>&1
check "nginx -t takes the documented site" grep -q "test is successful" "$site/test.log"
root_status="$(curl -s -o /dev/null -w '%{http_code}' --cacert "$certs/ca.pem" "https://localhost:$port/")"
check "the documented site answers 404 outside the archives' folder" test "$root_status" = 404
try documented-site --exe "$exe" --www "$work/www" --ca "$certs/ca.pem" --wait 60
check "through the documented site the run repairs every edition" status documented-site 0
check "  and the site's log has the archives' requests, answered with 200" grep -q '"GET /download/data-fix/v2/kordavo.Quessa.zip HTTP/1.1" 200' "$site/fix.access.log"
kill "$site_server" 2>/dev/null; wait "$site_server" 2>/dev/null

# Publications into the served tree while repairs run: fixpack builds, back to back, alternate the
# two fixes; every repair installs one of them, whole, for every edition.
race="$work/race"
publish "$race" "$fix_a"
touch "$work/racing"
( while [ -f "$work/racing" ]; do publish "$race" "$fix_b"; publish "$race" "$fix_a"; done ) &
publisher=$!
for i in 1 2; do
  try race-$i --exe "$pinned" --www "$race" --wait 60
  check "repair $i during publications installs a matching fix for every edition" repaired_whole race-$i
done
rm -f "$work/racing"; wait "$publisher"
builds="$(grep -c '^written below' "$work/publish.log")"
check "the tree was published anew while the repairs ran ($builds builds)" test "$builds" -gt 10

# Ctrl-C to try.sh's process group during the run, as a terminal sends it. The server holds every
# archive after its first piece (the fixture's .hold files, for up to an hour) until the signal is
# sent, so the run is still downloading then, however fast the machine.
for zip in "$work"/www/download/data-fix/v*/*.zip; do echo 3600 >"$zip.hold"; done
set -m
tools/try.sh --exe "$exe" --www "$work/www" --wait 300 >"$work/interrupted.out" 2>&1 &
pid=$!
# This run's server log is there once "Running" is said; the request shows in it when it is answered.
while kill -0 "$pid" 2>/dev/null && ! { grep -q "^Running " "$work/interrupted.out" &&
        grep -q "GET /download/data-fix/v[23]/kordavo\.[A-Za-z]*\.zip" build/try/run/server.log 2>/dev/null; }; do sleep 0.05; done
held_request="$(grep -c "GET /download/data-fix/" build/try/run/server.log 2>/dev/null)"
started=$SECONDS
kill -INT -- -"$pid"
wait "$pid"; echo $? >"$work/interrupted.status"
set +m
rm -f "$work"/www/download/data-fix/v*/*.zip.hold
sed "s/^/  [interrupted] /" "$work/interrupted.out"
# A try.sh that waited for the run would wait for the hold or the tool's own give-up; the bound is
# for stopping Wine on a slow machine.
check "Ctrl-C during the run ends try.sh at once, with 130 (signalled while the server held request ${held_request:-none})" \
  test "$(cat "$work/interrupted.status")" = 130 -a "${held_request:-0}" -ge 1 -a $((SECONDS - started)) -lt 150
check "it says what it interrupted and what it stopped" has interrupted \
  "interrupted while running the exe; stopped the run, stopped its server, removed its CA from the prefix's roots, stopped Wine and its Xvfb"
check "after Ctrl-C the prefix trusts try.sh's CA no more" ca_untrusted
check "after Ctrl-C no server is left running" server_gone
check "after Ctrl-C no work folder of the tool is left in the prefix" no_work_folders
group_gone() {
  for _ in $(seq 30); do pgrep -g "$pid" >/dev/null || pgrep -f demo_driver.exe >/dev/null || return 0; sleep 0.1; done
  pgrep -a -g "$pid"; pgrep -af demo_driver.exe; return 1
}
check "after Ctrl-C nothing of its process group nor the run is left" group_gone
echo "try.sh: $failures failed"
[ "$failures" -eq 0 ]
