# Source this file: the fix archives' signature by the openssl command line, as docs/releasing.md gives it.
# The signed message is a first line, the archive's path on the server and the archive's bytes.
#   fix_sign_archive PRIVATE_KEY SERVER_PATH ARCHIVE SIGNATURE
#   fix_verify_archive PUBLIC_KEY SERVER_PATH ARCHIVE SIGNATURE   (status 0 when it verifies)
# SERVER_PATH is the archive's address without the host, e.g. download/data-fix/v3/kordavo.Tovi.zip.
fix_signed_message() { printf 'KordavoFix archive signature 1\n%s\n' "$1" && cat "$2"; }
fix_sign_archive() { fix_signed_message "$2" "$3" | openssl dgst -sha256 -sign "$1" -out "$4"; }
fix_verify_archive() { fix_signed_message "$2" "$3" | openssl dgst -sha256 -verify "$1" -signature "$4" >/dev/null; }
