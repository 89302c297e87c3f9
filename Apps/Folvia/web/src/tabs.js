// The tab strip: one tab per store tab, its badges, dirty mark and close button, the new-tab button.

import { h, clear, icon } from './dom.js';
import { t, app, ui } from './page.js';
import { isDirty } from './session.js';
import { commands } from './commands.js';
import { folderHints } from './tabnames.js';

const kWheelLinePx = 40; // a wheel step given in lines scrolls the tab strip this far per line

// buildTabStrip makes the strip's element (ui.tabs); renderTabs fills it.
export function buildTabStrip() {
  ui.tabs = h('div.fv-tabs', { role: 'tablist', onwheel: scrollTabs });
  return ui.tabs;
}

export function renderTabs() {
  // Drawing the strip again keeps where it was scrolled to; a newly active tab is then scrolled into view.
  const scrolled = ui.tabs.scrollLeft;
  clear(ui.tabs);
  const shown = app.order.map((id) => app.tabs.get(id)).filter((tab) => tab && tab.summary);
  const folders = folderHints(shown.map((tab) => ({ id: tab.id, title: tab.summary.title, path: tab.summary.file_path })));
  for (const id of app.order) {
    const tab = app.tabs.get(id);
    if (!tab || !tab.summary) continue;
    const s = tab.summary;
    tab.markedDirty = isDirty(tab);
    const badges = [];
    if (s.is_pinned) badges.push(icon('pin', t('固定标签')));
    if (s.is_encrypted) badges.push(icon(s.is_locked ? 'lock' : 'unlock', s.is_locked ? t('已锁定') : ''));
    if (s.is_read_only && !s.is_locked) badges.push(h('span.fv-tab-badge', { text: 'RO', title: t('只读') }));
    const el = h(
      `div.fv-tab${id === app.activeId ? '.active' : ''}${isDirty(tab) ? '.dirty' : ''}`,
      {
        role: 'tab',
        title: s.file_path || s.title,
        dataset: { tabId: id },
        onmousedown: (e) => {
          e.preventDefault(); // a tab never takes the keyboard from the editor
          if (e.button === 1) {
            commands.close(tab);
          } else if (e.button === 0 && !e.target.closest('.fv-tab-close')) commands.activate(id);
        },
      },
      badges,
      h('span.fv-tab-title', { text: s.title || t('未命名') }),
      folders.has(id) ? h('span.fv-tab-folder', { text: folders.get(id) }) : null,
      h('span.fv-tab-dirty', { text: '●' }),
      h('button.fv-tab-close', { type: 'button', text: '×', title: t('关闭'), onclick: () => commands.close(tab) }),
    );
    ui.tabs.append(el);
  }
  ui.tabs.append(h('button.fv-tab-new', { type: 'button', text: '+', title: t('新建标签页'), onmousedown: (e) => e.preventDefault(), onclick: () => commands.newTab() }));
  ui.tabs.scrollLeft = scrolled;
  if (ui.tabs.dataset.revealed !== app.activeId) revealActiveTab();
}

// revealActiveTab scrolls the tab strip just far enough to show the active tab whole.
function revealActiveTab() {
  const el = [...ui.tabs.children].find((c) => c.dataset.tabId === app.activeId);
  if (!el) return;
  ui.tabs.dataset.revealed = app.activeId;
  const strip = ui.tabs.getBoundingClientRect();
  const r = el.getBoundingClientRect();
  if (r.left < strip.left) ui.tabs.scrollLeft -= strip.left - r.left;
  else if (r.right > strip.right) ui.tabs.scrollLeft += Math.min(r.right - strip.right, r.left - strip.left);
}

// scrollTabs turns the wheel over an overflowing tab strip into a sideways scroll.
function scrollTabs(e) {
  const step = Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
  if (!step || ui.tabs.scrollWidth <= ui.tabs.clientWidth) return;
  e.preventDefault();
  ui.tabs.scrollLeft += e.deltaMode === 1 ? step * kWheelLinePx : step;
}
