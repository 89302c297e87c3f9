// Certificate stores and the system bundle; see VCertStore.h.
#include "velora/VClasses/Tls/VCertStore.h"

#include <cstring>

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VFile.h"
#include "velora/VClasses/Base/VFindBytes.h"
#include "velora/VClasses/Base/VRecursiveMutex.h"
#include "velora/VClasses/Tls/VCertStoreInternal.h"
#include "velora/VClasses/Tls/VPem.h"
#include "velora/VClasses/Tls/VX509Chain.h"
#include "velora/VClasses/Tls/VX509Extensions.h"

namespace {

constexpr char kBeginCertificate[] = "-----BEGIN CERTIFICATE-----";
constexpr int kBeginCertificateLength = sizeof(kBeginCertificate) - 1;
constexpr char kEndCertificate[] = "-----END CERTIFICATE-----";
constexpr int kEndCertificateLength = sizeof(kEndCertificate) - 1;
// kShortestPem: a text no longer than the BEGIN marker and a byte cannot hold a certificate.
constexpr int kShortestPem = 26;

// The well-known CA bundle paths of Unix systems, tried in this order.
const char *const kBundlePaths[kCertStoreBundlePathCount] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/cert.pem",
    "/usr/local/etc/openssl/cert.pem",
    "/etc/openssl/certs/ca-certificates.crt",
};

// SystemBundle is the process-wide store: created empty at start-up, loaded on first use under |lock|,
// cleared at process exit.
struct SystemBundle {
    VRecursiveMutex lock;
    VCertStore store = {};
    bool loaded = false;
    const char *const *paths = kBundlePaths;
    int pathCount = kCertStoreBundlePathCount;

    ~SystemBundle() {
        VCertStore::Clear(&store);
        loaded = false;
    }
};

SystemBundle g_systemBundle;

// FindAnchorFor answers whether |last| verifies under one of the store's records; the subject hash is compared
// before any signature is tried.
bool FindAnchorFor(const VCertStore *store, const uint8_t *last, int lastLength) {
    uint8_t issuerHash[32];
    bool hasHash = VX509ChainAnchorHash(last, lastLength, issuerHash);
    for (int i = 0; i < store->count; ++i) {
        if (VX509ChainEndsAt(last, lastLength, hasHash ? issuerHash : nullptr, &store->records[i]))
            return true;
    }
    return false;
}

bool ChainArgumentsOk(const VCertStore *store, const uint8_t *const *certs, const int *lengths, int count,
                      const char *host, int hostLength, const char *now) {
    if (!store || !certs || !lengths || !now || count < 1 || hostLength < 0 || (!host && hostLength > 0))
        return false;
    return store->count > 0 && store->records;
}

} // namespace

bool VCertStore::Reserve(VCertStore *store, int wanted) {
    if (!store)
        return false;
    if (store->capacity >= wanted)
        return true;
    if (wanted > kCertStoreMaxRecords)
        return false;
    int grown = store->capacity == 0 ? kCertStoreInitialCapacity : store->capacity * 2;
    int capacity = grown >= wanted ? grown : wanted;
    if (capacity > kCertStoreMaxRecords)
        capacity = kCertStoreMaxRecords;
    auto *records = static_cast<VX509Cert *>(VCalloc(capacity, sizeof(VX509Cert)));
    if (!records)
        return false;
    if (store->count > 0)
        std::memcpy(records, store->records, sizeof(VX509Cert) * (size_t)store->count);
    VFree(store->records);
    store->records = records;
    store->capacity = capacity;
    return true;
}

bool VCertStore::Add(VCertStore *store, const VX509Cert *record) {
    if (!store || !record || !Reserve(store, store->count + 1))
        return false;
    std::memcpy(&store->records[store->count], record, sizeof(VX509Cert));
    ++store->count;
    return true;
}

void VCertStore::Clear(VCertStore *store) {
    if (!store)
        return;
    VFree(store->records);
    store->records = nullptr;
    store->count = 0;
    store->capacity = 0;
}

bool VCertStore::AddPem(VCertStore *store, const char *text, int length, int *outAdded) {
    if (outAdded)
        *outAdded = 0;
    if (!store)
        return false;
    if (!text || length <= kShortestPem)
        return true;
    int added = 0;
    int position = 0;
    uint8_t der[kCertStorePemBuffer];
    while (position < length) {
        int begin = VFindBytes(text + position, length - position, kBeginCertificate, kBeginCertificateLength);
        if (begin < 0)
            break;
        begin += position;
        int end = VFindBytes(text + begin, length - begin, kEndCertificate, kEndCertificateLength);
        if (end < 0)
            break;
        end += begin + kEndCertificateLength;
        position = end;
        int derLength = VPemDecode(text + begin, end - begin, "CERTIFICATE", der, kCertStorePemBuffer);
        VX509Cert record;
        if (derLength <= 0 || !VX509Cert::Parse(der, derLength, &record))
            continue;
        if (!Add(store, &record))
            break;
        ++added;
    }
    if (outAdded)
        *outAdded = added;
    return true;
}

bool VCertStore::LoadFile(VCertStore *store, const char *path, int *outAdded) {
    if (outAdded)
        *outAdded = 0;
    if (!store || !path)
        return false;
    VBuffer bytes = VFile::ReadAll(path);
    if (bytes.GetSize() <= 0)
        return false;
    int added = 0;
    AddPem(store, reinterpret_cast<const char *>(bytes.Data()), bytes.GetSize(), &added);
    if (outAdded)
        *outAdded = added;
    return added > 0;
}

bool VCertStore::VerifyChain(const VCertStore *store, const uint8_t *const *certs, const int *lengths, int count,
                             const char *host, int hostLength, const char *now) {
    if (!ChainArgumentsOk(store, certs, lengths, count, host, hostLength, now))
        return false;
    if (!VX509CheckChainLinks(certs, lengths, count, host, hostLength, now))
        return false;
    return FindAnchorFor(store, certs[count - 1], lengths[count - 1]);
}

bool VCertStore::VerifySystemChain(const VCertStore *store, const uint8_t *const *certs, const int *lengths,
                                   int count, const char *host, int hostLength, const char *now) {
    if (!ChainArgumentsOk(store, certs, lengths, count, host, hostLength, now))
        return false;
    int good = VX509ChainGoodPrefix(certs, lengths, count, host, hostLength, now);
    if (good < 1)
        return false;
    // The leaf profile depends only on whether the part used is the leaf alone.
    int leafInChain = -1; // unknown, 0 refused, 1 accepted
    for (int used = good; used >= 1; --used) {
        bool leafOk;
        if (used == 1) {
            leafOk = VX509CheckLeafExtensions(certs[0], lengths[0], 1);
        } else {
            if (leafInChain < 0)
                leafInChain = VX509CheckLeafExtensions(certs[0], lengths[0], used) ? 1 : 0;
            leafOk = leafInChain == 1;
        }
        if (leafOk && FindAnchorFor(store, certs[used - 1], lengths[used - 1]))
            return true;
    }
    return false;
}

VCertStore *VCertStore::System() {
    SystemBundle &bundle = g_systemBundle;
    VMutexLocker hold(&bundle.lock);
    if (!bundle.loaded) {
        bundle.loaded = true;
        for (int i = 0; i < bundle.pathCount; ++i) {
            if (LoadFile(&bundle.store, bundle.paths[i], nullptr))
                break;
        }
    }
    return &bundle.store;
}

const char *VCertStoreBundlePath(int index) {
    if (index < 0 || index >= kCertStoreBundlePathCount)
        return nullptr;
    return kBundlePaths[index];
}

void VCertStoreSetBundlePathsForTesting(const char *const *paths, int count) {
    SystemBundle &bundle = g_systemBundle;
    VMutexLocker hold(&bundle.lock);
    VCertStore::Clear(&bundle.store);
    bundle.loaded = false;
    bundle.paths = paths ? paths : kBundlePaths;
    bundle.pathCount = paths ? count : kCertStoreBundlePathCount;
}
