#!/usr/bin/env bash
# The release command end to end, with a throwaway CA made here: the signed exe verifies with
# osslsigncode and with WinVerifyTrust under Wine, a changed byte fails both, signing twice gives the
# same bytes, removing the signature gives the tests' own build of the exe, the signed exe opens its
# window, a time stamp from a loopback RFC 3161 server verifies, and the refusals hold; signing by a
# command the maker names, and a release signed elsewhere handed back, through stand-in signers. The
# password never reaches a process's arguments or the output.
#
# Needs the Windows build (FIX_BUILD_DIR, default build/windows) made for
# FIX_DOWNLOAD_HOST=localhost:$FIX_TEST_HTTPS_PORT and FIX_SUPPORT_PHONE="22 000 00 00", with its
# targets verify_trust and window_check. Exits non-zero when any check fails.
set -uo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$repo"
build="${FIX_BUILD_DIR:-$repo/build/windows}"
work="$repo/build/release-test"
host="localhost:${FIX_TEST_HTTPS_PORT:?set FIX_TEST_HTTPS_PORT to the port the Windows build was made for}"
phone="22 000 00 00"
password="zażółć gęślą jaźń 42"
rm -rf "$work" && mkdir -p "$work"
source tools/lib.sh
fix_build --no-configure "$build" "$work/helpers.log" -- verify_trust window_check || exit 1
bash tests/release/make_certs.sh "$work/certs" "$password" || exit 1
certs="$work/certs"
printf '%s\r\n' "$password" >"$certs/password.txt"  # as a Windows editor saves it
printf 'not the password\n' >"$certs/wrong.txt"

# Every openssl and osslsigncode the release command starts, and the other commands it runs before
# and after them, leave their arguments in arguments.log and their environment in env/.
mkdir -p "$work/spy" "$work/env"
for tool in openssl osslsigncode dpkg-query cmake git tar sha256sum; do
  real="$(command -v "$tool")"
  printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s"\nenv >>"%s"\nexec "%s" "$@"\n' \
    "$work/arguments.log" "$work/env/$tool" "$real" >"$work/spy/$tool"
  chmod +x "$work/spy/$tool"
done

failed=0
pass() { echo "ok: $1"; }
fail() { echo "FAILED: $1"; failed=$((failed + 1)); }
check() { local name="$1"; shift; if "$@"; then pass "$name"; else fail "$name"; fi; }

# release OUT [ARGS...]: the release command with the test's settings; its output goes to OUT.log.
release() {
  local out="$1"; shift
  PATH="$work/spy:$PATH" tools/release.sh --host "$host" --phone "$phone" --out "$work/$out" \
    --build-dir "$work/build" "$@" >"$work/$out.log" 2>&1
}

# Refusals: status, message, and nothing written.
refuse() {  # refuse NAME STATUS MESSAGE [ENVIRONMENT=VALUE...] -- ARGS...
  local name="$1" status="$2" message="$3"; shift 3
  local environment=()
  while [ "$1" != "--" ]; do environment+=("$1"); shift; done
  shift
  (unset FIX_SIGN_PASSWORD; [ ${#environment[@]} -eq 0 ] || export "${environment[@]}"; release refused "$@")
  local got=$?
  if [ "$got" = "$status" ] && grep -qF -- "$message" "$work/refused.log" && [ ! -e "$work/refused" ]; then
    pass "refuses $name (status $got: $(grep '^release:' "$work/refused.log" | tail -1))"
  else
    fail "refuses $name: status $got, expected $status and \"$message\"; output:"; sed 's/^/    /' "$work/refused.log"
  fi
}
refuse "a missing password" 3 "no password for" -- --pkcs12 "$certs/good.p12" --ca-file "$certs/ca.pem"
refuse "a wrong password from a file" 3 "wrong password for" -- --pkcs12 "$certs/good.p12" --ca-file "$certs/ca.pem" \
  --password-file "$certs/wrong.txt"
refuse "a wrong password from the environment" 3 "wrong password for" FIX_SIGN_PASSWORD=nope -- \
  --pkcs12 "$certs/good.p12" --ca-file "$certs/ca.pem"
refuse "a certificate without the code-signing purpose" 4 "is not for code signing" -- \
  --pkcs12 "$certs/noeku.p12" --ca-file "$certs/ca.pem" --password-file "$certs/password.txt"
refuse "an expired certificate" 4 "expired on Mar  1 00:00:00 2020 GMT" -- \
  --pkcs12 "$certs/expired.p12" --ca-file "$certs/ca.pem" --password-file "$certs/password.txt"
refuse "a certificate of another CA" 4 "does not chain to" -- \
  --pkcs12 "$certs/stranger.p12" --ca-file "$certs/ca.pem" --password-file "$certs/password.txt"
refuse "signing without a CA file" 2 "--ca-file is needed" -- --pkcs12 "$certs/good.p12" --password-file "$certs/password.txt"
refuse "a password on the command line" 2 "unknown argument '--password'" -- --pkcs12 "$certs/good.p12" \
  --ca-file "$certs/ca.pem" --password "$password"
refuse "a host with a scheme" 2 "without a scheme" -- --host "https://$host"
refuse "a host with a path" 2 "without a path" -- --host "$host/download/data-fix"
refuse "a host the build refuses" 2 "must not contain ' '" -- --host "fix example.com"
refuse "a host with a port beyond 65535" 2 "the port 99999 is not a port from 1 to 65535" -- --host "fix.example.com:99999"
check "nothing was built for a refusal" test ! -e "$work/build.log"

# Signed twice, the password from a file and then from the environment: the same bytes.
release signed --pkcs12 "$certs/good.p12" --ca-file "$certs/ca.pem" --password-file "$certs/password.txt" \
  --name "KordavoFix" --url "https://example.com/"
check "signs (password from a file)" test $? = 0
FIX_SIGN_PASSWORD="$password" release again --pkcs12 "$certs/good.p12" --ca-file "$certs/ca.pem" --name "KordavoFix" \
  --url "https://example.com/"
check "signs again (password from the environment)" test $? = 0
signed="$work/signed/KordavoFix.exe"
sha256sum "$signed" "$work/again/KordavoFix.exe"
check "signing twice gives the same bytes" cmp -s "$signed" "$work/again/KordavoFix.exe"
check "SHA256SUMS matches the exe beside it" bash -c "cd '$work/signed' && sha256sum --quiet -c SHA256SUMS"
osslsigncode verify -CAfile "$certs/ca.pem" -in "$signed" >"$work/verify-signed.log" 2>&1
check "osslsigncode verifies the signed exe" grep -q "^Signature verification: ok" "$work/verify-signed.log"

osslsigncode remove-signature -in "$signed" -out "$work/stripped.exe" >/dev/null 2>&1
sha256sum "$work/stripped.exe" "$build/KordavoFix.exe"
check "without its signature the exe is the tests' own build" cmp -s "$work/stripped.exe" "$build/KordavoFix.exe"

# One byte changed inside the signed code.
cp "$signed" "$work/changed.exe"
python3 -c "import sys; b = bytearray(open(sys.argv[1], 'rb').read()); b[4096] ^= 0xFF; open(sys.argv[1], 'wb').write(b)" \
  "$work/changed.exe"
osslsigncode verify -CAfile "$certs/ca.pem" -in "$work/changed.exe" >"$work/verify-changed.log" 2>&1
status=$?
check "osslsigncode refuses the changed exe" test "$status" != 0 -a -z "$(grep '^Signature verification: ok' "$work/verify-changed.log")"

# Signing elsewhere: a stand-in for signtool, jsign or a cloud service's tool signs in place, with
# osslsigncode and the test certificate; the PIN on its command line is never printed. Stand-ins that
# fail, change another byte, or sign nothing are refused, and FOLDER is not written.
signers="$work/signers"
mkdir -p "$signers"
stand_in() {  # stand_in NAME BODY: a signing command; $1 is the exe, signed in place
  printf '#!/bin/bash
[ "$1" = --pin ] && shift 2
sign() { osslsigncode sign -certs "%s" -key "%s" -h sha256 -time 1700000000 -in "$1" -out "$1.signed" >/dev/null && mv "$1.signed" "$1"; }
%s
' \
    "$certs/good.pem" "$certs/good.key" "$2" >"$signers/$1"
}
stand_in good.sh 'sign "$1"'
stand_in failing.sh 'echo "signer: the token is not plugged in" >&2; exit 1'
stand_in other-bytes.sh 'printf X | dd of="$1" bs=1 seek=4096 conv=notrunc 2>/dev/null; sign "$1"'
stand_in nothing.sh 'exit 0'
stand_in removes.sh 'rm -f "$1"'
stand_in stranger.sh 'osslsigncode sign -certs "'"$certs/stranger.pem"'" -key "'"$certs/stranger.key"'" -h sha256 -in "$1" -out "$1.s" >/dev/null && mv "$1.s" "$1"'
pin="PIN 7391 of the token"
release by-command --sign-command "bash '$signers/good.sh' --pin '$pin'" --ca-file "$certs/ca.pem"
check "signs with a --sign-command" test $? = 0
check "  its SHA256SUMS matches the exe" bash -c "cd '$work/by-command' && sha256sum --quiet -c SHA256SUMS"
osslsigncode verify -CAfile "$certs/ca.pem" -in "$work/by-command/KordavoFix.exe" >"$work/verify-by-command.log" 2>&1
check "  osslsigncode verifies it" grep -q "^Signature verification: ok" "$work/verify-by-command.log"
osslsigncode remove-signature -in "$work/by-command/KordavoFix.exe" -out "$work/by-command-stripped.exe" >/dev/null 2>&1
check "  without its signature it is the tests' own build" cmp -s "$work/by-command-stripped.exe" "$build/KordavoFix.exe"
check "  the summary names the signer" grep -q "^release: signed by   /CN=Wydawca Testowy Sp. z o.o. (by the --sign-command" "$work/by-command.log"
check "  the command (and the PIN in it) is not printed" test -z "$(grep -F "$pin" "$work/by-command.log")"
release handed-back --signed "$work/by-command/KordavoFix.exe" --ca-file "$certs/ca.pem"
check "takes back a release signed elsewhere (--signed)" test $? = 0
check "  and writes it as it was given, with its SHA256SUMS" cmp -s "$work/handed-back/KordavoFix.exe" "$work/by-command/KordavoFix.exe"
check "  its SHA256SUMS matches it" bash -c "cd '$work/handed-back' && sha256sum --quiet -c SHA256SUMS"
refuse "a --sign-command that fails" 1 "the --sign-command failed (status 1)" -- --sign-command "bash '$signers/failing.sh'" --ca-file "$certs/ca.pem"
refuse "a --sign-command that changes another byte" 1 "without its signature the exe is not this build" -- \
  --sign-command "bash '$signers/other-bytes.sh'" --ca-file "$certs/ca.pem"
refuse "a --sign-command that signs nothing" 1 "the exe carries no signature (the command added none)" -- \
  --sign-command "bash '$signers/nothing.sh'" --ca-file "$certs/ca.pem"
refuse "a --sign-command that removes the exe" 1 "no exe left to take" -- --sign-command "bash '$signers/removes.sh'" --ca-file "$certs/ca.pem"
refuse "a --sign-command with a key of another CA" 1 "the signed exe does not verify against $certs/ca.pem" -- \
  --sign-command "bash '$signers/stranger.sh'" --ca-file "$certs/ca.pem"
refuse "--signed, an exe signed from another build" 1 "without its signature the exe is not this build" -- \
  --signed "$work/changed.exe" --ca-file "$certs/ca.pem"
refuse "--signed, an unsigned exe" 1 "the exe carries no signature" -- --signed "$build/KordavoFix.exe" --ca-file "$certs/ca.pem"
refuse "--signed without a CA file" 2 "--ca-file is needed" -- --signed "$work/by-command/KordavoFix.exe"
refuse "--sign-command with --pkcs12" 2 "three ways to sign: give one" -- --sign-command true --pkcs12 "$certs/good.p12" --ca-file "$certs/ca.pem"
refuse "--sign-command with a password file" 2 "your signing tool takes its own" -- --sign-command true --ca-file "$certs/ca.pem" \
  --password-file "$certs/password.txt"

# What Windows says, under Wine: WinVerifyTrust checks the digest, not the chain (see docs/releasing.md).
export FIX_WINEPREFIX="$repo/build/release-prefix" FIX_OWN_XVFB=1
source tools/wine-env.sh
fix_wine_start >/dev/null || fail "a display and the Wine prefix for the checks under Wine"
trust() { wine "$build/tests/release/verify_trust.exe" "$(fix_winpath "$1")" 2>/dev/null | tr -d '\r'; }
check "WinVerifyTrust accepts the signed exe" test "$(trust "$signed")" = 0x00000000
check "WinVerifyTrust: the changed exe has a bad digest (TRUST_E_BAD_DIGEST)" test "$(trust "$work/changed.exe")" = 0x80096010
check "WinVerifyTrust: the unsigned exe has no signature (TRUST_E_NOSIGNATURE)" test "$(trust "$build/KordavoFix.exe")" = 0x800B0100
FIX_EXE="$signed" wine "$build/tests/release/window_check.exe" >/dev/null 2>&1
check "the signed exe opens its window and closes" test $? = 0
fix_wine_stop

# An RFC 3161 time stamp from a server on loopback.
rm -f "$work/tsa.port"
python3 tests/release/tsa_server.py --folder "$certs" --port-file "$work/tsa.port" >"$work/tsa.log" 2>&1 &
tsa_pid=$!
fix_wait_for_file "$work/tsa.port" "$tsa_pid"
tsa="http://127.0.0.1:$(cat "$work/tsa.port" 2>/dev/null)/"
release stamped --pkcs12 "$certs/good.p12" --ca-file "$certs/ca.pem" --password-file "$certs/password.txt" \
  --timestamp-url "$tsa" --tsa-ca-file "$certs/ca.pem"
check "signs with a time stamp" test $? = 0
osslsigncode verify -CAfile "$certs/ca.pem" -TSA-CAfile "$certs/ca.pem" -in "$work/stamped/KordavoFix.exe" >"$work/verify-stamped.log" 2>&1
check "the time stamp verifies" grep -q "^Timestamp Server Signature verification: ok" "$work/verify-stamped.log"
# osslsigncode's verify succeeds even when the time stamp does not verify; the release must not.
release unstamped --pkcs12 "$certs/good.p12" --ca-file "$certs/ca.pem" --password-file "$certs/password.txt" \
  --timestamp-url "$tsa"
status=$?
check "refuses a time stamp that does not verify (status $status)" test "$status" = 1 -a ! -e "$work/unstamped"
kill "$tsa_pid" 2>/dev/null
wait "$tsa_pid" 2>/dev/null

# Fix-archive keys: without --archive-key one warning; with one, the key is in the exe and the output
# says so; a file without a P-256 key is refused before anything is built.
check "without --archive-key it warns once that the HTTPS host alone is trusted" \
  test "$(grep -c 'trusts the fix archives through the HTTPS host alone' "$work/signed.log")" = 1
openssl ecparam -name prime256v1 -genkey -noout -out "$work/archive.key" 2>/dev/null
openssl ec -in "$work/archive.key" -pubout -out "$work/archive.pub" 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 2>/dev/null | openssl pkey -pubout -out "$work/rsa.pub"
refuse "an archive key file without a P-256 key" 2 "public key block 1 is not an EC P-256 key" -- --archive-key "$work/rsa.pub"
refuse "a private key as the archive key" 2 "holds a private key" -- --archive-key "$work/archive.key"
refuse "an empty file as the archive key" 2 "'/dev/null' holds no EC P-256 public key" -- --archive-key /dev/null
release pinned --archive-key "$work/archive.pub"
check "builds with --archive-key" test $? = 0
check "says which keys the archives must be signed by" grep -q "^release: archives    must be signed by one of 1 key(s) from $work/archive.pub" "$work/pinned.log"
fingerprint="$(openssl pkey -pubin -in "$work/archive.pub" -outform DER | sha256sum | cut -c1-64)"
check "names the key by its fingerprint" grep -q "^release:   key     $fingerprint$" "$work/pinned.log"
check "the configure step names it too, in the build log" grep -q "  key $fingerprint" "$work/build.log"
check "says where the build's log is" grep -q "^release: building commit .* (log: $work/build.log)" "$work/pinned.log"
check "does not warn with --archive-key" test -z "$(grep 'HTTPS host alone' "$work/pinned.log")"
openssl ec -in "$work/archive.key" -pubout -outform DER 2>/dev/null | tail -c 64 >"$work/archive.point"
holds_point() {
  python3 -c "import sys; sys.exit(0 if open(sys.argv[2], 'rb').read() in open(sys.argv[1], 'rb').read() else 1)" \
    "$1" "$work/archive.point"
}
lacks_point() { ! holds_point "$1"; }
check "the key's point is in the exe built with it" holds_point "$work/pinned/KordavoFix.exe"
check "and in no exe built without it" lacks_point "$work/signed/KordavoFix.exe"
# A check of the release against its commit needs the same key file: the summary's command has it.
rebuild="$(sed -n 's/^release: rebuild     //p' "$work/pinned.log")"
check "the summary's rebuild command takes the archive key" grep -qF -- "--archive-key $work/archive.pub --out rebuilt" <<<"$rebuild"
(eval "${rebuild% --out rebuilt} --out '$work/rebuilt' --build-dir '$work/build'") >"$work/rebuilt.log" 2>&1
check "that command gives the pinned exe again, byte for byte" cmp -s "$work/rebuilt/KordavoFix.exe" "$work/pinned/KordavoFix.exe"

# try.sh on the exe that pins archive.pub, where the tool's box names the archive alone: one signed
# by another key, one without its signature.
openssl ecparam -name prime256v1 -genkey -noout -out "$work/other.key" 2>/dev/null
openssl ec -in "$work/other.key" -pubout -out "$work/other.pub" 2>/dev/null
cat "$work/archive.pub" "$work/other.pub" >"$work/both.pub"
source tools/archive-signature.sh
tovi="download/data-fix/v3/kordavo.Tovi.zip"
for tree in other-key unsigned wrong-address half-published; do
  mkdir -p "$work/$tree/$(dirname "$tovi")"
  python3 -c "import sys, zipfile; zipfile.ZipFile(sys.argv[1], 'w').write(sys.argv[2], 'kordavo.Tovi.exe')" \
    "$work/$tree/$tovi" "$build/tests/fixtures/editions/edition_fixed.exe"
done
fix_sign_archive "$work/other.key" "$tovi" "$work/other-key/$tovi"
# Mernal's archive, signed by the pinned key for its own address, published as Tovi's.
mernal="download/data-fix/v2/kordavo.Mernal.zip"
fix_sign_archive "$work/archive.key" "$mernal" "$work/wrong-address/$tovi"
# Caught while copied in place: the signed archive's end (and signature) over other data.
fix_sign_archive "$work/archive.key" "$tovi" "$work/half-published/$tovi"
python3 -c "import sys; b = bytearray(open(sys.argv[1], 'rb').read()); b[200:4000] = bytes(3800); open(sys.argv[1], 'wb').write(b)" \
  "$work/half-published/$tovi"
tools/try.sh --exe "$work/pinned/KordavoFix.exe" --www "$work/other-key" --versions 3.0,-,- --wait 60 \
  --archive-key "$work/both.pub" >"$work/try-other-key.log" 2>&1
status=$?
sed 's/^/  [other key] /' "$work/try-other-key.log"
other_fingerprint="$(openssl pkey -pubin -in "$work/other.pub" -outform DER | sha256sum | cut -c1-64)"
check "try.sh: an archive signed by another key ends the run with 1" test "$status" = 1
check "try.sh: the pinned key did not sign it" grep -qF "key $fingerprint: pinned by the exe; did not sign it" "$work/try-other-key.log"
check "try.sh: the key that signed it is not pinned" grep -qF "key $other_fingerprint: not pinned by the exe; signed this archive" "$work/try-other-key.log"
tools/try.sh --exe "$work/pinned/KordavoFix.exe" --www "$work/wrong-address" --versions 3.0,-,- --wait 60 \
  --archive-key "$work/both.pub" >"$work/try-wrong-address.log" 2>&1
status=$?
sed 's/^/  [wrong address] /' "$work/try-wrong-address.log"
check "try.sh: an archive signed for another address ends the run with 1, and the address is named" test "$status" = 1 -a \
  -n "$(grep -F "key $fingerprint signed it for $mernal: this is the archive of that address, published under $tovi" "$work/try-wrong-address.log")"
tools/try.sh --exe "$work/pinned/KordavoFix.exe" --www "$work/half-published" --versions 3.0,-,- --wait 60 >"$work/try-half.log" 2>&1
status=$?
sed 's/^/  [half published] /' "$work/try-half.log"
check "try.sh: a half-published archive ends the run with 1, and is said to be half written" test "$status" = 1 -a \
  -n "$(grep -F "$tovi: it ends with a signature, but the data of its entry kordavo.Tovi.exe does not read back as it was packed: the file is half written" "$work/try-half.log")"
tools/try.sh --exe "$work/pinned/KordavoFix.exe" --www "$work/unsigned" --versions 3.0,-,- --wait 60 >"$work/try-unsigned.log" 2>&1
status=$?
sed 's/^/  [unsigned] /' "$work/try-unsigned.log"
check "try.sh: a missing signature ends the run with 1 and is named" \
  test "$status" = 1 -a -n "$(grep -F "$tovi: no signature inside it in $work/unsigned" "$work/try-unsigned.log")"

# A stray header under src/ shadows the system's zlib.h for a build of the checkout itself; the
# release is built from the commit alone, so it builds, and the exe stays the commit's.
stray="$repo/src/zlib.h"
if [ -e "$stray" ]; then
  fail "src/zlib.h exists already: the stray-file check cannot run"
else
  trap 'rm -f "$stray"' EXIT
  printf '#error a stray header, not in the commit\n' >"$stray"
  printf '#include <zlib.h>\n' | x86_64-w64-mingw32-g++-posix -I src -fsyntax-only -x c++ - >"$work/stray-control.out" 2>&1
  check "control: the stray header is what the checkout's include path finds" grep -q "a stray header" "$work/stray-control.out"
  release stray
  status=$?
  rm -f "$stray"
  trap - EXIT
  check "an untracked src/zlib.h does not reach the release (status $status)" cmp -s "$work/stray/KordavoFix.exe" "$work/stripped.exe"
  check "the release says what it left out" grep -q "they are left out" "$work/stray.log"
fi

# The password reaches openssl (the check can see it) and no other command.
check "control: openssl is given the password in its environment" grep -qF "$password" "$work/env/openssl"
for tool in dpkg-query cmake git tar sha256sum; do
  check "$tool ran without the password in its environment" test -s "$work/env/$tool" -a -z "$(grep -F "$password" "$work/env/$tool")"
done
check "the password is in no process's arguments" test -s "$work/arguments.log" -a -z "$(grep -F "$password" "$work/arguments.log")"
check "the password is in no output" test -z "$(grep -lF "$password" "$work"/*.log)"

# The mistakes a maker met (full and read-only output folders, Ctrl-C, two runs at once, sh), on the
# build folder the releases above made.
FIX_RELEASE_BUILD_DIR="$work/build" bash tests/release/mistakes.sh
check "the maker's mistakes are met with what to do (tests/release/mistakes.sh)" test $? = 0

echo "release test: $failed failed"
[ "$failed" -eq 0 ]
