// Speed of the digests, CRC-32C and PBKDF2 against the same operations of OpenSSL's libcrypto, measured in
// the same run (OpenSSL is linked here only as the peer being measured).
#include "velora/VClasses/Base/VCpuFeatures.h"
#include "velora/VClasses/Crypto/Symmetric/VChecksum.h"
#include "velora/VClasses/Crypto/Symmetric/VKeccak.h"
#include "velora/VClasses/Crypto/Symmetric/VPbkdf2.h"
#include "velora/VClasses/Crypto/Symmetric/VSha256.h"
#include "velora/VClasses/Crypto/Symmetric/VSha512.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

namespace {

constexpr int kBulkBytes = 64 << 20;
constexpr int kPbkdf2Iterations = 100000;

const std::vector<uint8_t> &Bulk() {
    static std::vector<uint8_t> data(kBulkBytes, 0x5A);
    return data;
}

void SetBytes(benchmark::State &state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * kBulkBytes);
}

void Ours_Sha256(benchmark::State &state) {
    uint8_t out[32];
    for (auto _ : state) {
        VSha256(Bulk().data(), kBulkBytes, out);
        benchmark::DoNotOptimize(out);
    }
    SetBytes(state);
}

void Ours_Sha256Portable(benchmark::State &state) {
    VCpuSetFeatureMaskForTesting(0);
    uint8_t out[32];
    for (auto _ : state) {
        VSha256(Bulk().data(), kBulkBytes, out);
        benchmark::DoNotOptimize(out);
    }
    VCpuSetFeatureMaskForTesting(0xFFFFFFFFu);
    SetBytes(state);
}

void Ours_Sha512(benchmark::State &state) {
    uint8_t out[64];
    for (auto _ : state) {
        VSha512Bytes(Bulk().data(), kBulkBytes, out);
        benchmark::DoNotOptimize(out);
    }
    SetBytes(state);
}

// One 16 KiB record, the size of a TLS record, for the per-message costs the bulk figure hides.
constexpr int kRecordBytes = 16 << 10;

void Ours_Sha512Record(benchmark::State &state) {
    uint8_t out[64];
    for (auto _ : state) {
        VSha512Bytes(Bulk().data(), kRecordBytes, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kRecordBytes);
}

void Ours_Sha3_256(benchmark::State &state) {
    uint8_t out[32];
    for (auto _ : state) {
        VSha3_256(Bulk().data(), kBulkBytes, out);
        benchmark::DoNotOptimize(out);
    }
    SetBytes(state);
}

void Ours_Crc32c(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(VCrc32c(Bulk().data(), kBulkBytes, 0));
    SetBytes(state);
}

void Ours_Pbkdf2Sha256(benchmark::State &state) {
    uint8_t out[32];
    for (auto _ : state) {
        VPbkdf2HmacSha256("password", 8, "0123456789abcdef", 16, kPbkdf2Iterations, out, 32);
        benchmark::DoNotOptimize(out);
    }
}

void OpenSslDigest(benchmark::State &state, const EVP_MD *md) {
    uint8_t out[64];
    unsigned length = 0;
    for (auto _ : state) {
        EVP_Digest(Bulk().data(), kBulkBytes, out, &length, md, nullptr);
        benchmark::DoNotOptimize(out);
    }
    SetBytes(state);
}

void OpenSsl_Sha256(benchmark::State &state) {
    OpenSslDigest(state, EVP_sha256());
}
void OpenSsl_Sha512(benchmark::State &state) {
    OpenSslDigest(state, EVP_sha512());
}
void OpenSsl_Sha512Record(benchmark::State &state) {
    uint8_t out[64];
    unsigned length = 0;
    for (auto _ : state) {
        EVP_Digest(Bulk().data(), kRecordBytes, out, &length, EVP_sha512(), nullptr);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kRecordBytes);
}
void OpenSsl_Sha3_256(benchmark::State &state) {
    OpenSslDigest(state, EVP_sha3_256());
}

// OpenSSL has no CRC-32C; its nearest bulk checksum-speed reference here is MD5-free: we report CRC-32C alone
// against OpenSSL's SHA-256 only as a scale, so no OpenSSL CRC benchmark exists.

void OpenSsl_Pbkdf2Sha256(benchmark::State &state) {
    uint8_t out[32];
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC("password", 8, reinterpret_cast<const unsigned char *>("0123456789abcdef"), 16,
                          kPbkdf2Iterations, EVP_sha256(), 32, out);
        benchmark::DoNotOptimize(out);
    }
}

} // namespace

BENCHMARK(Ours_Sha256)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSsl_Sha256)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_Sha256Portable)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_Sha512)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSsl_Sha512)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_Sha512Record)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSsl_Sha512Record)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ours_Sha3_256)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSsl_Sha3_256)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_Crc32c)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_Pbkdf2Sha256)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSsl_Pbkdf2Sha256)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
