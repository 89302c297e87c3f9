// Interface texts: every text the page looks up has an English form, native error texts are shown in the
// language in effect, and the native dictionary wins over the page's own table.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { I18n, kPageTexts, kNativeTexts, kNativePatterns, isWrongPassword } from '../../../../../Apps/Folvia/web/src/i18n.js';

// The page's sources: found from this file when run from the source tree, else where the build says.
const sourceDir = process.env.FOLVIA_WEB_SOURCE
  ? join(process.env.FOLVIA_WEB_SOURCE, 'src')
  : join(dirname(fileURLToPath(import.meta.url)), '../../../../../Apps/Folvia/web/src');

test('every looked-up text of the page has an English form', () => {
  const missing = [];
  for (const file of readdirSync(sourceDir).filter((f) => f.endsWith('.js'))) {
    const text = readFileSync(join(sourceDir, file), 'utf8');
    for (const m of text.matchAll(/\bt\('([^']+)'/g)) if (!(m[1] in kPageTexts)) missing.push(`${file}: ${m[1]}`);
  }
  assert.deepEqual(missing, []);
});

test('texts follow the language in effect; the native dictionary comes first', () => {
  const i18n = new I18n();
  assert.equal(i18n.t('保存'), '保存');
  assert.equal(i18n.apply({ lang: 'en', eff: 'en', dict: { 保存: 'Save!' } }), true);
  assert.equal(i18n.t('保存'), 'Save!');
  assert.equal(i18n.t('另存为...'), 'Save As...');
  assert.equal(i18n.t('已保存 {n} 个文件', { n: 3 }), 'Saved 3 files');
  assert.equal(i18n.t('未知'), '未知'); // unknown keys show as they are
  // An answer of another shape changes nothing.
  assert.equal(i18n.apply({ eff: 'fr' }), false);
  assert.equal(i18n.apply(null), false);
  assert.equal(i18n.lang, 'en');
});

test('native error texts are shown in the language in effect', () => {
  const i18n = new I18n();
  const cases = [
    ['Tab not found', '标签页不存在', 'Tab not found'],
    ['密码不能为空', '密码不能为空', 'The password must not be empty'],
    ['对话框正忙', '对话框已打开，请先完成它', 'A dialog is already open; finish it first'],
    ['some new text', 'some new text', 'some new text'],
  ];
  for (const [native, zh, en] of cases) {
    i18n.apply({ eff: 'zh', dict: {} });
    assert.equal(i18n.native(native), zh);
    i18n.apply({ eff: 'en', dict: {} });
    assert.equal(i18n.native(native), en);
  }
  assert.equal(i18n.native(''), 'The operation failed');
  for (const [key, [zh, en]] of Object.entries(kNativeTexts)) assert.ok(key && zh && en);
  assert.equal(isWrongPassword('解密失败：密码错误或文件已被篡改'), true);
  assert.equal(isWrongPassword('不是有效的 Folvia 加密文档 (.zvenc)'), false);
});

test('the page table agrees with the native dictionary on every text both have', () => {
  const native = readFileSync(join(sourceDir, '../../core/FVStoreUiDictionary.cpp'), 'utf8');
  const text = '"((?:[^"\\\\]|\\\\.)*)"';
  const entries = [...native.matchAll(new RegExp(`\\{(?:${text}|(kFV\\w+)),\\s*(?:${text}|(kFV\\w+))\\}`, 'g'))];
  // Every pair of the table is read (its size is asserted beside it), so none escapes the comparison; the
  // product's names come from the identity header (both sides constants) and are not texts of the page.
  const declared = /kUiDictionaryCount == (\d+)/.exec(native);
  assert.ok(declared, 'the native table states its size');
  assert.equal(entries.length, Number(declared[1]));
  const pairs = entries.filter((m) => m[1] !== undefined && m[3] !== undefined).map((m) => [JSON.parse(`"${m[1]}"`), JSON.parse(`"${m[3]}"`)]);
  const differ = pairs.filter(([key, en]) => key in kPageTexts && kPageTexts[key] !== en).map(([key, en]) => `${key}: page "${kPageTexts[key]}", native "${en}"`);
  assert.deepEqual(differ, []);
});

test('counts choose the English word for one or many; native names drop their Chinese part in English', () => {
  const i18n = new I18n();
  i18n.apply({ eff: 'en', dict: {} });
  assert.equal(i18n.t('共 {n} 处匹配', { n: 1 }), '1 match');
  assert.equal(i18n.t('共 {n} 处匹配', { n: 2 }), '2 matches');
  assert.equal(i18n.t('{total} 处匹配，{files} 个文件（共扫描 {scanned} 个）', { total: 0, files: 1, scanned: 3 }), '0 matches in 1 file (3 scanned)');
  const names = [
    ['Plain Text (纯文本)', 'Plain Text'],
    ['Log File (日志)', 'Log File'],
    ['Number All Lines (一键行号前缀 01. 02.)', 'Number All Lines'],
    ['C++', 'C++'],
    ['Save (.zvenc)', 'Save (.zvenc)'],
    ['纯文本', '纯文本'],
  ];
  for (const [text, en] of names) assert.equal(i18n.name(text), en);
  i18n.apply({ eff: 'zh', dict: {} });
  assert.equal(i18n.t('共 {n} 处匹配', { n: 1 }), '共 1 处匹配');
  assert.equal(i18n.name('Plain Text (纯文本)'), 'Plain Text (纯文本)');
});

test('native texts with a reason or a path keep it in both languages', () => {
  const i18n = new I18n();
  const rows = [
    ['Failed to write file atomically (Permission denied)', '写入文件失败（Permission denied）'],
    ['No permission to write this file (Permission denied); use Save As to save a copy', '没有写入此文件的权限（Permission denied）；请用“另存为”保存副本'],
    ['Failed to write file in place (No space left on device); its previous contents are kept in /d/backup/t1.before-save', '原位写入文件失败（No space left on device）；原有内容保存在 /d/backup/t1.before-save'],
    ['mixed line ends: saving will write every line end as CRLF', '混合换行符：保存时所有换行符都会写为 CRLF'],
    ['formatted text would be larger than 64 MiB', '格式化后的文本将大于 64 MiB'],
  ];
  for (const [text, chinese] of rows) assert.equal(i18n.native(text), chinese);
  assert.equal(i18n.apply({ lang: 'en', eff: 'en', dict: {} }), true);
  for (const [text] of rows) assert.equal(i18n.native(text), text);
  // A text that only starts like a known one is shown as it came.
  assert.equal(i18n.native('Failed to write file atomically (x) and more'), 'Failed to write file atomically (x) and more');
  for (const [pattern, chinese, english] of kNativePatterns) {
    const names = [...pattern.source.matchAll(/\?<(\w+)>/g)].map((m) => m[1]).sort();
    for (const template of [chinese, english]) assert.deepEqual([...template.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort(), names);
  }
});
