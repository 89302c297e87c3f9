// Fuzzes the encrypted document reader on arbitrary file bytes (the first input byte is the password's length,
// the password follows, then the file): it must never crash, never succeed (no valid tag can be guessed), and
// every refusal must be one of the reader's own messages with nothing decrypted left behind. Files asking for
// more than a few key-derivation rounds are passed over: a count inside the allowed range only makes a run
// slow, and the range check itself is reached with every count outside it.
#include <cstring>
#include <string>

#include "Apps/Folvia/core/FVEncryptedDocument.h"

namespace {

constexpr uint32_t kFuzzMaxIterations = kFVEncMinIterations + 100;

bool IsReaderMessage(const VStringA &error) {
    static const char *const kMessages[] = {
        "不是有效的 Folvia 加密文档 (.zvenc)", "请输入解密密码", "加密文件头参数异常", "密钥派生失败",
        "内存分配失败", "解密失败：密码错误或文件已被篡改"};
    for (const char *message : kMessages)
        if (strcmp(error.CStr(), message) == 0)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (size_t{1} << 16))
        return 0;
    const size_t passwordLength = data[0] % 32;
    if (size < 1 + passwordLength)
        return 0;
    const std::string password(reinterpret_cast<const char *>(data + 1), passwordLength);
    const uint8_t *file = data + 1 + passwordLength;
    const size_t fileSize = size - 1 - passwordLength;
    if (fileSize >= kFVEncHeaderLength && memcmp(file, kFVEncMagic, kFVEncMagicLength) == 0) {
        const uint32_t iterations = uint32_t{file[8]} | (uint32_t{file[9]} << 8) | (uint32_t{file[10]} << 16) |
                                    (uint32_t{file[11]} << 24);
        if (iterations >= kFVEncMinIterations && iterations <= kFVEncMaxIterations && iterations > kFuzzMaxIterations)
            return 0;
    }
    VStringA plaintext("left over");
    VStringA error;
    if (FVDecryptDocument(file, static_cast<int32_t>(fileSize), password.c_str(), &plaintext, &error))
        __builtin_trap();
    if (!plaintext.IsEmpty() || !IsReaderMessage(error))
        __builtin_trap();
    return 0;
}
