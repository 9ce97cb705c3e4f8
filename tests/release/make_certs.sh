#!/bin/bash
# Makes throwaway certificates for the release test in folder $1 (under the build folder, never kept):
#   ca.pem                  the test CA
#   good.p12                a code-signing certificate of the CA, with its key
#   noeku.p12               a certificate of the CA for servers, not for code
#   expired.p12             a code-signing certificate of the CA that expired in 2020
#   stranger.p12            a code-signing certificate of another CA
#   tsa.cnf                 an `openssl ts` configuration for a time-stamp server of the CA
# Every PKCS#12 file has the password in $2.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common/certs.sh"
dir="$1" password="$2"
rm -rf "$dir" && mkdir -p "$dir"
cd "$dir"
umask 077

certs_init

bundle() {  # bundle NAME CA
  FIX_P12_PASSWORD="$password" openssl pkcs12 -export -in "$1.pem" -inkey "$1.key" -certfile "$2.pem" -name "$1" \
    -passout env:FIX_P12_PASSWORD -out "$1.p12"
}

certs_authority ca "/CN=KordavoFix release test CA"
certs_authority other "/CN=Somebody else's CA"
certs_issue good "/CN=Wydawca Testowy Sp. z o.o." codesign ca
certs_issue noeku "/CN=A server, not a maker" server ca
certs_issue expired "/CN=Wydawca Testowy (2020)" codesign ca 20200101000000Z 20200301000000Z
certs_issue stranger "/CN=Not under the test CA" codesign other
certs_issue tsa "/CN=KordavoFix release test TSA" tsa ca
for name in good noeku expired; do bundle "$name" ca; done
bundle stranger other

echo 01 > tsaserial
cat > tsa.cnf <<CNF
[tsa]
default_tsa = test
[test]
serial = $dir/tsaserial
crypto_device = builtin
signer_cert = $dir/tsa.pem
certs = $dir/ca.pem
signer_key = $dir/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
CNF
chmod 644 ca.pem
