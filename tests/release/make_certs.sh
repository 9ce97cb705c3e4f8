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
dir="$1" password="$2"
rm -rf "$dir" && mkdir -p "$dir/issued"
cd "$dir"
umask 077

cat > x509.cnf <<'CNF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[codesign]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
[tsa]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
CNF

cat > ca.cnf <<CNF
[ca]
default_ca = test
[test]
database = $dir/index.txt
new_certs_dir = $dir/issued
serial = $dir/serial
default_md = sha256
policy = any
[any]
commonName = supplied
CNF
touch index.txt
echo 1000 > serial

authority() {  # authority NAME SUBJECT
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "$2" -keyout "$1.key" -out "$1.pem" \
    -config x509.cnf -extensions ca 2>/dev/null
}
# issue NAME SUBJECT EXTENSIONS CA [START END]: a certificate and key, valid now or between START and END.
issue() {
  openssl req -new -newkey rsa:2048 -nodes -subj "$2" -keyout "$1.key" -out "$1.csr" -config x509.cnf 2>/dev/null
  local dates=(-days 30)
  [ $# -ge 6 ] && dates=(-startdate "$5" -enddate "$6")
  openssl ca -batch -config ca.cnf -cert "$4.pem" -keyfile "$4.key" -in "$1.csr" -out "$1.pem" -notext \
    -extfile x509.cnf -extensions "$3" "${dates[@]}" 2>/dev/null
}
bundle() {  # bundle NAME CA
  FIX_P12_PASSWORD="$password" openssl pkcs12 -export -in "$1.pem" -inkey "$1.key" -certfile "$2.pem" -name "$1" \
    -passout env:FIX_P12_PASSWORD -out "$1.p12"
}

authority ca "/CN=KordavoFix release test CA"
authority other "/CN=Somebody else's CA"
issue good "/CN=Wydawca Testowy Sp. z o.o." codesign ca
issue noeku "/CN=A server, not a maker" server ca
issue expired "/CN=Wydawca Testowy (2020)" codesign ca 20200101000000Z 20200301000000Z
issue stranger "/CN=Not under the test CA" codesign other
issue tsa "/CN=KordavoFix release test TSA" tsa ca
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
