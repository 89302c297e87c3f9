#!/bin/bash
# Builds the certificates of the TLS client peer tests into a fresh folder ($1) with the openssl command line:
# a P-256 root and intermediate, server leaves of every key kind the client verifies (valid from yesterday,
# named localhost and 127.0.0.1), the faulty chains of the acceptance rows, and client certificates under a
# separate root. Nothing it writes is committed; the RSA keys come from tests/data/tls/keys for speed.
set -euo pipefail
out=$1
group=${2:-all}
keys=$(cd "$(dirname "$0")/../../../data/tls/keys" && pwd)
cd "$out"

[ -f ext.cnf ] || cat > ext.cnf <<'CNF'
[ca]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
[inter]
basicConstraints = critical, CA:true, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
[leaf]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
[wild]
basicConstraints = critical, CA:false
extendedKeyUsage = serverAuth
subjectAltName = DNS:*.example.test
[cnonly]
basicConstraints = critical, CA:false
extendedKeyUsage = serverAuth
[clientauth]
basicConstraints = critical, CA:false
extendedKeyUsage = clientAuth
[eku]
basicConstraints = critical, CA:false
extendedKeyUsage = clientAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
[crit]
basicConstraints = critical, CA:false
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
1.3.6.1.4.1.55555.1 = critical, DER:05:00
CNF

key() { # label kind
    case $2 in
    p256) openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" ;;
    p384) openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out "$1.key" ;;
    p521) openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-521 -out "$1.key" ;;
    ed25519) openssl genpkey -algorithm ED25519 -out "$1.key" ;;
    rsa2048) cp "$keys/rsa2048-a.pem" "$1.key" ;;
    rsa4096) cp "$keys/rsa4096-a.pem" "$1.key" ;;
    rsapss) openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048 -out "$1.key" ;;
    esac
}

root() { # label kind digest
    key "$1" "$2"
    openssl req -x509 -new -key "$1.key" -subj "/O=Velora Test/CN=$1" -days 30 "-$3" -config ext.cnf \
        -extensions ca -out "$1.pem"
}

issue() { # label kind issuer section [days-offset start] [extra]
    local label=$1 kind=$2 issuer=$3 section=$4 start=${5:--1d} end=${6:-+30d}
    key "$label" "$kind"
    openssl req -new -key "$label.key" -subj "/O=Velora Test/CN=${7:-localhost}" -out "$label.csr"
    openssl x509 -req -in "$label.csr" -CA "$issuer.pem" -CAkey "$issuer.key" -set_serial "0x$(openssl rand -hex 8)" \
        -not_before "$start" -not_after "$end" -extfile ext.cnf -extensions "$section" -out "$label.pem" 2>/dev/null ||
        openssl x509 -req -in "$label.csr" -CA "$issuer.pem" -CAkey "$issuer.key" \
            -set_serial "0x$(openssl rand -hex 8)" -days 30 -extfile ext.cnf -extensions "$section" -out "$label.pem"
}

if [ "$group" = base ] || [ "$group" = all ]; then
    root root p256 sha256
    issue inter p256 root inter
    issue leaf-p256 p256 inter leaf
    # Stapled OCSP answers for leaf-p256, signed by its issuer: good, revoked and unknown.
    serial=$(openssl x509 -in leaf-p256.pem -noout -serial | cut -d= -f2)
    expiry=$(date -u -d '+30 days' +%y%m%d%H%M%SZ)
    printf 'V\t%s\t\t%s\tunknown\t/O=Velora Test/CN=localhost\n' "$expiry" "$serial" > ocsp-good.idx
    printf 'R\t%s\t%s\t%s\tunknown\t/O=Velora Test/CN=localhost\n' "$expiry" \
        "$(date -u -d '-1 day' +%y%m%d%H%M%SZ)" "$serial" > ocsp-revoked.idx
    : > ocsp-unknown.idx
    openssl ocsp -issuer inter.pem -cert leaf-p256.pem -reqout ocsp-req.der -no_nonce
    for status in good revoked unknown; do
        openssl ocsp -index "ocsp-$status.idx" -rsigner inter.pem -rkey inter.key -CA inter.pem -reqin ocsp-req.der \
            -respout "ocsp-$status.der" -ndays 1 > /dev/null
    done
fi
if [ "$group" = leaves ] || [ "$group" = all ]; then
    for kind in p384 p521 ed25519 rsa2048 rsa4096 rsapss; do
        issue "leaf-$kind" "$kind" inter leaf
    done
fi
if [ "$group" = rows ] || [ "$group" = all ]; then
# A leaf of more than 16 KiB (a large non-critical extension): its Certificate message spans two records.
printf '[big]\nbasicConstraints = critical, CA:false\nextendedKeyUsage = serverAuth\nsubjectAltName = DNS:localhost\n1.3.6.1.4.1.55555.2 = ASN1:FORMAT:HEX,OCTETSTRING:%s\n' \
    "$(head -c 17000 /dev/zero | od -An -v -tx1 | tr -d ' \n')" >> ext.cnf
issue leaf-big p256 inter big
# Acceptance rows.
issue leaf-wild p256 inter wild -1d +30d a.example.test
issue leaf-cnonly p256 inter cnonly -1d +30d localhost
issue leaf-eku p256 inter eku
issue leaf-crit p256 inter crit
# A second intermediate with pathlen 0 under the first: the leaf below it breaks the length rule.
issue inter2 p256 inter inter -1d +30d inter2
issue leaf-pathlen p256 inter2 leaf
# An expired leaf and one not yet valid, under the intermediate: the openssl 3.0 command line cannot set past
# dates, python3 cryptography can.
for label in leaf-expired leaf-future; do key "$label" p256; done
/usr/bin/python3 - <<'PY'
import datetime, ipaddress
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

issuer = x509.load_pem_x509_certificate(open("inter.pem", "rb").read())
issuer_key = serialization.load_pem_private_key(open("inter.key", "rb").read(), None)
now = datetime.datetime.now(datetime.timezone.utc)
for label, start, end in (("leaf-expired", -10, -1), ("leaf-future", 1, 30)):
    key = serialization.load_pem_private_key(open(label + ".key", "rb").read(), None)
    name = x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Velora Test"),
                      x509.NameAttribute(NameOID.COMMON_NAME, "localhost")])
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(issuer.subject).public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now + datetime.timedelta(days=start)).not_valid_after(now + datetime.timedelta(days=end))
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
            .add_extension(x509.SubjectAlternativeName([x509.DNSName("localhost"),
                                                        x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
                           critical=False)
            .sign(issuer_key, hashes.SHA256()))
    open(label + ".pem", "wb").write(cert.public_bytes(serialization.Encoding.PEM))
PY
fi
if [ "$group" = sha1 ] || [ "$group" = all ]; then
# A SHA-1 self-signed root (sent behind the chain in a row), and a leaf it issued: as a trust anchor the root
# is taken without checking its own signature.
root oldroot p256 sha1
issue leaf-oldroot p256 oldroot leaf
fi
if [ "$group" = client ] || [ "$group" = all ]; then
# Client certificates under their own root, one per key kind.
root croot p256 sha256
for kind in p256 p384 ed25519 rsa2048; do
    issue "client-$kind" "$kind" croot clientauth -1d +30d "client-$kind"
done
fi
if [ "$group" = constraints ] || [ "$group" = all ]; then
# An intermediate limited (by a non-critical name constraint) to localhost and 127.0.0.0/8, a leaf inside it,
# and a leaf that also names a host outside it; the bundle holds the root alone.
printf '[ncinter]\nbasicConstraints = critical, CA:true\nkeyUsage = critical, keyCertSign, cRLSign\n%s\n' \
    'nameConstraints = permitted;DNS:localhost, permitted;IP:127.0.0.0/255.0.0.0' >> ext.cnf
printf '[ncout]\nbasicConstraints = critical, CA:false\nextendedKeyUsage = serverAuth\n%s\n' \
    'subjectAltName = DNS:localhost, IP:127.0.0.1, DNS:outside.example' >> ext.cnf
root ncroot p256 sha256
issue ncinter p256 ncroot ncinter -1d +30d ncinter
issue leaf-nc-in p256 ncinter leaf
issue leaf-nc-out p256 ncinter ncout
cp ncroot.pem ncbundle.pem
fi
if [ "$group" = dotted ] || [ "$group" = all ]; then
# An intermediate that excludes victim.com (critical); a leaf named only by the fully qualified spelling
# victim.com. and a sibling named fine.test in both spellings.
printf '[dotinter]\nbasicConstraints = critical, CA:true\nkeyUsage = critical, keyCertSign, cRLSign\n%s\n' \
    'nameConstraints = critical, excluded;DNS:victim.com' >> ext.cnf
printf '[dotvictim]\nbasicConstraints = critical, CA:false\nextendedKeyUsage = serverAuth\n%s\n' \
    'subjectAltName = DNS:victim.com.' >> ext.cnf
printf '[dotfine]\nbasicConstraints = critical, CA:false\nextendedKeyUsage = serverAuth\n%s\n' \
    'subjectAltName = DNS:fine.test, DNS:fine.test.' >> ext.cnf
root dotroot p256 sha256
issue dotinter p256 dotroot dotinter -1d +30d dotinter
issue leaf-dot-victim p256 dotinter dotvictim -1d +30d victim.com.
issue leaf-dot-fine p256 dotinter dotfine -1d +30d fine.test
fi
if [ "$group" = numeric ] || [ "$group" = all ]; then
# Hosts written as numbers. Under a plain intermediate: leaves for the addresses 127.0.0.10 and 127.0.0.8 (a
# URL host 127.0.0.010 reaches 127.0.0.8). Under an intermediate that excludes 127.0.0.0/8 (critical): leaves
# named by other spellings of 127.0.0.1 (127.1, 2130706433, 0x7f.1), one naming fine.test beside 127.1, and
# one naming fine.test alone.
{
    printf '[numinter]\nbasicConstraints = critical, CA:true\nkeyUsage = critical, keyCertSign, cRLSign\n%s\n' \
        'nameConstraints = critical, excluded;IP:127.0.0.0/255.0.0.0'
    for row in 'ip10:IP:127.0.0.10' 'ip8:IP:127.0.0.8' 'numshort:DNS:127.1' 'numint:DNS:2130706433' \
        'numhex:DNS:0x7f.1' 'nummixed:DNS:fine.test, DNS:127.1' 'numfine:DNS:fine.test'; do
        printf '[%s]\nbasicConstraints = critical, CA:false\nextendedKeyUsage = serverAuth\nsubjectAltName = %s\n' \
            "${row%%:*}" "${row#*:}"
    done
} >> ext.cnf
root numroot p256 sha256
issue numplain p256 numroot inter -1d +30d numplain
issue numinter p256 numroot numinter -1d +30d numinter
issue leaf-ip10 p256 numplain ip10
issue leaf-ip8 p256 numplain ip8
for label in numshort numint numhex nummixed numfine; do
    issue "leaf-$label" p256 numinter "$label"
done
fi
rm -f ./*.csr
