// TLS 1.3 record sealing and opening; see VTls13Record.h.
#include "velora/VClasses/Tls/VTls13Record.h"

#include <cstring>

#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VAssert.h"
#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Crypto/Symmetric/VAesGcm.h"
#include "velora/VClasses/Crypto/Symmetric/VChaCha20Poly1305.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"

namespace {

// Turns one piece of content into one encrypted TLS 1.3 record and back, under one of three AEAD
// ciphers. The public functions only choose the cipher; Seal and Open do the checks and the
// layout, then reach the cipher through SealWith and OpenWith. Both directions take their nonce
// from VTls13RecordNonce and authenticate the five header bytes as additional data. Nothing is
// remembered between calls, so a sequence number used twice for sealing under one key and IV
// repeats a nonce, which breaks these ciphers.
constexpr int kNonceLength = 12;

enum class Aead { kAes128, kAes256, kChaCha };

// ChaCha leaves the switch by break and is served by the return after it, so each path returns a
// value. Seal passes the same address as plaintext and ciphertext, so each cipher routine called
// here has to work in place.
bool SealWith(Aead aead, const uint8_t *key, const uint8_t *nonce, const uint8_t *aad, const uint8_t *plaintext,
              int length, uint8_t *ciphertext, uint8_t *tag) {
    switch (aead) {
    case Aead::kAes128:
        return VAes128GcmSeal(key, nonce, aad, kTlsRecordHeader, plaintext, length, ciphertext, tag);
    case Aead::kAes256:
        return VAes256GcmSeal(key, nonce, aad, kTlsRecordHeader, plaintext, length, ciphertext, tag);
    case Aead::kChaCha:
        break;
    }
    return VChaCha20Poly1305Seal(key, nonce, aad, kTlsRecordHeader, plaintext, length, ciphertext, tag);
}

bool OpenWith(Aead aead, const uint8_t *key, const uint8_t *nonce, const uint8_t *aad, const uint8_t *ciphertext,
              int length, const uint8_t *tag, uint8_t *plaintext) {
    switch (aead) {
    case Aead::kAes128:
        return VAes128GcmOpen(key, nonce, aad, kTlsRecordHeader, ciphertext, length, tag, plaintext);
    case Aead::kAes256:
        return VAes256GcmOpen(key, nonce, aad, kTlsRecordHeader, ciphertext, length, tag, plaintext);
    case Aead::kChaCha:
        break;
    }
    return VChaCha20Poly1305Open(key, nonce, aad, kTlsRecordHeader, ciphertext, length, tag, plaintext);
}

bool Seal(Aead aead, const uint8_t *key, const uint8_t *iv, uint64_t sequence, uint8_t innerType,
          const uint8_t *content, int length, uint8_t *outRecord, int *outLength) {
    // Null content passes only with length 0. The upper limit keeps the length field at 16384 + 1
    // + 16 = 16401 or less, which fits its two header bytes.
    if (!key || !iv || !outRecord || !outLength || length < 0 || length > kTlsMaxPlaintext ||
        (!content && length > 0))
        return false;
    // The inner plaintext is built in the output, so content that overlaps it would be overwritten first.
    VAssert(length == 0 || outRecord + length + kTls13RecordOverhead <= content ||
            content + length <= outRecord);
    // For 100 content bytes innerLength is 101 and fieldLength 117, so header bytes 3 and 4 become
    // 00 75 and the whole record is 122 bytes.
    const int innerLength = length + 1;
    const int fieldLength = innerLength + kTlsAeadTag;
    uint8_t *header = outRecord;
    // The header must be complete before SealWith runs, because it is the additional data. It
    // shows application data whatever innerType is; the real type travels encrypted.
    header[0] = kTlsContentApplicationData;
    header[1] = 0x03;
    header[2] = 0x03;
    header[3] = (uint8_t)(fieldLength >> 8);
    header[4] = (uint8_t)fieldLength;
    // The inner plaintext is built where its ciphertext goes and encrypted in place: no temporary copy.
    uint8_t *inner = outRecord + kTlsRecordHeader;
    if (length > 0)
        std::memmove(inner, content, (size_t)length);
    // A zero innerType is not refused here, but Open would take it for padding, so callers must
    // pass a real content type.
    inner[length] = innerType;
    uint8_t nonce[kNonceLength];
    VTls13RecordNonce(iv, sequence, nonce);
    bool ok = SealWith(aead, key, nonce, header, inner, innerLength, inner, inner + innerLength);
    VSecureZero(nonce, sizeof(nonce));
    if (!ok) {
        // By now the output holds the plaintext content, so a failed seal erases the whole record
        // area, tag space included.
        VSecureZero(outRecord, (size_t)(kTlsRecordHeader + fieldLength));
        return false;
    }
    *outLength = kTlsRecordHeader + fieldLength;
    return true;
}

// Decrypts into a heap buffer of its own and copies to the caller only after the tag, the inner
// type and the content size have all passed.
bool Open(Aead aead, const uint8_t *key, const uint8_t *iv, uint64_t sequence, const uint8_t *record,
          int recordLength, uint8_t *outContent, int *outContentLength, uint8_t *outType) {
    if (!key || !iv || !record || !outContent || !outContentLength || !outType)
        return false;
    // The minimum of 22 bytes also makes the header reads below valid. The version bytes are not
    // compared, but they are additional data, so a changed one fails the tag.
    if (recordLength < kTls13RecordOverhead || record[0] != kTlsContentApplicationData)
        return false;
    const int fieldLength = (record[3] << 8) | record[4];
    // The length must match exactly: a record followed by further bytes is refused, so the caller
    // has to cut its input into single records first.
    if (fieldLength != recordLength - kTlsRecordHeader || fieldLength < 1 + kTlsAeadTag ||
        fieldLength > kTls13MaxProtected)
        return false;
    const int innerLength = fieldLength - kTlsAeadTag;
    auto *inner = static_cast<uint8_t *>(VMalloc((uint64_t)innerLength));
    if (!inner)
        return false;
    uint8_t nonce[kNonceLength];
    VTls13RecordNonce(iv, sequence, nonce);
    const uint8_t *ciphertext = record + kTlsRecordHeader;
    bool ok = OpenWith(aead, key, nonce, record, ciphertext, innerLength, ciphertext + innerLength, inner);
    VSecureZero(nonce, sizeof(nonce));
    // The index of the type byte is also the content length. With inner bytes 61 62 63 16 00 00,
    // type starts at 5 and stops at 3: three content bytes, type 22. All zeros end at -1.
    int type = innerLength - 1;
    if (ok) {
        // The inner type is the last non-zero byte; zeros after it are padding.
        while (type >= 0 && inner[type] == 0)
            --type;
        ok = type >= 0 && type <= kTlsMaxPlaintext &&
             (inner[type] == kTlsContentAlert || inner[type] == kTlsContentHandshake ||
              inner[type] == kTlsContentApplicationData);
    }
    if (ok) {
        std::memcpy(outContent, inner, (size_t)type);
        *outContentLength = type;
        *outType = inner[type];
    }
    // Runs on success and failure alike, so no decrypted bytes stay behind in freed memory.
    VSecureZero(inner, (size_t)innerLength);
    VFree(inner);
    return ok;
}

} // namespace

void VTls13RecordNonce(const uint8_t *iv, uint64_t sequence, uint8_t *out) {
    if (!iv || !out)
        return;
    // The sequence number, big-endian and left-padded to the nonce's length, is XORed into the IV.
    uint8_t padded[8];
    VStoreBe64(padded, sequence);
    std::memcpy(out, iv, kNonceLength);
    // The first four IV bytes stay as they are. Sequence 0x0102 changes only out[10], by 01, and
    // out[11], by 02.
    for (int i = 0; i < 8; ++i)
        out[kNonceLength - 8 + i] ^= padded[i];
}

// No key length is passed, so the key must point to the 16 bytes AES-128 uses.
bool VTls13SealRecordAes128Gcm(const uint8_t *key, const uint8_t *iv, uint64_t sequence, uint8_t innerType,
                               const uint8_t *content, int length, uint8_t *outRecord, int *outLength) {
    return Seal(Aead::kAes128, key, iv, sequence, innerType, content, length, outRecord, outLength);
}

bool VTls13SealRecordAes256Gcm(const uint8_t *key, const uint8_t *iv, uint64_t sequence, uint8_t innerType,
                               const uint8_t *content, int length, uint8_t *outRecord, int *outLength) {
    return Seal(Aead::kAes256, key, iv, sequence, innerType, content, length, outRecord, outLength);
}

bool VTls13SealRecord(const uint8_t *key, const uint8_t *iv, uint64_t sequence, uint8_t innerType,
                      const uint8_t *content, int length, uint8_t *outRecord, int *outLength) {
    return Seal(Aead::kChaCha, key, iv, sequence, innerType, content, length, outRecord, outLength);
}

// A record sealed with another cipher or key gets no separate error; it fails the tag check and
// gives false.
bool VTls13OpenRecordAes128Gcm(const uint8_t *key, const uint8_t *iv, uint64_t sequence, const uint8_t *record,
                               int recordLength, uint8_t *outContent, int *outContentLength, uint8_t *outType) {
    return Open(Aead::kAes128, key, iv, sequence, record, recordLength, outContent, outContentLength, outType);
}

bool VTls13OpenRecordAes256Gcm(const uint8_t *key, const uint8_t *iv, uint64_t sequence, const uint8_t *record,
                               int recordLength, uint8_t *outContent, int *outContentLength, uint8_t *outType) {
    return Open(Aead::kAes256, key, iv, sequence, record, recordLength, outContent, outContentLength, outType);
}

bool VTls13OpenRecord(const uint8_t *key, const uint8_t *iv, uint64_t sequence, const uint8_t *record,
                      int recordLength, uint8_t *outContent, int *outContentLength, uint8_t *outType) {
    return Open(Aead::kChaCha, key, iv, sequence, record, recordLength, outContent, outContentLength, outType);
}
