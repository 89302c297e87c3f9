// The texts of the sample workspace's example files (see FVWorkspaceSample.h). They are constants: the store
// writes each one only when its file is missing, so a user's edits to them survive restarts.
#include "Apps/Folvia/core/FVWorkspaceSample.h"

namespace {

// Keeps four texts as string constants and pairs them with file names in one fixed table, whose
// address FVSampleWorkspaceFiles hands to the caller. The data has static storage, so the pointers
// stay valid for the whole run and must not be freed. The welcome text holds Chinese characters,
// so this source has to be stored and compiled as UTF-8 for the bytes to come out as UTF-8. In the
// raw literals a backslash stays as typed, and the sequence of a closing parenthesis and a double
// quote would end the text early.
const char kWelcomeText[] = R"(# 欢迎使用墨舟 Penmora

墨舟是一款隐私第一的跨平台多光标代码与文本编辑器。所有文档都只保存在你的电脑上。

## 主要功能

1. 多标签页编辑，未保存的内容自动热备份，重启后原样恢复。
2. 支持 UTF-8、UTF-8-BOM、UTF-16LE/BE、GBK、Big5、Shift-JIS、ISO-8859-1 等编码，以及 LF、CRLF、CR 三种换行符。
3. 普通、扩展（\n \r \t \xHH）与正则表达式三种搜索模式，并支持在文件夹中全局搜索与替换。
4. 列块编辑模式，可按列插入文本或递增编号。
5. 行操作：排序、去重、去空行、去首尾空白、合并与拆分，以及标记与书签。
6. 工具箱：函数列表、文档缩略图、哈希与校验和、十六进制检视、双栏差异对比、JSON/XML 格式化。

## 常用快捷键

- `Ctrl+N` 新建标签页
- `Ctrl+O` 打开文件
- `Ctrl+S` 保存，`Ctrl+Shift+S` 另存为
- `Ctrl+F` 查找，`Ctrl+H` 替换
- `Ctrl+Shift+F` 文件全局搜索
- `Alt+C` 列块编辑器
- `Ctrl+F2` 切换书签，`F2` 跳到下一个书签
- `Ctrl+Shift+M` 运行宏：去行尾空白并将 Tab 转为空格

打开左侧的工作区文件，试试语法高亮、符号大纲和日志搜索吧！
)";

// This is C++ source held as data: nothing in it is compiled into the program, so a mistake here
// shows up in the sample file and not in the build.
const char kEngineText[] = R"(// ZelvanEngine: a small packet queue for the outline and highlighting demo.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ZelvanEngine {

struct PacketHeader {
    uint32_t magic = 0x5A56504B;
    uint16_t version = 2;
    uint16_t flags = 0;
    uint32_t payloadSize = 0;
};

class RingBufferQueue {
public:
    explicit RingBufferQueue(size_t capacity) : m_slots(capacity), m_head(0), m_count(0) {}

    bool PushPacket(const PacketHeader &header) {
        if (m_count == m_slots.size())
            return false;
        m_slots[(m_head + m_count) % m_slots.size()] = header;
        ++m_count;
        return true;
    }

    size_t Size() const { return m_count; }

private:
    std::vector<PacketHeader> m_slots;
    size_t m_head;
    size_t m_count;
};

// ComputeChecksum64 is the 64-bit FNV-1a hash of |length| bytes.
uint64_t ComputeChecksum64(const uint8_t *data, size_t length) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < length; ++i) {
        hash ^= data[i];
        hash *= 0x100000001B3ull;
    }
    return hash;
}

} // namespace ZelvanEngine
)";

const char kClusterText[] = R"({
  "cluster": "zelvan-prod-ap-east",
  "version": "2.4.0",
  "nodes": [
    {
      "id": "node-01",
      "ip": "10.0.1.11",
      "role": "leader",
      "Port": 8080,
      "healthy": true
    },
    {
      "id": "node-02",
      "ip": "10.0.1.12",
      "role": "follower",
      "Port": 8080,
      "healthy": true
    },
    {
      "id": "node-03",
      "ip": "10.0.1.13",
      "role": "follower",
      "Port": 8080,
      "healthy": false
    }
  ],
  "limits": {
    "maxConnections": 65535,
    "readTimeoutMs": 1500,
    "writeTimeoutMs": 3000
  }
}
)";

// Ordinary adjacent literals, joined by the compiler into one string. The \n at the end of each is
// what separates the log entries; without it two entries would run together on one line. A search
// for [WARN] matches two of the seven lines.
const char kGatewayText[] =
    "2026-03-18 09:41:02.118 [INFO] 192.168.10.21 GET /api/v1/orders 200 34ms\n"
    "2026-03-18 09:41:05.402 [INFO] 192.168.10.35 POST /api/v1/auth/login 200 87ms\n"
    "2026-03-18 09:41:11.730 [WARN] 192.168.10.48 GET /api/v1/search 429 3ms rate_limit_exceeded\n"
    "2026-03-18 09:41:19.256 [INFO] 192.168.10.21 PUT /api/v1/orders/1024 204 51ms\n"
    "2026-03-18 09:41:27.941 [ERROR] 192.168.10.62 GET /api/v1/inventory 504 1502ms upstream_timeout\n"
    "2026-03-18 09:41:40.013 [WARN] 192.168.10.77 DELETE /api/v1/users/88 403 12ms permission_denied\n"
    "2026-03-18 09:41:58.620 [INFO] 192.168.10.35 GET /api/v1/health 200 2ms\n";

// The array bound comes from the header, so a fifth row does not compile, while a missing row
// would leave null pointers at the end. The number prefixes make table order and name order agree.
const FVSampleFile kSampleFiles[kFVSampleFileCount] = {
    {"01_Welcome_Penmora.md", kWelcomeText},
    {"02_FastEngine.cpp", kEngineText},
    {"03_ServiceCluster.json", kClusterText},
    {"04_GatewayAccess.log", kGatewayText},
};

} // namespace

const FVSampleFile *FVSampleWorkspaceFiles() {
    return kSampleFiles;
}
