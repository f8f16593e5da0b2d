#!/bin/sh
# Makes the TLS test's certificates in the folder given: a test authority
# (ca.pem) and two server certificates it signs, good.pem for 127.0.0.1 and
# localhost, wrong.pem for another name only, each with its key (EC P-256).
# Run by the build, so no key is ever kept in the sources.
set -eu
dir="$1"
mkdir -p "$dir"
cd "$dir"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout ca.key -out ca.pem -days 3650 -subj "/CN=Tolvesk Test Authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
for name in good wrong; do
  case "$name" in
    good) alt="IP:127.0.0.1,DNS:localhost" ;;
    wrong) alt="DNS:wrong.example" ;;
  esac
  printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$alt" >"$name.ext"
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$name.key" -out "$name.csr" -subj "/CN=$name" 2>/dev/null
  openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial \
    -days 3650 -out "$name.pem" -extfile "$name.ext" 2>/dev/null
done
rm -f ./*.csr ./*.ext ca.srl
