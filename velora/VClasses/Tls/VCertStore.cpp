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

// Keeps trust anchors in a growable array and checks certificate chains against them. PEM text
// passes from LoadFile through AddPem, AddDer and Add into the records, while raw name-constraint
// bytes gather in one side buffer. Both verifying methods first test the chain by itself and then
// let FindAnchorFor look for an anchor. System hands out the process-wide store, filled under a
// lock on first use. A store takes no lock of its own, so adding or clearing must not overlap with
// a verification on it.
constexpr char kBeginCertificate[] = "-----BEGIN CERTIFICATE-----";
// The terminating zero is left out, because the markers are searched for as plain bytes inside a
// longer text.
constexpr int kBeginCertificateLength = sizeof(kBeginCertificate) - 1;
constexpr char kEndCertificate[] = "-----END CERTIFICATE-----";
constexpr int kEndCertificateLength = sizeof(kEndCertificate) - 1;
// kShortestPem: a text no longer than the BEGIN marker and a byte cannot hold a certificate.
constexpr int kShortestPem = 26;
// kCertStoreMaxConstraintBytes bounds the name-constraint bytes one store keeps (real anchors hold a few
// hundred bytes each, and few anchors have any).
constexpr int kCertStoreMaxConstraintBytes = 1 << 24;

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
    // Set once a load has been tried, whether or not a path gave a certificate.
    bool loaded = false;
    const char *const *paths = kBundlePaths;
    int pathCount = kCertStoreBundlePathCount;

    ~SystemBundle() {
        VCertStore::Clear(&store);
        loaded = false;
    }
};

SystemBundle g_systemBundle;

// FindAnchorFor answers whether the first |used| certificates of a chain whose links hold end at one of the
// store's records; the subject hash is compared before anything else is tried.
bool FindAnchorFor(const VCertStore *store, const uint8_t *const *certs, const int *lengths, int used,
                   const char *now) {
    uint8_t issuerHash[32];
    if (!VX509ChainAnchorHash(certs[used - 1], lengths[used - 1], issuerHash))
        return false;
    // A failed check moves on to the next record, since several anchors can bear the same subject,
    // for instance one CA with an old and a new key.
    for (int i = 0; i < store->count; ++i) {
        const VX509Cert &anchor = store->records[i];
        if (!anchor.hasSubjectHash || std::memcmp(anchor.subjectHash, issuerHash, 32) != 0)
            continue;
        // Records hold an offset rather than a pointer, because the constraint buffer can move
        // when it grows; the address is formed only here, at the time of use.
        const uint8_t *constraints =
            anchor.nameConstraintsLength > 0 ? store->constraints + anchor.nameConstraintsOffset : nullptr;
        if (VX509ChainEndsAt(certs, lengths, used, issuerHash, &anchor, constraints,
                             anchor.nameConstraintsLength, now))
            return true;
    }
    return false;
}

// KeepConstraints copies |value| to the end of the store's constraint bytes and answers its offset, or -1.
int KeepConstraints(VCertStore *store, const uint8_t *value, int length) {
    // Compares with the room left instead of adding first, so a huge |length| cannot overflow the
    // sum below.
    if (length <= 0 || length > kCertStoreMaxConstraintBytes - store->constraintsLength)
        return -1;
    int needed = store->constraintsLength + length;
    if (needed > store->constraintsCapacity) {
        int capacity = store->constraintsCapacity > 0 ? store->constraintsCapacity : length;
        // Doubles until the bytes fit, for example from 100 over 200 to 400 when 240 are needed.
        // Above half the limit it jumps to the limit itself, which the check above has shown to be
        // enough, so the loop ends.
        while (capacity < needed)
            capacity =
                capacity > kCertStoreMaxConstraintBytes / 2 ? kCertStoreMaxConstraintBytes : capacity * 2;
        auto *grown = static_cast<uint8_t *>(VRealloc(store->constraints, (size_t)capacity));
        if (!grown)
            return -1;
        store->constraints = grown;
        store->constraintsCapacity = capacity;
    }
    int offset = store->constraintsLength;
    std::memcpy(store->constraints + offset, value, (size_t)length);
    store->constraintsLength = needed;
    return offset;
}

// DecodeBuffer is the grow-only buffer AddPem decodes each certificate into, sized by the block in hand.
struct DecodeBuffer {
    uint8_t *bytes = nullptr;
    int capacity = 0;

    ~DecodeBuffer() { VFree(bytes); }

    // |bytes| may change its address here and must be read again after each call. On failure the
    // old pointer and capacity stay, and the destructor still frees that block.
    bool Reserve(int wanted) {
        if (wanted <= capacity)
            return true;
        auto *grown = static_cast<uint8_t *>(VRealloc(bytes, (size_t)wanted));
        if (!grown)
            return false;
        bytes = grown;
        capacity = wanted;
        return true;
    }
};

// An empty store is refused here too, so both verifying methods answer false before they look at a
// certificate. A null |host| passes only with a length of zero.
bool ChainArgumentsOk(const VCertStore *store, const uint8_t *const *certs, const int *lengths, int count,
                      const char *host, int hostLength, const char *now) {
    if (!store || !certs || !lengths || !now || count < 1 || hostLength < 0 || (!host && hostLength > 0))
        return false;
    return store->count > 0 && store->records;
}

} // namespace

// |wanted| is the total number of records, not the number to add. Capacity doubles, or goes
// straight to |wanted| when that is more, up to kCertStoreMaxRecords: 64 with 65 wanted becomes
// 128 if the limit allows. Growth moves the records, so pointers into the array taken earlier are
// no longer valid.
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
    // The old array goes only after the copy, so a failed allocation above leaves the store as it
    // was.
    VFree(store->records);
    store->records = records;
    store->capacity = capacity;
    return true;
}

// |record| must not point into this store's own array, because Reserve may free that array before
// the copy is made. Nothing looks for duplicates: a certificate added twice takes two records.
bool VCertStore::Add(VCertStore *store, const VX509Cert *record) {
    if (!store || !record || !Reserve(store, store->count + 1))
        return false;
    VX509Cert &kept = store->records[store->count];
    std::memcpy(&kept, record, sizeof(VX509Cert));
    // Constraint bytes belong to the store that placed them; this record brings none.
    kept.nameConstraintsOffset = 0;
    kept.nameConstraintsLength = 0;
    ++store->count;
    return true;
}

// Room for the record is reserved before KeepConstraints runs, so that Add finds its slot ready
// and no constraint bytes are left behind without a record.
bool VCertStore::AddDer(VCertStore *store, const uint8_t *der, int length) {
    VX509Cert record;
    if (!store || !VX509Cert::Parse(der, length, &record) || !Reserve(store, store->count + 1))
        return false;
    int offset = -1, constraintsLength = 0;
    const uint8_t *value;
    if (record.hasNameConstraints && VX509FindNameConstraints(der, length, &value, &constraintsLength) == 1)
        offset = KeepConstraints(store, value, constraintsLength);
    if (!Add(store, &record))
        return false;
    if (offset >= 0) {
        // Has to follow Add, which zeroes both fields; count - 1 is the record it has just placed.
        store->records[store->count - 1].nameConstraintsOffset = offset;
        store->records[store->count - 1].nameConstraintsLength = constraintsLength;
    }
    return true;
}

void VCertStore::Clear(VCertStore *store) {
    if (!store)
        return;
    VFree(store->records);
    VFree(store->constraints);
    // Null pointers and zero capacities are the state from which Reserve and KeepConstraints start
    // afresh, so a cleared store can be filled again.
    std::memset(store, 0, sizeof(*store));
}

// Adds to what the store already holds. Only a null store gives false; a text whose blocks are all
// refused still gives true, so callers must look at the counts.
bool VCertStore::AddPem(VCertStore *store, const char *text, int length, int *outAdded, int *outRefused) {
    if (outAdded)
        *outAdded = 0;
    if (outRefused)
        *outRefused = 0;
    if (!store)
        return false;
    if (!text || length <= kShortestPem)
        return true;
    int added = 0, refused = 0;
    int position = 0;
    DecodeBuffer der;
    while (position < length) {
        int begin = VFindBytes(text + position, length - position, kBeginCertificate, kBeginCertificateLength);
        if (begin < 0)
            break;
        // Each search answers relative to where it began. This makes |begin| an offset into
        // |text|, and |end| becomes one below, just past its marker.
        begin += position;
        int end = VFindBytes(text + begin, length - begin, kEndCertificate, kEndCertificateLength);
        if (end < 0) {
            ++refused; // a block that never ends
            break;
        }
        end += begin + kEndCertificateLength;
        position = end;
        // Base64 gives at most three bytes for every four characters of the block.
        int span = end - begin;
        // A span of 100 gives 78. The 3 added makes up for the remainder lost in the division, and
        // the markers counted in the span leave further room.
        int capacity = span / 4 * 3 + 3;
        int derLength =
            der.Reserve(capacity) ? VPemDecode(text + begin, span, "CERTIFICATE", der.bytes, capacity) : -1;
        // A block that decodes is still refused when it does not parse, the store is full or
        // memory runs out; the loop then goes on with the next block.
        if (derLength > 0 && AddDer(store, der.bytes, derLength))
            ++added;
        else
            ++refused;
    }
    if (outAdded)
        *outAdded = added;
    if (outRefused)
        *outRefused = refused;
    return true;
}

bool VCertStore::LoadFile(VCertStore *store, const char *path, int *outAdded, int *outRefused) {
    if (outAdded)
        *outAdded = 0;
    if (outRefused)
        *outRefused = 0;
    if (!store || !path)
        return false;
    VBuffer bytes = VFile::ReadAll(path);
    if (bytes.GetSize() <= 0)
        return false;
    int added = 0;
    AddPem(store, reinterpret_cast<const char *>(bytes.Data()), bytes.GetSize(), &added, outRefused);
    if (outAdded)
        *outAdded = added;
    // One accepted certificate is enough for success; refused blocks beside it show only in
    // |outRefused|.
    return added > 0;
}

// Uses the chain whole: if the links do not hold, or no anchor fits the last certificate, the
// answer is false and no shorter part is tried.
bool VCertStore::VerifyChain(const VCertStore *store, const uint8_t *const *certs, const int *lengths, int count,
                             const char *host, int hostLength, const char *now) {
    if (!ChainArgumentsOk(store, certs, lengths, count, host, hostLength, now))
        return false;
    if (!VX509CheckChainLinks(certs, lengths, count, host, hostLength, now))
        return false;
    return FindAnchorFor(store, certs, lengths, count, now);
}

// Accepts a chain of which only a leading part holds. With four certificates and a good prefix of
// 3, it looks for an anchor after 3, then after 2, then after the leaf alone; the fourth is not
// used for the anchor search.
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
            // Parts of two or more certificates share one answer, so the leaf check runs at most
            // twice in this loop: once here and once for the leaf alone.
            if (leafInChain < 0)
                leafInChain = VX509CheckLeafExtensions(certs[0], lengths[0], used) ? 1 : 0;
            leafOk = leafInChain == 1;
        }
        if (leafOk && FindAnchorFor(store, certs, lengths, used, now))
            return true;
    }
    return false;
}

// The returned address stays the same for the life of the process. The lock covers the loading,
// not the caller's later use, so the store must not be reset while a verification may still read
// it.
VCertStore *VCertStore::System() {
    SystemBundle &bundle = g_systemBundle;
    VMutexLocker hold(&bundle.lock);
    if (!bundle.loaded) {
        // Set before the attempt, so that when no path gives a certificate the files are not tried
        // again on each call. The store then stays empty, and ChainArgumentsOk refuses every chain
        // checked against it.
        bundle.loaded = true;
        // The first file that adds a certificate ends the search, so bundles are not merged.
        for (int i = 0; i < bundle.pathCount; ++i) {
            if (LoadFile(&bundle.store, bundle.paths[i], nullptr))
                break;
        }
    }
    return &bundle.store;
}

// Answers from the built-in list, even while other paths are set for testing.
const char *VCertStoreBundlePath(int index) {
    if (index < 0 || index >= kCertStoreBundlePathCount)
        return nullptr;
    return kBundlePaths[index];
}

// Empties the shared store and makes the next System call load again. The array is not copied, so
// it and its strings must live as long as they are in use. Null |paths| brings back the built-in
// list and ignores |count|.
void VCertStoreSetBundlePathsForTesting(const char *const *paths, int count) {
    SystemBundle &bundle = g_systemBundle;
    VMutexLocker hold(&bundle.lock);
    VCertStore::Clear(&bundle.store);
    bundle.loaded = false;
    bundle.paths = paths ? paths : kBundlePaths;
    bundle.pathCount = paths ? count : kCertStoreBundlePathCount;
}
