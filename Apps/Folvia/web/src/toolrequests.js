// The text tools' requests: which ops exist, which of them ask for a value first, and the request each tool
// dialog sends. Kept apart from the screen so the requests can be checked without a page.

// Line operations. |ask| names the value the op asks for before it runs.
export const kLineOps = [
  { op: 'sort_asc', label: '升序排列' },
  { op: 'sort_desc', label: '降序排列' },
  { op: 'sort_asc_ci', label: '升序排列（忽略大小写）' },
  { op: 'sort_desc_ci', label: '降序排列（忽略大小写）' },
  { op: 'sort_num_asc', label: '按数值升序' },
  { op: 'sort_num_desc', label: '按数值降序' },
  { op: 'sort_len_asc', label: '按长度升序' },
  { op: 'sort_len_desc', label: '按长度降序' },
  { op: 'unique_all', label: '删除重复行' },
  { op: 'unique_ci', label: '删除重复行（忽略大小写）' },
  { op: 'unique_consecutive', label: '删除相邻重复行' },
  { op: 'remove_empty_lines', label: '删除空行' },
  { op: 'remove_blank_lines', label: '删除空白行' },
  { op: 'trim_both', label: '去除首尾空白' },
  { op: 'trim_leading', label: '去除行首空白' },
  { op: 'trim_trailing', label: '去除行尾空白' },
  { op: 'reverse_lines', label: '反转行序' },
  { op: 'duplicate_lines', label: '重复每一行' },
  { op: 'join_lines', label: '合并行...', ask: 'delimiter', fallback: ' ' },
  { op: 'split_lines', label: '拆分行...', ask: 'delimiter', fallback: ',' },
  { op: 'insert_line_numbers', label: '插入行号...', ask: 'numbers' },
];

export const kCaseModes = [
  ['upper_case', '大写'],
  ['lower_case', '小写'],
  ['title_case', '标题格式'],
  ['sentence_case', '句首大写'],
  ['invert_case', '大小写互换'],
  ['snake_case', 'snake_case'],
  ['camel_case', 'camelCase'],
  ['kebab_case', 'kebab-case'],
];

export const kCodecOps = [
  'base64_encode',
  'base64_decode',
  'url_encode',
  'url_decode',
  'hex_encode',
  'hex_encode_spaced',
  'hex_decode',
  'html_escape',
  'html_unescape',
  'unicode_escape',
  'unicode_unescape',
  'json_format',
  'json_minify',
  'xml_format',
];

// The codec ops' names as the menu and the result pane show them (interface texts).
export const kCodecLabels = {
  base64_encode: 'Base64 编码',
  base64_decode: 'Base64 解码',
  url_encode: 'URL 编码',
  url_decode: 'URL 解码',
  hex_encode: '十六进制编码',
  hex_encode_spaced: '十六进制编码（空格分隔）',
  hex_decode: '十六进制解码',
  html_escape: 'HTML 转义',
  html_unescape: 'HTML 反转义',
  unicode_escape: 'Unicode 转义',
  unicode_unescape: 'Unicode 反转义',
  json_format: 'JSON 格式化',
  json_minify: 'JSON 压缩',
  xml_format: 'XML 格式化',
};

// The checksum table's rows: [the key in the "folvia.computeHashes" answer, its label (an interface text)].
export const kHashRows = [
  ['byteLength', '字节数'],
  ['crc32', 'CRC-32'],
  ['crc32c', 'CRC-32C'],
  ['adler32', 'Adler-32'],
  ['md5', 'MD5'],
  ['sha1', 'SHA-1'],
  ['sha256', 'SHA-256'],
  ['sha512', 'SHA-512'],
];

// lineOpRequest returns the "folvia.lineOp" request. "delimiter" is always sent: the native default is a
// space, which would, for example, make a comment toggle of the prefix " ".
export function lineOpRequest(tabId, text, op, values = {}) {
  const spec = kLineOps.find((o) => o.op === op);
  const delimiter = typeof values.delimiter === 'string' && values.delimiter !== '' ? values.delimiter : (spec && spec.fallback) || ' ';
  const request = { tabId, text, op, delimiter };
  if (op === 'insert_line_numbers') {
    request.startNum = intOr(values.startNum, 1);
    request.stepNum = intOr(values.stepNum, 1);
    request.padWidth = Math.max(0, Math.min(16, intOr(values.padWidth, 2)));
    request.prefixSep = typeof values.prefixSep === 'string' ? values.prefixSep : '. ';
  }
  return request;
}

// selectedLineBlocks returns the runs of whole lines the selection covers, for the line and tab/space tools:
// a range that selects something covers the lines from its start's to its end's, except a last line it reaches
// only at its column 1; ranges on the same or neighbouring lines make one block, so a block selection (one
// range per line) is sorted as one. A block is {startLine, endLine, from, to}: from the start of its first line
// to past the line end of its last (the end of the text when that is the last line), so a tool that drops
// lines drops their line ends too. Empty when no range selects anything (the tools then take the document).
export function selectedLineBlocks(state) {
  const doc = state.doc;
  const spans = [];
  for (const range of state.selection.ranges) {
    if (range.empty) continue;
    const first = doc.lineAt(range.from).number;
    let last = doc.lineAt(range.to).number;
    if (last > first && range.to === doc.line(last).from) last--;
    spans.push([first, last]);
  }
  spans.sort((a, b) => a[0] - b[0]);
  const blocks = [];
  for (const [first, last] of spans) {
    const previous = blocks[blocks.length - 1];
    if (previous && first <= previous.endLine + 1) previous.endLine = Math.max(previous.endLine, last);
    else blocks.push({ startLine: first, endLine: last });
  }
  return blocks.map((b) => {
    const end = doc.line(b.endLine);
    return { ...b, from: doc.line(b.startLine).from, to: b.endLine < doc.lines ? end.to + 1 : end.to };
  });
}

// toggleCommentRequest returns the request for lines startLine..endLine with the language's line comment, or
// null when the language has none (the command is then disabled).
export function toggleCommentRequest(tabId, text, startLine, endLine, lineComment) {
  if (typeof lineComment !== 'string' || !lineComment) return null;
  return { tabId, text, startLine, endLine: Math.max(startLine, endLine), prefix: lineComment };
}

// Column editing. A rectangle comes from the editor's selection ranges: first and last line, and the columns
// (code points, from 1) of the leftmost start and the rightmost end.
export function selectionRect(state) {
  const ranges = state.selection.ranges;
  let startLine = Infinity;
  let endLine = 0;
  let startCol = Infinity;
  let endCol = 0;
  for (const r of ranges) {
    const a = state.doc.lineAt(r.from);
    const b = state.doc.lineAt(r.to);
    startLine = Math.min(startLine, a.number);
    endLine = Math.max(endLine, b.number);
    const colFrom = codePoints(a.text, r.from - a.from) + 1;
    const colTo = codePoints(b.text, r.to - b.from) + 1;
    startCol = Math.min(startCol, colFrom, colTo);
    endCol = Math.max(endCol, colFrom, colTo);
  }
  // The last column of the block is the one before the selection's end; an empty block still covers one.
  return { startLine, endLine, startCol, endCol: Math.max(startCol, endCol - 1), column: startCol };
}

function codePoints(text, units) {
  return [...text.slice(0, units)].length;
}

// columnRequest returns [method, request] for the column editor's choice.
export function columnRequest(kind, tabId, text, rect, values = {}) {
  const lines = { startLine: rect.startLine, endLine: rect.endLine };
  switch (kind) {
    case 'text':
      return ['folvia.columnInsertText', { tabId, text, ...lines, column: rect.column, insertText: String(values.insertText || '') }];
    case 'numbers':
      return [
        'folvia.columnInsertNumbers',
        {
          tabId,
          text,
          ...lines,
          column: rect.column,
          initVal: intOr(values.initVal, 1),
          stepVal: intOr(values.stepVal, 1),
          repeatCount: Math.max(1, intOr(values.repeatCount, 1)),
          padZeros: Math.max(0, Math.min(64, intOr(values.padZeros, 0))),
          format: ['dec', 'hex', 'HEX', 'oct', 'bin'].includes(values.format) ? values.format : 'dec',
          prefix: String(values.prefix || ''),
          suffix: String(values.suffix || ''),
        },
      ];
    case 'delete':
      return ['folvia.columnDeleteRange', { tabId, text, ...lines, startCol: rect.startCol, endCol: rect.endCol }];
    case 'extract':
      return ['folvia.columnExtractRange', { text, ...lines, startCol: rect.startCol, endCol: rect.endCol }];
    default:
      return null;
  }
}

// Redaction: the seven switches, all on unless turned off: [switch, label, the kind's key in the answer's
// "counts"].
export const kRedactSwitches = [
  ['phone', '手机号', 'phone'],
  ['idCard', '身份证号', 'idCard'],
  ['email', '邮箱', 'email'],
  ['ip', 'IP 地址', 'ip'],
  ['jwt', 'JWT', 'jwt'],
  ['secret', '密钥/令牌', 'secret'],
  ['bankCard', '银行卡号', 'card'],
];

// redactCountLabel returns the label (an interface text) of a kind in a redaction answer's "counts"; a kind
// this page does not know is "other" rather than its bare key.
export function redactCountLabel(kind) {
  const entry = kRedactSwitches.find(([, , key]) => key === kind);
  return entry ? entry[1] : '其它';
}

export function redactRequest(tabId, text, switches = {}, applyToTab = false) {
  const request = { tabId, text, applyToTab };
  for (const [key] of kRedactSwitches) request[key] = switches[key] !== false;
  return request;
}

// validMappings keeps the {token, value, category} entries of a redaction answer.
export function validMappings(list) {
  if (!Array.isArray(list)) return [];
  return list.filter((m) => m && typeof m.token === 'string' && m.token && typeof m.value === 'string').map((m) => ({ token: m.token, value: m.value, category: String(m.category || '') }));
}

// Macros. The ops a step may use, as the macro player knows them: {op, label, args}, |args| the labels of
// arg1 and arg2 where the op reads them (null where it does not). Labels are interface texts.
const kWidth = '宽度（空 = Tab 宽度设置）';
export const kMacroOps = [
  { op: 'trim_trailing', label: '去除行尾空白', args: [null, null] },
  { op: 'trim_leading', label: '去除行首空白', args: [null, null] },
  { op: 'trim_both', label: '去除首尾空白', args: [null, null] },
  { op: 'tabs_to_spaces', label: 'Tab 转空格', args: [kWidth, null] },
  { op: 'spaces_to_tabs', label: '行首空格转 Tab', args: [kWidth, null] },
  { op: 'insert_line_numbers', label: '插入行号', args: ['行号后的分隔', null] },
  { op: 'remove_empty_lines', label: '删除空行', args: [null, null] },
  { op: 'remove_blank_lines', label: '删除空白行', args: [null, null] },
  { op: 'sort_asc', label: '升序排列', args: [null, null] },
  { op: 'sort_desc', label: '降序排列', args: [null, null] },
  { op: 'unique_all', label: '删除重复行', args: [null, null] },
  { op: 'reverse_lines', label: '反转行序', args: [null, null] },
  { op: 'upper_case', label: '大写', args: [null, null] },
  { op: 'lower_case', label: '小写', args: [null, null] },
  { op: 'title_case', label: '标题格式', args: [null, null] },
  { op: 'snake_case', label: 'snake_case', args: [null, null] },
  { op: 'camel_case', label: 'camelCase', args: [null, null] },
  { op: 'kebab_case', label: 'kebab-case', args: [null, null] },
  { op: 'replace_normal', label: '替换（普通）', args: ['查找内容', '替换为'] },
  { op: 'replace_extended', label: '替换（扩展）', args: ['查找内容', '替换为'] },
  { op: 'replace_regex', label: '替换（正则表达式）', args: ['查找内容', '替换为'] },
  { op: 'json_format', label: 'JSON 格式化', args: [null, null] },
  { op: 'json_minify', label: 'JSON 压缩', args: [null, null] },
];
export const kMaxMacroSteps = 16;

// stepsJson returns the "stepsJson" text of the step editor's rows: rows without an op are left out, at most
// 16 steps, every field a string.
export function stepsJson(rows) {
  const steps = [];
  for (const row of rows || []) {
    const op = String((row && row.op) || '').trim();
    if (!op) continue;
    steps.push({ op, arg1: String(row.arg1 ?? ''), arg2: String(row.arg2 ?? '') });
    if (steps.length === kMaxMacroSteps) break;
  }
  return JSON.stringify(steps);
}

// validMacros keeps the well-formed entries of a macro list.
export function validMacros(list) {
  if (!Array.isArray(list)) return [];
  return list.filter((m) => m && typeof m.id === 'string' && m.id && typeof m.name === 'string').map((m) => ({ id: m.id, name: m.name, shortcut: typeof m.shortcut === 'string' ? m.shortcut : '', builtin: m.builtin === true, steps: Array.isArray(m.steps) ? m.steps : [] }));
}

// Shortcuts are written as the menus show them: the modifiers Ctrl, Alt and Shift in that order, then the
// key: a letter or digit as itself ("Ctrl+Alt+1"), a function key by its name ("F5"), any other key by its
// physical name ("Ctrl+BracketLeft"). Keys are compared by where they are, not by what they type, so Shift and
// the keyboard layout do not change a shortcut.

const kModifierKeys = new Set(['Control', 'Alt', 'AltGraph', 'Shift', 'Meta', 'OS', 'Super', 'Hyper', 'CapsLock']);

// The names other spellings of a key go by, from the characters and short names editor keymaps use.
const kKeyAliases = {
  '=': 'equal',
  '-': 'minus',
  '/': 'slash',
  '\\': 'backslash',
  '[': 'bracketleft',
  ']': 'bracketright',
  ',': 'comma',
  '.': 'period',
  ';': 'semicolon',
  "'": 'quote',
  '`': 'backquote',
  ' ': 'space',
  esc: 'escape',
  return: 'enter',
  del: 'delete',
  up: 'arrowup',
  down: 'arrowdown',
  left: 'arrowleft',
  right: 'arrowright',
};

// keyName returns the name of the key of a key event, as a shortcut writes it.
export function keyName(event) {
  const code = String(event.code || '');
  if (/^Key[A-Z]$/.test(code)) return code.slice(3);
  if (/^Digit[0-9]$/.test(code)) return code.slice(5);
  if (code) return code;
  const key = String(event.key || '');
  return key.length === 1 ? key.toUpperCase() : key;
}

// shortcutOfEvent returns the shortcut text of a key press ("Ctrl+Alt+1"), or '' for a modifier key alone.
export function shortcutOfEvent(event) {
  if (kModifierKeys.has(event.key)) return '';
  const parts = [];
  if (event.ctrlKey || event.metaKey) parts.push('Ctrl');
  if (event.altKey) parts.push('Alt');
  if (event.shiftKey) parts.push('Shift');
  parts.push(keyName(event));
  return parts.join('+');
}

// canonical returns the comparable form of a shortcut: "ctrl+alt+shift+key", the modifiers present in that
// order and the key lower-cased under its physical name.
function canonical(mods, key) {
  const lower = key.toLowerCase();
  const name = kKeyAliases[lower] || lower;
  return `${mods.ctrl ? 'ctrl+' : ''}${mods.alt ? 'alt+' : ''}${mods.shift ? 'shift+' : ''}${name}`;
}

// shortcutId returns the comparable form of a shortcut text ("Ctrl+Shift+M"), or '' when it names no key.
export function shortcutId(text) {
  const parts = String(text || '').split(/\+(?!$)/).map((p) => p.trim());
  const key = parts.pop();
  if (!key) return '';
  const mods = { ctrl: false, alt: false, shift: false };
  for (const p of parts.map((q) => q.toLowerCase())) {
    if (p === 'ctrl' || p === 'control' || p === 'cmd' || p === 'meta' || p === 'mod') mods.ctrl = true;
    else if (p === 'alt') mods.alt = true;
    else if (p === 'shift') mods.shift = true;
    else return '';
  }
  return canonical(mods, key);
}

// keymapShortcutId returns the comparable form of an editor keymap's key name ("Mod-Shift-k", "Alt-A":
// an upper-case letter there means Shift), or '' when it names no key.
export function keymapShortcutId(name) {
  const parts = String(name || '').split(/-(?!$)/);
  let key = parts.pop();
  if (!key) return '';
  const mods = { ctrl: false, alt: false, shift: false };
  for (const p of parts.map((q) => q.toLowerCase())) {
    if (p === 'mod' || p === 'ctrl' || p === 'c' || p === 'control' || p === 'cmd' || p === 'meta' || p === 'm') mods.ctrl = true;
    else if (p === 'alt' || p === 'a') mods.alt = true;
    else if (p === 'shift' || p === 's') mods.shift = true;
    else return '';
  }
  if (/^[A-Z]$/.test(key)) mods.shift = true;
  if (key === 'Space') key = ' ';
  return canonical(mods, key);
}

// shortcutMatches tells whether a key event is the shortcut text ("Ctrl+Shift+M", "Alt+Shift+S").
export function shortcutMatches(event, shortcut) {
  const id = shortcutId(shortcut);
  return id !== '' && shortcutId(shortcutOfEvent(event)) === id;
}

// shortcutProblem tells why |shortcut| cannot be a macro's: null when it can (or is empty: no shortcut);
// {reason: 'modifier'} without Ctrl or Alt (plain keys type text; a function key alone is fine),
// {reason: 'editor'} when |taken| (a Set of shortcutId forms of the editor's own keys) holds it, or
// {reason: 'macro', macro} when another of |macros| has it.
export function shortcutProblem(shortcut, taken, macros) {
  const id = shortcutId(shortcut);
  if (!id) return null;
  const key = id.split('+').pop();
  if (!id.startsWith('ctrl+') && !id.startsWith('alt+') && !/^f([1-9]|1[0-9]|2[0-4])$/.test(key)) return { reason: 'modifier' };
  if (taken.has(id)) return { reason: 'editor' };
  const macro = (macros || []).find((m) => shortcutId(m.shortcut) === id);
  return macro ? { reason: 'macro', macro } : null;
}

function intOr(value, fallback) {
  const n = Number(value);
  return Number.isFinite(n) && String(value).trim() !== '' ? Math.trunc(n) : fallback;
}
