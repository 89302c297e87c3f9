// The words of the questions about unsaved text: the one the program's close asks about unsaved text that no
// hot backup holds, and the one a save refused over another program's change asks. Every button of either
// does what it says.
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

// conflictQuestionWords returns {body, buttons} of the question a save of the tab |name| asks when the store
// refused it over a change on disk, in the words of |t|. |nameNow| (already in the language in effect) is what
// the tab's name or folder stands for now when that is no longer the file the tab read: the store never
// writes through it, also when told to overwrite, nor reads it on a reload, so the question then offers neither
// Overwrite nor Reload. |canCompare| says whether the store sent the text on disk, without which Compare could
// show nothing. The buttons ([{label, value, primary, danger}]) give 'cancel', 'compare', 'reload', 'saveAs'
// and 'overwrite'.
export function conflictQuestionWords(t, name, nameNow, canCompare) {
  const body = nameNow
    ? t('“{name}”的名称现在指向{now}，已不是读入的文件，保存不会写入它。', { name, now: nameNow })
    : t('“{name}”在读入后已被其它程序修改。覆盖会丢弃那些修改。', { name });
  const buttons = [{ label: t('取消'), value: 'cancel' }];
  if (canCompare) buttons.push({ label: t('比较'), value: 'compare' });
  // A name that leads elsewhere now is not reloaded either: the store reads nothing there.
  if (!nameNow) buttons.push({ label: t('重新加载'), value: 'reload' });
  buttons.push({ label: t('另存为...'), value: 'saveAs', primary: true });
  if (!nameNow) buttons.push({ label: t('覆盖'), value: 'overwrite', danger: true });
  return { body, buttons };
}
