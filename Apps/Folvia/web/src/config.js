// Settings. The store answers its settings with snake_case keys (its settings file); "folvia.saveConfig" takes
// camelCase keys and changes only the keys present. The page keeps the store's record and sends only changes.

export const kConfigKeys = [
  ['theme', 'theme', 'string'],
  ['lang', 'lang', 'string'],
  ['font_size', 'fontSize', 'number'],
  ['tab_size', 'tabSize', 'number'],
  ['insert_spaces', 'insertSpaces', 'boolean'],
  ['word_wrap', 'wordWrap', 'boolean'],
  ['show_whitespace', 'showWhitespace', 'boolean'],
  ['show_eol', 'showEol', 'boolean'],
  ['show_line_numbers', 'showLineNumbers', 'boolean'],
  ['show_minimap', 'showMinimap', 'boolean'],
  ['show_function_list', 'showFunctionList', 'boolean'],
  ['show_workspace_sidebar', 'showWorkspaceSidebar', 'boolean'],
  ['auto_save_session', 'autoSaveSession', 'boolean'],
  ['default_encoding', 'defaultEncoding', 'string'],
  ['default_eol', 'defaultEol', 'string'],
];

export const kConfigDefaults = {
  theme: 'dark',
  lang: 'auto',
  font_size: 14,
  tab_size: 4,
  insert_spaces: true,
  word_wrap: false,
  show_whitespace: false,
  show_eol: false,
  show_line_numbers: true,
  show_minimap: false,
  show_function_list: false,
  show_workspace_sidebar: true,
  auto_save_session: true,
  default_encoding: 'UTF-8',
  default_eol: 'LF',
  active_workspace_dir: '',
};

// normalizeConfig returns a full settings record from the store's answer: each key of the right kind is taken,
// anything missing or of the wrong kind keeps its default.
export function normalizeConfig(stored) {
  const out = { ...kConfigDefaults };
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return out;
  for (const key of Object.keys(kConfigDefaults)) {
    if (typeof stored[key] === typeof kConfigDefaults[key]) out[key] = stored[key];
  }
  return out;
}

// saveConfigRequest turns changes given with the store's snake_case keys into the camelCase request of
// "folvia.saveConfig". Unknown keys and values of the wrong kind are dropped, so a request changes only what
// the page meant to change.
export function saveConfigRequest(changes) {
  const request = {};
  for (const [snake, camel, kind] of kConfigKeys) {
    if (!Object.hasOwn(changes, snake)) continue;
    let value = changes[snake];
    if (kind === 'number') value = Number.isFinite(value) ? Math.trunc(value) : undefined;
    if (typeof value !== kind) continue;
    request[camel] = value;
  }
  return request;
}
