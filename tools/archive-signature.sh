# Source this file: the fix archives' signature by the openssl command line, as docs/releasing.md gives it.
# A signed archive ends with its end record, whose comment is the signature block: the 16 characters
# "KordavoFix sig 1", then the ECDSA P-256 signature's r and s, 32 bytes each. The signed message is a
# first line, the archive's path on the server and the archive as it was before signing, which must end
# with an end record without a comment (as fixpack, Python's zipfile, Info-ZIP's zip and bsdtar write).
#   fix_sign_archive PRIVATE_KEY SERVER_PATH ARCHIVE      signs ARCHIVE in place
#   fix_verify_archive PUBLIC_KEY SERVER_PATH ARCHIVE     (status 0 when its embedded signature verifies)
#   fix_signature_block ARCHIVE                           (status 0 when it ends with a signature block)
#   fix_sign_detached PRIVATE_KEY SERVER_PATH FILE SIGNATURE   the <archive>.sig of builds that fetch one
# SERVER_PATH is the archive's address without the host, e.g. download/data-fix/v3/kordavo.Tovi.zip.
fix_hex() { od -An -v -tx1 | tr -d ' \n'; }
fix_unhex() { local h; h="$(cat)"; [ -z "$h" ] || printf "$(printf '%s' "$h" | sed 's/../\\x&/g')"; }
# r and s of a DER signature, as 128 hex digits.
fix_der_to_raw() {
  openssl asn1parse -inform DER 2>/dev/null | sed -n 's/.*INTEGER *:\([0-9A-Fa-f]*\)$/\1/p' |
    while read -r v; do printf '%064s' "$v" | tr ' ' 0; done | tr 'A-F' 'a-f'
}
# The DER signature of 128 hex digits r and s.
fix_raw_to_der() {
  local r s
  int() {  # minimal positive INTEGER
    local v="${1#"${1%%[!0]*}"}"
    [ $((${#v} % 2)) = 1 ] && v="0$v"
    [ -z "$v" ] && v=00
    case "$v" in [89a-f]*) v="00$v";; esac
    printf '02%02x%s' $((${#v} / 2)) "$v"
  }
  r="$(int "${1:0:64}")" s="$(int "${1:64:64}")"
  printf '30%02x%s%s' $(((${#r} + ${#s}) / 2)) "$r" "$s" | fix_unhex
}
fix_sign_archive() {
  local key="$1" path="$2" zip="$3" raw tries
  if [ "$(tail -c 22 "$zip" | head -c 4 | fix_hex)" != 504b0506 ] || [ "$(tail -c 2 "$zip" | fix_hex)" != 0000 ]; then
    echo "fix_sign_archive: $zip does not end with an end record without a comment" >&2; return 1
  fi
  for tries in 1 2 3 4 5 6 7 8; do
    raw="$({ printf 'KordavoFix archive signature 2\n%s\n' "$path"; cat "$zip"; } | openssl dgst -sha256 -sign "$key" | fix_der_to_raw)"
    [ ${#raw} = 128 ] || { echo "fix_sign_archive: openssl could not sign $zip" >&2; return 1; }
    # No reader scanning from the end may take part of the signature for an end record.
    printf '%s' "$raw" | sed 's/../& /g' | grep -q '50 4b 05 06' || break
  done
  { head -c -2 "$zip"; printf 'P\0KordavoFix sig 1'; printf '%s' "$raw" | fix_unhex; } >"$zip.signing" && mv "$zip.signing" "$zip"
}
# Status 0 when ARCHIVE ends with an end record whose comment is a signature block.
fix_signature_block() {
  [ "$(tail -c 102 "$1" | head -c 4 | fix_hex)" = 504b0506 ] &&
    [ "$(tail -c 82 "$1" | head -c 18 | fix_hex)" = "$(printf 'P\0KordavoFix sig 1' | fix_hex)" ]
}
fix_verify_archive() {
  local pub="$1" path="$2" zip="$3" der
  fix_signature_block "$zip" || return 1
  der="$(mktemp)"
  fix_raw_to_der "$(tail -c 64 "$zip" | fix_hex)" >"$der"
  { printf 'KordavoFix archive signature 2\n%s\n' "$path"; head -c -82 "$zip"; printf '\0\0'; } |
    openssl dgst -sha256 -verify "$pub" -signature "$der" >/dev/null
  local rc=$?
  rm -f "$der"
  return $rc
}
fix_sign_detached() { { printf 'KordavoFix archive signature 1\n%s\n' "$2" && cat "$3"; } | openssl dgst -sha256 -sign "$1" -out "$4"; }
