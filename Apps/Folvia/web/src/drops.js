// Dropped files: paths the native side hands over (a drop on the window, a later start's files) and files
// dropped into the page itself; and the guard that keeps drops and links from taking the page away.

import { isObject } from './shapes.js';
import { bridge, t, app, notify, reportUnexpected } from './page.js';
import { call, applyAnswer } from './session.js';
import { commands, startDiff } from './commands.js';

const kDropLimitBytes = 4 * 1024 * 1024; // larger dropped files must go through the open dialog
const kMaxPathArguments = 16; // the most paths one command line opens (the native side's limit)

export function onFilesDropped(data) {
  if (!isObject(data) || !Array.isArray(data.paths)) return reportUnexpected();
  (async () => {
    for (const path of data.paths) if (typeof path === 'string' && path) await commands.openPath(path);
    // A command line (this start's or a later one's) named more paths than the program opens at once: said
    // after the opens, so that no message of theirs covers it.
    if (Number.isInteger(data.notOpened) && data.notOpened > 0) notify(t('另有 {n} 个路径未打开：一次最多打开 {max} 个', { n: data.notOpened, max: kMaxPathArguments }), true, { about: '' });
    // Paths whose names are not UTF-8 (shown with those bytes as \xHH): the page's texts cannot name them.
    const notUtf8 = Array.isArray(data.notUtf8) ? data.notUtf8.filter((name) => typeof name === 'string' && name) : [];
    if (notUtf8.length) notify(t('无法打开 {names}：文件名不是有效的 UTF-8', { names: notUtf8.join(', ') }), true, { about: '' });
    // A later start's "--diff": compare the two files it handed over.
    if (Array.isArray(data.diff) && data.diff.length === 2) {
      const byPath = (p) => [...app.tabs.values()].find((tab) => tab.summary && tab.summary.file_path === p);
      const pair = data.diff.map(byPath);
      if (pair[0] && pair[1]) await startDiff(pair.map((tab) => tab.id));
    }
  })();
}

function bytesToBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

async function onDomDrop(event) {
  event.preventDefault();
  const files = event.dataTransfer ? [...event.dataTransfer.files] : [];
  for (const file of files) {
    if (file.size > kDropLimitBytes) {
      notify(t('拖放的文件超过 4 MiB，请用“打开文件”打开'), true, { about: '' });
      continue;
    }
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      applyAnswer(await call('folvia.openDroppedFile', { name: file.name, base64: bytesToBase64(bytes) }));
    } catch {
      notify(t('无法读取拖放的文件'), true, { about: '' });
    }
  }
}

export function guardNavigation() {
  // Nothing dropped or clicked takes the page away from itself.
  document.addEventListener('dragover', (e) => e.preventDefault());
  document.addEventListener('drop', onDomDrop);
  document.addEventListener('click', (e) => {
    const link = e.target.closest && e.target.closest('a');
    if (!link) return;
    e.preventDefault();
    // A web link opens in the browser; the native side accepts only http and https.
    const href = link.getAttribute('href') || '';
    if (/^https?:\/\//.test(href)) bridge.call('folvia.openUrl', { url: href }).catch(() => {});
  });
  document.addEventListener('auxclick', (e) => e.preventDefault());
}
