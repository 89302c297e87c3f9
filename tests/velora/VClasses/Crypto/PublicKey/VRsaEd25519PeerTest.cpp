// Differential tests against python3-cryptography: RSA PKCS #1 v1.5 signatures byte for byte, RSA-PSS
// verified in both directions, and Ed25519 signatures (deterministic, so byte for byte) verified in both
// directions.
#include <gtest/gtest.h>

#include <unistd.h>

#include "PkTestSupport.h"
#include "velora/VClasses/Crypto/PublicKey/VEd25519.h"
#include "velora/VClasses/Crypto/PublicKey/VRsaPkcs1.h"
#include "velora/VClasses/Crypto/PublicKey/VRsaPss.h"

using namespace pktest;

namespace {

// Python prints: n e d, then per message: message pkcs1-sha256 pkcs1-sha384 pss-sha256(salt 32), then the
// Ed25519 seed, public key and per message its signature.
const char *kScript = R"PY(
import os
from cryptography.hazmat.primitives.asymmetric import rsa, padding, ed25519
from cryptography.hazmat.primitives import hashes, serialization
key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
nums = key.private_numbers()
print("%x %x %x" % (nums.public_numbers.n, nums.public_numbers.e, nums.d))
messages = [os.urandom(n) for n in (0, 1, 37, 300)]
for m in messages:
    print(m.hex() or "-", key.sign(m, padding.PKCS1v15(), hashes.SHA256()).hex(),
          key.sign(m, padding.PKCS1v15(), hashes.SHA384()).hex(),
          key.sign(m, padding.PSS(mgf=padding.MGF1(hashes.SHA256()), salt_length=32), hashes.SHA256()).hex())
ed = ed25519.Ed25519PrivateKey.generate()
seed = ed.private_bytes(serialization.Encoding.Raw, serialization.PrivateFormat.Raw, serialization.NoEncryption())
pub = ed.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
print(seed.hex(), pub.hex())
for m in messages:
    print(m.hex() or "-", ed.sign(m).hex())
)PY";

// The reverse direction: python verifies our PSS and Ed25519 signatures and prints the number it accepted.
const char *kVerifyScript = R"PY(
import sys
from cryptography.hazmat.primitives.asymmetric import rsa, padding, ed25519
from cryptography.hazmat.primitives import hashes
lines = open(sys.argv[1]).read().split("\n")
n, e, edpub = lines[0].split()
pub = rsa.RSAPublicNumbers(int(e, 16), int(n, 16)).public_key()
ed = ed25519.Ed25519PublicKey.from_public_bytes(bytes.fromhex(edpub))
ok = 0
for line in lines[1:]:
    if not line:
        continue
    kind, m, sig = line.split()
    m = b"" if m == "-" else bytes.fromhex(m)
    if kind == "pss":
        pub.verify(bytes.fromhex(sig), m, padding.PSS(mgf=padding.MGF1(hashes.SHA256()), salt_length=32), hashes.SHA256())
    else:
        ed.verify(bytes.fromhex(sig), m)
    ok += 1
print(ok)
)PY";

// Wraps text in single quotes so that the shell passes newlines, double quotes and percent signs
// through unchanged. A single quote cannot be escaped inside such a string, so the string is
// closed, an escaped quote added and a new one opened: a'b becomes 'a'\''b'.
std::string QuoteText(const std::string &text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// The scripts write an empty message as "-", because an empty field would vanish when a line is
// split at spaces.
Bytes Message(const std::string &hex) {
    return hex == "-" ? Bytes() : Hex(hex);
}

} // namespace

// Python makes the keys, messages and signatures, and the test reads them in exactly the order
// they are printed. Each message is signed here with the same keys, and the signatures that Python
// must check are collected as text lines. These go through a temporary file to the second script,
// which prints how many it accepted.
TEST(VRsaEd25519Peer, AgreesWithPythonCryptography) {
    std::istringstream in(RunCommand("python3 -c " + QuoteText(kScript)));
    std::string n, e, d;
    ASSERT_TRUE(in >> n >> e >> d);
    // Python's %x drops leading zeros, so a number can have an odd count of digits: 65537 prints
    // as 10001 and becomes 010001, three whole bytes.
    auto even = [](std::string s) { return s.size() % 2 ? "0" + s : s; };
    Bytes modulus = Hex(even(n)), publicExponent = Hex(even(e)), privateExponent = Hex(even(d));
    // The numbers start out as null, are filled by the calls below and are freed at the end. Both
    // keys hold their own copy of the modulus and differ in the exponent.
    VRsaKey priv = {{nullptr, nullptr}, {nullptr, nullptr}}, pub = {{nullptr, nullptr}, {nullptr, nullptr}};
    ASSERT_TRUE(VBigIntSetBytes(&priv.modulus, modulus.data(), (uint32_t)modulus.size()));
    ASSERT_TRUE(VBigIntSetBytes(&priv.exponent, privateExponent.data(), (uint32_t)privateExponent.size()));
    ASSERT_TRUE(VBigIntSetBytes(&pub.modulus, modulus.data(), (uint32_t)modulus.size()));
    ASSERT_TRUE(VBigIntSetBytes(&pub.exponent, publicExponent.data(), (uint32_t)publicExponent.size()));
    std::string reverse;
    // The count must match the four messages in the script, of 0, 1, 37 and 300 bytes.
    for (int i = 0; i < 4; i++) {
        std::string m, pkcs256, pkcs384, pss;
        ASSERT_TRUE(in >> m >> pkcs256 >> pkcs384 >> pss);
        // A 2048-bit modulus gives 256-byte signatures.
        Bytes message = Message(m), sig(256);
        ASSERT_TRUE(VRsaPkcs1SignSha256(&priv, OrNull(message), (int)message.size(), sig.data()));
        EXPECT_EQ(ToHex(sig), pkcs256);
        ASSERT_TRUE(VRsaPkcs1SignSha384(&priv, OrNull(message), (int)message.size(), sig.data()));
        EXPECT_EQ(ToHex(sig), pkcs384);
        Bytes theirPss = Hex(pss);
        // PSS uses a random salt, so two correct signatures of one message differ and cannot be
        // compared as bytes. Instead, Python's signature is verified here and ours is queued for
        // Python. The salt length of 32 has to match both scripts.
        EXPECT_TRUE(VRsaPssVerifySha256(&pub, OrNull(message), (int)message.size(), theirPss.data(), 256, 32));
        ASSERT_TRUE(VRsaPssSignSha256(&priv, OrNull(message), (int)message.size(), sig.data(), 32));
        // The message goes back as it was read, so "-" still stands for the empty one.
        reverse += "pss " + m + " " + ToHex(sig) + "\n";
    }
    std::string seed, edPublic;
    ASSERT_TRUE(in >> seed >> edPublic);
    // Joining the two hex strings gives the 64-byte private key, seed first and public key after
    // it.
    Bytes privateKey = Hex(seed + edPublic), publicKey = Hex(edPublic);
    for (int i = 0; i < 4; i++) {
        std::string m, theirs;
        ASSERT_TRUE(in >> m >> theirs);
        Bytes message = Message(m), sig(64);
        EXPECT_TRUE(VEd25519Verify(publicKey.data(), OrNull(message), (int)message.size(), Hex(theirs).data()));
        ASSERT_TRUE(VEd25519Sign(privateKey.data(), OrNull(message), (int)message.size(), sig.data()));
        // Ed25519 is deterministic, so the signatures have to be identical, not merely valid.
        EXPECT_EQ(ToHex(sig), theirs);
        reverse += "ed " + m + " " + ToHex(sig) + "\n";
    }
    // This must be a writable array and not a pointer to a literal, because mkstemp replaces the X
    // characters in place.
    char path[] = "/tmp/velora_pk_rsa_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The second script takes its keys from the first line, so the header has to come before the
    // signatures.
    std::string header = n + " " + e + " " + edPublic + "\n";
    std::string all = header + reverse;
    ASSERT_EQ(write(fd, all.data(), all.size()), (ssize_t)all.size());
    close(fd);
    std::string verified = RunCommand("python3 -c " + QuoteText(kVerifyScript) + " " + path);
    unlink(path);
    // Four PSS and four Ed25519 signatures make 8. The script's verify calls raise on a bad
    // signature, so a single failure ends it before any count is printed.
    EXPECT_EQ(std::atoi(verified.c_str()), 8) << verified;
    VBigIntFree(&priv.modulus);
    VBigIntFree(&priv.exponent);
    VBigIntFree(&pub.modulus);
    VBigIntFree(&pub.exponent);
}
