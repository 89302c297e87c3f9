// Speed of AES-256-GCM and ChaCha20-Poly1305 seal and open on 16 KiB records and on 64 MiB against OpenSSL's
// EVP interface in the same run (OpenSSL is linked here only as the peer being measured). The portable
// AES-GCM path is measured with the processor features masked off.
#include "velora/VClasses/Base/VCpuFeatures.h"
#include "velora/VClasses/Crypto/Symmetric/VAesGcm.h"
#include "velora/VClasses/Crypto/Symmetric/VChaCha20Poly1305.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

namespace {

constexpr int kRecord = 16 << 10;
constexpr int kBulk = 64 << 20;

struct Buffers {
    std::vector<uint8_t> in, out;
    uint8_t key[32] = {1, 2, 3}, iv[12] = {4, 5, 6}, aad[13] = {7}, tag[16] = {};
    explicit Buffers(int size) : in(static_cast<size_t>(size), 0x5A), out(static_cast<size_t>(size)) {}
};

void Ours_Aes256GcmSeal(benchmark::State &state) {
    int size = static_cast<int>(state.range(0));
    Buffers b(size);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            VAes256GcmSeal(b.key, b.iv, b.aad, 13, b.in.data(), size, b.out.data(), b.tag));
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

void Ours_Aes256GcmSealPortable(benchmark::State &state) {
    VCpuSetFeatureMaskForTesting(0);
    Ours_Aes256GcmSeal(state);
    VCpuSetFeatureMaskForTesting(0xFFFFFFFFu);
}

void Ours_Aes256GcmOpen(benchmark::State &state) {
    int size = static_cast<int>(state.range(0));
    Buffers b(size);
    if (!VAes256GcmSeal(b.key, b.iv, b.aad, 13, b.in.data(), size, b.out.data(), b.tag)) {
        state.SkipWithError("seal failed");
        return;
    }
    std::vector<uint8_t> plain(static_cast<size_t>(size));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            VAes256GcmOpen(b.key, b.iv, b.aad, 13, b.out.data(), size, b.tag, plain.data()));
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

void Ours_ChaCha20Poly1305Seal(benchmark::State &state) {
    int size = static_cast<int>(state.range(0));
    Buffers b(size);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            VChaCha20Poly1305Seal(b.key, b.iv, b.aad, 13, b.in.data(), size, b.out.data(), b.tag));
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

void Ours_ChaCha20Poly1305Open(benchmark::State &state) {
    int size = static_cast<int>(state.range(0));
    Buffers b(size);
    if (!VChaCha20Poly1305Seal(b.key, b.iv, b.aad, 13, b.in.data(), size, b.out.data(), b.tag)) {
        state.SkipWithError("seal failed");
        return;
    }
    std::vector<uint8_t> plain(static_cast<size_t>(size));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            VChaCha20Poly1305Open(b.key, b.iv, b.aad, 13, b.out.data(), size, b.tag, plain.data()));
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

// One EVP AEAD operation per iteration, with a fresh key and IV set as our stateless calls do.
void OpenSslAead(benchmark::State &state, const EVP_CIPHER *cipher, bool encrypt) {
    int size = static_cast<int>(state.range(0));
    Buffers b(size);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    if (!encrypt) {
        EVP_EncryptInit_ex(ctx, cipher, nullptr, b.key, b.iv);
        EVP_EncryptUpdate(ctx, nullptr, &n, b.aad, 13);
        EVP_EncryptUpdate(ctx, b.out.data(), &n, b.in.data(), size);
        EVP_EncryptFinal_ex(ctx, b.out.data() + n, &n);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, b.tag);
        b.in.swap(b.out);
    }
    for (auto _ : state) {
        if (encrypt) {
            EVP_EncryptInit_ex(ctx, cipher, nullptr, b.key, b.iv);
            EVP_EncryptUpdate(ctx, nullptr, &n, b.aad, 13);
            EVP_EncryptUpdate(ctx, b.out.data(), &n, b.in.data(), size);
            EVP_EncryptFinal_ex(ctx, b.out.data() + n, &n);
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, b.tag);
        } else {
            EVP_DecryptInit_ex(ctx, cipher, nullptr, b.key, b.iv);
            EVP_DecryptUpdate(ctx, nullptr, &n, b.aad, 13);
            EVP_DecryptUpdate(ctx, b.out.data(), &n, b.in.data(), size);
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, b.tag);
            benchmark::DoNotOptimize(EVP_DecryptFinal_ex(ctx, b.out.data() + n, &n));
        }
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

void OpenSsl_Aes256GcmSeal(benchmark::State &state) {
    OpenSslAead(state, EVP_aes_256_gcm(), true);
}
void OpenSsl_Aes256GcmOpen(benchmark::State &state) {
    OpenSslAead(state, EVP_aes_256_gcm(), false);
}
void OpenSsl_ChaCha20Poly1305Seal(benchmark::State &state) {
    OpenSslAead(state, EVP_chacha20_poly1305(), true);
}
void OpenSsl_ChaCha20Poly1305Open(benchmark::State &state) {
    OpenSslAead(state, EVP_chacha20_poly1305(), false);
}

} // namespace

#define V_AEAD_BENCH(name) BENCHMARK(name)->Arg(kRecord)->Arg(kBulk)->Unit(benchmark::kMicrosecond)
V_AEAD_BENCH(Ours_Aes256GcmSeal);
V_AEAD_BENCH(OpenSsl_Aes256GcmSeal);
V_AEAD_BENCH(Ours_Aes256GcmOpen);
V_AEAD_BENCH(OpenSsl_Aes256GcmOpen);
V_AEAD_BENCH(Ours_Aes256GcmSealPortable);
V_AEAD_BENCH(Ours_ChaCha20Poly1305Seal);
V_AEAD_BENCH(OpenSsl_ChaCha20Poly1305Seal);
V_AEAD_BENCH(Ours_ChaCha20Poly1305Open);
V_AEAD_BENCH(OpenSsl_ChaCha20Poly1305Open);

BENCHMARK_MAIN();
