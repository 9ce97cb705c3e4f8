#!/usr/bin/env bash
# Builds the release of KordavoFix.exe for a maker's server, optionally signs it with Authenticode,
# verifies the signature and writes SHA256SUMS beside the exe. See --help.
# sh (dash) would stop at pipefail with a message that does not say why.
if [ -z "${BASH_VERSION:-}" ]; then
  echo "release: this is a bash script: run it as tools/release.sh or bash tools/release.sh, not with sh" >&2
  exit 2
fi
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
  cat <<'EOF'
Usage: tools/release.sh --host HOST --phone PHONE [--archive-key PUBLIC.pem] [--out FOLDER] [--build-dir FOLDER]
                        [--pkcs12 FILE --ca-file FILE [--password-file FILE] [--name TEXT] [--url URL]
                         [--timestamp-url URL [--tsa-ca-file FILE]]]
                        [--sign-command COMMAND --ca-file FILE [--tsa-ca-file FILE]]
                        [--signed FILE --ca-file FILE [--tsa-ca-file FILE]]

Builds KordavoFix.exe from this checkout's commit for the fix server HOST (host or host:port, no
scheme, no path) and the support number PHONE, and puts it with SHA256SUMS into FOLDER (default
build/dist). The build is of an export of the commit (into <build folder>-src, beside it):
uncommitted changes and untracked files are left out.

  --archive-key FILE     the EC P-256 public keys (PEM, as fixpack keygen or openssl ec -pubout
                         write them) whose signatures the exe demands on every fix archive
                         (FIX_ARCHIVE_PUBLIC_KEY). Without it the exe trusts the fix archives
                         through the HTTPS host alone, and the command warns about that.

Signing (Authenticode, SHA-256, with osslsigncode), when --pkcs12 is given:
  --pkcs12 FILE          the code-signing certificate and its private key
  --password-file FILE   the PKCS#12 password, as the file's first line; without it the password
                         comes from the environment variable FIX_SIGN_PASSWORD. It is never taken
                         from the command line and never written to the output.
  --ca-file FILE         the CA certificates (PEM) the signature must verify against
  --name TEXT            the description Windows shows (default "KordavoFix")
  --url URL              a web address for the description
  --timestamp-url URL    an RFC 3161 time-stamp server; without it the signing time is the commit's
                         time and signing twice gives the same bytes (RSA keys; ECDSA signatures
                         differ every time)
  --tsa-ca-file FILE     the CA certificates of the time-stamp server (default: the system's)

Signing elsewhere, for a key on a token, an HSM or a cloud signing service:
  --sign-command COMMAND the command that signs (signtool, jsign, your service's tool), run by
                         bash in this folder with the path of the exe to sign added at its end (or
                         where the command says "$1"): a copy of the build in a scratch folder, to
                         be signed in place. Its password or PIN is its own business (a prompt, an
                         agent, its own file); the command is not printed.
  --signed FILE          a release signed elsewhere from this commit's build: the build is made
                         here again and FILE is taken when it is that build with a signature added
  Either way, removing the signature (osslsigncode remove-signature) must give this build byte for
  byte, and the signature must verify against --ca-file (and its time stamp, if any, against
  --tsa-ca-file), before anything is written to FOLDER.

It says where the build's log is (<build folder>.log), shows the build's progress on a terminal, and
ends with a summary: the commit, the settings, the fingerprint of each archive key (SHA-256 of its
DER public key, as openssl pkey -pubin -outform DER | sha256sum prints it) and the exe's SHA-256.

Exit status: 0 done; 1 the build, the signing (or the signed file given), the verification or
writing FOLDER failed (it then says what FOLDER holds); 2 bad arguments or a missing file; 3 no password, or a wrong one; 4 a
certificate that cannot sign code (no code-signing purpose, expired or not yet valid, or not issued
under the CA file); 5 another release.sh is building in the same build folder; 130 interrupted.
EOF
}

fail() { echo "release: $2" >&2; exit "$1"; }


# What the output folder holds, said whenever a release ends without writing it whole.
new_hash=""
out_state() {
  local h what
  if [ ! -e "$out/KordavoFix.exe" ] && [ ! -e "$out/SHA256SUMS" ]; then printf '%s holds no release' "$out"; return; fi
  h="$(sha256sum "$out/KordavoFix.exe" 2>/dev/null | cut -c1-64)" || h=""
  if [ -z "$h" ]; then what="no KordavoFix.exe"
  elif [ "$h" = "$new_hash" ]; then what="this build's KordavoFix.exe ($h)"
  else what="an earlier KordavoFix.exe ($h), not this build's"; fi
  if [ -n "$h" ] && (cd "$out" && sha256sum --quiet --status -c SHA256SUMS) 2>/dev/null; then what+=" with the SHA256SUMS that matches it"
  elif [ -e "$out/SHA256SUMS" ]; then what+=" and a SHA256SUMS that does not match it: do not publish them"
  else what+=" and no SHA256SUMS"; fi
  printf '%s holds %s' "$out" "$what"
}

source "$repo/tools/show-progress.sh"
source "$repo/tools/lib.sh"
disk_note() { fix_disk_note "$@"; }
# Progress goes to stderr, beside the errors.
show_progress() { fix_show_progress release 2 "$1" "$2"; }

# The fingerprint of each public key in the PEM file, one a line: what
# `openssl pkey -pubin -outform DER | sha256sum` prints for it.
key_fingerprints() {
  local dir n=1
  dir="$(mktemp -d)"
  awk -v dir="$dir" '/-----BEGIN PUBLIC KEY-----/ { n++; f = dir "/" n ".pem" } f { print > f } /-----END PUBLIC KEY-----/ { close(f); f = "" }' "$1"
  while [ -f "$dir/$n.pem" ]; do
    openssl pkey -pubin -in "$dir/$n.pem" -outform DER 2>/dev/null | sha256sum | cut -c1-64
    n=$((n + 1))
  done
  rm -rf "$dir"
}

# sync_tree FROM TO: TO becomes a copy of FROM; files whose content did not change are left alone.
sync_tree() {
  local f
  mkdir -p "$2"
  while IFS= read -r -d '' f; do
    cmp -s "$1/$f" "$2/$f" || { mkdir -p "$(dirname "$2/$f")" && cp -f "$1/$f" "$2/$f"; } || return 1
  done < <(cd "$1" && find . -type f -print0)
  while IFS= read -r -d '' f; do
    [ -e "$1/$f" ] || rm -f "$2/$f"
  done < <(cd "$2" && find . -type f -print0)
}

host="" phone="" out="$repo/build/dist" build="$repo/build/release"
pkcs12="" password_file="" ca_file="" name="" url="" ts_url="" tsa_ca="" archive_key="" sign_command="" signed_file=""
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --host|--phone|--out|--build-dir|--pkcs12|--password-file|--ca-file|--name|--url|--timestamp-url|--tsa-ca-file|--archive-key|--sign-command|--signed)
      [ $# -ge 2 ] || fail 2 "$1 needs a value"
      case "$1" in
        --host) host="$2" ;; --phone) phone="$2" ;; --out) out="$2" ;; --build-dir) build="$2" ;;
        --pkcs12) pkcs12="$2" ;; --password-file) password_file="$2" ;; --ca-file) ca_file="$2" ;;
        --name) name="$2" ;; --url) url="$2" ;; --timestamp-url) ts_url="$2" ;; --tsa-ca-file) tsa_ca="$2" ;;
        --archive-key) archive_key="$2" ;; --sign-command) sign_command="$2" ;; --signed) signed_file="$2" ;;
      esac
      shift 2 ;;
    *) fail 2 "unknown argument '$1' (see --help)" ;;
  esac
done
[ -n "$host" ] || fail 2 "--host is needed: the host name of your fix server"
# CMake drops a trailing space from -D values silently: the summary would show what the exe lacks.
case "$host" in [[:space:]]*|*[[:space:]]) fail 2 "--host '$host': a space at its start or end (pasted with it?): give the host name alone" ;; esac
[ -n "$phone" ] || fail 2 "--phone is needed: your support telephone number"
if [ -n "$archive_key" ]; then
  [ -e "$archive_key" ] || fail 2 "--archive-key $archive_key: no such file"
  [ ! -d "$archive_key" ] || fail 2 "--archive-key $archive_key: a folder, not a PEM file"
  [ -r "$archive_key" ] || fail 2 "--archive-key $archive_key: cannot read it"
fi
build="$(realpath -m "$build")"
# A web address where the host belongs is the likeliest slip.
case "$host" in
  *://*) fail 2 "--host '$host': give the host name alone (host or host:port), without a scheme such as https://" ;;
  */*) fail 2 "--host '$host': give the host name alone (host or host:port), without a path: the tool asks for /download/data-fix/... itself" ;;
esac
ways=0
for option in "$pkcs12" "$sign_command" "$signed_file"; do [ -z "$option" ] || ways=$((ways + 1)); done
[ "$ways" -le 1 ] || fail 2 "--pkcs12, --sign-command and --signed are three ways to sign: give one"
if [ -n "$sign_command$signed_file" ]; then
  # What osslsigncode would be told here belongs to the maker's own signing tool.
  for option in "$password_file" "$name" "$url" "$ts_url"; do
    [ -z "$option" ] || fail 2 "--password-file, --name, --url and --timestamp-url are for signing with --pkcs12; with ${sign_command:+--sign-command}${signed_file:+--signed} your signing tool takes its own"
  done
  [ -n "$ca_file" ] || fail 2 "--ca-file is needed to verify the signature"
  [ -f "$ca_file" ] || fail 2 "--ca-file $ca_file: no such file"
  [ -z "$tsa_ca" ] || [ -f "$tsa_ca" ] || fail 2 "--tsa-ca-file $tsa_ca: no such file"
  if [ -n "$signed_file" ]; then
    [ -f "$signed_file" ] || fail 2 "--signed $signed_file: no such file"
    [ -r "$signed_file" ] || fail 2 "--signed $signed_file: cannot read it"
    signed_file="$(realpath "$signed_file")"
  fi
elif [ -z "$pkcs12" ]; then
  for option in "$password_file" "$ca_file" "$name" "$url" "$ts_url" "$tsa_ca"; do
    [ -z "$option" ] || fail 2 "signing options need --pkcs12 FILE, --sign-command COMMAND or --signed FILE"
  done
else
  [ -f "$pkcs12" ] || fail 2 "--pkcs12 $pkcs12: no such file"
  [ -n "$ca_file" ] || fail 2 "--ca-file is needed to verify the signature"
  [ -f "$ca_file" ] || fail 2 "--ca-file $ca_file: no such file"
  [ -z "$tsa_ca" ] || [ -f "$tsa_ca" ] || fail 2 "--tsa-ca-file $tsa_ca: no such file"
  [ -z "$tsa_ca" ] || [ -n "$ts_url" ] || fail 2 "--tsa-ca-file needs --timestamp-url"
  if [ -n "$password_file" ]; then
    # The value is never shown: a maker who pasted the password itself there would see it printed.
    [ -f "$password_file" ] && [ -r "$password_file" ] ||
      fail 3 "--password-file: no readable file of the name given (the name is not shown, in case it is the password itself): give the name of a file whose first line is the password"
  elif [ -z "${FIX_SIGN_PASSWORD+set}" ]; then
    fail 3 "no password for $pkcs12: give --password-file FILE or set FIX_SIGN_PASSWORD"
  fi
fi

# The password leaves the environment before anything else runs: only openssl (through its
# environment) and osslsigncode (through a pipe) are given it, never as an argument.
unset password
password=""
if [ -n "$pkcs12" ]; then
  if [ -n "$password_file" ]; then IFS= read -r password <"$password_file" || true; else password="$FIX_SIGN_PASSWORD"; fi
  password="${password%$'\r'}"
fi
unset FIX_SIGN_PASSWORD

"$repo/tools/install-deps.sh" || fail 1 "cannot install what the build needs (tools/install-deps.sh, above)"
# What else the build would refuse, said before building.
problem="$(cmake -DHOST="$host" -DPHONE="$phone" -P "$repo/cmake/check_build_settings.cmake")" || fail 2 "cannot check the settings"
[ -z "$problem" ] || fail 2 "$problem"
scratch="$(mktemp -d)" || fail 1 "cannot make a scratch folder in ${TMPDIR:-/tmp}$(disk_note "${TMPDIR:-/tmp}")"
doing="checking the settings"
cleanup() {
  rm -rf "$scratch"
  [ ! -d "$out" ] || rm -f "$out/.KordavoFix.exe.new" "$out/.SHA256SUMS.new" 2>/dev/null || true
}
trap cleanup EXIT
interrupted() {
  trap - INT TERM
  local kept=""
  [ ! -d "$build" ] || kept="; the build folder $build stays, for the next run to go on from"
  echo "release: interrupted while $doing; nothing half written is left (no .new file); $(out_state)$kept" >&2
  exit 130
}
trap interrupted INT TERM
chmod 700 "$scratch"
if [ -n "$archive_key" ]; then
  archive_key="$(cd "$(dirname "$archive_key")" && pwd)/$(basename "$archive_key")"
  # The build's own reading of the file, before anything is built.
  problem="$(cmake -DPEM="$archive_key" -DOUT="$scratch/archive_keys.cpp" -P "$repo/cmake/archive_keys.cmake" 2>&1 |
             grep -v -e '^$' -e 'CMake Error' | sed 's/^ *//' | tr '\n' ' ')" || true
  if grep -q "FIX_ARCHIVE_PUBLIC_KEY" <<<"$problem"; then fail 2 "--archive-key: ${problem% }"; fi
fi

# One release at a time per build folder: two would export into one source folder and share a log.
mkdir -p "$build" 2>/dev/null || fail 1 "cannot make the build folder $build$(disk_note "$build")"
{ exec 9>>"$build/.release.lock"; } 2>/dev/null || fail 1 "cannot write $build/.release.lock$(disk_note "$build")"
flock -n 9 || fail 5 "another release.sh is building in $build now (it holds $build/.release.lock): wait for it to end, or give this one another --build-dir"

# The commit's time stands for the build's: it is what a rebuild of the same commit has too.
src="$repo"
doing="exporting the commit"
if commit="$(git -C "$repo" rev-parse HEAD 2>/dev/null)"; then
  epoch="$(git -C "$repo" log -1 --format=%ct)"
  [ -z "$(git -C "$repo" status --porcelain)" ] ||
    echo "release: note: the checkout has uncommitted changes or untracked files; they are left out: the exe is built from commit $commit alone" >&2
  # Built from an export of the commit: an edited file or a stray one (a header under src/ shadows
  # the system's) never reaches the exe. Files that did not change keep their times, so that a
  # build of the same commit again is quick.
  src="$build-src"
  git -C "$repo" archive --format=tar --prefix=export/ HEAD | tar -x -C "$scratch" ||
    fail 1 "cannot export commit $commit$(disk_note "$scratch")"
  sync_tree "$scratch/export" "$src" || fail 1 "cannot copy commit $commit into $src$(disk_note "$src")"
else
  commit="(not a git checkout)"
  epoch="${SOURCE_DATE_EPOCH:-}"
  [ -n "$epoch" ] || fail 2 "not a git checkout: set SOURCE_DATE_EPOCH to the sources' time"
fi
p12() { FIX_RELEASE_PASSWORD="$password" openssl pkcs12 -in "$pkcs12" -passin env:FIX_RELEASE_PASSWORD "$@"; }

# The certificate is judged before the build, so that a refusal comes at once.
if [ -n "$pkcs12" ]; then
  # Keys exported by older Windows versions need OpenSSL's legacy algorithms.
  if ! p12 -clcerts -nokeys -out "$scratch/leaf.pem" 2>"$scratch/p12.err" &&
     ! p12 -legacy -clcerts -nokeys -out "$scratch/leaf.pem" 2>>"$scratch/p12.err"; then
    grep -qi "mac verify" "$scratch/p12.err" && fail 3 "wrong password for $pkcs12"
    fail 2 "$pkcs12: cannot read it as PKCS#12 ($(head -1 "$scratch/p12.err"))"
  fi
  p12 -cacerts -nokeys -out "$scratch/chain.pem" 2>/dev/null || p12 -legacy -cacerts -nokeys -out "$scratch/chain.pem" 2>/dev/null || true
  subject="$(openssl x509 -in "$scratch/leaf.pem" -noout -subject -nameopt utf8,sep_comma_plus | sed "s/^subject=//")"
  extensions="$(openssl x509 -in "$scratch/leaf.pem" -noout -ext extendedKeyUsage,keyUsage 2>/dev/null || true)"
  grep -q "Code Signing" <<<"$extensions" ||
    fail 4 "the certificate ($subject) is not for code signing: its extended key usage lacks Code Signing"
  if grep -q "Key Usage:" <<<"$(grep -v Extended <<<"$extensions")"; then
    grep -q "Digital Signature" <<<"$extensions" ||
      fail 4 "the certificate ($subject) may not sign: its key usage lacks Digital Signature"
  fi
  not_after="$(openssl x509 -in "$scratch/leaf.pem" -noout -enddate | cut -d= -f2)"
  not_before="$(openssl x509 -in "$scratch/leaf.pem" -noout -startdate | cut -d= -f2)"
  openssl x509 -in "$scratch/leaf.pem" -noout -checkend 0 >/dev/null ||
    fail 4 "the certificate ($subject) expired on $not_after"
  [ "$(date -d "$not_before" +%s)" -le "$(date +%s)" ] ||
    fail 4 "the certificate ($subject) is not valid before $not_before"
  untrusted=()
  [ -s "$scratch/chain.pem" ] && untrusted=(-untrusted "$scratch/chain.pem")
  openssl verify -CAfile "$ca_file" "${untrusted[@]}" "$scratch/leaf.pem" >"$scratch/chain.out" 2>&1 ||
    fail 4 "the certificate ($subject) does not chain to $ca_file: $(grep -m1 error "$scratch/chain.out" || true)"
  if openssl x509 -in "$scratch/leaf.pem" -noout -text | grep -q "id-ecPublicKey"; then
    echo "release: note: ECDSA signatures differ every time: signing twice will not give the same bytes" >&2
  fi
fi

echo "release: building commit $commit for $host (log: $build.log)"
if [ -z "$archive_key" ]; then
  echo "release: warning: no --archive-key: the exe trusts the fix archives through the HTTPS host alone" >&2
fi
mkdir -p "$(dirname "$build")"
# The key setting is always given, so that a build folder used before keeps no key by mistake.
# A build folder made from another source folder (the checkout itself, before) is configured afresh.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$src" "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
started=$SECONDS
doing="building (log: $build.log)"
: 2>/dev/null >"$build.log" || fail 1 "cannot write the build's log $build.log$(disk_note "$build.log")"
(cd "$src" && SOURCE_DATE_EPOCH="$epoch" fix_build --progress show_progress "configuring" \
   "building KordavoFix.exe (a first build takes a few minutes)" "$build" "$build.log" -DFIX_DOWNLOAD_HOST="$host" \
   -DFIX_SUPPORT_PHONE="$phone" -DFIX_ARCHIVE_PUBLIC_KEY="$archive_key" -- KordavoFix) ||
  { note=""
    ! grep -q "No space left on device" "$build.log" || note="$(disk_note "$build" full)"
    [ -n "$note" ] || note="$(disk_note "$build")"
    fail 1 "the build failed$note (log: $build.log)"; }
echo "release: built in $((SECONDS - started)) s"
unsigned="$build/KordavoFix.exe"
result="$scratch/KordavoFix.exe"

# verify_signed: the signature of $result verifies against the CA files, with its time stamp if asked.
verify_signed() {
  verify=(osslsigncode verify -CAfile "$ca_file" -in "$result")
  [ -z "$tsa_ca" ] || verify+=(-TSA-CAfile "$tsa_ca")
  # verify succeeds even when it reports a failed time-stamp signature: its report decides.
  if ! "${verify[@]}" >"$scratch/verify.out" 2>&1 || ! grep -q "^Signature verification: ok" "$scratch/verify.out" ||
     grep -qi "verification: failed" "$scratch/verify.out"; then
    grep -iE "failed|error" "$scratch/verify.out" >&2 || true
    fail 1 "the signed exe does not verify against $ca_file${ts_url:+ (with its time stamp)}${tsa_ca:+ and $tsa_ca}; $(out_state)"
  fi
}
# taken_back WHAT: the exe WHAT signed ($result) is this build with a signature added, and verifies.
taken_back() {
  local what="$1" h
  [ -s "$result" ] || fail 1 "$what: no exe left to take (it was removed or emptied); $(out_state)"
  if ! osslsigncode remove-signature -in "$result" -out "$scratch/stripped.exe" >"$scratch/strip.out" 2>&1; then
    cmp -s "$result" "$unsigned" && fail 1 "$what: the exe carries no signature${sign_command:+ (the command added none)}; $(out_state)"
    fail 1 "$what: not a signed Windows program ($(grep -m1 -v '^PE checksum' "$scratch/strip.out" || true)); $(out_state)"
  fi
  if ! cmp -s "$scratch/stripped.exe" "$unsigned"; then
    h="$(sha256sum "$scratch/stripped.exe" | cut -c1-64)"
    fail 1 "$what: without its signature the exe is not this build of commit $commit (it is $h, the build is $(sha256sum "$unsigned" | cut -c1-64)): it was signed from another build, or changed besides being signed; $(out_state)"
  fi
  verify_signed
  [ -z "$tsa_ca" ] || grep -q "^Timestamp Server Signature verification: ok" "$scratch/verify.out" ||
    fail 1 "$what: the signature carries no time stamp that verifies against $tsa_ca; $(out_state)"
  subject="$(sed -n '/Signer #0:/,/Issuer/ s/^[[:space:]]*Subject: *//p' "$scratch/verify.out" | head -1)"
}

doing="signing"
if [ -n "$sign_command" ]; then
  mkdir -p "$scratch/sign" && cp "$unsigned" "$scratch/sign/KordavoFix.exe" ||
    fail 1 "cannot copy the exe into $scratch$(disk_note "$scratch")"
  result="$scratch/sign/KordavoFix.exe"
  echo "release: signing with the --sign-command (its output follows)" >&2
  # The command's own output goes to stderr, so that a prompt for a PIN shows. The exe's path ends
  # the command, as signtool, jsign and the services' tools take it, unless the command places $1.
  command_line="$sign_command"
  case "$sign_command" in *'$1'*|*'${1}'*) ;; *) command_line+=' "$1"' ;; esac
  status=0
  bash -c "$command_line" sign "$result" >&2 || status=$?
  [ "$status" = 0 ] || fail 1 "the --sign-command failed (status $status); $(out_state)"
  taken_back "the --sign-command"
elif [ -n "$signed_file" ]; then
  cp "$signed_file" "$result" 2>/dev/null || fail 1 "cannot copy $signed_file into $scratch$(disk_note "$scratch")"
  taken_back "$signed_file"
elif [ -n "$pkcs12" ]; then
  sign=(osslsigncode sign -pkcs12 "$pkcs12" -h sha256 -n "${name:-KordavoFix}" -in "$unsigned" -out "$result")
  [ -z "$url" ] || sign+=(-i "$url")
  if [ -n "$ts_url" ]; then sign+=(-ts "$ts_url"); else sign+=(-time "$epoch"); fi
  printf '%s' "$password" | "${sign[@]}" -readpass - >"$scratch/sign.out" 2>&1 ||
    { cat "$scratch/sign.out" >&2; fail 1 "signing failed"; }
  verify_signed
  if [ -n "$ts_url" ] && ! grep -q "^Timestamp Server Signature verification: ok" "$scratch/verify.out"; then
    fail 1 "the signature carries no verified time stamp from $ts_url"
  fi
else
  cp "$unsigned" "$result" 2>/dev/null || fail 1 "cannot copy the exe into $scratch$(disk_note "$scratch")"
fi
[ "$result" = "$scratch/KordavoFix.exe" ] || cp "$result" "$scratch/KordavoFix.exe" 2>/dev/null ||
  fail 1 "cannot copy the exe into $scratch$(disk_note "$scratch")"
result="$scratch/KordavoFix.exe"
(cd "$scratch" && sha256sum KordavoFix.exe >SHA256SUMS) 2>/dev/null && new_hash="$(cut -c1-64 "$scratch/SHA256SUMS")" &&
  [ ${#new_hash} = 64 ] || fail 1 "cannot write SHA256SUMS into $scratch$(disk_note "$scratch")"

# Both files are written and read back beside their names before either replaces what was there,
# so a failed write leaves the folder as it was.
doing="writing $out"
not_written() {  # not_written WHAT: the write that failed; the system's reason is in $scratch/write.err
  local why
  why="$(sed -n '$s/.*: //p' "$scratch/write.err" 2>/dev/null)"
  rm -f "$out/.KordavoFix.exe.new" "$out/.SHA256SUMS.new" 2>/dev/null
  local note=""
  [ "$why" != "No space left on device" ] || note="$(disk_note "$out" full)"
  fail 1 "cannot write $1${why:+: $why}$note; $(out_state)"
}
: >"$scratch/write.err"
mkdir -p "$out" 2>"$scratch/write.err" || not_written "the folder $out"
cp "$result" "$out/.KordavoFix.exe.new" 2>"$scratch/write.err" || not_written "$out/.KordavoFix.exe.new"
cp "$scratch/SHA256SUMS" "$out/.SHA256SUMS.new" 2>"$scratch/write.err" || not_written "$out/.SHA256SUMS.new"
sync "$out/.KordavoFix.exe.new" "$out/.SHA256SUMS.new" 2>"$scratch/write.err" || not_written "$out (flushing it)"
: >"$scratch/write.err"
cmp -s "$result" "$out/.KordavoFix.exe.new" && cmp -s "$scratch/SHA256SUMS" "$out/.SHA256SUMS.new" ||
  not_written "$out: what was read back differs from what was written"
mv -f "$out/.KordavoFix.exe.new" "$out/KordavoFix.exe" 2>"$scratch/write.err" || not_written "$out/KordavoFix.exe"
mv -f "$out/.SHA256SUMS.new" "$out/SHA256SUMS" 2>"$scratch/write.err" || not_written "$out/SHA256SUMS"
written="$(sha256sum "$out/KordavoFix.exe" 2>/dev/null | cut -c1-64)" || written=""
[ "$written" = "$new_hash" ] || not_written "$out/KordavoFix.exe: it reads back as ${written:-nothing}"
doing="printing the summary"

echo "release: commit      $commit"
echo "release: settings    FIX_DOWNLOAD_HOST=$host FIX_SUPPORT_PHONE=$phone"
echo "release: ISA-L       $(sed -n 's/^version=//p' "$src/tools/isal-pin.txt") (Debian's libisal source package, tools/isal-pin.txt)"
if [ -n "$archive_key" ]; then
  echo "release: archives    must be signed by one of $(grep -c -- '-----BEGIN PUBLIC KEY-----' "$archive_key") key(s) from $archive_key:"
  key_fingerprints "$archive_key" | sed 's/^/release:   key     /'
else
  echo "release: archives    not signed: trusted through the HTTPS host alone"
fi
echo "release: unsigned    $(sha256sum "$unsigned" | cut -d' ' -f1)"
if [ -n "$sign_command$signed_file" ]; then
  echo "release: signed by   ${subject:-(a signer not named in the report of osslsigncode)} (${signed_file:+signed elsewhere: $signed_file}${sign_command:+by the --sign-command}; verified against $ca_file)"
  if grep -q "^Timestamp Server Signature verification: ok" "$scratch/verify.out"; then echo "release: time stamp  verified"; fi
elif [ -n "$pkcs12" ]; then
  echo "release: signed by   $subject"
  if [ -n "$ts_url" ]; then echo "release: time stamp  $ts_url"; else echo "release: signing time $(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S UTC') (the commit's)"; fi
fi
# The same settings give the same exe: what a check of this release against its commit runs.
quoted() { case "$1" in *[!A-Za-z0-9._:/@+=-]*) printf "'%s'" "${1//\'/\'\\\'\'}" ;; *) printf '%s' "$1" ;; esac; }
rebuild="tools/release.sh --host $(quoted "$host") --phone $(quoted "$phone")"
[ -z "$archive_key" ] || rebuild+=" --archive-key $(quoted "$archive_key")"
echo "release: rebuild     $rebuild --out rebuilt"
echo "release: written     $out/KordavoFix.exe ($written) and $out/SHA256SUMS"
