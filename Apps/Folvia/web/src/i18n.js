// Interface texts. The page is written with its Chinese texts as keys; in English each key is looked up in the
// dictionary the native side sends ("app.i18n") and then in the page's own table. Error texts of the native
// side come partly in English and partly in Chinese; they are shown through the page's own table too, in the
// language in effect, and a text the table does not know is shown as it came.

// Page texts: Chinese key -> English.
export const kPageTexts = {
  // Saves that failed and files deleted on disk.
  '“{name}”已在磁盘上被删除。保存会重新写入它。': '"{name}" was deleted on disk. Save writes it again.',
  '{n} 个文件未保存': '{n} {n:file was|files were} not saved',
  '未保存的文件': 'Files not saved',
  '全部保存时，下列文件未能保存：': 'Save All could not save these files:',
  '用编码保存：': 'Save with encoding:',
  '未能撤销编码或换行符的更改：{reason}': 'The change of encoding or line ends could not be undone: {reason}',
  '未能重做编码或换行符的更改：{reason}': 'The change of encoding or line ends could not be redone: {reason}',
  '“{name}”在读入后已被其它程序修改。覆盖会丢弃那些修改。':
    '"{name}" was changed by another program after it was read. Overwriting drops those changes.',
  '“{name}”的名称现在指向{now}，已不是读入的文件，保存不会写入它。':
    '"{name}" now stands for {now}, not the file that was read. No save writes through it.',
  '此标签从未载入它的文件': 'This tab never loaded its file',
  '“{name}”从未载入它的文件的文本，没有显示过磁盘上这个文件现在的内容。覆盖会用此标签的文本替换它，替换前先把文件现在的内容保存为副本。':
    '"{name}" never loaded the text of its file: this tab never showed what the file on disk holds now. Overwriting replaces it with this tab\'s text, and first keeps what the file holds now in a copy.',
  '“{name}”从未载入它的文件的文本，它的名称现在指向{now}，保存不会写入它。':
    '"{name}" never loaded the text of its file, and its name now stands for {now}. No save writes through it.',
  '此标签没有它的文件的任何文本，不会写入任何内容；要载入该名称现在的文件，请关闭此标签后重新打开该文件。':
    "This tab holds none of its file's text and writes nothing; to load what stands at its name now, close this tab and open the file again.",
  // The changed-file bar of a tab that never loaded its file: what stands at its name now, and what the tab holds.
  '文本没有载入：“{name}”的名称现在指向{now}，已不是读入的文件。':
    'The text was not loaded: "{name}" now stands for {now}, not the file that was read. ',
  '此标签只有键入的文本，没有它的文件的任何文本，保存不会写入该名称。请用另存为保存键入的文本。':
    "This tab holds only typed text, none of its file's text, and no save writes through its name. Use Save As to keep the typed text.",
  '文本没有载入，“{name}”现在是其它程序写入的文件。':
    'The text was not loaded, and a file another program wrote now stands at "{name}". ',
  '此标签没有它的文件的任何文本，不会写入任何内容。是否载入该文件现在的内容？':
    "This tab holds none of its file's text and writes nothing. Load what the file holds now?",
  '此标签只有键入的文本，没有它的文件的任何文本：重新加载会丢弃键入的文本，另存为会保存它。':
    "This tab holds only typed text, none of its file's text: reloading drops the typed text; Save As keeps it.",
  '比较': 'Compare',
  '覆盖': 'Overwrite',
  '{name}（磁盘上）': '{name} (on disk)',
  '另一个标签有未保存的修改': 'Another tab has unsaved edits',
  '标签“{other}”有 {path} 所指向的文件（{file}）未保存的修改。保存会替换磁盘上的这个文件；那个标签保留它的文本，仍为未保存。':
    'The tab "{other}" has unsaved edits to the file {path} leads to ({file}). Saving replaces that file on disk; that tab keeps its text, still unsaved.',
  '标签“{other}”有此文件（{path}）未保存的修改。保存会替换磁盘上的这个文件；那个标签保留它的文本，仍为未保存。':
    'The tab "{other}" has unsaved edits to this file ({path}). Saving replaces the file on disk; that tab keeps its text, still unsaved.',
  '仍然保存': 'Save Anyway',
  '替换已有的文件？': 'Replace the existing file?',
  '“{name}”已存在于 {folder}。保存会替换它。': '"{name}" already exists in {folder}. Saving replaces it.',
  '所选的名称 {path} 实际是文件夹 {folder} 中已有的文件“{name}”。保存会替换它。':
    'The chosen name {path} is really the file "{name}" in the folder {folder}, which already exists. Saving replaces it.',
  '“{name}”已存在于 {folder}，此标签没有显示过它的内容。保存会用此标签的文本替换它，替换前先把文件现在的内容保存为副本。':
    '"{name}" already exists in {folder}, and this tab never showed what it holds. Saving replaces it with this tab\'s text, and first keeps what the file holds now in a copy.',
  '所选的名称 {path} 实际是文件夹 {folder} 中已有的文件“{name}”，此标签没有显示过它的内容。保存会用此标签的文本替换它，替换前先把文件现在的内容保存为副本。':
    'The chosen name {path} is really the file "{name}" in the folder {folder}, which already exists, and this tab never showed what it holds. Saving replaces it with this tab\'s text, and first keeps what the file holds now in a copy.',
  '保存这 {n} 个': 'Save These {n}',
  '无法加密保存：{reason}': 'Cannot save encrypted: {reason}',
  '已加密保存为 {path}。未加密的文件 {plain} 仍在，没有被更改。':
    'Saved encrypted as {path}. The unencrypted file {plain} is still there, unchanged.',
  '已加密保存：{path} 现在只保存加密的文本，没有留下未加密的副本。':
    'Saved encrypted: {path} now holds only the encrypted text; no unencrypted copy is left.',
  '已加密保存为 {path}': 'Saved encrypted as {path}',
  '无法打开 {names}：文件名不是有效的 UTF-8': 'Cannot open {names}: its name is not valid UTF-8',
  // The panels: find and replace, tools, bookmarks, macros, workspace, updates.
  "此标签页为只读，无法修改": "This tab is read-only",
  "标签页只读或已关闭，未修改": "The tab is read-only or closed; nothing was changed",
  "文档在操作期间已修改，结果未应用": "The document changed meanwhile; the result was not applied",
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
  "按下快捷键": "Press the keys",
  "快捷键须包含 Ctrl 或 Alt（功能键 F1–F24 除外）": "A shortcut needs Ctrl or Alt (a function key F1–F24 may stand alone)",
  "{keys} 已是编辑器的按键，请换一个": "{keys} is a key of the editor; choose another",
  "{keys} 已是宏“{name}”的快捷键，请换一个": "{keys} is the shortcut of the macro \"{name}\"; choose another",
  "宽度（空 = Tab 宽度设置）": "Width (empty: the tab size setting)",
  "替换（普通）": "Replace (normal)",
  "替换（扩展）": "Replace (extended)",
  "替换（正则表达式）": "Replace (regular expression)",
  "字节数": "Bytes",
  "其它": "Other",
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
  "它在 {n} 个标签页中打开且有未保存的修改（{tabs}）；这些文本会留在标签页中，仍为未保存。":
    "It is open with unsaved edits in {n} {n:tab|tabs} ({tabs}); the text stays in {n:that tab|those tabs}, unsaved.",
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
  "已取消": "Cancelled",
  "已在“{root}”中替换 {n} 处，修改 {files} 个文件": "Replaced {n} in {files} {files:file|files} in \"{root}\"",
  // Replace in Files' question, from the last Find in Files of the same request.
  "将替换“{root}”中的全部 {n} 处匹配（{files} 个文件），文件会被直接改写。": "Every match in \"{root}\" ({n} in {files} {files:file|files}) will be replaced and the files rewritten.",
  "将替换“{root}”中的匹配，文件会被直接改写，但受以下限制：": "The matches in \"{root}\" will be replaced and the files rewritten, within these bounds:",
  "若随后弹出选择文件夹的窗口，则改写在其中选定的文件夹。继续吗？": "If a folder chooser opens next, the folder chosen there is the one rewritten. Continue?",
  "- 替换会在 {name} 中达到上限 {limit} 处：该文件仍整体替换，替换在它之后停止。":
    "- The replacements reach the limit of {limit} in {name}: that file is still replaced whole, and the run stops after it.",
  "- 其后有匹配的 {files} 个文件不会搜索，其中 {n} 处匹配不会被替换：{names}":
    "- {files} {files:file|files} with matches after it {files:is|are} not searched; {files:its|their} {n} {n:match is|matches are} not replaced: {names}",
  "- 上次查找在其后的文件中没有找到匹配。": "- The last Find found no match in the files after it.",
  "- 上次查找未搜索的 {n} 个文件也不会搜索。": "- The {n} {n:file|files} the last Find did not search {n:is|are} not searched either.",
  "- 上次查找未搜索的至少 {n} 个文件也不会搜索。": "- At least {n} files the last Find did not search are not searched either.",
  "- 若替换达到 {limit} 处，替换在使其达到上限的文件之后停止（该文件仍整体替换）；其后的文件不会搜索，其中的匹配不会被替换，替换后会一一列出。":
    "- If the replacements reach {limit}, the run stops after the file that takes them there (that file is still replaced whole); the files after it are not searched, their matches are not replaced, and they are named afterwards.",
  "- 第 {depth} 层的文件夹不会进入，大于 8 MiB 的文件不会搜索；其中的匹配不会被替换。":
    "- Folders at level {depth} are not entered and files larger than 8 MiB are not searched; their matches are not replaced.",
  "- {n} 个第 {depth} 层的文件夹不会进入，其中的匹配不会被替换：{names}": "- {n} {n:folder|folders} at level {depth} {n:is|are} not entered; nothing in {n:it|them} is replaced: {names}",
  "- {n} 个大于 8 MiB 的文件不会搜索，其中的匹配不会被替换：{names}": "- {n} {n:file|files} larger than 8 MiB {n:is|are} not searched; {n:its|their} matches are not replaced: {names}",
  "- 上次查找跳过的另外 {n} 项也不会被替换（见列表上方）。": "- {n} other {n:entry|entries} the last Find passed over {n:is|are} not replaced either (named above the list).",
  "跳过 {n} 项（{reason}），其中未作替换：{names}": "Passed over {n} {n:entry|entries} ({reason}), nothing replaced in them: {names}",
  "跳过 {n} 项（{reason}），未在其中查找：{names}": "Passed over {n} {n:entry|entries} ({reason}), not searched: {names}",
  "（另有 {n} 个）": "(and {n} more)",
  "未列出 {n} 项（{reason}）：{names}": "Not listed: {n} {n:entry|entries} ({reason}): {names}",
  '内容未列出：工作区树最多列出 {n} 项': 'Contents not listed: the tree lists at most {n} entries',
  '只列出了部分内容：工作区树最多列出 {n} 项': 'Contents listed in part: the tree lists at most {n} entries',
  '内容未列出：工作区树只显示 {n} 层': 'Contents not listed: the tree shows {n} levels',
  '内容未列出：此名称的文件夹不展开': 'Contents not listed: folders of this name are not opened',
  '内容未列出：列出后它被换成了链接或另一个文件夹': 'Contents not listed: it was swapped for a link or another folder after it was listed',
  '另有 {n} 项未显示：工作区树最多列出 {max} 项': 'Not shown: {n} more {n:entry|entries}; the tree lists at most {max}',
  '另有超过 {n} 项未显示：工作区树最多列出 {max} 项': 'Not shown: more than {n} entries; the tree lists at most {max}',
  '（未列出）': '(not listed)',
  '（部分列出）': '(partly listed)',
  "{n} 个文件有匹配但未改动：": "{n} {n:file|files} with matches left unchanged:",
  "{n} 个文件夹在列出后被替换，未进入：": "{n} {n:folder|folders} not entered, replaced after the walk listed {n:it|them}:",
  "{path}（{reason}）": "{path} ({reason})",
  "{n} 个文件在替换达到上限后未搜索：": "{n} {n:file was|files were} not searched after the limit stopped the run:",
  "（至少另有 {n} 个）": "(and at least {n} more)",
  // Where a find or replace in files stopped at a bound, after its count.
  "；另有 {n} 处匹配未列出": "; {n} more {n:match|matches} not listed",
  "；达到上限 {limit} 处后停止，还有 {n} 个文件未搜索": "; stopped at the limit of {limit}: {n} more {n:file was|files were} not searched",
  "；达到上限 {limit} 处后停止，至少还有 {n} 个文件未搜索": "; stopped at the limit of {limit}: at least {n} more files were not searched",
  "；已达上限 {limit} 处": "; the limit of {limit} was reached",
  "；在替换上限 {limit} 处停止，还有 {n} 个文件未搜索": "; stopped at the limit of {limit} replacements: {n} more {n:file was|files were} not searched",
  "；在替换上限 {limit} 处停止，至少还有 {n} 个文件未搜索": "; stopped at the limit of {limit} replacements: at least {n} more files were not searched",
  "；第 {depth} 层的文件夹 {first} 未进入": "; the folder {first} at level {depth} was not entered",
  "；{n} 个第 {depth} 层的文件夹未进入，首个为 {first}": "; {n} folders at level {depth} not entered, the first {first}",
  "；{n} 个第 {depth} 层的文件夹未进入": "; {n} {n:folder|folders} at level {depth} not entered",
  "；{n} 个有匹配的文件未改动": "; {n} {n:file|files} with matches left unchanged",
  "；{n} 个文件夹未进入": "; {n} {n:folder|folders} not entered",
  "上面的列表没有列出全部匹配：替换也会改动列表中没有显示的匹配。":
    "The list above does not show every match: the replacement also changes the matches it does not show.",
  // A folder chosen for a find or replace in files that its path no longer leads to.
  "“{root}”现在指向 {now}，不是当初选定的文件夹（{chosen}）": "\"{root}\" now leads to {now}, not to the folder that was chosen ({chosen})",
  "“{root}”现在是另一个文件夹，不是当初选定的那个": "\"{root}\" is now another folder than the one that was chosen",
  "当初选定的文件夹“{root}”已不在": "The folder \"{root}\" that was chosen is no longer there",
  "；它已被移到 {moved}": "; it was moved to {moved}",
  "；没有替换任何内容。": "; nothing was replaced.",
  "；没有搜索任何内容。": "; nothing was searched.",
  "要重新选择文件夹吗？": "Choose the folder again?",
  "重新选择": "Choose Again",
  "{path}：{notice}": "{path}: {notice}",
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
  '文件已不存在': 'missing',
  '另有 {n} 个路径未打开：一次最多打开 {max} 个': '{n} more paths were not opened: at most {max} are opened at once',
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
  '“{name}”有未保存的修改。重新加载会用磁盘上的文件替换它们；这些修改会保存在 {path}。':
    '"{name}" has unsaved changes. Reloading replaces them with the file on disk; they are kept in {path}.',
  '“{name}”有未保存的修改。重新加载会用磁盘上的文件替换它们，且不会保留这些修改的副本。':
    '"{name}" has unsaved changes. Reloading replaces them with the file on disk, and no copy of them is kept.',
  '无法写入未保存修改的备份（{reason}）：关闭程序前请保存它们，或腾出磁盘空间。':
    'Unsaved changes cannot be backed up ({reason}): save them, or make room on the disk, before closing the editor.',
  '用其它编码重新打开会丢弃未保存的修改，确定继续吗？': 'Reopening in another encoding drops the unsaved changes. Continue?',
  '{count} 个要关闭的标签有未保存的修改，关闭前要保存吗？': '{count} {count:tab|tabs} being closed {count:has|have} unsaved changes. Save them before closing?',
  '{count} 个有未保存修改的标签没有备份，关闭前要保存吗？':
    '{count} {count:tab|tabs} with unsaved changes {count:has|have} no backup. Save {count:it|them} before closing?',
  '另外 {n} 个有未保存修改的标签有备份，下次启动时会恢复。':
    '{n} other {n:tab|tabs} with unsaved changes {n:has|have} a backup and {n:comes|come} back at the next start.',
  '上次结束时，编辑页面已有 {s} 秒没有响应，程序没有再等它可能仍持有的输入：结束前最后键入的内容可能缺失。':
    'The last time the editor ended, its page had not answered for {s} s, and the editor did not wait any longer for the edits the page may still have held: the last keys typed before that end may be missing.',
  '上次结束时，编辑页面没有响应，程序没有再等它可能仍持有的输入：结束前最后键入的内容可能缺失。':
    'The last time the editor ended, its page had not answered, and the editor did not wait any longer for the edits the page may still have held: the last keys typed before that end may be missing.',
  '“{name}”没有备份：加密文档的文本从不备份。': '"{name}" has no backup: the text of an encrypted document is never backed up.',
  '“{name}”没有备份：自动保存会话已关闭。': '"{name}" has no backup: automatic session saving is off.',
  '“{name}”没有备份：备份无法写入（{reason}）。': '"{name}" has no backup: it could not be written ({reason}).',
  '“{name}”没有备份。': '"{name}" has no backup.',
  '不保存并关闭会丢失这些文本；取消会保留它们。': 'Closing without saving loses {n:this text|these texts}; Cancel keeps {n:it|them}.',
  '文件已被其它程序修改': 'File changed on disk',
  '文件已被其它程序修改，是否重新加载？': 'The file was changed by another program. Reload it?',
  '文件已被其它程序修改，重新加载会丢弃未保存的修改。是否重新加载？':
    'The file was changed by another program. Reloading drops your unsaved changes. Reload it?',
  '“{name}”的名称现在指向{now}，已不是读入的文件，不会写入它。请用另存为保存副本。':
    '"{name}" now stands for {now}, not the file that was read; nothing is written through it. Use Save As to save a copy.',
  // A sentence of the store's own words, ended as the language ends one.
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
  '共 {total} 处匹配，已全部提取到“{title}”': '{total} {total:match|matches}, all extracted into "{title}"',
  '共 {total} 处匹配，“{title}”只含前 {count} 处': '{total} {total:match|matches}; "{title}" holds only the first {count}',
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
  'not enough memory for the formatted text': ['内存不足，无法容纳格式化后的文本', 'not enough memory for the formatted text'],
  '标签页不存在': ['标签页不存在', 'Tab not found'],
  'Tab is read-only': ['标签页是只读的', 'Tab is read-only'],
  'Empty file path': ['文件路径为空', 'Empty file path'],
  'Empty target path': ['目标路径为空', 'Empty target path'],
  'No file chosen for this save': ['没有为此次保存选择文件', 'No file chosen for this save'],
  'File does not exist': ['文件不存在', 'File does not exist'],
  'File does not exist on disk': ['磁盘上的文件不存在', 'File does not exist on disk'],
  "The file's name now stands for a folder; not reloaded": ['文件名现在指向一个文件夹，未重新加载', "The file's name now stands for a folder; not reloaded"],
  'The file was changed on disk by another program; not saved': [
    '文件已被其它程序修改，未保存',
    'The file was changed on disk by another program; not saved',
  ],
  'The file was deleted on disk; not saved': ['文件已在磁盘上被删除，未保存', 'The file was deleted on disk; not saved'],
  'a symbolic link that leads nowhere': ['一个无处可指的符号链接', 'a symbolic link that leads nowhere'],
  'a folder': ['一个文件夹', 'a folder'],
  'name is not UTF-8': ['名称不是 UTF-8', 'name is not UTF-8'],
  'a FIFO, socket or device': ['一个管道、套接字或设备', 'a FIFO, socket or device'],
  'something that cannot be looked at': ['无法查看的对象', 'something that cannot be looked at'],
  'another folder': ['另一个文件夹', 'another folder'],
  'another file': ['另一个文件', 'another file'],
  'a regular file': ['一个普通文件', 'a regular file'],
  'the same symbolic link, which now leads nowhere': ['同一个符号链接，它现在无处可指', 'the same symbolic link, which now leads nowhere'],
  'a symbolic link': ['一个符号链接', 'a symbolic link'],
  nothing: ['不存在的对象', 'nothing'],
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
  'Missing text': ['请求中没有文本，未修改', 'The request carried no text; nothing was changed'],
  'Malformed request': ['请求格式有误，未修改', 'The request was malformed; nothing was changed'],
  'Unknown op': ['未知的操作', 'Unknown operation'],
  'Decoded bytes are not valid UTF-8 text': ['解码得到的字节不是有效的 UTF-8 文本', 'The decoded bytes are not valid UTF-8 text'],
  'Directory does not exist': ['目录不存在', 'The folder does not exist'],
  // Why Replace in Files left a file with matches as it is.
  'its bytes would not survive being written back in their encoding': ['其字节无法按原编码写回', 'its bytes would not survive being written back in their encoding'],
  'changed by another program after it was read': ['读入后已被其它程序修改', 'changed by another program after it was read'],
  'its name no longer stands for the file that was read': ['其名称已不再指向读入的文件', 'its name no longer stands for the file that was read'],
  'its folder is no longer the folder it was read in': ['其所在文件夹已不是读入时的文件夹', 'its folder is no longer the folder it was read in'],
  'no permission to write this file': ['没有写入此文件的权限', 'no permission to write this file'],
  'its open tab is marked read-only': ['其打开的标签页已设为只读', 'its open tab is marked read-only'],
  // Why a find or replace in files did not enter a folder it had listed.
  'this folder was replaced by a link or by something that is no folder after it was listed; it was not entered': [
    '列出后此文件夹被换成了链接或非文件夹，未进入',
    'this folder was replaced by a link or by something that is no folder after it was listed; it was not entered',
  ],
  'this folder was replaced by another folder after it was listed; it was not entered': [
    '列出后此文件夹被换成了另一个文件夹，未进入',
    'this folder was replaced by another folder after it was listed; it was not entered',
  ],
  'this folder was renamed or removed after it was listed; it was not entered': [
    '列出后此文件夹被改名或删除，未进入',
    'this folder was renamed or removed after it was listed; it was not entered',
  ],
  'this folder could not be opened; it was not entered': ['无法打开此文件夹，未进入', 'this folder could not be opened; it was not entered'],
  "at level 16, the last level searched (the folder's own entries are level 1); it was not entered": [
    '位于第 16 层，即搜索的最后一层（所搜索文件夹自身的条目为第 1 层），未进入',
    "at level 16, the last level searched (the folder's own entries are level 1); it was not entered",
  ],
  'larger than 8 MiB; it was not searched': ['大于 8 MiB，未搜索', 'larger than 8 MiB; it was not searched'],
  'a folder above this one was replaced after it was listed; it was not entered': [
    '列出后其上层文件夹被替换，未进入',
    'a folder above this one was replaced after it was listed; it was not entered',
  ],
  '请设置加密密码': ['请设置加密密码', 'Set a password for the encryption'],
  '加密文件写入失败': ['加密文件写入失败', 'The encrypted file could not be written'],
  // The workspace's file operations.
  '名称不合法或包含路径分隔符': ['名称不合法或包含路径分隔符', 'The name is not valid or contains a path separator'],
  '路径越界': ['路径越界', 'The path is outside the workspace'],
  '同名文件或目录已存在': ['同名文件或目录已存在', 'A file or folder of that name already exists'],
  '创建失败，请检查目录写入权限': ['创建失败，请检查目录写入权限', 'Could not create it; check that the folder can be written'],
  '路径不能为空': ['路径不能为空', 'The path must not be empty'],
  '仅允许删除当前工作区内的项目': ['仅允许删除当前工作区内的项目', 'Only items inside the workspace can be deleted'],
  '目标不存在': ['目标不存在', 'The item does not exist'],
  '删除失败（目录可能非空或文件被占用）': ['删除失败（目录可能非空或文件被占用）', 'Could not delete it (the folder may not be empty, or the file is in use)'],
  '参数不合法': ['参数不合法', 'The request is not valid'],
  '仅允许重命名当前工作区内的项目': ['仅允许重命名当前工作区内的项目', 'Only items inside the workspace can be renamed'],
  '源文件不存在': ['源文件不存在', 'The item to rename does not exist'],
  '目标路径越界': ['目标路径越界', 'The new path is outside the workspace'],
  '目标名称已存在': ['目标名称已存在', 'An item of the new name already exists'],
  '重命名失败': ['重命名失败', 'Could not rename it'],
  // The regular-expression engine's reasons for refusing a pattern or stopping a search.
  'pattern is NULL': ['正则表达式为空', 'The regular expression is empty'],
  'missing )': ['正则表达式缺少右括号“)”', 'The regular expression is missing a closing ")"'],
  'unmatched )': ['正则表达式中有多余的右括号“)”', 'The regular expression has a ")" without its "("'],
  'missing ] in character class': ['字符类缺少右方括号“]”', 'A character class [...] is missing its closing "]"'],
  'invalid range in character class': ['字符类中的范围无效', 'A range in a character class [...] is not valid'],
  'nothing to repeat': ['重复符号（* + ? {n}）前面没有可重复的内容', 'A repeat (* + ? {n}) follows nothing it can repeat'],
  'invalid {n,m} quantifier': ['重复次数 {n,m} 无效', 'The repeat count {n,m} is not valid'],
  'pattern ends with \\': ['正则表达式以反斜杠“\\”结尾', 'The regular expression ends with a backslash "\\"'],
  'invalid escape': ['正则表达式含有无效的转义', 'The regular expression has an escape that is not valid'],
  'invalid group syntax after (?': ['“(?”之后的分组写法无效', 'The group after "(?" is not written validly'],
  'lookbehind is not supported': ['不支持后行断言（?<= ?<!）', 'Lookbehind (?<= ?<!) is not supported'],
  'too many capture groups (max 32)': ['捕获组过多（最多 32 个）', 'Too many capture groups (at most 32)'],
  'back reference to a nonexistent group': ['反向引用了不存在的分组', 'A back reference names a group that does not exist'],
  'parentheses nested too deeply': ['括号嵌套过深', 'The parentheses are nested too deeply'],
  'pattern too large after expansion': ['正则表达式展开重复后过大', 'The regular expression is too large once its repeats are expanded'],
  'out of memory': ['内存不足', 'Out of memory'],
  'pattern not compiled': ['正则表达式未能编译', 'The regular expression could not be compiled'],
  'match aborted: backtracking step limit exceeded': [
    '匹配已中止：此正则表达式在该文本上需要的步数过多',
    'The search was stopped: this regular expression needs too many steps on this text',
  ],
  'unknown error': ['正则表达式出错', 'The regular expression failed'],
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
      // A part named "what" is itself a native text (what a file's name stands for now).
      const part = (name) => (name === 'what' ? this.native(match.groups[name]) : match.groups[name]);
      return template.replace(/\{(\w+)\}/g, (whole, name) => part(name) ?? whole);
    }
    return text;
  }
}

// Native texts that carry a detail (the system's reason, a path, a line end): a pattern with named parts ->
// [Chinese, English] templates over those parts.
export const kNativePatterns = [
  [/^File does not exist \((?<reason>.+)\)$/, '文件不存在（{reason}）', 'File does not exist ({reason})'],
  [/^the same file as (?<path>.+)$/, '与 {path} 是同一个文件（已通过该名称替换）', 'the same file as {path} (replaced through that name)'],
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
    /^Failed to write file in place \((?<reason>.+)\); the file is unchanged$/,
    '原位写入文件失败（{reason}）；文件未被改动',
    'Failed to write file in place ({reason}); the file is unchanged',
  ],
  [
    /^Failed to write file in place \((?<reason>.+)\); its previous contents are kept in (?<path>.+); earlier contents are kept in (?<earlier>.+)$/,
    '原位写入文件失败（{reason}）；原有内容保存在 {path}；更早的内容保存在 {earlier}',
    'Failed to write file in place ({reason}); its previous contents are kept in {path}; earlier contents are kept in {earlier}',
  ],
  [
    /^Failed to write file in place \((?<reason>.+)\); its previous contents are kept in (?<path>.+)$/,
    '原位写入文件失败（{reason}）；原有内容保存在 {path}',
    'Failed to write file in place ({reason}); its previous contents are kept in {path}',
  ],
  [
    /^(?<count>\d+) characters cannot be written in (?<encoding>.+); the first is (?<character>.+) \((?<code>U\+[0-9A-F]+)\) on line (?<line>\d+)$/,
    '有 {count} 个字符无法用 {encoding} 写入；第一个是第 {line} 行的 {character}（{code}）',
    '{count} characters cannot be written in {encoding}; the first is {character} ({code}) on line {line}',
  ],
  [
    /^1 character cannot be written in (?<encoding>.+); the first is (?<character>.+) \((?<code>U\+[0-9A-F]+)\) on line (?<line>\d+)$/,
    '有 1 个字符无法用 {encoding} 写入：第 {line} 行的 {character}（{code}）',
    '1 character cannot be written in {encoding}; the first is {character} ({code}) on line {line}',
  ],
  [
    /^mixed line ends: saving will write every line end as (?<eol>LF|CRLF|CR)$/,
    '混合换行符：保存时所有换行符都会写为 {eol}',
    'mixed line ends: saving will write every line end as {eol}',
  ],
  [/^a symbolic link to (?<path>.+)$/, '指向 {path} 的符号链接', 'a symbolic link to {path}'],
  [/^the same symbolic link, which now leads to (?<path>.+)$/, '同一个符号链接，它现在指向 {path}', 'the same symbolic link, which now leads to {path}'],
  [
    /^The file's name now stands for (?<what>.+); not saved$/,
    '文件名现在指向{what}，未保存',
    "The file's name now stands for {what}; not saved",
  ],
  [
    /^The file's name now stands for (?<what>.+); it is not written through; use Save As to save a copy$/,
    '文件名现在指向{what}，不会写入它；请用“另存为”保存副本',
    "The file's name now stands for {what}; it is not written through; use Save As to save a copy",
  ],
  // A save or reload refused because the file's folder was moved: where it went, and what stands at its name.
  [
    /^The file's folder (?<folder>.+) was moved to (?<to>.+); another folder stands at its name; not saved$/,
    '文件所在的文件夹 {folder} 已被移到 {to}，原名称处现在是另一个文件夹；未保存',
    "The file's folder {folder} was moved to {to}; another folder stands at its name; not saved",
  ],
  [
    /^The file's folder (?<folder>.+) was moved to (?<to>.+); another folder stands at its name; it is not written through; use Save As to save a copy$/,
    '文件所在的文件夹 {folder} 已被移到 {to}，原名称处现在是另一个文件夹；不会写入其中；请用“另存为”保存副本',
    "The file's folder {folder} was moved to {to}; another folder stands at its name; it is not written through; use Save As to save a copy",
  ],
  [
    /^The file's folder (?<folder>.+) was moved to (?<to>.+); another folder stands at its name; not reloaded; use Save As to save a copy$/,
    '文件所在的文件夹 {folder} 已被移到 {to}，原名称处现在是另一个文件夹；未重新加载；请用“另存为”保存副本',
    "The file's folder {folder} was moved to {to}; another folder stands at its name; not reloaded; use Save As to save a copy",
  ],
  [
    /^The file's folder (?<folder>.+) was moved to (?<to>.+); not saved; use Save As to save a copy$/,
    '文件所在的文件夹 {folder} 已被移到 {to}；未保存；请用“另存为”保存副本',
    "The file's folder {folder} was moved to {to}; not saved; use Save As to save a copy",
  ],
  [
    /^The file's folder (?<folder>.+) was moved to (?<to>.+); not reloaded; use Save As to save a copy$/,
    '文件所在的文件夹 {folder} 已被移到 {to}；未重新加载；请用“另存为”保存副本',
    "The file's folder {folder} was moved to {to}; not reloaded; use Save As to save a copy",
  ],
  // A save refused because the file's folder is another one now (renamed away, a link in its place).
  [
    /^The file's folder (?<folder>.+) now stands for (?<what>.+); not saved$/,
    '文件所在的文件夹 {folder} 现在指向{what}，未保存',
    "The file's folder {folder} now stands for {what}; not saved",
  ],
  [
    /^The file's folder (?<folder>.+) now stands for (?<what>.+); it is not written through; use Save As to save a copy$/,
    '文件所在的文件夹 {folder} 现在指向{what}，不会写入其中；请用“另存为”保存副本',
    "The file's folder {folder} now stands for {what}; it is not written through; use Save As to save a copy",
  ],
  // A reload refused: the name leads elsewhere now, and nothing there is read.
  [
    /^The file's name now stands for (?<what>.+); not reloaded; use Save As to save a copy$/,
    '文件名现在指向{what}，未重新加载；请用“另存为”保存副本',
    "The file's name now stands for {what}; not reloaded; use Save As to save a copy",
  ],
  [
    /^The file's folder (?<folder>.+) now stands for (?<what>.+); not reloaded; use Save As to save a copy$/,
    '文件所在的文件夹 {folder} 现在指向{what}，未重新加载；请用“另存为”保存副本',
    "The file's folder {folder} now stands for {what}; not reloaded; use Save As to save a copy",
  ],
  // An unlock refused: the name leads elsewhere now, and nothing there is read.
  [/^The file's name now stands for (?<what>.+); not unlocked$/, '文件名现在指向{what}，未解锁', "The file's name now stands for {what}; not unlocked"],
  [
    /^The file's folder (?<folder>.+) now stands for (?<what>.+); not unlocked$/,
    '文件所在的文件夹 {folder} 现在指向{what}，未解锁',
    "The file's folder {folder} now stands for {what}; not unlocked",
  ],
  // Why a restored tab shows no text of its file.
  [
    /^The text was not loaded: the file's folder (?<folder>.+) now stands for (?<what>.+), not the folder it was read in$/,
    '未载入文本：文件所在的文件夹 {folder} 现在指向{what}，已不是读入时的文件夹',
    "The text was not loaded: the file's folder {folder} now stands for {what}, not the folder it was read in",
  ],
  [
    /^The text was not loaded: the file's name now stands for (?<what>.+), not the file that was read$/,
    '未载入文本：文件名现在指向{what}，已不是读入的文件',
    "The text was not loaded: the file's name now stands for {what}, not the file that was read",
  ],
  // Saves of a tab that never loaded its file's text.
  [
    /^Nothing was written: this tab never loaded the text of (?<path>.+); to load what stands at that name now, close this tab and open the file again$/,
    '未写入任何内容：此标签从未载入 {path} 的文本；要载入该名称现在的文件，请关闭此标签后重新打开该文件',
    'Nothing was written: this tab never loaded the text of {path}; to load what stands at that name now, close this tab and open the file again',
  ],
  [
    /^Not saved: this tab never showed what (?<path>.+) holds now; its text was not loaded$/,
    '未保存：此标签从未显示 {path} 现在的内容；它的文本没有载入',
    'Not saved: this tab never showed what {path} holds now; its text was not loaded',
  ],
  [
    /^Not saved: what (?<path>.+) holds now could not be kept in a copy first \((?<reason>.+)\)$/,
    '未保存：无法先把 {path} 现在的内容保存为副本（{reason}）',
    'Not saved: what {path} holds now could not be kept in a copy first ({reason})',
  ],
  // A save whose temporary file another program took.
  [
    /^Not saved: another program took this save's temporary file before the rename; the file is unchanged$/,
    '未保存：另一个程序在重命名前拿走了此次保存的临时文件；文件没有改变',
    "Not saved: another program took this save's temporary file before the rename; the file is unchanged",
  ],
  [
    /^Not saved: another program took this save's temporary file before the rename; (?<path>.+) was not written$/,
    '未保存：另一个程序在重命名前拿走了此次保存的临时文件；{path} 没有写入',
    "Not saved: another program took this save's temporary file before the rename; {path} was not written",
  ],
  [
    /^Not saved: another program put its own file at this save's temporary name before the rename, or at the file's name right after it; (?<path>.+) now holds that file, not the text saved$/,
    '未保存：另一个程序在重命名前把它自己的文件放到了此次保存的临时名称上，或在重命名后立即放到了文件的名称上；{path} 现在是那个文件，不是保存的文本',
    "Not saved: another program put its own file at this save's temporary name before the rename, or at the file's name right after it; {path} now holds that file, not the text saved",
  ],
  [
    /^Saved; what the file held before, which this tab never showed, is kept in (?<path>.+)$/,
    '已保存；文件原有的内容（此标签从未显示过）保存在 {path}',
    'Saved; what the file held before, which this tab never showed, is kept in {path}',
  ],
  [
    /^a name in another folder \((?<folder>.+) was moved to (?<to>.+); another folder stands at its name\)$/,
    '另一个文件夹中的名称（{folder} 已被移到 {to}，原名称处现在是另一个文件夹）',
    'a name in another folder ({folder} was moved to {to}; another folder stands at its name)',
  ],
  [
    /^a name in a folder that is not there \(the file's folder (?<folder>.+) was moved to (?<to>.+)\)$/,
    '已不在的文件夹中的名称（文件所在的文件夹 {folder} 已被移到 {to}）',
    "a name in a folder that is not there (the file's folder {folder} was moved to {to})",
  ],
  [
    /^a name in another folder \((?<folder>.+) now stands for (?<what>.+)\)$/,
    '另一个文件夹中的名称（{folder} 现在指向{what}）',
    'a name in another folder ({folder} now stands for {what})',
  ],
  // The workspace folder leads elsewhere now: the tree and its acts say what became of it.
  [
    /^The workspace folder (?<folder>.+) was moved to (?<to>.+); open a folder again to work in it$/,
    '工作区文件夹 {folder} 已被移到 {to}；请重新打开文件夹后再操作',
    'The workspace folder {folder} was moved to {to}; open a folder again to work in it',
  ],
  [
    /^The workspace folder (?<folder>.+) is not the folder that was opened: (?<at>.+) now stands for (?<what>.+); open a folder again to work in it$/,
    '工作区文件夹 {folder} 已不是打开时的那个文件夹：{at} 现在是{what}；请重新打开文件夹后再操作',
    'The workspace folder {folder} is not the folder that was opened: {at} now stands for {what}; open a folder again to work in it',
  ],
  [
    /^The workspace folder (?<folder>.+) is gone: (?<at>.+) no longer exists; open a folder again to work in it$/,
    '工作区文件夹 {folder} 已不在：{at} 已不存在；请重新打开文件夹后再操作',
    'The workspace folder {folder} is gone: {at} no longer exists; open a folder again to work in it',
  ],
  [
    /^The workspace folder (?<folder>.+) cannot be opened \((?<reason>.+)\); open a folder again to work in it$/,
    '无法打开工作区文件夹 {folder}（{reason}）；请重新打开文件夹后再操作',
    'The workspace folder {folder} cannot be opened ({reason}); open a folder again to work in it',
  ],
  [
    /^The workspace folder (?<folder>.+) cannot be opened: it was not recorded when it was chosen; open a folder again to work in it$/,
    '无法打开工作区文件夹 {folder}：选择它时未能记录；请重新打开文件夹后再操作',
    'The workspace folder {folder} cannot be opened: it was not recorded when it was chosen; open a folder again to work in it',
  ],
  // An act of the workspace tree on an entry that is not what the tree showed: nothing was changed.
  [
    /^(?<path>.+) is not an entry the workspace tree listed; nothing was changed$/,
    '{path} 不是工作区树列出的项目；未做任何改动',
    '{path} is not an entry the workspace tree listed; nothing was changed',
  ],
  [
    /^The folder (?<path>.+) is not the folder the tree listed: it now stands for (?<what>.+); nothing was changed$/,
    '文件夹 {path} 已不是工作区树列出的那个文件夹：它现在是{what}；未做任何改动',
    'The folder {path} is not the folder the tree listed: it now stands for {what}; nothing was changed',
  ],
  [
    /^The file (?<path>.+) is not the file the tree listed: it now stands for (?<what>.+); nothing was changed$/,
    '文件 {path} 已不是工作区树列出的那个文件：它现在是{what}；未做任何改动',
    'The file {path} is not the file the tree listed: it now stands for {what}; nothing was changed',
  ],
  [
    /^The folder (?<path>.+) that the tree listed is gone; nothing was changed$/,
    '工作区树列出的文件夹 {path} 已不在；未做任何改动',
    'The folder {path} that the tree listed is gone; nothing was changed',
  ],
  // A chosen path passes a link another account put in a folder others may write: it is not followed.
  [
    /^(?<link>.+) is a symbolic link another account \((?<who>.+)\) put in a folder others may write; it leads to (?<path>.+); not followed$/,
    '{link} 是另一个账户（{who}）放在他人可写的文件夹中的符号链接，指向 {path}；未沿此链接继续',
    '{link} is a symbolic link another account ({who}) put in a folder others may write; it leads to {path}; not followed',
  ],
  // An open from the workspace tree of an entry that is not what the tree showed: nothing was opened.
  [
    /^(?<path>.+) is not an entry the workspace tree listed; nothing was opened$/,
    '{path} 不是工作区树列出的项目；未打开任何文件',
    '{path} is not an entry the workspace tree listed; nothing was opened',
  ],
  [
    /^The folder (?<path>.+) is not the folder the tree listed: it now stands for (?<what>.+); nothing was opened$/,
    '文件夹 {path} 已不是工作区树列出的那个文件夹：它现在是{what}；未打开任何文件',
    'The folder {path} is not the folder the tree listed: it now stands for {what}; nothing was opened',
  ],
  [
    /^The file (?<path>.+) is not the file the tree listed: it now stands for (?<what>.+); nothing was opened$/,
    '文件 {path} 已不是工作区树列出的那个文件：它现在是{what}；未打开任何文件',
    'The file {path} is not the file the tree listed: it now stands for {what}; nothing was opened',
  ],
  [
    /^The folder (?<path>.+) that the tree listed is gone; nothing was opened$/,
    '工作区树列出的文件夹 {path} 已不在；未打开任何文件',
    'The folder {path} that the tree listed is gone; nothing was opened',
  ],
  [/^Not written: the name stands for (?<what>.+), not a file$/, '未写入：该名称指向{what}，不是文件', 'Not written: the name stands for {what}, not a file'],
  // The JSON reader's code stays in the log: it means nothing to the user.
  [/^JSON syntax error \(code -?\d+\)$/, 'JSON 语法错误，文本未改动', 'JSON syntax error; the text is unchanged'],
  [/^formatted text would be larger than (?<size>.+)$/, '格式化后的文本将大于 {size}', 'formatted text would be larger than {size}'],
];

// isWrongPassword tells whether an unlock error reads as a wrong password.
export function isWrongPassword(text) {
  const lower = String(text || '').toLowerCase();
  return kWrongPasswordHints.some((hint) => lower.includes(hint.toLowerCase()));
}
