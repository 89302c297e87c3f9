// The encrypted document file format: a 56-byte header (magic, key-derivation iteration count, salt, nonce,
// authentication tag) followed by the AES-256-GCM ciphertext of the UTF-8 document text. The key comes from
// the password through PBKDF2-HMAC-SHA-256; the first 40 header bytes are the associated data, so any change
// to them fails authentication. Pure functions: no store, no lock. Keys and decrypted work buffers are wiped
// on every path.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VStringA.h"

// kFVEncMagic is the 8-byte file signature: "ZVENC1" followed by two zero bytes.
constexpr char kFVEncMagic[8] = {'Z', 'V', 'E', 'N', 'C', '1', 0, 0};
// Header layout: field offsets and sizes in bytes.
constexpr int kFVEncMagicLength = 8;
constexpr int kFVEncIterationsOffset = 8;
constexpr int kFVEncSaltOffset = 12;
constexpr int kFVEncSaltLength = 16;
constexpr int kFVEncNonceOffset = 28;
constexpr int kFVEncNonceLength = 12;
constexpr int kFVEncTagOffset = 40;
constexpr int kFVEncTagLength = 16;
constexpr int kFVEncHeaderLength = 56;
// kFVEncAadLength is how many leading header bytes are authenticated as associated data.
constexpr int kFVEncAadLength = 40;
// kFVEncKeyLength is the AES-256 key size.
constexpr int kFVEncKeyLength = 32;
// kFVEncWriteIterations is the iteration count every write uses; kFVEncMinIterations and
// kFVEncMaxIterations bound the counts a file may carry.
constexpr uint32_t kFVEncWriteIterations = 100000;
constexpr uint32_t kFVEncMinIterations = 10000;
constexpr uint32_t kFVEncMaxIterations = 2000000;

// FVEncryptDocument builds a whole encrypted file image of the |length| bytes at |plaintext| (-1: up to the
// terminating NUL) under |password| (NUL-terminated UTF-8) with a fresh salt and nonce, and stores it in
// |out|. Returns true on success. Failures set |error| (may be null) to "加密密码不能为空" (empty or null
// password), "系统安全随机数生成器不可用" (no random bytes), "密钥派生失败", "内存分配失败" (no image
// buffer) or "加密失败" (the cipher refused to seal), and leave |out| untouched; a null |out| returns false
// with nothing touched.
bool FVEncryptDocument(const char *plaintext, int32_t length, const char *password, VBuffer *out,
                       VStringA *error);

// FVDecryptDocument checks and decrypts the |length| bytes at |bytes| (a whole encrypted file) with
// |password| into |plaintext| (may be null: only checks). Returns true on success. |plaintext| and |error|
// (may be null) are emptied first. Failures set |error| to "不是有效的 Folvia 加密文档 (.zvenc)" (no bytes,
// fewer than 56, or another magic), "请输入解密密码" (empty or null password), "加密文件头参数异常"
// (iteration count outside 10000..2000000), "密钥派生失败", "内存分配失败", or
// "解密失败：密码错误或文件已被篡改" (wrong password or changed bytes, which cannot be told apart); no
// plaintext is left behind.
bool FVDecryptDocument(const uint8_t *bytes, int32_t length, const char *password, VStringA *plaintext,
                       VStringA *error);

// FVIsEncryptedFile returns true when the file at |path| can be opened and its first 8 bytes equal the
// magic; false for a null or empty path, a missing or unreadable file or one shorter than 8 bytes.
bool FVIsEncryptedFile(const char *path);
