// Interface texts. The page is written with its Chinese texts as keys; in English each key is looked up in the
// dictionary the native side sends ("app.i18n") and then in the page's own table. Error texts of the native
// side come partly in English and partly in Chinese; they are shown through the page's own table too, in the
// language in effect, and a text the table does not know is shown as it came.

// Page texts: Chinese key -> English.
export const kPageTexts = {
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
  '关闭的标签有未保存的修改，确定关闭吗？': 'Tabs being closed have unsaved changes. Close them anyway?',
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
  '已保存 {n} 个文件': 'Saved {n} files',
  '行 {line}，列 {col}': 'Ln {line}, Col {col}',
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
  '共 {n} 处匹配': '{n} matches',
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
  t(key, fields) {
    let text = key;
    if (this.lang === 'en') {
      const fromDict = this.dict[key];
      text = typeof fromDict === 'string' && fromDict ? fromDict : kPageTexts[key] || key;
    }
    if (fields) text = text.replace(/\{(\w+)\}/g, (whole, name) => (name in fields ? String(fields[name]) : whole));
    return text;
  }

  // native returns a native error text in the language in effect.
  native(text) {
    if (typeof text !== 'string' || !text) return this.t('操作失败');
    const known = kNativeTexts[text];
    if (known) return this.lang === 'en' ? known[1] : known[0];
    return text;
  }
}

// isWrongPassword tells whether an unlock error reads as a wrong password.
export function isWrongPassword(text) {
  const lower = String(text || '').toLowerCase();
  return kWrongPasswordHints.some((hint) => lower.includes(hint.toLowerCase()));
}
