#define OPENSSL_SUPPRESS_DEPRECATED
// Public-key speed against libcrypto in the same run: P-256 signing, verification and ECDH.
#include <benchmark/benchmark.h>

#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <vector>

#include "velora/VClasses/Crypto/PublicKey/VP256.h"

namespace {

struct P256Fixture {
    uint8_t priv[32];
    uint8_t peerPriv[32];
    uint8_t pub[64];
    uint8_t peerPub[64];
    uint8_t digest[32];
    uint8_t signature[64];
    P256Fixture() {
        for (int i = 0; i < 32; i++) {
            priv[i] = (uint8_t)(i * 11 + 3);
            peerPriv[i] = (uint8_t)(i * 5 + 9);
            digest[i] = (uint8_t)(i * 13 + 1);
        }
        VP256PublicKey(priv, pub);
        VP256PublicKey(peerPriv, peerPub);
        VP256Sign(priv, digest, signature);
    }
};

const P256Fixture &Fixture() {
    static P256Fixture fixture;
    return fixture;
}

void VeloraP256Sign(benchmark::State &state) {
    const P256Fixture &f = Fixture();
    uint8_t out[64];
    for (auto _ : state) {
        VP256Sign(f.priv, f.digest, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(VeloraP256Sign);

void VeloraP256Verify(benchmark::State &state) {
    const P256Fixture &f = Fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(VP256Verify(f.pub, f.digest, f.signature));
}
BENCHMARK(VeloraP256Verify);

void VeloraP256Ecdh(benchmark::State &state) {
    const P256Fixture &f = Fixture();
    uint8_t out[32];
    for (auto _ : state) {
        VP256Ecdh(f.priv, f.peerPub, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(VeloraP256Ecdh);

EC_KEY *MakeKey(const uint8_t *priv) {
    EC_KEY *key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
    BIGNUM *d = BN_bin2bn(priv, 32, nullptr);
    EC_KEY_set_private_key(key, d);
    EC_POINT *pub = EC_POINT_new(EC_KEY_get0_group(key));
    EC_POINT_mul(EC_KEY_get0_group(key), pub, d, nullptr, nullptr, nullptr);
    EC_KEY_set_public_key(key, pub);
    EC_POINT_free(pub);
    BN_free(d);
    return key;
}

void LibcryptoP256Sign(benchmark::State &state) {
    const P256Fixture &f = Fixture();
    EC_KEY *key = MakeKey(f.priv);
    for (auto _ : state) {
        ECDSA_SIG *sig = ECDSA_do_sign(f.digest, 32, key);
        benchmark::DoNotOptimize(sig);
        ECDSA_SIG_free(sig);
    }
    EC_KEY_free(key);
}
BENCHMARK(LibcryptoP256Sign);

void LibcryptoP256Verify(benchmark::State &state) {
    const P256Fixture &f = Fixture();
    EC_KEY *key = MakeKey(f.priv);
    ECDSA_SIG *sig = ECDSA_do_sign(f.digest, 32, key);
    for (auto _ : state)
        benchmark::DoNotOptimize(ECDSA_do_verify(f.digest, 32, sig, key));
    ECDSA_SIG_free(sig);
    EC_KEY_free(key);
}
BENCHMARK(LibcryptoP256Verify);

void LibcryptoP256Ecdh(benchmark::State &state) {
    const P256Fixture &f = Fixture();
    EC_KEY *key = MakeKey(f.priv);
    EC_KEY *peer = MakeKey(f.peerPriv);
    uint8_t out[32];
    for (auto _ : state) {
        ECDH_compute_key(out, sizeof(out), EC_KEY_get0_public_key(peer), key, nullptr);
        benchmark::DoNotOptimize(out);
    }
    EC_KEY_free(key);
    EC_KEY_free(peer);
}
BENCHMARK(LibcryptoP256Ecdh);

} // namespace

BENCHMARK_MAIN();
