// Certificate store costs against libcrypto in the same run:
// - loading Debian's CA bundle (/etc/ssl/certs/ca-certificates.crt) into a store, which is what the first
//   VCertStore::System() call does (one file read, every block decoded and parsed);
// - verifying a leaf-intermediate chain (P-256 leaf, RSA-2048 intermediate and root, SHA-256) against a store
//   holding the whole bundle with the test root last, host name and usage checked, against libcrypto's
//   X509_verify_cert with the same chain, the same trusted set and the same host. Two forms of ours: the store
//   as built (the chain checked once, then each anchor's subject hash before any signature) and the plain
//   per-anchor loop (the whole chain check repeated for every anchor), to show what checking once saves.
// The chain is made at start-up with the openssl command line in a fresh temporary folder, removed at exit.
#include <benchmark/benchmark.h>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "velora/VClasses/Tls/VCertStore.h"
#include "velora/VClasses/Tls/VX509Chain.h"
#include "velora/VClasses/Tls/VX509Validity.h"

namespace {

const char kBundle[] = "/etc/ssl/certs/ca-certificates.crt";
const char kHost[] = "leaf.bench.example";

using Bytes = std::vector<uint8_t>;

std::string ReadText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Pki is the benchmark chain, made once.
struct Pki {
    std::string folder;
    Bytes leaf, inter;
    std::string rootPem, interPem, leafPem;

    Pki() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velora-certbench-XXXXXX").string();
        folder = mkdtemp(pattern.data()) ? pattern : std::string();
        std::string script =
            "cd '" + folder + "' && "
            "printf '[req]\\ndistinguished_name=dn\\n[dn]\\n[ca]\\nbasicConstraints=critical,CA:TRUE\\n"
            "keyUsage=critical,keyCertSign,cRLSign\\nsubjectKeyIdentifier=hash\\n"
            "authorityKeyIdentifier=keyid:always\\n[leaf]\\nbasicConstraints=critical,CA:FALSE\\n"
            "keyUsage=critical,digitalSignature\\nextendedKeyUsage=serverAuth\\n"
            "subjectAltName=DNS:leaf.bench.example\\nsubjectKeyIdentifier=hash\\n"
            "authorityKeyIdentifier=keyid:always\\n' > ext.cnf && "
            "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out root.key 2>/dev/null && "
            "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out inter.key 2>/dev/null && "
            "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out leaf.key 2>/dev/null && "
            "openssl req -x509 -new -key root.key -subj '/O=Bench/CN=Bench Root' -days 3650 -sha256 -config ext.cnf "
            "-extensions ca -out root.pem && "
            "openssl req -new -key inter.key -subj '/O=Bench/CN=Bench Inter' -CA root.pem -CAkey root.key -days 3650 "
            "-sha256 -config ext.cnf -extensions ca -out inter.pem && "
            "openssl req -new -key leaf.key -subj '/O=Bench/CN=leaf' -CA inter.pem -CAkey inter.key -days 365 "
            "-sha256 -config ext.cnf -extensions leaf -out leaf.pem && "
            "openssl x509 -in leaf.pem -outform DER -out leaf.der && "
            "openssl x509 -in inter.pem -outform DER -out inter.der";
        if (folder.empty() || std::system(script.c_str()) != 0) {
            std::fprintf(stderr, "could not make the benchmark chain\n");
            std::exit(1);
        }
        std::string l = ReadText(folder + "/leaf.der"), i = ReadText(folder + "/inter.der");
        leaf.assign(l.begin(), l.end());
        inter.assign(i.begin(), i.end());
        rootPem = ReadText(folder + "/root.pem");
        interPem = ReadText(folder + "/inter.pem");
        leafPem = ReadText(folder + "/leaf.pem");
    }
    ~Pki() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

const Pki &Chain() {
    static Pki pki;
    return pki;
}

// OurStore holds Debian's bundle with the test root appended last.
const VCertStore *OurStore() {
    static VCertStore store = [] {
        VCertStore s = {};
        VCertStore::LoadFile(&s, kBundle, nullptr);
        const std::string &root = Chain().rootPem;
        VCertStore::AddPem(&s, root.data(), (int)root.size(), nullptr);
        return s;
    }();
    return &store;
}

void BM_LoadDebianBundle(benchmark::State &state) {
    for (auto _ : state) {
        VCertStore store = {};
        int added = 0;
        VCertStore::LoadFile(&store, kBundle, &added);
        benchmark::DoNotOptimize(added);
        VCertStore::Clear(&store);
    }
}
BENCHMARK(BM_LoadDebianBundle)->Unit(benchmark::kMillisecond);

void BM_LoadDebianBundleOpenssl(benchmark::State &state) {
    for (auto _ : state) {
        X509_STORE *store = X509_STORE_new();
        X509_STORE_load_file(store, kBundle);
        X509_STORE_free(store);
    }
}
BENCHMARK(BM_LoadDebianBundleOpenssl)->Unit(benchmark::kMillisecond);

void BM_VerifyChainStore(benchmark::State &state) {
    const Pki &pki = Chain();
    const VCertStore *store = OurStore();
    const uint8_t *certs[] = {pki.leaf.data(), pki.inter.data()};
    int lengths[] = {(int)pki.leaf.size(), (int)pki.inter.size()};
    char now[kX509TimeLength];
    VTlsCurrentTime(now);
    for (auto _ : state) {
        bool ok = VCertStore::VerifyChain(store, certs, lengths, 2, kHost, sizeof(kHost) - 1, now);
        if (!ok)
            state.SkipWithError("chain refused");
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_VerifyChainStore)->Unit(benchmark::kMicrosecond);

// The per-anchor loop: the whole chain checked again for every anchor until one signs it.
void BM_VerifyChainPerAnchor(benchmark::State &state) {
    const Pki &pki = Chain();
    const VCertStore *store = OurStore();
    const uint8_t *certs[] = {pki.leaf.data(), pki.inter.data()};
    int lengths[] = {(int)pki.leaf.size(), (int)pki.inter.size()};
    char now[kX509TimeLength];
    VTlsCurrentTime(now);
    for (auto _ : state) {
        bool ok = false;
        for (int i = 0; i < store->count && !ok; ++i)
            ok = VX509VerifyChainToCert(certs, lengths, 2, &store->records[i], kHost, sizeof(kHost) - 1, now);
        if (!ok)
            state.SkipWithError("chain refused");
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_VerifyChainPerAnchor)->Unit(benchmark::kMicrosecond);

X509 *ReadPem(const std::string &pem) {
    BIO *bio = BIO_new_mem_buf(pem.data(), (int)pem.size());
    X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return cert;
}

void BM_VerifyChainOpenssl(benchmark::State &state) {
    const Pki &pki = Chain();
    X509_STORE *store = X509_STORE_new();
    X509_STORE_load_file(store, kBundle);
    X509 *root = ReadPem(pki.rootPem);
    X509_STORE_add_cert(store, root);
    X509 *leaf = ReadPem(pki.leafPem);
    X509 *inter = ReadPem(pki.interPem);
    STACK_OF(X509) *untrusted = sk_X509_new_null();
    sk_X509_push(untrusted, inter);
    for (auto _ : state) {
        X509_STORE_CTX *ctx = X509_STORE_CTX_new();
        X509_STORE_CTX_init(ctx, store, leaf, untrusted);
        X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
        X509_VERIFY_PARAM_set1_host(X509_STORE_CTX_get0_param(ctx), kHost, 0);
        int ok = X509_verify_cert(ctx);
        if (ok != 1)
            state.SkipWithError("openssl refused the chain");
        X509_STORE_CTX_free(ctx);
    }
    sk_X509_free(untrusted);
    X509_free(inter);
    X509_free(leaf);
    X509_free(root);
    X509_STORE_free(store);
}
BENCHMARK(BM_VerifyChainOpenssl)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    // The first System() call of this process, timed once: the figure the start of a connection pays.
    auto start = std::chrono::steady_clock::now();
    VCertStore *system = VCertStore::System();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("first VCertStore::System(): %.2f ms, %d records\n", ms, system ? system->count : -1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
