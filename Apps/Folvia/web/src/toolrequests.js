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

// Redaction: the seven switches, all on unless turned off.
export const kRedactSwitches = [
  ['phone', '手机号'],
  ['idCard', '身份证号'],
  ['email', '邮箱'],
  ['ip', 'IP 地址'],
  ['jwt', 'JWT'],
  ['secret', '密钥/令牌'],
  ['bankCard', '银行卡号'],
];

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

// Macros. The ops a step may use, as the macro player knows them.
export const kMacroOps = [
  'trim_trailing',
  'trim_leading',
  'trim_both',
  'tabs_to_spaces',
  'spaces_to_tabs',
  'insert_line_numbers',
  'remove_empty_lines',
  'remove_blank_lines',
  'sort_asc',
  'sort_desc',
  'unique_all',
  'reverse_lines',
  'upper_case',
  'lower_case',
  'title_case',
  'snake_case',
  'camel_case',
  'kebab_case',
  'replace_normal',
  'replace_extended',
  'replace_regex',
  'json_format',
  'json_minify',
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

// shortcutMatches tells whether a key event is the shortcut text ("Ctrl+Shift+M", "Alt+Shift+S").
export function shortcutMatches(event, shortcut) {
  if (!shortcut) return false;
  const parts = shortcut.split('+').map((p) => p.trim().toLowerCase());
  const key = parts.pop();
  if (!key) return false;
  const want = { ctrl: parts.includes('ctrl'), shift: parts.includes('shift'), alt: parts.includes('alt') };
  if (want.ctrl !== !!(event.ctrlKey || event.metaKey) || want.shift !== !!event.shiftKey || want.alt !== !!event.altKey) return false;
  const code = event.code || '';
  const pressed = code.startsWith('Key') ? code.slice(3).toLowerCase() : code.startsWith('Digit') ? code.slice(5) : String(event.key || '').toLowerCase();
  return pressed === key;
}

function intOr(value, fallback) {
  const n = Number(value);
  return Number.isFinite(n) && String(value).trim() !== '' ? Math.trunc(n) : fallback;
}
