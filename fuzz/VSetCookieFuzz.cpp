// Fuzzes Set-Cookie parsing, cookie dates and the Cookie header: no crash, no read past the input, at most 400
// cookies, and a header made only of stored cookies.
#include "velora/VClasses/Net/VCookieJar.h"

#include <stdint.h>
#include <stdlib.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 1 << 14)
        return 0;
    std::string input(reinterpret_cast<const char *>(data + 1), size - 1);
    int64_t seconds = 0;
    VCookieParseDate(input.data(), static_cast<int32_t>(input.size()), &seconds);
    input = input.substr(0, input.find('\0'));
    static VCookieJar *jar = new VCookieJar();
    const char *hosts[] = {"www.example.test", "example.test", "localhost", "192.0.2.1"};
    const char *host = hosts[data[0] & 3];
    bool secure = data[0] & 4;
    int64_t now = 1700000000 + (data[0] >> 3);
    jar->SetCookie(input.c_str(), host, (data[0] & 0x80) ? "/dir/page?x" : nullptr, secure, now);
    if (jar->count < 0 || jar->count > kVCookieCapacity)
        abort();
    VStringA header;
    jar->CookieHeader(&header, host, "/dir/page", secure, now);
    int64_t bound = 0;
    for (int32_t i = 0; i < jar->count; ++i)
        bound += jar->cookies[i].name.GetLength() + jar->cookies[i].value.GetLength() + 3;
    if (header.GetLength() > bound)
        abort();
    return 0;
}
