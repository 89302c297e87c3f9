// Shape checks of the native answers the page applies. An answer that fails its check is reported and not
// applied at all, so the page never shows half of an unexpected answer.

const isString = (v) => typeof v === 'string';
const isBool = (v) => typeof v === 'boolean';
const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);
const isArray = Array.isArray;
const isObject = (v) => !!v && typeof v === 'object' && !isArray(v);

const kSummaryFields = {
  id: isString,
  title: isString,
  file_path: isString,
  lang_id: isString,
  encoding: isString,
  eol: isString,
  is_dirty: isBool,
  is_pinned: isBool,
  is_read_only: isBool,
  is_big_file: isBool,
  is_encrypted: isBool,
  is_locked: isBool,
};

const kPayloadFields = {
  ...kSummaryFields,
  content: isString,
  highlighted_html: isString,
  large_file: isBool,
  big_file_size: isNumber,
  big_chunk_offset: isNumber,
  big_chunk_len: isNumber,
  cursor_line: isNumber,
  cursor_col: isNumber,
  folds: isArray,
};

function hasFields(value, fields) {
  if (!isObject(value)) return false;
  for (const key of Object.keys(fields)) {
    if (!fields[key](value[key])) return false;
  }
  return true;
}

// isTabSummary checks one entry of a tab list.
export function isTabSummary(value) {
  return hasFields(value, kSummaryFields);
}

// isTabPayload checks the full object of one tab.
export function isTabPayload(value) {
  return hasFields(value, kPayloadFields);
}

// isSession checks {active_tab_id, tabs, active_tab}; an empty active_tab ({}) is allowed only without tabs.
export function isSession(value) {
  if (!isObject(value) || !isString(value.active_tab_id) || !isArray(value.tabs)) return false;
  if (!value.tabs.every(isTabSummary)) return false;
  if (value.tabs.length === 0) return isObject(value.active_tab);
  return isTabPayload(value.active_tab);
}

// foldLines returns the valid {startLine, endLine} pairs of a payload's fold list.
export function foldLines(folds) {
  if (!isArray(folds)) return [];
  const out = [];
  for (const f of folds) {
    if (!isObject(f) || !Number.isInteger(f.startLine) || !Number.isInteger(f.endLine)) continue;
    if (f.startLine >= 1 && f.endLine > f.startLine) out.push({ startLine: f.startLine, endLine: f.endLine });
  }
  return out;
}

export { isObject, isString, isBool, isNumber };
