// Differential tests of P-256 and P-384 against python3-cryptography (key derivation, ECDH, signatures
// verified both ways, the DER form of encode_dss_signature) and python3-ecdsa (deterministic signatures byte
// for byte).
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include "PkTestSupport.h"
#include "velora/VClasses/Crypto/PublicKey/VEcdsaDer.h"
#include "velora/VClasses/Crypto/PublicKey/VP256.h"
#include "velora/VClasses/Crypto/PublicKey/VP384.h"

using namespace pktest;

namespace {

// kCasesPerCurve keeps the python round trips quick.
constexpr int kCasesPerCurve = 6;

// Prints one line per case with seven space-separated fields, in the order the test's extraction
// loop reads them. Numbers are zero-padded to the full width (64 hex digits per P-256 coordinate),
// because the test compares them as text and splits keys by fixed offsets. The digest is random
// bytes, signed through Prehashed so that it is not hashed a second time.
const char *kCryptographyScript = R"PY(
import os, sys
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import Prehashed, decode_dss_signature
from cryptography.hazmat.primitives import hashes
count = int(sys.argv[1])
for name, curve, h, width in (("P256", ec.SECP256R1(), hashes.SHA256(), 32), ("P384", ec.SECP384R1(), hashes.SHA384(), 48)):
    for _ in range(count):
        key = ec.generate_private_key(curve)
        peer = ec.generate_private_key(curve)
        digest = os.urandom(width)
        der = key.sign(digest, ec.ECDSA(Prehashed(h)))
        nums = key.public_key().public_numbers()
        pn = peer.public_key().public_numbers()
        shared = key.exchange(ec.ECDH(), peer.public_key())
        print(name, "%0*x" % (2 * width, key.private_numbers().private_value), "%0*x%0*x" % (2 * width, nums.x, 2 * width, nums.y),
              digest.hex(), der.hex(), "%0*x%0*x" % (2 * width, pn.x, 2 * width, pn.y), shared.hex())
)PY";

// verify() raises on a bad signature, so the count is printed only if every line passed. The "04"
// prefix marks an uncompressed point, which the library needs in front of the bare x and y.
const char *kCryptographyVerifyScript = R"PY(
import sys
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import Prehashed
from cryptography.hazmat.primitives import hashes
ok = 0
for line in open(sys.argv[1]):
    name, pub, digest, der = line.split()
    curve, h = (ec.SECP256R1(), hashes.SHA256()) if name == "P256" else (ec.SECP384R1(), hashes.SHA384())
    key = ec.EllipticCurvePublicKey.from_encoded_point(curve, bytes.fromhex("04" + pub))
    key.verify(bytes.fromhex(der), bytes.fromhex(digest), ec.ECDSA(Prehashed(h)))
    ok += 1
print(ok)
)PY";

// Signs the digest as given; the hash function only drives the deterministic nonce, so it must
// match the curve's. sigencode_string gives fixed-width r then s, the same layout as our raw
// signatures.
const char *kEcdsaScript = R"PY(
import sys, hashlib, ecdsa
from ecdsa.util import sigencode_string
for line in open(sys.argv[1]):
    name, d, digest = line.split()
    curve, h = (ecdsa.NIST256p, hashlib.sha256) if name == "P256" else (ecdsa.NIST384p, hashlib.sha384)
    key = ecdsa.SigningKey.from_secret_exponent(int(d, 16), curve=curve, hashfunc=h)
    print(key.sign_digest_deterministic(bytes.fromhex(digest), hashfunc=h, sigencode=sigencode_string).hex())
)PY";

// Makes the text a single shell word. A single quote cannot be escaped inside single quotes, so
// each one closes the string, adds an escaped quote and reopens it: a'b becomes 'a'\''b'. Newlines
// and double quotes in the scripts pass through untouched.
std::string Quote(const std::string &text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Owns a uniquely named file for as long as the object lives. The destructor deletes it, so the
// object must outlive the command that reads the path.
struct TempFile {
    std::string path;
    TempFile() {
        // mkstemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/velora_pk_XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        path = name;
    }
    ~TempFile() { unlink(path.c_str()); }
    void Write(const std::string &text) {
        FILE *f = fopen(path.c_str(), "w");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
};

} // namespace

// Python generates the keys and signatures, and the loop checks our code against them while
// collecting our own signatures in two input texts. Those texts then go back to Python, once to be
// verified and once to be signed again for an exact comparison.
TEST(VEcCurvePeer, AgreesWithPythonCryptographyAndEcdsa) {
    std::string lines =
        RunCommand("python3 -c " + Quote(kCryptographyScript) + " " + std::to_string(kCasesPerCurve));
    std::istringstream in(lines);
    std::string name, d, pub, digest, der, peerPub, shared;
    std::string ours, signInputs;
    std::vector<std::string> oursRaw;
    int cases = 0;
    // Extraction stops at the end of the output or at an incomplete record, so a failed script
    // merely ends the loop early; the case count after it turns that into a test failure.
    while (in >> name >> d >> pub >> digest >> der >> peerPub >> shared) {
        SCOPED_TRACE(name + " " + pub);
        bool p256 = name == "P256";
        const int w = p256 ? 32 : 48;
        auto publicKey = p256 ? VP256PublicKey : VP384PublicKey;
        auto ecdh = p256 ? VP256Ecdh : VP384Ecdh;
        auto sign = p256 ? VP256Sign : VP384Sign;
        auto verify = p256 ? VP256Verify : VP384Verify;
        // Public keys and raw signatures hold two w-byte halves: 64 bytes for P-256, 96 for P-384.
        Bytes priv = Hex(d), key(2 * w), digestBytes = Hex(digest), derBytes = Hex(der);
        ASSERT_TRUE(publicKey(priv.data(), key.data()));
        EXPECT_EQ(ToHex(key), pub);
        // Their signature, through our DER decoder, verifies; re-encoding gives their DER exactly.
        Bytes rs(2 * w);
        // The decoder writes r and s to adjacent halves, which forms the r-then-s buffer that
        // verify expects.
        ASSERT_TRUE(VEcdsaSigFromDer(derBytes.data(), (int)derBytes.size(), rs.data(), rs.data() + w, w));
        EXPECT_TRUE(verify(key.data(), digestBytes.data(), rs.data()));
        Bytes reencoded(VEcdsaSigDerMaxLength(w));
        // The DER length varies with the values, since an integer with its top bit set gains a
        // zero byte. The buffer therefore has the maximum size and only the returned length is
        // compared.
        int length = VEcdsaSigToDer(rs.data(), rs.data() + w, w, reencoded.data(), (int)reencoded.size());
        EXPECT_EQ(ToHex(reencoded.data(), (size_t)length), der);
        // ECDH agrees.
        Bytes peer = Hex(peerPub), secret(w);
        ASSERT_TRUE(ecdh(priv.data(), peer.data(), secret.data()));
        EXPECT_EQ(ToHex(secret), shared);
        // Our deterministic signature, for the other two checks.
        Bytes mine(2 * w), mineDer(VEcdsaSigDerMaxLength(w));
        ASSERT_TRUE(sign(priv.data(), digestBytes.data(), mine.data()));
        length = VEcdsaSigToDer(mine.data(), mine.data() + w, w, mineDer.data(), (int)mineDer.size());
        ours += name + " " + pub + " " + digest + " " + ToHex(mineDer.data(), (size_t)length) + "\n";
        signInputs += name + " " + d + " " + digest + "\n";
        // Kept in the same order as signInputs, so that the replies can be matched by index.
        oursRaw.push_back(ToHex(mine));
        cases++;
    }
    // Two curves with 6 cases each make 12; this also stops an empty oracle run from passing.
    ASSERT_EQ(cases, 2 * kCasesPerCurve);

    TempFile verifyInput;
    verifyInput.Write(ours);
    std::string verified =
        RunCommand("python3 -c " + Quote(kCryptographyVerifyScript) + " " + verifyInput.path);
    // Output that does not start with a number parses as 0, which cannot equal the 12 cases.
    EXPECT_EQ(std::atoi(verified.c_str()), cases) << verified;

    TempFile signInput;
    signInput.Write(signInputs);
    // Runs the interpreter at this fixed path, unlike the other two calls, so the ecdsa module
    // must be installed for that one.
    std::istringstream theirs(
        RunCommand("/usr/bin/python3 -c " + Quote(kEcdsaScript) + " " + signInput.path));
    std::string theirSignature;
    size_t index = 0;
    while (theirs >> theirSignature) {
        // Guards the indexing below against surplus replies; the check after the loop catches
        // missing ones.
        ASSERT_LT(index, oursRaw.size());
        EXPECT_EQ(oursRaw[index], theirSignature) << "case " << index;
        index++;
    }
    EXPECT_EQ(index, oursRaw.size());
}
