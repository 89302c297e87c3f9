// The editor's English UI dictionary.
#include "Apps/Folvia/core/FVStoreUiDictionary.h"

#include "Apps/Folvia/core/FVIdentity.h"

namespace {

// kUiDictionary is the editor's English UI dictionary: the Chinese text the page shows (the key) and its
// English form.
constexpr VI18nEntry kUiDictionary[] = {
    {kFVDisplayName, kFVAppName},
    {"隐私第一的跨平台多光标代码与文本编辑器",
     "Privacy-first cross-platform multi-cursor code & text editor"},
    {"文件", "File"},
    {"编辑", "Edit"},
    {"搜索", "Search"},
    {"视图", "View"},
    {"编码", "Encoding"},
    {"语言", "Language"},
    {"行操作", "Line Ops"},
    {"工具箱", "Tools"},
    {"宏", "Macro"},
    {"新建标签页", "New Tab"},
    {"打开文件...", "Open File..."},
    {"打开文件夹作为工作区...", "Open Folder as Workspace..."},
    {"保存", "Save"},
    {"另存为...", "Save As..."},
    {"全部保存", "Save All"},
    {"从磁盘重新加载", "Reload from Disk"},
    {"关闭当前标签", "Close Tab"},
    {"关闭其它标签", "Close Other Tabs"},
    {"查找", "Find"},
    {"替换", "Replace"},
    {"文件全局搜索", "Find in Files"},
    {"标记与书签", "Mark & Bookmarks"},
    {"普通模式", "Normal"},
    {"扩展模式 (\\n, \\r, \\t, \\xHH)", "Extended (\\n, \\r, \\t, \\xHH)"},
    {"正则表达式 (VRegEx)", "Regular Expression"},
    {"自动换行", "Word Wrap"},
    {"显示空白符与换行符", "Show Whitespace & EOL"},
    {"十六进制检视/编辑 (Hex View)", "Hex Dump View"},
    {"双栏差异对比 (Compare Diff)", "Compare Diff View"},
    {"函数与符号大纲 (Function List)", "Function List"},
    {"文档缩略图 (Document Map)", "Document Map"},
    {"文件夹工作区", "Folder Workspace"},
    {"列块编辑器 (Alt+C)", "Column / Block Editor (Alt+C)"},
    {"JSON 格式化", "JSON Format"},
    {"JSON 压缩", "JSON Minify"},
    {"XML 格式化", "XML Format"},
    {"Base64 编码", "Base64 Encode"},
    {"Base64 解码", "Base64 Decode"},
    {"URL 编码", "URL Encode"},
    {"URL 解码", "URL Decode"},
    {"哈希与校验和 (CRC32/MD5/SHA256)", "Hash & Checksum Suite"},
    {"行", "Lines"},
    {"字符", "Chars"},
    {"字节", "Bytes"},
    {"换行符", "EOL"},
};
constexpr int kUiDictionaryCount = sizeof kUiDictionary / sizeof kUiDictionary[0];
static_assert(kUiDictionaryCount == 47, "the UI dictionary has 47 pairs");

} // namespace

namespace FVStore {

const VI18nEntry *UiDictionary(int32_t *count) {
    if (count)
        *count = kUiDictionaryCount;
    return kUiDictionary;
}

} // namespace FVStore
