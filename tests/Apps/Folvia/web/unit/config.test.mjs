// Settings: the store's snake_case record and the camelCase "folvia.saveConfig" request.
import test from 'node:test';
import assert from 'node:assert/strict';
import { saveConfigRequest, normalizeConfig, kConfigKeys, kConfigDefaults } from '../../../../../Apps/Folvia/web/src/config.js';

test('every settings key maps to its request key, and only present keys are sent', () => {
  const all = {
    theme: 'light',
    lang: 'en',
    font_size: 16.7,
    tab_size: 2,
    insert_spaces: false,
    word_wrap: true,
    show_whitespace: true,
    show_eol: true,
    show_line_numbers: false,
    show_minimap: true,
    show_function_list: true,
    show_workspace_sidebar: false,
    auto_save_session: false,
    default_encoding: 'GBK',
    default_eol: 'CRLF',
  };
  assert.deepEqual(saveConfigRequest(all), {
    theme: 'light',
    lang: 'en',
    fontSize: 16,
    tabSize: 2,
    insertSpaces: false,
    wordWrap: true,
    showWhitespace: true,
    showEol: true,
    showLineNumbers: false,
    showMinimap: true,
    showFunctionList: true,
    showWorkspaceSidebar: false,
    autoSaveSession: false,
    defaultEncoding: 'GBK',
    defaultEol: 'CRLF',
  });
  assert.deepEqual(saveConfigRequest({ word_wrap: true }), { wordWrap: true });
  assert.deepEqual(saveConfigRequest({}), {});
  assert.equal(kConfigKeys.length, 15);
});

test('unknown keys and values of the wrong kind are never sent', () => {
  assert.deepEqual(
    saveConfigRequest({ fontSize: 20, active_workspace_dir: '/x', font_size: 'big', word_wrap: 1, theme: null }),
    {},
  );
  assert.deepEqual(saveConfigRequest({ font_size: NaN, tab_size: Infinity }), {});
});

test('the store record is completed with defaults, wrong kinds dropped', () => {
  const c = normalizeConfig({ theme: 'light', font_size: '20', word_wrap: true, extra: 1 });
  assert.equal(c.theme, 'light');
  assert.equal(c.font_size, kConfigDefaults.font_size);
  assert.equal(c.word_wrap, true);
  assert.equal('extra' in c, false);
  assert.deepEqual(normalizeConfig(null), kConfigDefaults);
  assert.deepEqual(normalizeConfig([1]), kConfigDefaults);
});
