// Certificate stores: a growable array of VX509Cert anchors (16 records, doubling, at most 1024), filled from
// PEM text, a PEM file or records, and the process-wide system bundle read from the first of the well-known CA
// bundle paths that yields a certificate. A store is a plain value used by one thread at a time; the system
// store is loaded once under its lock and never changes afterwards, so any thread may read it.
#pragma once

#include <cstdint>

#include "velora/VClasses/Tls/VX509Cert.h"

// kCertStoreInitialCapacity and kCertStoreMaxRecords: the growth rule of every store. The cap keeps a hostile or
// broken bundle from growing a store without end; the Debian bundle holds about 150 roots.
inline constexpr int kCertStoreInitialCapacity = 16;
inline constexpr int kCertStoreMaxRecords = 1024;
// VCertStore holds |count| records in an array of |capacity|; an empty store has a null array. The name
// constraints of the anchors that have some live in one byte array beside the records (each record names its
// part), so anchors without them cost nothing more. Zero-fill a store to create it; release it with
// VCertStore::Clear.
struct VCertStore {
    VX509Cert *records;
    int32_t count;
    int32_t capacity;
    uint8_t *constraints;
    int32_t constraintsLength;
    int32_t constraintsCapacity;

    // VCertStore::Reserve makes room for |wanted| records: true when the capacity already suffices; false for
    // more than 1024 or a failed allocation (store unchanged). Otherwise the capacity becomes 16 (empty store)
    // or twice the old one, or |wanted| when that is more.
    static bool Reserve(VCertStore *store, int wanted);

    // VCertStore::Add appends a copy of |record|; false when the store cannot grow. A record added this way
    // brings no name-constraint bytes, so one that has name constraints ends no chain (fail closed); use
    // VCertStore::AddDer for a certificate.
    static bool Add(VCertStore *store, const VX509Cert *record);

    // VCertStore::AddDer parses the certificate and appends its record together with its name constraints;
    // false when it does not parse or the store cannot grow.
    static bool AddDer(VCertStore *store, const uint8_t *der, int length);

    // VCertStore::Clear frees the array and zeroes the store.
    static void Clear(VCertStore *store);

    // VCertStore::AddPem appends every "CERTIFICATE" block of |text| that decodes and parses, whatever its
    // size; other blocks (keys and the like) are passed over. |outAdded| receives the number added and
    // |outRefused| the number of certificate blocks not added (broken encoding, no usable key, store full);
    // either may be null. Always returns true except for a null store.
    static bool AddPem(VCertStore *store, const char *text, int length, int *outAdded,
                       int *outRefused = nullptr);

    // VCertStore::LoadFile reads the PEM file at |path| (UTF-8) and adds its certificates (counts as for
    // AddPem). Returns true when at least one was added; false for an unreadable or empty file or one without
    // usable certificates.
    static bool LoadFile(VCertStore *store, const char *path, int *outAdded, int *outRefused = nullptr);

    // VCertStore::VerifyChain returns true when the chain (leaf first, |count| certificates as sent) verifies
    // to one of the store's records as its anchor (VX509VerifyChainToCert), host and time (14 digits) included.
    // The chain itself is checked once; each anchor then costs a hash comparison and, on a match, one
    // signature. An empty store, a missing array or time, a count below 1, a negative host length or a
    // missing host with a positive length answer false.
    static bool VerifyChain(const VCertStore *store, const uint8_t *const *certs, const int *lengths, int count,
                            const char *host, int hostLength, const char *now);

    // VCertStore::VerifySystemChain is the check used with the system bundle in place of a platform chain
    // engine. Besides the whole chain it accepts its leading part (the leaf up to any certificate) when that
    // part verifies to an anchor: servers commonly send the root itself (often self-signed with a digest
    // refused here) or a trailing cross-certificate, which a platform chain builder leaves out. Each
    // certificate of the chain is checked at most once.
    static bool VerifySystemChain(const VCertStore *store, const uint8_t *const *certs, const int *lengths,
                                  int count, const char *host, int hostLength, const char *now);

    // VCertStore::System answers the process-wide system store, loading it on the first call (under its lock;
    // a failed load is not retried). The store may be empty; its records never change after the load.
    static VCertStore *System();
};

// kCertStoreBundlePathCount: the number of well-known CA bundle paths tried in order.
inline constexpr int kCertStoreBundlePathCount = 7;

// VCertStoreBundlePath answers the |index|-th well-known bundle path, or null outside [0, 8).
const char *VCertStoreBundlePath(int index);
