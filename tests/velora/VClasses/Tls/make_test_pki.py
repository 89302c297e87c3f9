#!/usr/bin/python3
"""Builds the certificate fixtures of the TLS certificate tests into a fresh folder (argv[1]).

Run with Debian's python3 (python3-cryptography) at test time; nothing it writes is committed. Two kinds of
material come out:

* Chains. A matrix of key kinds and digests is issued with the openssl command line (genpkey, req -x509,
  x509 -req); profile and encoding cases are issued with python3-cryptography, and where no builder can
  express a case (non-minimal lengths, duplicate or malformed extensions, differing algorithm identifiers,
  compressed points) the DER of tbsCertificate is patched here and signed again with the issuer's key.
  cases.txt lists one case per line, tab-separated:
      name, expected verdict (1 accept, 0 refuse), host, now (14 digits), now (Unix seconds), anchor,
      comma-separated chain (leaf first), and the reason the openssl verdict may differ ("-" when it must agree).
  Every certificate is written as <name>.der and <name>.pem.

* OCSP responses (ocsp.txt): name, response file, certificate, issuer, now (14 digits), expected result
  (1 or 0), expected status, expected error. Made offline with `openssl ocsp` and with the OCSP builder.
"""
import base64
import datetime
import ipaddress
import os
import subprocess
import sys
import warnings

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, padding, rsa
from cryptography.x509 import ocsp
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

OUT = sys.argv[1]
# SHA-1 roots are made on purpose (the system-bundle road must cope with them).
warnings.filterwarnings("ignore", message=".*SHA1.*")
UTC = datetime.timezone.utc

# The fixed instant of the python-built cases and the validity window around it.
NOW = datetime.datetime(2030, 6, 15, 12, 0, 0, tzinfo=UTC)
NOT_BEFORE = datetime.datetime(2020, 1, 1, tzinfo=UTC)
NOT_AFTER = datetime.datetime(2049, 12, 31, 23, 59, 59, tzinfo=UTC)
HOST = "leaf.test.example"

HASHES = {"sha1": hashes.SHA1, "sha256": hashes.SHA256, "sha384": hashes.SHA384, "sha512": hashes.SHA512}
ALG_ECDSA = {
    "sha256": bytes.fromhex("300a06082a8648ce3d040302"),
    "sha384": bytes.fromhex("300a06082a8648ce3d040303"),
    "sha512": bytes.fromhex("300a06082a8648ce3d040304"),
}
ALG_RSA = {
    "sha1": bytes.fromhex("300d06092a864886f70d0101050500"),
    "sha256": bytes.fromhex("300d06092a864886f70d01010b0500"),
    "sha384": bytes.fromhex("300d06092a864886f70d01010c0500"),
    "sha512": bytes.fromhex("300d06092a864886f70d01010d0500"),
}
ALG_ED25519 = bytes.fromhex("300506032b6570")

cases = []
ocsp_cases = []


def stamp(when):
    return when.strftime("%Y%m%d%H%M%S")


def unix(when):
    return int(when.timestamp())


# ---- DER helpers -------------------------------------------------------------------------------------------


def header(tag, length, long_form=False):
    if length < 128 and not long_form:
        return bytes([tag, length])
    body = length.to_bytes(max(1, (length.bit_length() + 7) // 8), "big")
    return bytes([tag, 0x80 | len(body)]) + body


def tlv(tag, content, long_form=False):
    return header(tag, len(content), long_form) + content


def elements(data):
    """Splits DER bytes into [tag, content] pairs (definite lengths only)."""
    out, i = [], 0
    while i < len(data):
        tag, length = data[i], data[i + 1]
        i += 2
        if length & 0x80:
            count = length & 0x7F
            length = int.from_bytes(data[i:i + count], "big")
            i += count
        out.append([tag, data[i:i + length]])
        i += length
    return out


def join(parts):
    return b"".join(p if isinstance(p, bytes) else tlv(p[0], p[1]) for p in parts)


def tbs_fields(cert):
    """tbsCertificate's elements as [tag, content] pairs."""
    return elements(elements(cert.tbs_certificate_bytes)[0][1])


def sign_raw(key, data, digest):
    if isinstance(key, ed25519.Ed25519PrivateKey):
        return key.sign(data), ALG_ED25519
    if isinstance(key, ec.EllipticCurvePrivateKey):
        return key.sign(data, ec.ECDSA(HASHES[digest]())), ALG_ECDSA[digest]
    return key.sign(data, padding.PKCS1v15(), HASHES[digest]()), ALG_RSA[digest]


def assemble(tbs_parts, issuer_key, digest, outer_alg=None):
    """Signs tbsCertificate made of |tbs_parts| and returns the certificate DER."""
    tbs = tlv(0x30, join(tbs_parts))
    signature, alg = sign_raw(issuer_key, tbs, digest)
    return tlv(0x30, tbs + (outer_alg or alg) + tlv(0x03, b"\x00" + signature))


def patched(cert, issuer_key, digest, patch):
    """Re-signs |cert| after |patch| edited its tbsCertificate elements in place."""
    parts = tbs_fields(cert)
    patch(parts)
    return assemble(parts, issuer_key, digest)


def extension_list(parts):
    """The [tag, content] pairs of the Extension elements of tbsCertificate |parts| (last element [3])."""
    assert parts[-1][0] == 0xA3
    return elements(elements(parts[-1][1])[0][1])


def set_extension_list(parts, exts):
    parts[-1][1] = tlv(0x30, join(exts))


# ---- Keys and certificates ---------------------------------------------------------------------------------


def new_key(kind):
    if kind == "rsa2048":
        return rsa.generate_private_key(65537, 2048)
    if kind == "rsa4096":
        return rsa.generate_private_key(65537, 4096)
    if kind == "p256":
        return ec.generate_private_key(ec.SECP256R1())
    if kind == "p384":
        return ec.generate_private_key(ec.SECP384R1())
    if kind == "p521":
        return ec.generate_private_key(ec.SECP521R1())
    if kind == "ed25519":
        return ed25519.Ed25519PrivateKey.generate()
    raise ValueError(kind)


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Velora Test"),
                      x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def write(label, der):
    with open(os.path.join(OUT, label + ".der"), "wb") as f:
        f.write(der)
    body = base64.b64encode(der).decode()
    lines = [body[i:i + 64] for i in range(0, len(body), 64)]
    with open(os.path.join(OUT, label + ".pem"), "w") as f:
        f.write("-----BEGIN CERTIFICATE-----\n" + "\n".join(lines) + "\n-----END CERTIFICATE-----\n")
    return der


def label_loads(der):
    try:
        x509.load_der_x509_certificate(der)
        return True
    except Exception:
        return False


class Issued:
    def __init__(self, label, cert_der, key):
        self.label, self.der, self.key = label, cert_der, key
        self.cert = x509.load_der_x509_certificate(cert_der) if label_loads(cert_der) else None


def build(label, subject_cn, key, issuer=None, *, ca=True, pathlen=None, digest="sha256", extensions=None,
          not_before=NOT_BEFORE, not_after=NOT_AFTER, san=(HOST,), ips=(), default_exts=True, patch=None,
          subject=None, issuer_name=None, eku=(ExtendedKeyUsageOID.SERVER_AUTH,)):
    """Issues a certificate with cryptography (self-signed when |issuer| is None) and writes it."""
    subject_name = subject if subject is not None else name(subject_cn)
    signer_key = issuer.key if issuer else key
    builder = (x509.CertificateBuilder()
               .subject_name(subject_name)
               .issuer_name(issuer_name if issuer_name is not None else
                            (issuer.cert.subject if issuer else subject_name))
               .public_key(key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(not_before)
               .not_valid_after(not_after))
    if default_exts:
        builder = builder.add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), False)
        if issuer:
            builder = builder.add_extension(
                x509.AuthorityKeyIdentifier.from_issuer_public_key(issuer.key.public_key()), False)
        if ca:
            builder = builder.add_extension(x509.BasicConstraints(ca=True, path_length=pathlen), True)
            builder = builder.add_extension(
                x509.KeyUsage(digital_signature=False, content_commitment=False, key_encipherment=False,
                              data_encipherment=False, key_agreement=False, key_cert_sign=True, crl_sign=True,
                              encipher_only=False, decipher_only=False), True)
        else:
            builder = builder.add_extension(x509.BasicConstraints(ca=False, path_length=None), True)
            builder = builder.add_extension(
                x509.KeyUsage(digital_signature=True, content_commitment=False, key_encipherment=False,
                              data_encipherment=False, key_agreement=False, key_cert_sign=False, crl_sign=False,
                              encipher_only=False, decipher_only=False), True)
            if eku:
                builder = builder.add_extension(x509.ExtendedKeyUsage(list(eku)), False)
            names = [x509.DNSName(n) for n in san]
            names += [x509.IPAddress(ipaddress.ip_address(a)) for a in ips]
            if names:
                builder = builder.add_extension(x509.SubjectAlternativeName(names), False)
    for ext, critical in (extensions or []):
        builder = builder.add_extension(ext, critical)
    algorithm = None if isinstance(signer_key, ed25519.Ed25519PrivateKey) else HASHES[digest]()
    cert = builder.sign(signer_key, algorithm)
    der = cert.public_bytes(serialization.Encoding.DER)
    if patch is not None:
        der = patched(cert, signer_key, digest, patch)
    write(label, der)
    return Issued(label, der, key)


def case(name_, expect, chain, anchor, *, host=HOST, now=NOW, differ="-"):
    cases.append("\t".join([name_, str(expect), host, stamp(now), str(unix(now)), anchor.label,
                            ",".join(c.label for c in chain), differ]))


# ---- openssl command-line matrix ---------------------------------------------------------------------------

EXT_CONF = """
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[leaf]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:leaf.test.example
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
"""


def ossl(*args):
    subprocess.run(["openssl", *args], check=True, cwd=OUT, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


# RSA keys take seconds to generate, so the RSA keys come from committed test-only files (made by this script's
# "keys" mode); EC and Ed25519 keys are made fresh each run. Each label names its own key, so no two
# certificates of one chain share a key by accident.
RSA_KEY_FILES = {"os-root-rsa2048": "rsa2048-a", "os-inter-rsa2048": "rsa2048-b", "rsa2048": "rsa2048-c",
                 "rsa4096": "rsa4096-a", "py-rsa": "rsa2048-d", "oc-ca": "rsa2048-a"}
KEY_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "data", "tls", "keys")


def committed_rsa_key(slot):
    with open(os.path.join(KEY_DIR, RSA_KEY_FILES[slot] + ".pem"), "rb") as f:
        return serialization.load_pem_private_key(f.read(), None)


def ossl_key(label, kind):
    if kind.startswith("rsa"):
        key = committed_rsa_key(label if label in RSA_KEY_FILES else kind)
    else:
        key = new_key(kind)
    pem_key(label, key)
    return key


def digest_args(kind, digest, sigopts=()):
    if kind == "ed25519":
        return []
    args = ["-" + digest]
    for opt in sigopts:
        args += ["-sigopt", opt]
    return args


def ossl_finish(label, key):
    with open(os.path.join(OUT, label + ".pem"), "rb") as f:
        der = x509.load_pem_x509_certificate(f.read()).public_bytes(serialization.Encoding.DER)
    write(label, der)
    return Issued(label, der, key)


def ossl_root(label, kind, digest):
    key = ossl_key(label, kind)
    ossl("req", "-x509", "-new", "-key", label + ".key", "-subj", "/O=Velora Test/CN=" + label, "-days", "3650",
         *digest_args(kind, digest), "-config", "ext.cnf", "-extensions", "ca", "-out", label + ".pem")
    return ossl_finish(label, key)


def ossl_issue(label, kind, issuer, issuer_kind, digest, profile, sigopts=()):
    key = ossl_key(label, kind)
    ossl("req", "-new", "-key", label + ".key", "-subj", "/O=Velora Test/CN=" + label, "-config", "ext.cnf",
         "-CA", issuer.label + ".pem", "-CAkey", issuer.label + ".key",
         "-set_serial", str(int.from_bytes(os.urandom(8), "big")), "-days", "825",
         *digest_args(issuer_kind, digest, sigopts), "-extensions", profile, "-out", label + ".pem")
    return ossl_finish(label, key)


def openssl_matrix():
    with open(os.path.join(OUT, "ext.cnf"), "w") as f:
        f.write("[req]\ndistinguished_name = dn\n[dn]\n" + EXT_CONF)
    # The cases are listed once every certificate exists: openssl stamps notBefore with the time it issues, so
    # the instant of the cases must come after the last issue.
    pending = []

    def later(*args, **kwargs):
        pending.append((args, kwargs))

    ca_plan = [("rsa2048", "sha256"), ("p256", "sha384"), ("p384", "sha512"), ("ed25519", "sha256")]
    leaf_kinds = {"rsa2048": ["rsa2048", "rsa4096", "p256", "p384", "p521", "ed25519"],
                  "p256": ["rsa2048", "p256", "p521", "ed25519"],
                  "p384": ["p384", "p256"],
                  "ed25519": ["ed25519", "p256"]}
    for ca_kind, digest in ca_plan:
        root = ossl_root("os-root-" + ca_kind, ca_kind, digest)
        inter = ossl_issue("os-inter-" + ca_kind, ca_kind, root, ca_kind, digest, "ca")
        for leaf_kind in leaf_kinds[ca_kind]:
            leaf = ossl_issue("os-leaf-%s-under-%s" % (leaf_kind, ca_kind), leaf_kind, inter, ca_kind, digest,
                              "leaf")
            later("openssl %s leaf under %s intermediate (%s)" % (leaf_kind, ca_kind, digest), 1, [leaf, inter],
                 root)
        if ca_kind == "rsa2048":
            direct = ossl_issue("os-leaf-direct-rsa", "p256", root, ca_kind, "sha512", "leaf")
            later("openssl leaf issued by the anchor itself", 1, [direct], root)
            sha1 = ossl_issue("os-leaf-sha1", "p256", inter, ca_kind, "sha1", "leaf")
            later("openssl leaf signed with SHA-1", 0, [sha1, inter], root,
                 differ="SHA-1 signatures are refused here")
            pss = ossl_issue("os-leaf-pss", "p256", inter, ca_kind, "sha256",
                             "leaf", ("rsa_padding_mode:pss", "rsa_pss_saltlen:32"))
            later("openssl leaf signed with RSA-PSS", 0, [pss, inter], root,
                 differ="RSASSA-PSS certificate signatures are refused here")
            later("openssl chain with the root itself last", 1, [leaf, inter, root], root)
    now = datetime.datetime.now(UTC).replace(microsecond=0) + datetime.timedelta(seconds=1)
    for args, kwargs in pending:
        case(*args, now=now, **kwargs)


# ---- python-built profile and encoding cases ---------------------------------------------------------------


def ext_der(oid_hex, value, critical=None):
    parts = tlv(0x06, bytes.fromhex(oid_hex))
    if critical is not None:
        parts += tlv(0x01, bytes([critical]))
    return tlv(0x30, parts + tlv(0x04, value))


def profile_cases():
    root_key = new_key("p256")
    root = build("py-root", "Py Root", root_key)
    inter = build("py-inter", "Py Inter", new_key("p384"), root, digest="sha384")
    leaf_key = new_key("p256")

    def leaf(label, **kw):
        kw.setdefault("ca", False)
        return build(label, kw.pop("cn", label), kw.pop("key", leaf_key), kw.pop("issuer", inter), **kw)

    good = leaf("py-leaf")
    case("python leaf under intermediate", 1, [good, inter], root)
    case("chain in the wrong order", 0, [inter, good], root, differ="path building reorders the chain")
    case("leaf alone without its intermediate", 0, [good], root,
         differ="path building: the untrusted intermediate is not sent")

    # Validity, both ends inclusive, to the second.
    dated = leaf("py-leaf-dated", not_before=NOW - datetime.timedelta(days=1),
                 not_after=NOW + datetime.timedelta(seconds=1))
    case("valid at its notBefore second", 1, [dated, inter], root, now=NOW - datetime.timedelta(days=1))
    case("not yet valid a second before notBefore", 0, [dated, inter], root,
         now=NOW - datetime.timedelta(days=1, seconds=1))
    case("valid at its notAfter second", 1, [dated, inter], root, now=NOW + datetime.timedelta(seconds=1),
         differ="notAfter is inclusive here (RFC 5280 4.1.2.5); openssl treats that second as expired")
    case("expired a second after notAfter", 0, [dated, inter], root, now=NOW + datetime.timedelta(seconds=2))
    late = datetime.datetime(2049, 12, 31, 23, 59, 59, tzinfo=UTC)
    y2050 = leaf("py-leaf-2050", not_after=datetime.datetime(2050, 1, 1, 0, 0, 0, tzinfo=UTC))
    case("GeneralizedTime notAfter in 2050", 1, [y2050, inter], root, now=late,
         differ="notAfter is inclusive here (RFC 5280 4.1.2.5); openssl treats that second as expired")
    case("GeneralizedTime notAfter in 2050, passed", 0, [y2050, inter], root,
         now=datetime.datetime(2050, 1, 1, 0, 0, 1, tzinfo=UTC))
    case("intermediate expired", 0, [good, inter], root, now=datetime.datetime(2050, 1, 2, tzinfo=UTC))

    # Usage profiles of the leaf.
    unknown = x509.UnrecognizedExtension(x509.ObjectIdentifier("1.3.6.1.4.1.55555.1"), b"\x05\x00")
    case("leaf with an unknown critical extension", 0, [leaf("py-leaf-crit", extensions=[(unknown, True)]), inter],
         root)
    case("leaf with an unknown non-critical extension", 1,
         [leaf("py-leaf-noncrit", extensions=[(unknown, False)]), inter], root)
    def eku(label, usages):
        def patch(parts):
            exts = [e for e in extension_list(parts)
                    if not e[1].startswith(tlv(0x06, bytes.fromhex("551d25")))]
            if usages is not None:
                exts.append(ext_der("551d25", tlv(0x30, b"".join(tlv(0x06, bytes.fromhex(u)) for u in usages))))
            set_extension_list(parts, exts)
        return leaf(label, patch=patch, digest="sha384")
    client_auth, any_eku = "2b06010505070302", "551d2500"
    case("leaf whose extKeyUsage is clientAuth only", 0, [eku("py-leaf-eku-client", [client_auth]), inter], root)
    case("leaf with anyExtendedKeyUsage", 1, [eku("py-leaf-eku-any", [any_eku]), inter], root,
         differ="openssl's sslserver purpose wants serverAuth itself where extKeyUsage is present")
    case("leaf without extKeyUsage", 1, [eku("py-leaf-eku-none", None), inter], root)

    def key_usage(label, bits_hex):
        def patch(parts):
            exts = [e for e in extension_list(parts)
                    if not e[1].startswith(tlv(0x06, bytes.fromhex("551d0f")))]
            exts.append(ext_der("551d0f", tlv(0x03, bytes.fromhex(bits_hex)), 0xFF))
            set_extension_list(parts, exts)
        return leaf(label, patch=patch)
    case("leaf with keyCertSign only", 0, [key_usage("py-leaf-ku-certsign", "0204"), inter], root)
    case("leaf with digitalSignature", 1, [key_usage("py-leaf-ku-digsig", "0780"), inter], root)
    case("keyUsage with a set unused bit", 0, [key_usage("py-leaf-ku-unused", "0781"), inter], root,
         differ="a BIT STRING with a set unused bit is not DER; openssl reads it")

    def duplicate_key_usage(parts):
        exts = extension_list(parts)
        exts += [e for e in exts if e[1].startswith(tlv(0x06, bytes.fromhex("551d0f")))]
        set_extension_list(parts, exts)
    case("leaf with two keyUsage extensions", 0, [leaf("py-leaf-ku-twice", patch=duplicate_key_usage), inter],
         root)

    def critical_true_as_one(parts):
        exts = extension_list(parts)
        exts.append(ext_der("551d0e", tlv(0x04, b"\x01\x02"), 0x01))
        set_extension_list(parts, exts)
    case("critical BOOLEAN encoded as 0x01", 0, [leaf("py-leaf-bool01", patch=critical_true_as_one), inter], root)

    def add_san(parts):
        exts = extension_list(parts)
        exts.append(ext_der("551d11", tlv(0x30, tlv(0x82, HOST.encode()))))
        set_extension_list(parts, exts)
    ca_leaf = leaf("py-leaf-ca", ca=True, patch=add_san)
    case("cA TRUE leaf in a chain", 0, [ca_leaf, inter], root,
         differ="openssl does not refuse a CA certificate as the server certificate")
    def lone_patch(parts):
        add_san(parts)
        exts = [e for e in extension_list(parts) if not e[1].startswith(tlv(0x06, bytes.fromhex("551d0f")))]
        exts.append(ext_der("551d0f", tlv(0x03, bytes.fromhex("0186")), 0xFF))
        set_extension_list(parts, exts)
    lone = build("py-lone-ca", "Lone CA", new_key("ed25519"), None, ca=True, patch=lone_patch)
    case("self-signed cA TRUE server certificate alone", 1, [lone], lone)

    # Issuing certificates.
    def ca_variant(label, **kw):
        return build(label, "Py Inter", new_key("p256"), root, **kw)
    no_bc = ca_variant("py-inter-no-bc", patch=lambda parts: set_extension_list(
        parts, [e for e in extension_list(parts) if not e[1].startswith(tlv(0x06, bytes.fromhex("551d13")))]))
    case("intermediate without basicConstraints", 0, [leaf("py-leaf-u-nobc", issuer=no_bc), no_bc], root)
    ca_false = ca_variant("py-inter-ca-false", ca=False, san=())
    case("intermediate with cA FALSE", 0, [leaf("py-leaf-u-cafalse", issuer=ca_false), ca_false], root)
    bare = ca_variant("py-inter-no-exts", default_exts=False)
    case("intermediate without extensions", 0, [leaf("py-leaf-u-bare", issuer=bare), bare], root,
         differ="openssl may treat a certificate without extensions as a v1 CA")
    p0 = ca_variant("py-inter-pathlen0", pathlen=0)
    case("pathlen 0 intermediate issuing the leaf", 1, [leaf("py-leaf-u-p0", issuer=p0), p0], root)
    sub = build("py-sub-under-p0", "Py Sub", new_key("p256"), p0)
    case("pathlen 0 with two intermediates", 0, [leaf("py-leaf-u-sub", issuer=sub), sub, p0], root)

    def nonminimal_pathlen(parts):
        exts = [e for e in extension_list(parts) if not e[1].startswith(tlv(0x06, bytes.fromhex("551d13")))]
        exts.append(ext_der("551d13", tlv(0x30, tlv(0x01, b"\xff") + tlv(0x02, b"\x00\x01")), 0xFF))
        set_extension_list(parts, exts)
    p01 = ca_variant("py-inter-pathlen-0001", patch=nonminimal_pathlen)
    case("non-minimal pathlen 00 01", 0, [leaf("py-leaf-u-p01", issuer=p01), p01], root)

    other_root = build("py-other-root", "Other Root", root_key)
    case("anchor with the right key but another subject", 0, [good, inter], other_root,
         differ="openssl matches the issuer by name first")

    # Host names.
    for label, host, san_list, ips, expect, differ in [
        ("py-host-wild", "www.sub.example.com", ["*.sub.example.com"], [], 1, "-"),
        ("py-host-wild-deep", "a.www.sub.example.com", ["*.sub.example.com"], [], 0, "-"),
        ("py-host-wild-bare", "sub.example.com", ["*.sub.example.com"], [], 0, "-"),
        ("py-host-wild-tld", "example.com", ["*.com"], [], 0, "-"),
        ("py-host-wild-inner", "www.example.com", ["w*.example.com"], [], 0,
         "openssl accepts a star inside the first label"),
        ("py-host-case", "LEAF.Test.Example", [HOST], [], 1, "-"),
        ("py-host-ip4", "192.0.2.7", [], ["192.0.2.7"], 1, "-"),
        ("py-host-ip6", "[::1]", ["other.example"], ["::1"], 1, "openssl's -verify_ip takes no brackets"),
        ("py-host-ip-as-dns", "192.0.2.8", ["192.0.2.8"], [], 1,
         "an IP literal matches a dNSName of the same text here"),
        ("py-host-wrong", "other.test.example", [HOST], [], 0, "-"),
    ]:
        cert = leaf(label, san=san_list, ips=ips)
        case("host %s against %s" % (host, ",".join(san_list + ips)), expect, [cert, inter], root, host=host,
             differ=differ)
    cn_only = leaf("py-host-cn-only", cn=HOST, san=())
    case("leaf naming the host only in its common name", 0, [cn_only, inter], root,
         differ="CN fallback: openssl consults the common name without subjectAltName")

    def bad_ip_length(parts):
        exts = [e for e in extension_list(parts) if not e[1].startswith(tlv(0x06, bytes.fromhex("551d11")))]
        exts.append(ext_der("551d11", tlv(0x30, tlv(0x87, bytes(8)) + tlv(0x87, bytes([192, 0, 2, 9])))))
        set_extension_list(parts, exts)
    case("iPAddress entry of 8 bytes before the match", 0, [leaf("py-host-ip8", patch=bad_ip_length), inter],
         root, host="192.0.2.9", differ="an iPAddress entry of the wrong length fails the whole match here")

    # Malformed encodings (all re-signed, so only the encoding is at fault).
    def long_short_length(parts):
        parts[0] = tlv(0xA0, tlv(0x02, b"\x02"))  # version stays v3
        parts[1] = header(0x02, len(parts[1][1]), long_form=True) + parts[1][1]
    case("serial with a long-form length below 128", 0,
         [leaf("py-bad-longform", patch=long_short_length), inter], root,
         differ="a long-form length below 128 is not DER; openssl reads it")
    trailing = Issued("py-bad-trailing", good.der + b"\x00", leaf_key)
    write("py-bad-trailing", trailing.der)
    case("certificate with a trailing byte", 0, [trailing, inter], root,
         differ="openssl reads the certificate and ignores the byte after it")

    def null_params_inner(parts):
        parts[2] = tlv(0x30, tlv(0x06, bytes.fromhex("2a8648ce3d040302")) + b"\x05\x00")
    case("inner and outer algorithm identifiers differ", 0,
         [leaf("py-bad-algid", patch=null_params_inner), inter], root)

    # Keys that are not read: as the intermediate's key they break the link to the leaf.
    def spki_patch(spki):
        def patch(parts):
            parts[6] = spki
        return patch

    def broken_key_inter(label, key, spki):
        inter_ = build(label, "Py Inter", key, root, patch=spki_patch(spki))
        return inter_, leaf(label + "-leaf", issuer=inter_)
    ec_key = new_key("p256")
    point = ec_key.public_key().public_bytes(serialization.Encoding.X962,
                                             serialization.PublicFormat.CompressedPoint)
    compressed = tlv(0x30, tlv(0x30, tlv(0x06, bytes.fromhex("2a8648ce3d0201")) +
                               tlv(0x06, bytes.fromhex("2a8648ce3d030107"))) + tlv(0x03, b"\x00" + point))
    inter_c, leaf_c = broken_key_inter("py-bad-compressed", ec_key, compressed)
    case("intermediate key as a compressed point", 0, [leaf_c, inter_c], root,
         differ="compressed EC points are not read here")
    rsa_key = committed_rsa_key("py-rsa")
    rsa_spki = rsa_key.public_key().public_bytes(serialization.Encoding.DER,
                                                serialization.PublicFormat.SubjectPublicKeyInfo)
    rsa_bits = elements(elements(rsa_spki)[0][1])[1]
    no_null = tlv(0x30, tlv(0x30, tlv(0x06, bytes.fromhex("2a864886f70d010101"))) + tlv(0x03, rsa_bits[1]))
    inter_n, leaf_n = broken_key_inter("py-bad-rsa-nonull", rsa_key, no_null)
    case("intermediate RSA key without NULL parameters", 0, [leaf_n, inter_n], root,
         differ="an RSA key without NULL parameters is not read here")
    rsa_inter = build("py-rsa-inter", "Py Inter", rsa_key, root)
    case("intermediate RSA key with NULL parameters (control)", 1,
         [leaf("py-rsa-inter-leaf", issuer=rsa_inter), rsa_inter], root)
    return root, inter


# ---- Rows of the acceptance limits: name constraints, anchors, empty names, leaf profile, path length -----


# openssl compares dNSName subtrees with the names as written, so "x." is outside "x" and "x" outside "x.";
# here one final dot is removed on both sides first, as the host match accepts a dotted name for a dotted host.
DOT_PERMITTED_DIFFERS = "a final dot is the same name here; openssl finds the name outside the permitted tree"
DOT_EXCLUDED_DIFFERS = "a final dot is the same name here; openssl lets the name past the excluded tree"
# openssl holds a 16-byte address only against 16-byte subtrees.
MAPPED_DIFFERS = "an IPv4-mapped address is also held against IPv4 subtrees here; openssl lets it past"


def limit_cases(root, inter):
    """Each row refused here beside its nearest sibling that is accepted."""
    leaf_key = new_key("p256")

    def leaf(label, issuer, **kw):
        kw.setdefault("ca", False)
        return build(label, kw.pop("cn", label), kw.pop("key", leaf_key), issuer, **kw)

    def nc(permitted=None, excluded=None):
        return x509.NameConstraints(permitted_subtrees=permitted, excluded_subtrees=excluded)

    dns, ip = x509.DNSName, lambda text: x509.IPAddress(ipaddress.ip_network(text))
    # Name constraints on an intermediate and on the anchor, critical and not, names inside and outside.
    for critical in (True, False):
        tag = "crit" if critical else "noncrit"
        for where in ("inter", "anchor"):
            def chain_under(label, constraint, where=where):
                if where == "inter":
                    ca = build("nc-%s-%s-%s" % (where, tag, label), "NC Inter " + label, new_key("p256"), root,
                               extensions=[(constraint, critical)])
                    return [ca], root
                anchor = build("nc-%s-%s-%s" % (where, tag, label), "NC Root " + label, new_key("p256"),
                               extensions=[(constraint, critical)])
                inter = build("nc-%s-%s-%s-inter" % (where, tag, label), "NC Inter " + label, new_key("p256"),
                              anchor)
                return [inter], anchor

            def row(label, constraint, rows):
                cas, anchor = chain_under(label, constraint)
                for suffix, expect, host, san, ips, differ in rows:
                    cert = leaf("nc-%s-%s-%s-%s" % (where, tag, label, suffix.replace(" ", "-")), cas[0], san=san,
                                ips=ips)
                    case("name constraint %s on the %s (%s): %s" % (label, where, tag, suffix), expect,
                         [cert] + cas, anchor, host=host, differ=differ)

            row("dns-permitted", nc(permitted=[dns("test.example")]), [
                ("inside", 1, HOST, [HOST], [], "-"),
                ("one name outside", 0, HOST, [HOST, "leaf.other.example"], [], "-"),
                ("outside", 0, "localhost", ["localhost"], [], "-"),
            ])
            row("dns-excluded", nc(excluded=[dns("bad.test.example")]), [
                ("outside the excluded tree", 1, HOST, [HOST], [], "-"),
                ("inside the excluded tree", 0, HOST, [HOST, "x.bad.test.example"], [], "-"),
            ])
            row("ip-permitted", nc(permitted=[ip("192.0.2.0/24")]), [
                ("inside", 1, "192.0.2.7", [], ["192.0.2.7"], "-"),
                ("outside", 0, "198.51.100.7", [], ["198.51.100.7"], "-"),
                ("dNSName holding an outside address", 0, "198.51.100.8", ["198.51.100.8"], [],
                 "-"),
            ])
            row("ip-excluded", nc(excluded=[ip("192.0.2.0/24")]), [
                ("outside the excluded net", 1, "198.51.100.7", [], ["198.51.100.7"], "-"),
                ("inside the excluded net", 0, "192.0.2.7", [], ["192.0.2.7"], "-"),
                ("IPv4-mapped address inside the excluded net", 0, "::ffff:192.0.2.7", [], ["::ffff:192.0.2.7"],
                 MAPPED_DIFFERS),
                ("IPv4-mapped address outside the excluded net", 1, "::ffff:198.51.100.7", [],
                 ["::ffff:198.51.100.7"], "-"),
            ])
            row("ip-permitted-v4", nc(permitted=[ip("192.0.2.0/24")]), [
                ("IPv4-mapped address of a permitted IPv4 address", 0, "::ffff:192.0.2.7", [],
                 ["::ffff:192.0.2.7"], "-"),
            ])
            # One final dot on the leaf's names, on the subtree and on the host, alone and together. The host
            # match compares the host as written, so a dotted host needs a dotted name.
            dotted = HOST + "."
            row("dns-permitted-undotted", nc(permitted=[dns("test.example")]), [
                ("dotted name", 1, HOST, [HOST, "x.test.example."], [], DOT_PERMITTED_DIFFERS),
                ("dotted host", 0, dotted, [HOST], [], "-"),
                ("dotted name and host", 1, dotted, [dotted], [], DOT_PERMITTED_DIFFERS),
            ])
            row("dns-permitted-dotted", nc(permitted=[dns("test.example.")]), [
                ("undotted name", 1, HOST, [HOST], [], DOT_PERMITTED_DIFFERS),
                ("dotted name and host", 1, dotted, [dotted], [], "-"),
                ("dotted name outside", 0, HOST, [HOST, "leaf.other.example."], [], "-"),
            ])
            row("dns-excluded-undotted", nc(excluded=[dns("bad.test.example")]), [
                ("dotted name inside", 0, HOST, [HOST, "x.bad.test.example."], [], DOT_EXCLUDED_DIFFERS),
                ("dotted host outside", 0, dotted, [HOST], [], "-"),
                ("dotted name and host inside", 0, "bad.test.example.", ["bad.test.example."], [],
                 DOT_EXCLUDED_DIFFERS),
                ("dotted name and host outside", 1, dotted, [dotted], [], "-"),
            ])
            row("dns-excluded-dotted", nc(excluded=[dns("bad.test.example.")]), [
                ("undotted name inside", 0, HOST, [HOST, "x.bad.test.example"], [], DOT_EXCLUDED_DIFFERS),
                ("dotted name and host inside", 0, "bad.test.example.", ["bad.test.example."], [], "-"),
                ("dotted name and host outside", 1, dotted, [dotted], [], "-"),
            ])

    # An intermediate below a constraining anchor is held to the constraint by its own names, dotted or not.
    excluding = build("nc-dot-anchor", "NC Root dot", new_key("p256"), extensions=[(nc(
        excluded=[dns("bad.test.example")]), True)])
    for suffix, inter_name, differ in (("undotted", "bad.test.example", "-"),
                                       ("dotted", "bad.test.example.", DOT_EXCLUDED_DIFFERS)):
        named = build("nc-dot-anchor-inter-" + suffix, "NC Inter named " + suffix, new_key("p256"), excluding,
                      extensions=[(x509.SubjectAlternativeName([dns(inter_name)]), False)])
        case("intermediate named %s inside the anchor's excluded tree" % suffix, 0,
             [leaf("nc-dot-anchor-leaf-" + suffix, named), named], excluding, differ=differ)

    # The forms that cannot be decided for a server certificate refuse; the dNSName sibling above is accepted.
    dirname = build("nc-dirname", "NC Inter dirName", new_key("p256"), root, extensions=[(nc(
        permitted=[x509.DirectoryName(x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME,
                                                                   "Velora Test")]))]), True)])
    case("name constraint with a directoryName subtree", 0, [leaf("nc-dirname-leaf", dirname), dirname], root,
         differ="directoryName subtrees cannot be decided here and refuse; openssl finds the subject inside it")
    email = build("nc-rfc822", "NC Inter rfc822", new_key("p256"), root, extensions=[(nc(
        permitted=[dns("test.example"), x509.RFC822Name("test.example")]), False)])
    case("name constraint with an rfc822Name subtree beside a dNSName", 0, [leaf("nc-rfc822-leaf", email), email],
         root, differ="rfc822Name subtrees cannot be decided here and refuse; openssl finds no email to check")
    # A leading dot takes subdomains only.
    dot = build("nc-dot", "NC Inter dot", new_key("p256"), root, extensions=[(nc(permitted=[dns(".test.example")]),
                                                                                 True)])
    case("name constraint .test.example: a subdomain", 1, [leaf("nc-dot-in", dot), dot], root)
    case("name constraint .test.example: the domain itself", 0,
         [leaf("nc-dot-bare", dot, san=["test.example"]), dot], root, host="test.example")
    # A wildcard whose names reach into an excluded subtree.
    wild_ex = build("nc-wild-ex", "NC Inter wild", new_key("p256"), root, extensions=[(nc(
        excluded=[dns("secret.test.example")]), True)])
    case("wildcard leaf under an excluded single name", 0,
         [leaf("nc-wild-ex-leaf", wild_ex, san=["*.test.example"]), wild_ex], root, host="www.test.example",
         differ="a wildcard that stands for an excluded name is refused here; openssl compares the pattern text")
    wild_deep = build("nc-wild-deep", "NC Inter wild deep", new_key("p256"), root, extensions=[(nc(
        excluded=[dns("a.secret.test.example")]), True)])
    case("wildcard leaf under an excluded name two labels deeper", 1,
         [leaf("nc-wild-deep-leaf", wild_deep, san=["*.test.example"]), wild_deep], root, host="www.test.example")

    # Trust anchors themselves.
    expired = build("an-expired", "An Expired", new_key("p256"), not_after=NOW - datetime.timedelta(days=1))
    expired_inter = build("an-expired-inter", "An Inter", new_key("p256"), expired)
    case("anchor expired", 0, [leaf("an-expired-leaf", expired_inter), expired_inter], expired)
    fresh = build("an-fresh", "An Fresh", new_key("p256"), not_before=NOW - datetime.timedelta(days=1))
    fresh_inter = build("an-fresh-inter", "An Inter", new_key("p256"), fresh)
    case("anchor valid from yesterday", 1, [leaf("an-fresh-leaf", fresh_inter), fresh_inter], fresh)
    unknown = x509.UnrecognizedExtension(x509.ObjectIdentifier("1.3.6.1.4.1.55555.1"), b"\x05\x00")
    for critical, expect in ((True, 0), (False, 1)):
        tag = "crit" if critical else "noncrit"
        odd = build("an-unknown-" + tag, "An Unknown " + tag, new_key("p256"), extensions=[(unknown, critical)])
        odd_inter = build("an-unknown-%s-inter" % tag, "An Inter", new_key("p256"), odd)
        case("anchor with an unknown %s extension" % ("critical" if critical else "non-critical"), expect,
             [leaf("an-unknown-%s-leaf" % tag, odd_inter), odd_inter], odd)
    not_ca_key = new_key("p256")
    not_ca = build("an-not-ca", "An Not CA", not_ca_key, ca=False, san=())
    not_ca_inter = build("an-not-ca-inter", "An Inter", new_key("p256"), not_ca)
    case("anchor with cA FALSE", 0, [leaf("an-not-ca-leaf", not_ca_inter), not_ca_inter], not_ca)

    def ku_without_cert_sign(parts):
        exts = [e for e in extension_list(parts) if not e[1].startswith(tlv(0x06, bytes.fromhex("551d0f")))]
        exts.append(ext_der("551d0f", tlv(0x03, bytes.fromhex("0102")), 0xFF))
        set_extension_list(parts, exts)
    crl_only = build("an-ku-crl", "An KU CRL", new_key("p256"), patch=ku_without_cert_sign)
    crl_inter = build("an-ku-crl-inter", "An Inter", new_key("p256"), crl_only)
    case("anchor whose keyUsage lacks keyCertSign", 0, [leaf("an-ku-crl-leaf", crl_inter), crl_inter], crl_only)

    # RSA keys below 2048 bits anywhere in the path; the 2048-bit control is accepted.
    short = rsa.generate_private_key(65537, 1024)
    short_root = build("rsa-short-root", "Short Root", short)
    short_root_inter = build("rsa-short-root-inter", "Short Inter", new_key("p256"), short_root)
    case("anchor with a 1024-bit RSA key", 0, [leaf("rsa-short-root-leaf", short_root_inter), short_root_inter],
         short_root, differ="RSA keys below 2048 bits are refused here; openssl verify sets no security level")
    short_inter = build("rsa-short-inter", "Short Inter", short, root)
    case("intermediate with a 1024-bit RSA key", 0, [leaf("rsa-short-inter-leaf", short_inter), short_inter], root,
         differ="RSA keys below 2048 bits are refused here; openssl verify sets no security level")
    case("leaf with a 1024-bit RSA key", 0, [leaf("rsa-short-leaf", inter, key=short), inter], root,
         differ="RSA keys below 2048 bits are refused here; openssl verify sets no security level")
    one_short = rsa.generate_private_key(65537, 2047)
    case("leaf with a 2047-bit RSA key", 0, [leaf("rsa-2047-leaf", inter, key=one_short), inter], root,
         differ="RSA keys below 2048 bits are refused here; openssl verify sets no security level")
    case("leaf with a 2048-bit RSA key", 1, [leaf("rsa-2048-leaf", inter, key=committed_rsa_key("py-rsa")), inter],
         root)

    # Empty names never match: an intermediate with an empty subject under which the leaf names an empty issuer.
    empty = x509.Name([])
    blank_inter = build("en-inter", "", new_key("p256"), root, subject=empty)
    case("link through an empty Name", 0, [leaf("en-leaf", blank_inter), blank_inter], root)
    blank_root = build("en-root", "", new_key("p256"), subject=empty)
    blank_root_inter = build("en-root-inter", "En Inter", new_key("p256"), blank_root)
    case("anchor with an empty subject", 0, [leaf("en-root-leaf", blank_root_inter), blank_root_inter], blank_root)

    # The leaf profile.
    def patched_leaf(label, patch, **kw):
        return leaf(label, inter, patch=patch, **kw)

    def replace_ku(bits_hex):
        def patch(parts):
            exts = [e for e in extension_list(parts) if not e[1].startswith(tlv(0x06, bytes.fromhex("551d0f")))]
            exts.append(ext_der("551d0f", tlv(0x03, bytes.fromhex(bits_hex)), 0xFF))
            set_extension_list(parts, exts)
        return patch
    case("leaf with digitalSignature and keyCertSign", 0, [patched_leaf("lp-ku-sign-cert", replace_ku("0284")), inter],
         root)

    def twice(oid_hex):
        def patch(parts):
            exts = extension_list(parts)
            exts += [e for e in exts if e[1].startswith(tlv(0x06, bytes.fromhex(oid_hex)))]
            set_extension_list(parts, exts)
        return patch
    case("leaf with two subjectKeyIdentifier extensions", 0, [patched_leaf("lp-ski-twice", twice("551d0e")), inter],
         root)
    case("leaf with two subjectAltName extensions", 0, [patched_leaf("lp-san-twice", twice("551d11")), inter], root)

    def add_aia(value):
        def patch(parts):
            exts = extension_list(parts)
            exts.append(ext_der("2b06010505070101", value))
            set_extension_list(parts, exts)
        return patch
    ocsp_oid = tlv(0x06, bytes.fromhex("2b06010505073001"))
    good_aia = tlv(0x30, tlv(0x30, ocsp_oid + tlv(0x86, b"http://ocsp.test.example")))
    case("leaf with a well-formed authorityInfoAccess", 1, [patched_leaf("lp-aia-good", add_aia(good_aia)), inter],
         root)
    case("leaf with an AccessDescription without location", 0,
         [patched_leaf("lp-aia-nolocation", add_aia(tlv(0x30, tlv(0x30, ocsp_oid)))), inter], root,
         differ="openssl does not read authorityInfoAccess while verifying")
    case("leaf with an empty authorityInfoAccess", 0, [patched_leaf("lp-aia-empty", add_aia(tlv(0x30, b""))), inter],
         root, differ="openssl does not read authorityInfoAccess while verifying")

    def san_critical(flag):
        def patch(parts):
            exts = [e for e in extension_list(parts) if not e[1].startswith(tlv(0x06, bytes.fromhex("551d11")))]
            exts.append(ext_der("551d11", tlv(0x30, tlv(0x82, HOST.encode())), flag))
            set_extension_list(parts, exts)
        return patch
    case("leaf with an empty subject and a non-critical subjectAltName", 0,
         [patched_leaf("lp-empty-noncrit", san_critical(None), subject=empty), inter], root)
    case("leaf with an empty subject and a critical subjectAltName", 1,
         [patched_leaf("lp-empty-crit", san_critical(0xFF), subject=empty), inter], root)
    case("leaf carrying name constraints", 0,
         [leaf("lp-nc", inter, extensions=[(nc(permitted=[dns("test.example")]), True)]), inter], root,
         differ="only a CA may carry name constraints (RFC 5280 4.2.1.10); openssl ignores them on a leaf")
    case("host with an underscore", 0, [leaf("lp-underscore", inter, san=["a_b.test.example"]), inter], root,
         host="a_b.test.example", differ="an underscore is no host-name character here; openssl matches it")
    case("host with a hyphen", 1, [leaf("lp-hyphen", inter, san=["a-b.test.example"]), inter], root,
         host="a-b.test.example")

    # pathLenConstraint counts no self-issued intermediate: a key rollover certificate (same name, new key,
    # signed by the old key) between a pathlen-0 CA and the leaf.
    p0_key = new_key("p256")
    p0 = build("pl-p0", "Pl Inter", p0_key, root, pathlen=0)
    rollover = build("pl-rollover", "Pl Inter", new_key("p256"), p0, subject=p0.cert.subject)
    case("pathlen 0 above a self-issued intermediate", 1, [leaf("pl-leaf", rollover), rollover, p0], root)
    other = build("pl-other", "Pl Other", new_key("p256"), p0)
    case("pathlen 0 above an intermediate of another name", 0, [leaf("pl-leaf-other", other), other, p0], root)

    # A certificate larger than 4096 bytes (many names) still loads into a store.
    big = leaf("big-leaf", inter, san=[HOST] + ["n%03d.test.example" % i for i in range(300)])
    assert len(big.der) > 4096


# ---- The system-bundle road ------------------------------------------------------------------------------


def system_material():
    """A root self-signed with SHA-1 (as many roots of Debian's bundle are), its chain, a cross-certificate of
    the same root by another CA, an intermediate the root signed with SHA-1, and a bundle holding the root."""
    root_key = committed_rsa_key("os-inter-rsa2048")
    root = build("sys-root", "Sys Root", root_key, digest="sha1")
    inter = build("sys-inter", "Sys Inter", new_key("p256"), root)
    leaf = build("sys-leaf", "sys-leaf", new_key("p256"), inter, ca=False)
    old_root = build("sys-old-root", "Sys Old Root", new_key("p384"), digest="sha384")
    build("sys-cross", "Sys Root", root_key, old_root, subject=root.cert.subject, digest="sha384")
    sha1_inter = build("sys-inter-sha1", "Sys Inter", inter.key, root, digest="sha1")
    build("sys-leaf-under-sha1", "sys-leaf", leaf.key, sha1_inter, ca=False)
    with open(os.path.join(OUT, "sys-bundle.pem"), "w") as f:
        f.write("-----BEGIN PRIVATE KEY-----\nAQID\n-----END PRIVATE KEY-----\n")
        for label in ("os-root-p256", "py-root", "sys-root"):
            with open(os.path.join(OUT, label + ".pem")) as cert:
                f.write(cert.read())
    with open(os.path.join(OUT, "sys-unusable.pem"), "w") as f:
        f.write("-----BEGIN PRIVATE KEY-----\nAQID\n-----END PRIVATE KEY-----\n"
                "-----BEGIN CERTIFICATE-----\nAQID\n-----END CERTIFICATE-----\n")


# ---- OCSP responses ----------------------------------------------------------------------------------------


def ocsp_case(label, response, cert, issuer, now, expect, status, error):
    ocsp_cases.append("\t".join([label, response, cert.label, issuer.label, stamp(now) if now else "now",
                                 str(expect), str(status),
                                 str(error)]))


def pem_key(label, key):
    with open(os.path.join(OUT, label + ".key"), "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))


def serial_hex(issued):
    serial = issued.cert.serial_number
    return serial.to_bytes((serial.bit_length() + 7) // 8 or 1, "big").hex().upper()


def ocsp_material():
    now = datetime.datetime.now(UTC).replace(microsecond=0)
    ca_key = committed_rsa_key("oc-ca")
    ca = build("oc-ca", "OCSP CA", ca_key, None, not_before=now - datetime.timedelta(days=30),
               not_after=now + datetime.timedelta(days=3650))
    pem_key("oc-ca", ca_key)
    leaf = build("oc-leaf", "oc-leaf", new_key("p256"), ca, ca=False)
    revoked = build("oc-revoked", "oc-revoked", new_key("p256"), ca, ca=False)
    stranger = build("oc-unknown", "oc-unknown", new_key("p256"), ca, ca=False)

    def responder(label, usages, issuer):
        key = new_key("p256")
        r = build(label, label, key, issuer, ca=False, san=(), eku=usages)
        pem_key(label, key)
        return r
    delegated = responder("oc-responder", [ExtendedKeyUsageOID.OCSP_SIGNING], ca)
    no_eku = responder("oc-responder-noeku", None, ca)
    other_ca = build("oc-other-ca", "OCSP CA", new_key("p256"), None)
    pem_key("oc-other-ca", other_ca.key)
    foreign = responder("oc-responder-foreign", [ExtendedKeyUsageOID.OCSP_SIGNING], other_ca)

    expiry = (now + datetime.timedelta(days=365)).strftime("%y%m%d%H%M%SZ")
    revoked_at = (now - datetime.timedelta(days=1)).strftime("%y%m%d%H%M%SZ")
    with open(os.path.join(OUT, "index.txt"), "w") as f:
        f.write("V\t%s\t\t%s\tunknown\t/CN=oc-leaf\n" % (expiry, serial_hex(leaf)))
        f.write("R\t%s\t%s\t%s\tunknown\t/CN=oc-revoked\n" % (expiry, revoked_at, serial_hex(revoked)))

    check_at = None  # the test's own clock: openssl stamps thisUpdate when it answers

    def respond(label, cert, signer, cert_id="sha1", extra=()):
        ossl("ocsp", "-issuer", "oc-ca.pem", "-" + cert_id, "-cert", cert.label + ".pem", "-no_nonce",
             "-reqout", label + ".req")
        ossl("ocsp", "-index", "index.txt", "-CA", "oc-ca.pem", "-rsigner", signer.label + ".pem", "-rkey",
             signer.label + ".key", "-reqin", label + ".req", "-respout", label + ".resp", "-ndays", "1", *extra)
        return label + ".resp"

    ocsp_case("good, SHA-1 CertID", respond("os-good", leaf, ca), leaf, ca, check_at, 1, 0, 0)
    ocsp_case("good, SHA-256 CertID", respond("os-good256", leaf, ca, "sha256"), leaf, ca, check_at, 1, 0, 0)
    ocsp_case("good, byKey responder id", respond("os-bykey", leaf, ca, extra=("-resp_key_id",)), leaf, ca,
              check_at, 1, 0, 0)
    ocsp_case("revoked", respond("os-revoked", revoked, ca), revoked, ca, check_at, 1, 1, 0)
    ocsp_case("unknown", respond("os-unknown", stranger, ca), stranger, ca, check_at, 1, 2, 0)
    ocsp_case("delegated responder with OCSPSigning", respond("os-delegated", leaf, delegated), leaf, ca,
              check_at, 1, 0, 0)
    ocsp_case("delegated responder without OCSPSigning", respond("os-delegated-noeku", leaf, no_eku), leaf, ca,
              check_at, 0, -1, 5)
    ocsp_case("delegated responder issued by another CA", respond("os-foreign", leaf, foreign), leaf, ca,
              check_at, 0, -1, 5)
    ocsp_case("delegated responder, certificates left out",
              respond("os-nocerts", leaf, delegated, extra=("-resp_no_certs",)), leaf, ca, check_at, 0, -1, 5)
    ocsp_case("issuer-signed, certificates left out", respond("os-ca-nocerts", leaf, ca, extra=("-resp_no_certs",)),
              leaf, ca, check_at, 1, 0, 0)
    ocsp_case("corrupted signature", respond("os-badsig", leaf, ca, extra=("-badsig",)), leaf, ca, check_at, 0,
              -1, 5)
    ocsp_case("RSA-PSS signed response",
              respond("os-pss", leaf, ca, extra=("-rsigopt", "rsa_padding_mode:pss", "-rsigopt",
                                                  "rsa_pss_saltlen:32")), leaf, ca, check_at, 0, -1, 5)
    ocsp_case("response about another certificate", "os-good.resp", revoked, ca, check_at, 0, -1, 3)
    ocsp_case("good response checked before thisUpdate", "os-good.resp", leaf, ca,
              now - datetime.timedelta(days=1), 0, -1, 4)

    # Responses the command line cannot make, from the OCSP builder.
    this_update = datetime.datetime(2030, 1, 1, 0, 0, 0, tzinfo=UTC)
    next_update = datetime.datetime(2030, 1, 2, 0, 0, 0, tzinfo=UTC)

    def built(label, cert, extensions=(), hash_cls=hashes.SHA1, next_up=next_update):
        builder = ocsp.OCSPResponseBuilder().add_response(
            cert=cert.cert, issuer=ca.cert, algorithm=hash_cls(), cert_status=ocsp.OCSPCertStatus.GOOD,
            this_update=this_update, next_update=next_up, revocation_time=None, revocation_reason=None
        ).responder_id(ocsp.OCSPResponderEncoding.HASH, ca.cert)
        for ext, critical in extensions:
            builder = builder.add_extension(ext, critical)
        response = builder.sign(ca_key, hashes.SHA256())
        with open(os.path.join(OUT, label + ".resp"), "wb") as f:
            f.write(response.public_bytes(serialization.Encoding.DER))
        return response

    built("py-window", leaf)
    ocsp_case("nextUpdate a second in the past", "py-window.resp", leaf, ca,
              next_update + datetime.timedelta(seconds=1), 0, -1, 4)
    ocsp_case("at nextUpdate exactly", "py-window.resp", leaf, ca, next_update, 1, 0, 0)
    ocsp_case("at thisUpdate exactly", "py-window.resp", leaf, ca, this_update, 1, 0, 0)
    built("py-critical-nonce", leaf, [(x509.OCSPNonce(b"0123456789abcdef"), True)])
    ocsp_case("critical nonce", "py-critical-nonce.resp", leaf, ca, this_update, 0, -1, 1)
    built("py-nonce", leaf, [(x509.OCSPNonce(b"0123456789abcdef"), False)])
    ocsp_case("non-critical nonce", "py-nonce.resp", leaf, ca, this_update, 1, 0, 0)
    built("py-sha512-id", leaf, hash_cls=hashes.SHA512)
    ocsp_case("SHA-512 CertID", "py-sha512-id.resp", leaf, ca, this_update, 1, 0, 0)
    try_later = ocsp.OCSPResponseBuilder.build_unsuccessful(ocsp.OCSPResponseStatus.TRY_LATER)
    with open(os.path.join(OUT, "py-trylater.resp"), "wb") as f:
        f.write(try_later.public_bytes(serialization.Encoding.DER))
    ocsp_case("tryLater", "py-trylater.resp", leaf, ca, this_update, 0, -1, 2)

    # Two SingleResponses, the first about another certificate: splice the other one's entry in front and
    # sign tbsResponseData again.
    mine = built("py-single-mine", leaf)
    theirs = built("py-single-theirs", revoked)
    def single_responses(response):
        tbs = elements(response.tbs_response_bytes)[0][1]
        parts = elements(tbs)
        return parts, [i for i, p in enumerate(parts) if p[0] == 0x30][0]
    mine_parts, index = single_responses(mine)
    theirs_parts, theirs_index = single_responses(theirs)
    mine_parts[index][1] = theirs_parts[theirs_index][1] + mine_parts[index][1]
    tbs = tlv(0x30, join(mine_parts))
    signature = ca_key.sign(tbs, padding.PKCS1v15(), hashes.SHA256())
    basic = tlv(0x30, tbs + ALG_RSA["sha256"] + tlv(0x03, b"\x00" + signature))
    response = tlv(0x30, tlv(0x0A, b"\x00") + tlv(0xA0, tlv(0x30, tlv(0x06, bytes.fromhex(
        "2b0601050507300101")) + tlv(0x04, basic))))
    with open(os.path.join(OUT, "py-two-singles.resp"), "wb") as f:
        f.write(response)
    ocsp_case("second SingleResponse is ours", "py-two-singles.resp", leaf, ca, this_update, 1, 0, 0)
    ocsp_case("first SingleResponse decides for its own certificate", "py-two-singles.resp", revoked, ca,
              this_update, 1, 0, 0)


def make_keys():
    """Writes the committed RSA test keys (run once by hand: make_test_pki.py <folder> keys)."""
    for name_, bits in [("rsa2048-a", 2048), ("rsa2048-b", 2048), ("rsa2048-c", 2048), ("rsa2048-d", 2048),
                        ("rsa4096-a", 4096)]:
        key = rsa.generate_private_key(65537, bits)
        with open(os.path.join(OUT, name_ + ".pem"), "wb") as f:
            f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))


def main():
    what = sys.argv[2] if len(sys.argv) > 2 else "all"
    if what == "keys":
        make_keys()
        return
    if what in ("all", "chains"):
        openssl_matrix()
        limit_cases(*profile_cases())
        system_material()
        with open(os.path.join(OUT, "cases.txt"), "w") as f:
            f.write("\n".join(cases) + "\n")
    if what in ("all", "ocsp"):
        ocsp_material()
        with open(os.path.join(OUT, "ocsp.txt"), "w") as f:
            f.write("\n".join(ocsp_cases) + "\n")


main()
