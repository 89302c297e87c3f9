// Interface texts: every text the page looks up has an English form, native error texts are shown in the
// language in effect, and the native dictionary wins over the page's own table.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { I18n, kPageTexts, kNativeTexts, kNativePatterns, isWrongPassword } from '../../../../../Apps/Folvia/web/src/i18n.js';
import { kLineOps, kCaseModes, kCodecLabels, kRedactSwitches, redactCountLabel, kHashRows, kMacroOps } from '../../../../../Apps/Folvia/web/src/toolrequests.js';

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
    [
      'Failed to write file in place (Input/output error); its previous contents are kept in /d/backup/t1-3.before-save; earlier contents are kept in /d/backup/t1-2.before-save, /d/backup/t1.before-save',
      '原位写入文件失败（Input/output error）；原有内容保存在 /d/backup/t1-3.before-save；更早的内容保存在 /d/backup/t1-2.before-save, /d/backup/t1.before-save',
    ],
    ['mixed line ends: saving will write every line end as CRLF', '混合换行符：保存时所有换行符都会写为 CRLF'],
    ['3 characters cannot be written in ISO-8859-1; the first is 中 (U+4E2D) on line 1', '有 3 个字符无法用 ISO-8859-1 写入；第一个是第 1 行的 中（U+4E2D）'],
    ['1 character cannot be written in Big5; the first is 😀 (U+1F600) on line 12', '有 1 个字符无法用 Big5 写入：第 12 行的 😀（U+1F600）'],
    ['formatted text would be larger than 64 MiB', '格式化后的文本将大于 64 MiB'],
    ["The file's folder /s/docs now stands for a symbolic link to /home/u; not saved", '文件所在的文件夹 /s/docs 现在指向指向 /home/u 的符号链接，未保存'],
    [
      "The file's folder /s/docs now stands for another folder; it is not written through; use Save As to save a copy",
      '文件所在的文件夹 /s/docs 现在指向另一个文件夹，不会写入其中；请用“另存为”保存副本',
    ],
    ['a name in another folder (/s/docs now stands for a symbolic link to /home/u)', '另一个文件夹中的名称（/s/docs 现在指向指向 /home/u 的符号链接）'],
    ['Not written: the name stands for a FIFO, socket or device, not a file', '未写入：该名称指向一个管道、套接字或设备，不是文件'],
    [
      "The file's folder /s/docs now stands for a symbolic link to /home/u; not reloaded; use Save As to save a copy",
      '文件所在的文件夹 /s/docs 现在指向指向 /home/u 的符号链接，未重新加载；请用“另存为”保存副本',
    ],
    ["The file's name now stands for a folder; not reloaded", '文件名现在指向一个文件夹，未重新加载'],
    ["The file's name now stands for another file; not unlocked", '文件名现在指向另一个文件，未解锁'],
    ["The file's folder /s/docs now stands for a symbolic link to /home/u; not unlocked", '文件所在的文件夹 /s/docs 现在指向指向 /home/u 的符号链接，未解锁'],
    [
      "The text was not loaded: the file's folder /s/docs now stands for another folder, not the folder it was read in",
      '未载入文本：文件所在的文件夹 /s/docs 现在指向另一个文件夹，已不是读入时的文件夹',
    ],
    [
      'Nothing was written: this tab never loaded the text of /s/docs/a.txt; to load what stands at that name now, close this tab and open the file again',
      '未写入任何内容：此标签从未载入 /s/docs/a.txt 的文本；要载入该名称现在的文件，请关闭此标签后重新打开该文件',
    ],
    ['Not saved: this tab never showed what /s/docs/a.txt holds now; its text was not loaded', '未保存：此标签从未显示 /s/docs/a.txt 现在的内容；它的文本没有载入'],
    ['Not saved: what /s/docs/a.txt holds now could not be kept in a copy first (No space left on device)', '未保存：无法先把 /s/docs/a.txt 现在的内容保存为副本（No space left on device）'],
    ['Saved; what the file held before, which this tab never showed, is kept in /d/backup/ab12.outside-write', '已保存；文件原有的内容（此标签从未显示过）保存在 /d/backup/ab12.outside-write'],
    [
      '/s/team is a symbolic link another account (ann, uid 1002) put in a folder others may write; it leads to /home/u/private; not followed',
      '/s/team 是另一个账户（ann, uid 1002）放在他人可写的文件夹中的符号链接，指向 /home/u/private；未沿此链接继续',
    ],
    // The folder the file was read in moved: where it went, and another folder at its name.
    [
      "The file's folder /s/docs was moved to /s/docs-old; another folder stands at its name; not saved",
      '文件所在的文件夹 /s/docs 已被移到 /s/docs-old，原名称处现在是另一个文件夹；未保存',
    ],
    [
      "The file's folder /s/docs was moved to /s/docs-old; another folder stands at its name; it is not written through; use Save As to save a copy",
      '文件所在的文件夹 /s/docs 已被移到 /s/docs-old，原名称处现在是另一个文件夹；不会写入其中；请用“另存为”保存副本',
    ],
    [
      "The file's folder /s/docs was moved to /s/docs-old; another folder stands at its name; not reloaded; use Save As to save a copy",
      '文件所在的文件夹 /s/docs 已被移到 /s/docs-old，原名称处现在是另一个文件夹；未重新加载；请用“另存为”保存副本',
    ],
    ['a name in another folder (/s/docs was moved to /s/docs-old; another folder stands at its name)', '另一个文件夹中的名称（/s/docs 已被移到 /s/docs-old，原名称处现在是另一个文件夹）'],
    ["The file's folder /s/docs was moved to /s/moved; not saved; use Save As to save a copy", '文件所在的文件夹 /s/docs 已被移到 /s/moved；未保存；请用“另存为”保存副本'],
    ["The file's folder /s/docs was moved to /s/moved; not reloaded; use Save As to save a copy", '文件所在的文件夹 /s/docs 已被移到 /s/moved；未重新加载；请用“另存为”保存副本'],
    ["a name in a folder that is not there (the file's folder /s/docs was moved to /s/moved)", '已不在的文件夹中的名称（文件所在的文件夹 /s/docs 已被移到 /s/moved）'],
    // A save whose temporary file another program took.
    ["Not saved: another program took this save's temporary file before the rename; the file is unchanged", '未保存：另一个程序在重命名前拿走了此次保存的临时文件；文件没有改变'],
    ["Not saved: another program took this save's temporary file before the rename; /s/new.txt was not written", '未保存：另一个程序在重命名前拿走了此次保存的临时文件；/s/new.txt 没有写入'],
    [
      "Not saved: another program put its own file at this save's temporary name before the rename, or at the file's name right after it; /s/a.txt now holds that file, not the text saved",
      '未保存：另一个程序在重命名前把它自己的文件放到了此次保存的临时名称上，或在重命名后立即放到了文件的名称上；/s/a.txt 现在是那个文件，不是保存的文本',
    ],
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

// The C++ string literals of the first array initialiser after |marker| in a source of the program.
function literalsAfter(relative, marker) {
  const source = readFileSync(join(sourceDir, '../../../..', relative), 'utf8');
  const from = source.indexOf(marker);
  assert.ok(from >= 0, `${relative} has ${marker}`);
  const body = source.slice(source.indexOf('{', from) + 1, source.indexOf('};', from));
  return [...body.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => JSON.parse(`"${m[1]}"`));
}

const hasChinese = (text) => /[\u3400-\u9fff]/.test(text);

test('every name the tool panels show has a text in both languages, and none is a bare id', () => {
  const zh = new I18n();
  const en = new I18n();
  en.apply({ lang: 'en', eff: 'en', dict: {} });
  // [table, id, label]: what the menus, the macro editor, the checksum table and the redaction counts show.
  const kinds = literalsAfter('Apps/Folvia/core/FVRedact.cpp', 'kCategories[kKindCount]');
  assert.equal(kinds.length, 7);
  const shown = [
    ...kLineOps.map((o) => ['line op', o.op, o.label]),
    ...kCaseModes.map(([mode, label]) => ['case', mode, label]),
    ...Object.entries(kCodecLabels).map(([op, label]) => ['codec', op, label]),
    ...kRedactSwitches.map(([key, label]) => ['redaction switch', key, label]),
    ...kinds.map((kind) => ['redaction count', kind, redactCountLabel(kind)]),
    ...kHashRows.map(([key, label]) => ['checksum', key, label]),
    ...kMacroOps.map((o) => ['macro op', o.op, o.label]),
    ...kMacroOps.flatMap((o) => o.args.filter(Boolean).map((label, i) => [`macro arg${i + 1}`, o.op, label])),
  ];
  // Case names show the case they make, alike in both languages; every other label is more than its id.
  const caseNames = new Set(kCaseModes.map(([, label]) => label).filter((label) => !hasChinese(label)));
  const faults = [];
  for (const [table, id, label] of shown) {
    const english = en.t(label);
    if (zh.t(label) !== label || !label) faults.push(`${table} ${id}: no Chinese text`);
    if (!english || hasChinese(english)) faults.push(`${table} ${id}: English shows ${JSON.stringify(english)}`);
    if ((label === id || english === id) && !caseNames.has(label)) faults.push(`${table} ${id}: shows its bare id`);
  }
  assert.deepEqual(faults, []);
  assert.equal(redactCountLabel('card'), '银行卡号');
  assert.equal(en.t(redactCountLabel('a_new_kind')), 'Other');
});

test("the regular-expression engine's and the JSON reader's reasons are user texts in both languages", () => {
  const messages = literalsAfter('velora/VClasses/Base/VRegEx.cpp', 'kMessages[] =').filter(Boolean);
  assert.ok(messages.includes('missing )'));
  const i18n = new I18n();
  const faults = [];
  for (const message of [...messages, 'unknown error']) {
    const pair = kNativeTexts[message];
    if (!pair || !hasChinese(pair[0]) || hasChinese(pair[1]) || pair[1] === message) faults.push(message);
  }
  assert.deepEqual(faults, []);
  i18n.apply({ eff: 'zh', dict: {} });
  assert.equal(i18n.native('missing )'), '正则表达式缺少右括号“)”');
  assert.equal(i18n.native('JSON syntax error (code 3)'), 'JSON 语法错误，文本未改动');
  i18n.apply({ eff: 'en', dict: {} });
  assert.equal(i18n.native('missing )'), 'The regular expression is missing a closing ")"');
  assert.equal(i18n.native('JSON syntax error (code -2)'), 'JSON syntax error; the text is unchanged');
  assert.equal(i18n.native('目标名称已存在'), 'An item of the new name already exists');
});
