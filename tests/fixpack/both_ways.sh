#!/usr/bin/env bash
# Archive signatures both ways between the native fixpack and fixpack.exe (under Wine, through CNG):
# keys either makes, archives either signs, read and verified by the other, by openssl (the recipe in
# docs/releasing.md) and, for fixpack.exe, with the same messages as the native one.
#   both_ways.sh FIXPACK_EXE [NATIVE_FIXPACK]   (default: build/host/tools/fixpack/fixpack)
# Needs a started Wine prefix (WINEPREFIX), as the Windows tests do.
set -uo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
exe="$(realpath "${1:?both_ways.sh FIXPACK_EXE [NATIVE_FIXPACK]}")"
native="${2:-${FIX_FIXPACK_NATIVE:-$repo/build/host/tools/fixpack/fixpack}}"
[ -x "$native" ] || { echo "both_ways.sh: no native fixpack at $native: build the host preset first" >&2; exit 2; }
source "$repo/tools/archive-signature.sh"
source "$repo/tools/lib.sh"
# The trees hold Tovi's archives alone: every other edition is absent on purpose.
listed="$(fix_editions)" || exit 2
others="$(cut -d' ' -f1 <<<"$listed" | grep -vx Tovi | paste -sd, -)"
work="$(mktemp -d)"
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
cd "$work"

failed=0
row() {  # row NAME COMMAND...: ok when the command holds
  local name="$1"; shift
  if "$@"; then echo "ok: $name"; else echo "FAILED: $name"; failed=$((failed + 1)); fi
}
win() { local p="${1//\//\\}"; printf 'Z:%s' "$p"; }  # Wine's Z: is /
# fixpack.exe with Unix paths turned into Windows ones; its output without CR.
wfix() {
  local args=() a
  for a in "$@"; do case "$a" in /*) args+=("$(win "$a")");; *) args+=("$a");; esac; done
  wine "$exe" "${args[@]}" 2>&1 | tr -d '\r'
  return "${PIPESTATUS[0]}"
}
nfix() { "$native" "$@" 2>&1; }
# A Windows x64 program to pack: fixpack.exe itself.
cp "$exe" "$work/fixed.exe"
tree() {  # tree FIXPACK OUT KEY_ARGS...: Tovi's two archives
  local f="$1" out="$2"; shift 2
  "$f" build --out "$out" "$@" --edition Tovi --v2 "$work/fixed.exe" --v3 "$work/fixed.exe" >"$out.log" 2>&1
}
checked() {  # checked FIXPACK PUBLIC TREE: check --public-key passes
  "$1" check --public-key "$2" --absent "$others" "$3" >"$3.check" 2>&1
}
openssl_verifies() {  # openssl_verifies PUBLIC TREE
  local s
  for s in v2 v3; do fix_verify_archive "$1" "download/data-fix/$s/kordavo.Tovi.zip" "$2/download/data-fix/$s/kordavo.Tovi.zip" || return 1; done
}
fingerprint() { openssl pkey -pubin -in "$1" -outform DER | sha256sum | cut -c1-64; }

# Keys: fixpack.exe's read by openssl and the native fixpack, and the other way round.
wfix keygen --private "$work/w.key" --public "$work/w.pub" >w.keygen
nfix keygen --private "$work/n.key" --public "$work/n.pub" >n.keygen
openssl ecparam -name prime256v1 -genkey -noout -out o.key 2>/dev/null && openssl ec -in o.key -pubout -out o.pub 2>/dev/null
row "fixpack.exe keygen: openssl reads both halves as one P-256 pair" \
  bash -c 'openssl pkey -in w.key -pubout | cmp -s - w.pub && openssl pkey -in w.key -text -noout | grep -q prime256v1'
row "fixpack.exe keygen: the fingerprint it prints is openssl's" grep -q "key fingerprint $(fingerprint w.pub) " w.keygen
row "fixpack.exe keygen: the private key is never printed" bash -c "! grep -qF \"\$(sed -n 2p w.key)\" w.keygen"

# Archives: each signer, each checker.
wfix_f() { wfix "$@"; }
for signer in w n o; do
  for maker in wfix_f nfix; do
    out="$work/$signer-$maker"
    [ "$signer" = o ] && [ "$maker" = nfix ] && continue
    tree "$maker" "$out" --sign-key "$work/$signer.key"
    row "$maker signs with $signer.key: built" grep -q "each archive signed" "$out.log"
    row "$maker signs with $signer.key: openssl verifies" openssl_verifies "$signer.pub" "$out"
    row "$maker signs with $signer.key: the native check verifies" checked nfix "$signer.pub" "$out"
    row "$maker signs with $signer.key: fixpack.exe's check verifies" checked wfix "$signer.pub" "$out"
    row "$maker signs with $signer.key: fixpack.exe names the key" grep -q "signed with key $(fingerprint "$signer.pub")" "$out.check"
  done
done
# The descriptor and the environment on Windows too: cmd's "< key" is descriptor 0.
tree wfix_f "$work/fd" --sign-key-fd 0 <w.key
row "fixpack.exe --sign-key-fd 0 < key: signed, verified" checked nfix w.pub "$work/fd"
FIXPACK_SIGN_KEY="$(cat n.key)" WINEDEBUG=-all tree wfix_f "$work/env"
row "fixpack.exe with FIXPACK_SIGN_KEY: signed, verified" checked nfix n.pub "$work/env"

# Rebuilds of unchanged inputs change no byte, whichever fixpack signed the tree before.
export SOURCE_DATE_EPOCH=1700000000
tree wfix_f "$work/again" --sign-key "$work/w.key" && sha256sum -b again/download/data-fix/*/* >again.sums
tree wfix_f "$work/again" --sign-key "$work/w.key"
row "fixpack.exe rebuilds unchanged inputs: no byte changes" sha256sum --quiet -c again.sums
tree nfix "$work/again" --sign-key "$work/w.key"
row "the native fixpack rebuilds fixpack.exe's tree: no byte changes" sha256sum --quiet -c again.sums
tree wfix_f "$work/again" --sign-key "$work/n.key"
row "control: another key, the same inputs: new signatures" bash -c '! sha256sum --quiet --status -c again.sums'
unset SOURCE_DATE_EPOCH

# Publishing from Windows: checked, copied whole, never into the tree itself.
mkdir -p "$work/web"
wfix publish --public-key "$work/w.pub" --absent "$others" "$work/w-wfix_f" "$work/web" >publish.1
row "fixpack.exe publish: the tree's archives, checked, copied" \
  bash -c "grep -q ': 2 written, 0 unchanged, 0 removed' publish.1 && diff -r '$work/w-wfix_f/download' '$work/web/download'"
wfix publish --absent "$others" "$work/w-wfix_f" "$work/web" >publish.2
row "fixpack.exe publish again: nothing written" grep -q ': 0 written, 2 unchanged, 0 removed' publish.2
wfix publish --absent "$others" "$work/w-wfix_f" "$work/w-wfix_f/." >publish.3
row "fixpack.exe publish into the tree itself: refused (status 2)" test $? = 2
row "fixpack.exe publish into the tree itself: says so" grep -q " is the tree itself (" publish.3

# Ctrl+C (Wine turns SIGINT into the console's Ctrl+C) while fixpack.exe writes aside: it lets go of
# its files, so that its staging folder can go, and ends with 130, the tree as it was.
head -c 200000000 /dev/urandom >"$work/big.bin"
wfix build --out "$work/ctrl/www" --edition Tovi --v2 "$work/fixed.exe" --extra "$work/big.bin" >ctrl.out &
build=$!
for _ in $(seq 3000); do
  [ -n "$(find "$work/ctrl" -path '*fixpack-staging*' -type f -size +4M 2>/dev/null)" ] && break
  sleep 0.02
done
wine_pid="$(pgrep -P "$build" -f fixpack.exe | head -1)"  # wfix runs it in a pipeline of its own
kill -INT "${wine_pid:-$build}"
wait "$build"; status=$?
row "Ctrl+C to fixpack.exe while it stages: status 130" test "$status" = 130
row "Ctrl+C to fixpack.exe: says the tree is as it was" \
  grep -q "interrupted (Ctrl+C): nothing was put in place and what was written aside is removed; the tree is as it was" ctrl.out
row "Ctrl+C to fixpack.exe: no staging folder left" bash -c "! ls -d '$work'/ctrl/www.fixpack-staging-* 2>/dev/null"
rm -f "$work/big.bin"

# Controls: a changed byte, another key, and the same refusal with the same words from both.
cp -r "$work/w-wfix_f" "$work/changed"
printf 'X' | dd of="$work/changed/download/data-fix/v2/kordavo.Tovi.zip" bs=1 seek=100 conv=notrunc 2>/dev/null
wfix check --public-key "$work/w.pub" --absent "$others" "$work/changed" >changed.w; ws=$?
nfix check --public-key "$work/w.pub" --absent "$others" "$work/changed" >changed.n; ns=$?
row "a changed byte: fixpack.exe's check refuses it (status 1)" test "$ws" = 1
row "a changed byte: both checks say the same" diff <(grep -v "^signatures checked" changed.w) <(grep -v "^signatures checked" changed.n)
wfix check --public-key "$work/o.pub" --absent "$others" "$work/w-wfix_f" >other.w
row "another key: fixpack.exe's check refuses it (status 1)" test $? = 1
row "another key: fixpack.exe says why" grep -q "its signature does not verify with any of the keys for download/data-fix/v2/kordavo.Tovi.zip" other.w
# Messages about keys: the native one's words, paths aside.
same_refusal() {  # same_refusal NAME ARGS...: both refuse with status 2 and one message
  local w n
  w="$(wfix "$@" | sed 's/Z:\\[^ ]*/PATH/g')"; local ws=$?
  n="$(nfix "$@" | sed 's#/[^ ]*#PATH#g')"
  [ "$w" = "$n" ] || { echo "  fixpack.exe: $w"; echo "  native:      $n"; return 1; }
  grep -q "^fixpack: " <<<"$w"
}
row "the public key as --sign-key: the same message" same_refusal build --out "$work/r" --sign-key "$work/w.pub" --edition Tovi --v2 "$work/fixed.exe"
row "the private key as --public-key: the same message" same_refusal check --public-key "$work/w.key" "$work/w-wfix_f"

[ "$failed" = 0 ] && echo "both ways: every row holds" || echo "both ways: $failed rows FAILED"
[ "$failed" = 0 ]
