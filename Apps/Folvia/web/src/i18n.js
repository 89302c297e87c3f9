// Interface texts. The page is written with its Chinese texts as keys; in English each key is looked up in the
// dictionary the native side sends ("app.i18n") and then in the page's own table. Error texts of the native
// side come partly in English and partly in Chinese; they are shown through the page's own table too, in the
// language in effect, and a text the table does not know is shown as it came.

// Page texts: Chinese key -> English.
export const kPageTexts = {
  // Saves that failed and files deleted on disk.
  '“{name}”已在磁盘上被删除。保存会重新写入它。': '"{name}" was deleted on disk. Save writes it again.',
  '未保存：{list}': 'Not saved: {list}',
  // The panels: find and replace, tools, bookmarks, macros, workspace, updates.
  "此标签页为只读，无法修改": "This tab is read-only",
  "标签页只读或已关闭，未修改": "The tab is read-only or closed; nothing was changed",
  "文档在操作期间已修改，结果未应用": "The document changed meanwhile; the result was not applied",
  "“{name}”已在磁盘上被替换修改，重新加载会丢弃未保存的修改。是否重新加载？": "\"{name}\" was changed on disk by the replacement. Reloading discards its unsaved edits. Reload?",
  "打开文件夹作为工作区...": "Open Folder as Workspace...",
  "快速打开...": "Quick Open...",
  "清除最近文件列表": "Clear Recent Files",
  "工作区侧栏": "Workspace Sidebar",
  "文档缩略图": "Document Map",
  "查找...": "Find...",
  "替换...": "Replace...",
  "在文件中查找...": "Find in Files...",
  "跳到匹配的括号": "Go to Matching Bracket",
  "书签": "Bookmarks",
  "切换书签": "Toggle Bookmark",
  "下一个书签": "Next Bookmark",
  "上一个书签": "Previous Bookmark",
  "清除所有书签": "Clear All Bookmarks",
  "标记匹配行": "Mark Matching Lines",
  "复制书签行": "Copy Bookmarked Lines",
  "删除书签行": "Remove Bookmarked Lines",
  "删除未加书签的行": "Remove Unbookmarked Lines",
  "清空书签行内容": "Clear Bookmarked Lines",
  "工具": "Tools",
  "行操作": "Line Ops",
  "大小写转换": "Convert Case",
  "Tab 转空格": "Tabs to Spaces",
  "行首空格转 Tab": "Leading Spaces to Tabs",
  "切换行注释": "Toggle Line Comment",
  "编码/解码/格式化": "Encode / Decode / Format",
  "十六进制视图": "Hex View",
  "校验和": "Checksums",
  "逐行校验和": "Checksums per Line",
  "比较...": "Compare...",
  "列编辑...": "Column Editor...",
  "脱敏...": "Redact...",
  "还原脱敏": "Restore Redacted",
  "宏": "Macro",
  "运行宏（可重复）...": "Run Macro (Repeat)...",
  "新建宏...": "New Macro...",
  "删除宏": "Delete Macro",
  "没有自定义宏": "No user macros",
  "帮助": "Help",
  "检查更新...": "Check for Updates...",
  "普通": "Normal",
  "扩展": "Extended",
  "正则表达式": "Regular expression",
  "全部标记": "Mark All",
  "全选匹配": "Select All Matches",
  "全字匹配": "Whole word",
  "循环查找": "Wrap around",
  ". 匹配换行": ". matches newline",
  "替换": "Replace",
  "全部替换": "Replace All",
  "共 {total} 处匹配，标记前 {count} 处": "{total} {total:match|matches}, the first {count} marked",
  "共 {total} 处匹配": "{total} {total:match|matches}",
  "已替换 {n} 处": "Replaced {n}",
  "没有匹配的括号": "No matching bracket",
  "分隔符": "Delimiter",
  "插入行号": "Insert Line Numbers",
  "起始值": "Start",
  "步长": "Step",
  "补零位数": "Zero-padded digits",
  "行号后的分隔": "Separator after the number",
  "此语言没有行注释": "This language has no line comment",
  "应用到选区": "Apply to Selection",
  "应用到文档": "Apply to Document",
  "复制": "Copy",
  "解析并应用": "Parse and Apply",
  "行": "Lines",
  "校验和（整个文档）": "Checksums (whole document)",
  "校验和（选区）": "Checksums (selection)",
  "比较": "Compare",
  "与此比较": "Compare with",
  "粘贴的文本": "Pasted text",
  "新增 {a} 行，删除 {d} 行，相同 {u} 行，相似度 {p}%": "{a} added, {d} deleted, {u} unchanged, {p}% similar",
  "只比较每边的前 {n} 行": "Only the first {n} lines of each side are compared",
  "列编辑": "Column Editor",
  "操作": "Operation",
  "插入文本": "Insert text",
  "插入序号": "Insert numbers",
  "删除列": "Delete columns",
  "提取列到剪贴板": "Copy columns to the clipboard",
  "插入的文本": "Text to insert",
  "重复次数": "Repeat count",
  "进制": "Base",
  "十进制": "Decimal",
  "八进制": "Octal",
  "二进制": "Binary",
  "前缀": "Prefix",
  "后缀": "Suffix",
  "执行": "Run",
  "行 {a}–{b}，列 {c}–{d}": "Lines {a}–{b}, columns {c}–{d}",
  "已复制到剪贴板": "Copied to the clipboard",
  "没有可提取的内容": "Nothing to copy",
  "脱敏": "Redact",
  "预览": "Preview",
  "脱敏预览": "Redaction Preview",
  "应用脱敏": "Apply Redaction",
  "共 {n} 处": "{n} in all",
  "有 {n} 个值超出映射上限，无法还原": "{n} {n:value exceeds|values exceed} the mapping limit and cannot be restored",
  "已脱敏 {n} 处": "Redacted {n}",
  "此标签页没有可还原的脱敏记录": "This tab has no redaction to restore",
  "已还原": "Restored",
  "宏执行失败": "The macro could not run",
  "已执行宏：{name}": "Ran macro: {name}",
  "运行宏": "Run Macro",
  "新建宏": "New Macro",
  "名称": "Name",
  "快捷键": "Shortcut",
  "添加步骤": "Add Step",
  "名称不能为空": "The name must not be empty",
  "宏已保存": "Macro saved",
  "宏未保存（最多 32 个）": "Macro not saved (at most 32)",
  "删除宏“{name}”？": "Delete the macro \"{name}\"?",
  "删除": "Delete",
  "宏已删除": "Macro deleted",
  "无法删除此宏": "This macro cannot be deleted",
  "书签已达上限": "Bookmark limit reached",
  "没有书签": "No bookmarks",
  "请先输入查找内容": "Enter a search text first",
  "已标记 {n} 行": "Marked {n} {n:line|lines}",
  "删除所有书签行？": "Remove all bookmarked lines?",
  "删除所有未加书签的行？": "Remove all lines without a bookmark?",
  "清空所有书签行的内容？": "Empty all bookmarked lines?",
  "书签行已复制到剪贴板": "Bookmarked lines copied to the clipboard",
  "示例工作区": "Sample Workspace",
  "打开示例工作区会恢复缺失或改动过的示例文件，确定继续吗？": "Opening the sample workspace restores missing or changed sample files. Continue?",
  "新建文件夹": "New Folder",
  "新建文件": "New File",
  "重命名": "Rename",
  "新名称": "New name",
  "删除“{name}”？此操作不能撤销。": "Delete \"{name}\"? This cannot be undone.",
  "路径已复制": "Path copied",
  "工作区": "Workspace",
  "大纲": "Outline",
  "打开文件夹作为工作区": "Open Folder as Workspace",
  "刷新": "Refresh",
  "在文件管理器中显示": "Show in File Manager",
  "复制路径": "Copy Path",
  "未打开工作区": "No workspace open",
  "没有符号": "No symbols",
  "输入文件名筛选": "Type to filter file names",
  "快速打开": "Quick Open",
  "打开": "Open",
  "查找内容": "Find what",
  "在文件中查找": "Find in Files",
  "目录": "Folder",
  "选择目录": "Choose folder",
  "包含子目录": "Include subfolders",
  "查找": "Find",
  "替换为": "Replace with",
  "在文件中替换": "Replace in Files",
  "{total} 处匹配，{files} 个文件（共扫描 {scanned} 个）": "{total} {total:match|matches} in {files} {files:file|files} ({scanned} scanned)",
  "将在“{root}”中替换所有匹配，文件会被直接改写。继续吗？": "Every match in \"{root}\" will be replaced and the files rewritten. Continue?",
  "已取消": "Cancelled",
  "已替换 {n} 处，修改 {files} 个文件": "Replaced {n} in {files} {files:file|files}",
  "正在检查更新...": "Checking for updates...",
  "检查更新": "Check for Updates",
  "无法检查更新，请稍后再试。": "Could not check for updates; try again later.",
  "已是最新版本（{v}）。": "You have the latest version ({v}).",
  "有新版本 {v} 可用。": "Version {v} is available.",
  "下载": "Download",
  "升序排列": "Sort Ascending",
  "降序排列": "Sort Descending",
  "升序排列（忽略大小写）": "Sort Ascending (ignore case)",
  "降序排列（忽略大小写）": "Sort Descending (ignore case)",
  "按数值升序": "Sort by Number Ascending",
  "按数值降序": "Sort by Number Descending",
  "按长度升序": "Sort by Length Ascending",
  "按长度降序": "Sort by Length Descending",
  "删除重复行": "Remove Duplicate Lines",
  "删除重复行（忽略大小写）": "Remove Duplicate Lines (ignore case)",
  "删除相邻重复行": "Remove Consecutive Duplicates",
  "删除空行": "Remove Empty Lines",
  "删除空白行": "Remove Blank Lines",
  "去除首尾空白": "Trim Both Ends",
  "去除行首空白": "Trim Leading Whitespace",
  "去除行尾空白": "Trim Trailing Whitespace",
  "反转行序": "Reverse Lines",
  "重复每一行": "Duplicate Lines",
  "合并行...": "Join Lines...",
  "拆分行...": "Split Lines...",
  "合并行": "Join Lines",
  "拆分行": "Split Lines",
  "插入行号...": "Insert Line Numbers...",
  "大写": "UPPER CASE",
  "小写": "lower case",
  "标题格式": "Title Case",
  "句首大写": "Sentence case",
  "大小写互换": "iNVERT cASE",
  "手机号": "Phone numbers",
  "身份证号": "ID card numbers",
  "邮箱": "E-mail addresses",
  "IP 地址": "IP addresses",
  "密钥/令牌": "Secrets and tokens",
  "银行卡号": "Bank card numbers",
  '墨舟': 'Penmora',
  '文件': 'File',
  '编辑': 'Edit',
  '视图': 'View',
  '编码': 'Encoding',
  '语言': 'Language',
  '新建标签页': 'New Tab',
  '打开文件...': 'Open File...',
  '最近打开': 'Open Recent',
  '无最近文件': 'No recent files',
  '保存': 'Save',
  '另存为...': 'Save As...',
  '全部保存': 'Save All',
  '加密保存...': 'Save Encrypted...',
  '解锁加密文档...': 'Unlock Encrypted Document...',
  '锁定加密文档': 'Lock Encrypted Document',
  '从磁盘重新加载': 'Reload from Disk',
  '关闭当前标签': 'Close Tab',
  '关闭其它标签': 'Close Other Tabs',
  '关闭全部标签': 'Close All Tabs',
  '退出': 'Exit',
  '撤销': 'Undo',
  '重做': 'Redo',
  '全选': 'Select All',
  '选择下一个匹配项': 'Select Next Occurrence',
  '固定标签': 'Pin Tab',
  '只读': 'Read-Only',
  '用编码重新打开': 'Reopen with Encoding',
  '用编码保存': 'Save with Encoding',
  '换行符': 'EOL',
  '自动换行': 'Word Wrap',
  '显示空白符': 'Show Whitespace',
  '显示换行符': 'Show Line Ends',
  '显示行号': 'Show Line Numbers',
  '深色主题': 'Dark Theme',
  '浅色主题': 'Light Theme',
  '窗口置顶': 'Always on Top',
  '放大字体': 'Larger Font',
  '缩小字体': 'Smaller Font',
  '界面语言': 'Interface Language',
  '中文': '中文',
  'English': 'English',
  '跟随系统': 'System',
  '最小化': 'Minimize',
  '最大化': 'Maximize',
  '还原': 'Restore',
  '关闭': 'Close',
  '确定': 'OK',
  '取消': 'Cancel',
  '是': 'Yes',
  '否': 'No',
  '密码': 'Password',
  '确认密码': 'Confirm password',
  '两次输入的密码不一致': 'The passwords do not match',
  '加密保存': 'Save Encrypted',
  '输入密码以保存为 AES-256 加密文档 (.zvenc)。': 'Enter a password to save as an AES-256 encrypted document (.zvenc).',
  '解锁': 'Unlock',
  '输入密码以解锁此文档。': 'Enter the password to unlock this document.',
  '此文档已加密并锁定。': 'This document is encrypted and locked.',
  '有未保存的修改': 'Unsaved changes',
  '锁定会丢弃未保存的修改，确定锁定吗？': 'Locking drops the unsaved changes. Lock anyway?',
  '重新加载会丢弃未保存的修改，确定继续吗？': 'Reloading drops the unsaved changes. Continue?',
  '用其它编码重新打开会丢弃未保存的修改，确定继续吗？': 'Reopening in another encoding drops the unsaved changes. Continue?',
  '{count} 个要关闭的标签有未保存的修改，关闭前要保存吗？': '{count} {count:tab|tabs} being closed {count:has|have} unsaved changes. Save them before closing?',
  '文件已被其它程序修改': 'File changed on disk',
  '文件已被其它程序修改，是否重新加载？': 'The file was changed by another program. Reload it?',
  '文件已被其它程序修改，重新加载会丢弃未保存的修改。是否重新加载？':
    'The file was changed by another program. Reloading drops your unsaved changes. Reload it?',
  '重新加载': 'Reload',
  '忽略': 'Ignore',
  '对话框已打开，请先完成它': 'A dialog is already open; finish it first',
  '操作失败': 'The operation failed',
  '意外的应答': 'Unexpected answer from the editor core',
  '已保存': 'Saved',
  '已保存 {n} 个文件': 'Saved {n} {n:file|files}',
  '行 {line}，列 {col}': 'Ln {line}, Col {col}',
  '本块第 {line} 行，列 {col}': 'Ln {line} of this part, Col {col}',
  '行号从本块开头算起': 'Line numbers count from the start of this part',
  '只读模式': 'Read-only',
  '已锁定': 'Locked',
  '超大文件': 'Large file',
  '上一块': 'Previous',
  '下一块': 'Next',
  '跳转': 'Go',
  '搜索整个文件': 'Search whole file',
  '搜索': 'Search',
  '提取匹配行': 'Extract lines',
  '区分大小写': 'Match case',
  '共 {n} 处匹配': '{n} {n:match|matches}',
  '结果已截断': 'results truncated',
  '无匹配': 'No matches',
  '字节 {from}–{to} / {size}': 'Bytes {from}–{to} of {size}',
  '未提取到任何行': 'No lines were extracted',
  '拖放的文件超过 4 MiB，请用“打开文件”打开': 'Dropped files over 4 MiB must be opened with Open File',
  '无法读取拖放的文件': 'The dropped file could not be read',
  '语言模式': 'Language Mode',
  '提示': 'Notice',
  '错误': 'Error',
  '未命名': 'Untitled',
  '不保存': "Don't Save",
  '“{name}”有未保存的修改，关闭前要保存吗？': '"{name}" has unsaved changes. Save them before closing?',
  // The encoders, decoders and formatters (the native dictionary names some of them).
  'Base64 编码': 'Base64 Encode',
  'Base64 解码': 'Base64 Decode',
  'URL 编码': 'URL Encode',
  'URL 解码': 'URL Decode',
  '十六进制编码': 'Hex Encode',
  '十六进制编码（空格分隔）': 'Hex Encode (spaced)',
  '十六进制解码': 'Hex Decode',
  'HTML 转义': 'HTML Escape',
  'HTML 反转义': 'HTML Unescape',
  'Unicode 转义': 'Unicode Escape',
  'Unicode 反转义': 'Unicode Unescape',
  'JSON 格式化': 'JSON Format',
  'JSON 压缩': 'JSON Minify',
  'XML 格式化': 'XML Format',
};

// Native texts -> [Chinese, English].
export const kNativeTexts = {
  'Tab not found': ['标签页不存在', 'Tab not found'],
  '标签页不存在': ['标签页不存在', 'Tab not found'],
  'Tab is read-only': ['标签页是只读的', 'Tab is read-only'],
  'Empty file path': ['文件路径为空', 'Empty file path'],
  'Empty target path': ['目标路径为空', 'Empty target path'],
  'File does not exist': ['文件不存在', 'File does not exist'],
  'File does not exist on disk': ['磁盘上的文件不存在', 'File does not exist on disk'],
  'Maximum number of open tabs reached': ['已达到标签页数量上限', 'Maximum number of open tabs reached'],
  'Failed to open file for reading': ['无法打开文件进行读取', 'Failed to open file for reading'],
  'Failed to read file contents': ['读取文件内容失败', 'Failed to read file contents'],
  'File exceeds maximum supported size (64 MiB)': [
    '文件超过支持的最大大小 (64 MiB)',
    'File exceeds maximum supported size (64 MiB)',
  ],
  'Failed to write file atomically': ['写入文件失败', 'Failed to write file atomically'],
  'Binary file: opened read-only, it is not saved as text': [
    '二进制文件：以只读方式打开，不会作为文本保存',
    'Binary file: opened read-only, it is not saved as text',
  ],
  'Bytes not valid in this encoding: opened read-only, it is not saved as text': [
    '含有此编码中无效的字节：以只读方式打开，不会作为文本保存',
    'Bytes not valid in this encoding: opened read-only, it is not saved as text',
  ],
  'binary file: opened read-only': ['二进制文件：已以只读方式打开', 'binary file: opened read-only'],
  'bytes not valid in this encoding: opened read-only; reopen it with the right encoding to edit it': [
    '含有此编码中无效的字节：已以只读方式打开；请用正确的编码重新打开后再编辑',
    'bytes not valid in this encoding: opened read-only; reopen it with the right encoding to edit it',
  ],
  'read-only file: you have no permission to write it; use Save As to save a copy': [
    '只读文件：你没有写入它的权限；请用“另存为”保存副本',
    'read-only file: you have no permission to write it; use Save As to save a copy',
  ],
  'Failed to open big file': ['无法打开超大文件', 'Failed to open big file'],
  'Failed to query big file size': ['无法获取超大文件大小', 'Failed to query big file size'],
  'Big file path is empty': ['超大文件路径为空', 'Big file path is empty'],
  '加密文档尚未解锁，无法保存': ['加密文档尚未解锁，无法保存', 'The encrypted document is locked and cannot be saved'],
  '密码不能为空': ['密码不能为空', 'The password must not be empty'],
  '当前文档不是加密保险箱文件': ['当前文档不是加密保险箱文件', 'This document is not an encrypted document'],
  '当前标签页不是超大流式文件': ['当前标签页不是超大流式文件', 'This tab is not a streamed large file'],
  '搜索关键词不能为空': ['搜索关键词不能为空', 'The search text must not be empty'],
  '标签页或文件路径无效': ['标签页或文件路径无效', 'The tab or its file path is not valid'],
  '无法打开磁盘文件': ['无法打开磁盘文件', 'The file on disk could not be opened'],
  '加密密码不能为空': ['加密密码不能为空', 'The encryption password must not be empty'],
  '系统安全随机数生成器不可用': ['系统安全随机数生成器不可用', 'The system random source is not available'],
  '密钥派生失败': ['密钥派生失败', 'Key derivation failed'],
  '内存分配失败': ['内存分配失败', 'Out of memory'],
  '加密失败': ['加密失败', 'Encryption failed'],
  '不是有效的 Folvia 加密文档 (.zvenc)': ['不是有效的 Folvia 加密文档 (.zvenc)', 'Not a valid encrypted document (.zvenc)'],
  '请输入解密密码': ['请输入解密密码', 'Enter the password to decrypt'],
  '加密文件头参数异常': ['加密文件头参数异常', 'The encrypted file header is damaged'],
  '解密失败：密码错误或文件已被篡改': [
    '解密失败：密码错误或文件已被篡改',
    'Decryption failed: wrong password or the file was tampered with',
  ],
  '对话框正忙': ['对话框已打开，请先完成它', 'A dialog is already open; finish it first'],
  'no such method': ['编辑器核心不支持此操作', 'The editor core does not offer this operation'],
  'handler dropped the reply': ['操作被取消', 'The operation was cancelled'],
  'Cancelled': ['已取消', 'Cancelled'],
};

// Texts of the decryption that contain these words are wrong-password answers, whatever their exact form.
const kWrongPasswordHints = ['密码错误', 'wrong password'];

export class I18n {
  constructor() {
    this.lang = 'zh'; // the language in effect: "zh" or "en"
    this.setting = 'auto';
    this.dict = {};
  }

  // apply takes the answer of "app.i18n" / "app.setLang": {lang, eff, dict}. Answers of another shape are
  // refused and change nothing; it returns whether the answer was taken.
  apply(answer) {
    if (!answer || typeof answer !== 'object' || (answer.eff !== 'zh' && answer.eff !== 'en')) return false;
    this.lang = answer.eff;
    this.setting = typeof answer.lang === 'string' ? answer.lang : 'auto';
    this.dict = answer.dict && typeof answer.dict === 'object' ? answer.dict : {};
    return true;
  }

  // t returns the text for a Chinese key in the language in effect, with {name} fields filled from |fields|.
  // A field written {name:one|other} gives the word for a count of 1 or for any other count (English plurals).
  t(key, fields) {
    let text = key;
    if (this.lang === 'en') {
      const fromDict = this.dict[key];
      text = typeof fromDict === 'string' && fromDict ? fromDict : kPageTexts[key] || key;
    }
    if (fields) {
      text = text.replace(/\{(\w+)(?::([^|}]*)\|([^}]*))?\}/g, (whole, name, one, other) => {
        if (!(name in fields)) return whole;
        if (one === undefined) return String(fields[name]);
        return Number(fields[name]) === 1 ? one : other;
      });
    }
    return text;
  }

  // name returns a native name written "English (中文)" (languages, built-in macros) in the language in
  // effect: without its Chinese part in English; whole in Chinese, as the native side wrote it.
  name(text) {
    if (typeof text !== 'string') return '';
    if (this.lang !== 'en') return text;
    const english = text.replace(/\s*[(（][^()（）]*[\u3000-\u9fff\uff00-\uffef][^()（）]*[)）]\s*$/, '');
    return english || text;
  }

  // native returns a native error text in the language in effect.
  native(text) {
    if (typeof text !== 'string' || !text) return this.t('操作失败');
    const known = kNativeTexts[text];
    if (known) return this.lang === 'en' ? known[1] : known[0];
    for (const [pattern, chinese, english] of kNativePatterns) {
      const match = pattern.exec(text);
      if (!match) continue;
      const template = this.lang === 'en' ? english : chinese;
      return template.replace(/\{(\w+)\}/g, (whole, name) => match.groups[name] ?? whole);
    }
    return text;
  }
}

// Native texts that carry a detail (the system's reason, a path, a line end): a pattern with named parts ->
// [Chinese, English] templates over those parts.
export const kNativePatterns = [
  [/^Failed to write file atomically \((?<reason>.+)\)$/, '写入文件失败（{reason}）', 'Failed to write file atomically ({reason})'],
  [
    /^No permission to write this file \((?<reason>.+)\); use Save As to save a copy$/,
    '没有写入此文件的权限（{reason}）；请用“另存为”保存副本',
    'No permission to write this file ({reason}); use Save As to save a copy',
  ],
  [
    /^Failed to save: the folder takes no temporary file and the old contents could not be kept \((?<reason>.+)\)$/,
    '保存失败：该文件夹无法创建临时文件，且无法保留原有内容（{reason}）',
    'Failed to save: the folder takes no temporary file and the old contents could not be kept ({reason})',
  ],
  [
    /^Failed to write file in place \((?<reason>.+)\); its previous contents are kept in (?<path>.+)$/,
    '原位写入文件失败（{reason}）；原有内容保存在 {path}',
    'Failed to write file in place ({reason}); its previous contents are kept in {path}',
  ],
  [
    /^mixed line ends: saving will write every line end as (?<eol>LF|CRLF|CR)$/,
    '混合换行符：保存时所有换行符都会写为 {eol}',
    'mixed line ends: saving will write every line end as {eol}',
  ],
];

// isWrongPassword tells whether an unlock error reads as a wrong password.
export function isWrongPassword(text) {
  const lower = String(text || '').toLowerCase();
  return kWrongPasswordHints.some((hint) => lower.includes(hint.toLowerCase()));
}
