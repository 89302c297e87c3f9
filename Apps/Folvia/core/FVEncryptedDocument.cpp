// Encrypted document images: header assembly, key derivation, sealing and the checks on open. Every key,
// tag temporary and decrypted work buffer is zeroed before the function returns, on every path.
#include "Apps/Folvia/core/FVEncryptedDocument.h"

#include "Apps/Folvia/core/FVErrorText.h"

#include <cstring>

#include "Apps/Folvia/core/FVRegularFile.h"
#include "velora/VClasses/Base/VBytes.h"
#include "velora/VClasses/Base/VFile.h"
#include "velora/VClasses/Crypto/Symmetric/VAesGcm.h"
#include "velora/VClasses/Crypto/Symmetric/VCryptoBase.h"
#include "velora/VClasses/Crypto/Symmetric/VPbkdf2.h"

namespace {

const char kErrEmptyPassword[] = "加密密码不能为空";
const char kErrNoRandom[] = "系统安全随机数生成器不可用";
const char kErrDerive[] = "密钥派生失败";
const char kErrAlloc[] = "内存分配失败";
const char kErrSeal[] = "加密失败";
const char kErrNotEncrypted[] = "不是有效的 Folvia 加密文档 (.zvenc)";
const char kErrNoPassword[] = "请输入解密密码";
const char kErrHeader[] = "加密文件头参数异常";
const char kErrOpen[] = "解密失败：密码错误或文件已被篡改";

// kMaxPasswordLength bounds the password bytes handed to the key derivation.
constexpr size_t kMaxPasswordLength = 1 << 20;

// DeriveKey fills |key| from the password, the salt and the count; false (key zeroed) on failure.
bool DeriveKey(const char *password, const uint8_t *salt, uint32_t iterations, uint8_t *key) {
    size_t passwordLength = strlen(password);
    if (passwordLength > kMaxPasswordLength) {
        VSecureZero(key, kFVEncKeyLength);
        return false;
    }
    return VPbkdf2HmacSha256(password, (int)passwordLength, salt, kFVEncSaltLength, (int)iterations, key,
                             kFVEncKeyLength);
}

} // namespace

bool FVEncryptDocument(const char *plaintext, int32_t length, const char *password, VBuffer *out,
                       VStringA *error) {
    if (error)
        error->Empty();
    if (!out)
        return false;
    if (!password || !*password)
        return FVFail(error, kErrEmptyPassword);
    // A null plaintext is sealed as an empty document, giving an image of exactly 56 bytes, the
    // header alone.
    if (!plaintext)
        length = 0;
    else if (length < 0)
        length = (int32_t)strlen(plaintext);
    // The limit is tested by subtraction because adding the header to a length near the top of
    // int32_t would overflow before the comparison.
    if (length > kVBufferMaxSize - kFVEncHeaderLength)
        return FVFail(error, kErrAlloc);

    // Only the first 40 header bytes are built here: 8 magic, 4 iteration count, 16 salt and 12
    // nonce. The same bytes are the associated data, so they must be complete before the seal.
    uint8_t header[kFVEncAadLength];
    memcpy(header, kFVEncMagic, kFVEncMagicLength);
    VStoreLe32(header + kFVEncIterationsOffset, kFVEncWriteIterations);
    // A new salt gives each image its own key even under one password, and GCM must not meet the
    // same nonce twice under one key.
    if (!VSecureRandom(header + kFVEncSaltOffset, kFVEncSaltLength) ||
        !VSecureRandom(header + kFVEncNonceOffset, kFVEncNonceLength))
        return FVFail(error, kErrNoRandom);

    uint8_t key[kFVEncKeyLength];
    if (!DeriveKey(password, header + kFVEncSaltOffset, kFVEncWriteIterations, key)) {
        VSecureZero(key, sizeof(key));
        return FVFail(error, kErrDerive);
    }
    VBuffer image(kFVEncHeaderLength + length);
    if (image.IsNull()) {
        VSecureZero(key, sizeof(key));
        return FVFail(error, kErrAlloc);
    }
    uint8_t *data = image.Data();
    memcpy(data, header, kFVEncAadLength);
    uint8_t tag[kFVEncTagLength];
    bool sealed = VAes256GcmSeal(key, header + kFVEncNonceOffset, header, kFVEncAadLength,
                                 (const uint8_t *)plaintext, length, data + kFVEncHeaderLength, tag);
    // The key is wiped before the result is looked at, so one call serves both outcomes.
    VSecureZero(key, sizeof(key));
    if (!sealed) {
        // A refused seal leaves the ciphertext unwritten: the image must never reach the disk.
        VSecureZero(tag, sizeof(tag));
        image.SecureRelease();
        return FVFail(error, kErrSeal);
    }
    // The tag exists only after sealing, so it sits at bytes 40 to 55, past the associated data.
    // The caller's buffer is assigned last, once the image is whole.
    memcpy(data + kFVEncTagOffset, tag, kFVEncTagLength);
    VSecureZero(tag, sizeof(tag));
    *out = static_cast<VBuffer &&>(image);
    return true;
}

bool FVDecryptDocument(const uint8_t *bytes, int32_t length, const char *password, VStringA *plaintext,
                       VStringA *error) {
    // Wiping comes before the first check, so no early return leaves an older text in the caller's
    // string.
    if (plaintext)
        plaintext->Wipe();
    if (error)
        error->Empty();
    // The length test must come first: it covers the signature comparison and every header offset
    // read below. Exactly 56 bytes pass, as an empty document.
    if (!bytes || length < kFVEncHeaderLength || memcmp(bytes, kFVEncMagic, kFVEncMagicLength) != 0)
        return FVFail(error, kErrNotEncrypted);
    if (!password || !*password)
        return FVFail(error, kErrNoPassword);
    // The count is taken from the file, not from the write constant, so images with another count
    // still open. It is bounded before use because it sets how long the derivation runs: 9999 is
    // refused, 10000 accepted.
    uint32_t iterations = VLoadLe32(bytes + kFVEncIterationsOffset);
    if (iterations < kFVEncMinIterations || iterations > kFVEncMaxIterations)
        return FVFail(error, kErrHeader);

    uint8_t key[kFVEncKeyLength];
    if (!DeriveKey(password, bytes + kFVEncSaltOffset, iterations, key)) {
        VSecureZero(key, sizeof(key));
        return FVFail(error, kErrDerive);
    }
    int32_t n = length - kFVEncHeaderLength;
    VStringA work;
    // With no ciphertext the buffer stays null on purpose, and the tag is still checked. Only a
    // null buffer with n above 0 is a failed allocation.
    char *buffer = n > 0 ? work.GetBufferSetLength(n) : nullptr;
    if (n > 0 && !buffer) {
        VSecureZero(key, sizeof(key));
        return FVFail(error, kErrAlloc);
    }
    uint8_t nonce[kFVEncNonceLength];
    uint8_t tag[kFVEncTagLength];
    memcpy(nonce, bytes + kFVEncNonceOffset, kFVEncNonceLength);
    memcpy(tag, bytes + kFVEncTagOffset, kFVEncTagLength);
    bool opened = VAes256GcmOpen(key, nonce, bytes, kFVEncAadLength, bytes + kFVEncHeaderLength, n, tag,
                                 (uint8_t *)buffer);
    VSecureZero(key, sizeof(key));
    if (!opened) {
        work.Wipe();
        return FVFail(error, kErrOpen);
    }
    // The text is handed over only after the tag has matched. When the caller only checks, the
    // wipe below clears the decrypted bytes.
    if (plaintext)
        *plaintext = static_cast<VStringA &&>(work);
    work.Wipe();
    return true;
}

// Only the signature is looked at, so true does not promise that the file opens: one of 8 to 55
// bytes can pass here and be refused by FVDecryptDocument.
bool FVIsEncryptedFile(const char *path) {
    if (!path || !*path)
        return false;
    VFile file;
    if (!FVOpenRegularFile(&file, path))
        return false;
    uint8_t head[kFVEncMagicLength];
    int got = 0;
    // A read may return fewer bytes than asked for, say 5 and then 3, so reading goes on until 8
    // are there or a read gives nothing.
    while (got < kFVEncMagicLength) {
        int n = file.ReadInto(head + got, kFVEncMagicLength - got);
        if (n <= 0)
            break;
        got += n;
    }
    return got == kFVEncMagicLength && memcmp(head, kFVEncMagic, kFVEncMagicLength) == 0;
}
