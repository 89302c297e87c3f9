// What the changed-file bar says of a tab and its file, and which ways out it offers, for each state: what
// the tab holds (its file's text, typed text, or nothing of its file) and what stands at its name now. Kept
// apart from the page so that each state's words can be checked on their own.

// diskKey names one state of the file at |path| as the store's look (|answer| of folvia.checkFileModified)
// found it: which file stands at the name and which write of it (the store's "state": device, inode, size and
// times in nanoseconds), whether it was found deleted and what the name stands for now. A file written again
// to the same length within the same second is another state, so a file that comes back to a state told
// before is told again.
export function diskKey(path, answer) {
  return JSON.stringify({
    path,
    exists: answer.exists === true,
    state: typeof answer.state === 'string' ? answer.state : `${Number(answer.mtime) || 0}:${Number(answer.size) || 0}`,
    deleted: answer.deleted === true,
    nameNow: typeof answer.nameNow === 'string' ? answer.nameNow : '',
  });
}

// reloadBarWords says what the bar tells of |s|: { name: the tab's title, deleted, nameNow (what the name
// stands for now, in the page's language; empty while it is the file the tab read), held (the tab never
// loaded its file's text), dirty (typed into) }, with |t| the page's translation. Answers { notice: the kind
// of bar, text, actions: in order, of 'saveDeleted', 'reload', 'saveAs', 'ignore' }.
export function reloadBarWords(t, s) {
  const name = s.name;
  if (s.deleted) return { notice: 'deleted', text: t('“{name}”已在磁盘上被删除。保存会重新写入它。', { name }), actions: ['saveDeleted', 'ignore'] };
  // A tab that never loaded its file holds none of its text: what it holds is the typed text or nothing, and
  // a save of nothing writes nothing anywhere (no Save As is offered then).
  if (s.held && s.nameNow) {
    const said = t('文本没有载入：“{name}”的名称现在指向{now}，已不是读入的文件。', { name, now: s.nameNow });
    if (!s.dirty) return { notice: 'nameNow', text: `${said}${t('此标签没有它的文件的任何文本，不会写入任何内容；要载入该名称现在的文件，请关闭此标签后重新打开该文件。')}`, actions: ['ignore'] };
    return { notice: 'nameNow', text: `${said}${t('此标签只有键入的文本，没有它的文件的任何文本，保存不会写入该名称。请用另存为保存键入的文本。')}`, actions: ['saveAs', 'ignore'] };
  }
  if (s.held) {
    const said = t('文本没有载入，“{name}”现在是其它程序写入的文件。', { name });
    if (!s.dirty) return { notice: 'changed', text: `${said}${t('此标签没有它的文件的任何文本，不会写入任何内容。是否载入该文件现在的内容？')}`, actions: ['reload', 'ignore'] };
    return { notice: 'changed', text: `${said}${t('此标签只有键入的文本，没有它的文件的任何文本：重新加载会丢弃键入的文本，另存为会保存它。')}`, actions: ['reload', 'saveAs', 'ignore'] };
  }
  // A name that leads elsewhere now (its folder moved, renamed away or another one, a link at the name): a
  // reload reads nothing there and a save is refused, so the way out offered is Save As.
  if (s.nameNow) return { notice: 'nameNow', text: t('“{name}”的名称现在指向{now}，已不是读入的文件，不会写入它。请用另存为保存副本。', { name, now: s.nameNow }), actions: ['saveAs', 'ignore'] };
  const text = s.dirty ? t('文件已被其它程序修改，重新加载会丢弃未保存的修改。是否重新加载？') : t('文件已被其它程序修改，是否重新加载？');
  return { notice: 'changed', text, actions: ['reload', 'ignore'] };
}
