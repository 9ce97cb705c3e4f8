# Sourced: one recipe for the throwaway certificates of the tests (tests/fixtures/make_certs.sh for the
# HTTPS fixture servers, tests/release/make_certs.sh for the release test). Everything is made in the
# current folder, with 2048-bit RSA keys:
#   certs_init                                   the extension sections and an empty CA database
#   certs_self_signed NAME SUBJECT EXTENSIONS    NAME.pem and NAME.key, signed by its own key
#   certs_authority NAME SUBJECT                 a CA of that kind (extensions "ca")
#   certs_issue NAME SUBJECT EXTENSIONS CA [START END]
#                                                NAME.pem and NAME.key of CA, valid for 30 days or from
#                                                START to END (YYYYMMDDHHMMSSZ)
#   certs_der NAME                               NAME.der beside NAME.pem
# Extension sections: ca; localhost (a server at localhost and 127.0.0.1); server (a server, no
# names); codesign; tsa (a time-stamp server).

certs_init() {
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
[localhost]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
[codesign]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
CNF
  # Two CAs of one folder may issue to the same subject (a server and its impostor).
  cat > ca.cnf <<CNF
[ca]
default_ca = test
[test]
database = $PWD/index.txt
new_certs_dir = $PWD/issued
serial = $PWD/serial
default_md = sha256
unique_subject = no
policy = any
[any]
commonName = supplied
CNF
  rm -rf issued index.txt* serial*
  mkdir issued
  touch index.txt
  echo 1000 > serial
}

certs_self_signed() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "$2" -keyout "$1.key" -out "$1.pem" \
    -config x509.cnf -extensions "$3" 2>/dev/null
}

certs_authority() { certs_self_signed "$1" "$2" ca; }

certs_issue() {
  openssl req -new -newkey rsa:2048 -nodes -subj "$2" -keyout "$1.key" -out "$1.csr" -config x509.cnf 2>/dev/null
  local dates=(-days 30)
  [ $# -ge 6 ] && dates=(-startdate "$5" -enddate "$6")
  openssl ca -batch -config ca.cnf -cert "$4.pem" -keyfile "$4.key" -in "$1.csr" -out "$1.pem" -notext \
    -extfile x509.cnf -extensions "$3" "${dates[@]}" 2>/dev/null
  rm -f "$1.csr"
}

certs_der() { openssl x509 -in "$1.pem" -outform der -out "$1.der"; }
