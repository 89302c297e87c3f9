// The words of the questions about unsaved text: the one the program's close asks about unsaved text that no
// hot backup holds, the one a save refused over another program's change asks, and the ones a save asks
// before it writes over a file (an existing file a save dialog's choice took, a file another tab holds with
// unsaved edits). Every button of each does what it says.
//
// The close question: the other tabs with unsaved changes have a backup and come back at the next start; the
// question is only about these, and so are its buttons: saving writes these tabs, not every tab with unsaved
// changes.

// closeQuestionWords returns {question, notes, buttons} for |tabs| ([{name, encrypted, dirty}], the tabs the
// store listed as having no backup) with |othersDirty| other tabs with unsaved changes that have one, in the
// words of |t|. |autoSaveOff| and |backupError| (the store's text, already in the language in effect) say why
// a tab that is not encrypted has no backup. The buttons ([{label, value, primary, danger}]) give 'cancel',
// 'discard' and 'save'.
export function closeQuestionWords(t, tabs, othersDirty, autoSaveOff, backupError) {
  const dirty = tabs.filter((tab) => tab.dirty);
  const question = t('{count} 个有未保存修改的标签没有备份，关闭前要保存吗？', { count: dirty.length });
  const backedUp = othersDirty ? [t('另外 {n} 个有未保存修改的标签有备份，下次启动时会恢复。', { n: othersDirty })] : [];
  const reasons = dirty.map((tab) => {
    const name = tab.name || t('未命名');
    if (tab.encrypted) return t('“{name}”没有备份：加密文档的文本从不备份。', { name });
    if (autoSaveOff) return t('“{name}”没有备份：自动保存会话已关闭。', { name });
    if (backupError) return t('“{name}”没有备份：备份无法写入（{reason}）。', { name, reason: backupError });
    return t('“{name}”没有备份。', { name });
  });
  const notes = reasons.length ? [...backedUp, ...reasons, t('不保存并关闭会丢失这些文本；取消会保留它们。', { n: reasons.length })] : backedUp;
  const save = dirty.length === 1 ? t('保存') : t('保存这 {n} 个', { n: dirty.length });
  return {
    question,
    notes,
    buttons: [
      { label: t('取消'), value: 'cancel' },
      { label: t('不保存'), value: 'discard', danger: true },
      { label: save, value: 'save', primary: true },
    ],
  };
}

// kNoFileAtName are the store's words ("nameNow", as it sends them) for a name at which no file stands.
const kNoFileAtName = [
  'nothing',
  'a folder',
  'a FIFO, socket or device',
  'a symbolic link that leads nowhere',
  'the same symbolic link, which now leads nowhere',
  'something that cannot be looked at',
];

// fileStandsAtName tells, from the store's "nameNow" of a refused save (as it sends it; absent when the name
// still stands for the file the tab read, changed), whether a file stands at the tab's name for a reload to
// read: none where the name stands for nothing, a folder, a special file or a link that leads nowhere, or
// lies in a folder that is not there.
export function fileStandsAtName(nameNow) {
  if (typeof nameNow !== 'string' || !nameNow) return true;
  return !kNoFileAtName.includes(nameNow) && !nameNow.startsWith('a name in a folder that is not there');
}

// conflictQuestionWords returns {title, body, buttons} of the question a save of the tab |name| asks when the
// store refused it over a change on disk, in the words of |t|. |nameNow| (already in the language in effect)
// is what the tab's name or folder stands for now when that is no longer the file the tab read: the store
// never writes through it, also when told to overwrite, nor reads it on a reload, so the question then offers
// neither Overwrite nor Reload. |canCompare| says whether the store sent the text on disk, without which
// Compare could show nothing; |canReload| whether a file stands at the name (fileStandsAtName), without which
// Reload would find nothing to read. |neverRead| says the tab never loaded its file's text (the store's
// "neverRead"): nothing was read for the file to change after, so the question says that this tab never
// showed what the file holds, and that Overwrite keeps it in a copy first. The buttons ([{label, value,
// primary, danger}]) give 'cancel', 'compare', 'reload', 'saveAs' and 'overwrite'.
export function conflictQuestionWords(t, name, nameNow, canCompare, canReload = true, neverRead = false) {
  let body;
  if (neverRead)
    body = nameNow
      ? t('“{name}”从未载入它的文件的文本，它的名称现在指向{now}，保存不会写入它。', { name, now: nameNow })
      : t('“{name}”从未载入它的文件的文本，没有显示过磁盘上这个文件现在的内容。覆盖会用此标签的文本替换它，替换前先把文件现在的内容保存为副本。', { name });
  else
    body = nameNow
      ? t('“{name}”的名称现在指向{now}，已不是读入的文件，保存不会写入它。', { name, now: nameNow })
      : t('“{name}”在读入后已被其它程序修改。覆盖会丢弃那些修改。', { name });
  const title = neverRead ? t('此标签从未载入它的文件') : t('文件已被其它程序修改');
  const buttons = [{ label: t('取消'), value: 'cancel' }];
  if (canCompare) buttons.push({ label: t('比较'), value: 'compare' });
  // A name that leads elsewhere now is not reloaded either: the store reads nothing there.
  if (!nameNow && canReload) buttons.push({ label: t('重新加载'), value: 'reload' });
  buttons.push({ label: t('另存为...'), value: 'saveAs', primary: true });
  if (!nameNow) buttons.push({ label: t('覆盖'), value: 'overwrite', danger: true });
  return { title, body, buttons };
}

// chosenFileQuestions returns the questions ([{title, body, button}], asked in order, each with Cancel and
// |button|) that a save answered with nothing written asks before it writes, in the words of |t|: first,
// when the store says the name chosen in a save dialog took an existing file (|answer.replaces|: its "file",
// "name" and "folder", "elsewhere" when that file is another than the chosen text |answer.path| names,
// "neverShown" when it is a file the tab stands for but never showed, which the save keeps in a copy first),
// whether to replace that file, naming the folder it is really in; then, when another tab holds the file with
// unsaved edits (|answer.heldBy|: its "title" and "file"), whether to save anyway.
export function chosenFileQuestions(t, answer) {
  const questions = [];
  const path = typeof answer.path === 'string' ? answer.path : '';
  const replaces = answer.replaces && typeof answer.replaces === 'object' ? answer.replaces : null;
  if (replaces && typeof replaces.file === 'string') {
    const name = typeof replaces.name === 'string' ? replaces.name : replaces.file;
    const folder = typeof replaces.folder === 'string' ? replaces.folder : '';
    // A file the tab stands for but never showed (a tab that never loaded its file's text): the question says
    // so, and that the save keeps what the file holds in a copy first.
    let body;
    if (replaces.neverShown === true)
      body =
        replaces.elsewhere === true
          ? t('所选的名称 {path} 实际是文件夹 {folder} 中已有的文件“{name}”，此标签没有显示过它的内容。保存会用此标签的文本替换它，替换前先把文件现在的内容保存为副本。', { path, folder, name })
          : t('“{name}”已存在于 {folder}，此标签没有显示过它的内容。保存会用此标签的文本替换它，替换前先把文件现在的内容保存为副本。', { name, folder });
    else
      body =
        replaces.elsewhere === true
          ? t('所选的名称 {path} 实际是文件夹 {folder} 中已有的文件“{name}”。保存会替换它。', { path, folder, name })
          : t('“{name}”已存在于 {folder}。保存会替换它。', { name, folder });
    questions.push({ title: t('替换已有的文件？'), body, button: t('替换') });
  }
  const held = answer.heldBy && typeof answer.heldBy === 'object' ? answer.heldBy : null;
  if (held) {
    const other = typeof held.title === 'string' ? held.title : '';
    // A chosen name that is a link is named with the file it leads to, which the save replaces.
    const file = typeof held.file === 'string' ? held.file : path;
    const body =
      file !== path
        ? t('标签“{other}”有 {path} 所指向的文件（{file}）未保存的修改。保存会替换磁盘上的这个文件；那个标签保留它的文本，仍为未保存。', { other, path, file })
        : t('标签“{other}”有此文件（{path}）未保存的修改。保存会替换磁盘上的这个文件；那个标签保留它的文本，仍为未保存。', { other, path });
    questions.push({ title: t('另一个标签有未保存的修改'), body, button: t('仍然保存') });
  }
  return questions;
}
