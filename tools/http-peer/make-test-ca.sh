#!/bin/bash
# Makes a throw-away test CA and a server leaf for the HTTP client's peer tests and benchmarks in the folder $1
# (made with mktemp by the caller): ca.pem/ca.key (P-256, 2 days), leaf.pem/leaf.key (P-256, named localhost,
# 127.0.0.1 and any further names given after the folder), and bundle.pem (the CA alone, to stand in for the
# system bundle). Nothing it writes is committed.
set -euo pipefail
out=$1
shift
cd "$out"
names="DNS:localhost,IP:127.0.0.1"
for n in "$@"; do names="$names,DNS:$n"; done
cat > ext.cnf <<CNF
[ca]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
[leaf]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = $names
CNF
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ca.key 2>/dev/null
openssl req -x509 -new -key ca.key -subj "/O=Velora Test/CN=HTTP test CA" -days 2 -sha256 -config ext.cnf \
    -extensions ca -out ca.pem 2>/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out leaf.key 2>/dev/null
openssl req -new -key leaf.key -subj "/O=Velora Test/CN=localhost" -out leaf.csr 2>/dev/null
openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial "0x$(openssl rand -hex 8)" -days 2 \
    -extfile ext.cnf -extensions leaf -out leaf.pem 2>/dev/null
cp ca.pem bundle.pem
