// The menu bar. Menus are built afresh each time they open, from functions that read the page's state, so
// checks, disabled items and lists (recent files, languages, encodings) are always current.
// An item: {label, hint, run, enabled, checked, submenu: () => items} or 'separator' or {header: text}.
// A submenu is a popup of its own, fixed beside its row and kept on screen: a menu scrolls when it is taller
// than the window, and a scrolling box would clip anything placed outside it. Menu rows never take the focus
// (their mousedown does nothing by default), so the editor keeps the keyboard while a menu is open, and
// |onDone| runs after each command so the page can give the focus back where a command left it nowhere.

import { h, clear } from './dom.js';

const kSubOverlap = 2; // a submenu overlaps its parent menu by this many pixels, so the pointer crosses no gap
const kScreenMargin = 4; // menus keep this far from the window's edges

// placeBeside returns the fixed position {left, top} of a popup of size |width| x |height| beside the row
// |row| of a menu box |parent| (rectangles), in a window of |viewW| x |viewH|: right of the menu, or left of it
// when the right side has no room, its top at the row's and moved up as far as needed to stay on screen.
export function placeBeside(row, parent, width, height, viewW, viewH) {
  let left = parent.right - kSubOverlap;
  if (left + width > viewW - kScreenMargin) left = Math.max(kScreenMargin, parent.left - width + kSubOverlap);
  let top = row.top - kScreenMargin;
  if (top + height > viewH - kScreenMargin) top = viewH - kScreenMargin - height;
  return { left, top: Math.max(kScreenMargin, top) };
}

export class MenuBar {
  constructor(root, menus, onDone = () => {}) {
    this.root = root;
    this.menus = menus; // [{id, label: () => text, items: () => [...]}]
    this.onDone = onDone;
    this.openIndex = -1;
    this.popup = null;
    this.subs = []; // the open submenus, outermost first: [{row, popup}]
    document.addEventListener('mousedown', (e) => {
      if (this.popup && !this.root.contains(e.target) && !this.contains(e.target)) this.close();
    });
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && this.popup) {
        e.preventDefault();
        this.close();
      }
    });
    this.render();
  }

  render() {
    clear(this.root);
    this.menus.forEach((menu, index) => {
      const button = h('button.fv-menu-title', {
        type: 'button',
        text: menu.label(),
        dataset: { menu: menu.id },
        onmousedown: (e) => {
          e.preventDefault();
          this.openIndex === index ? this.close() : this.open(index);
        },
        onmouseenter: () => {
          if (this.popup && this.openIndex !== index) this.open(index);
        },
      });
      this.root.append(button);
    });
  }

  open(index) {
    this.close();
    const menu = this.menus[index];
    const anchor = this.root.children[index];
    anchor.classList.add('open');
    this.openIndex = index;
    this.popup = this.buildList(menu.items());
    this.popup.dataset.menu = menu.id;
    const rect = anchor.getBoundingClientRect();
    this.popup.style.left = `${rect.left}px`;
    this.popup.style.top = `${rect.bottom}px`;
    document.body.append(this.popup);
    const overflow = this.popup.getBoundingClientRect().right - (window.innerWidth - kScreenMargin);
    if (overflow > 0) this.popup.style.left = `${Math.max(kScreenMargin, rect.left - overflow)}px`;
  }

  // contains tells whether |node| is inside the open menu or one of its submenus.
  contains(node) {
    return (!!this.popup && this.popup.contains(node)) || this.subs.some((s) => s.popup.contains(node));
  }

  // closeSubs closes the submenus from nesting level |level| on (0: every submenu).
  closeSubs(level) {
    for (const sub of this.subs.splice(level)) {
      sub.popup.remove();
      sub.row.classList.remove('open');
    }
  }

  // openSub shows the submenu of |item| beside |row|, a row of a menu at nesting level |level| (0: the menu
  // itself), closing any other submenu at that level or deeper.
  openSub(row, item, level) {
    if (this.subs[level] && this.subs[level].row === row) return;
    this.closeSubs(level);
    const popup = this.buildList(item.submenu(), level + 1);
    popup.classList.add('sub');
    popup.style.visibility = 'hidden';
    document.body.append(popup);
    const box = popup.getBoundingClientRect();
    const at = placeBeside(row.getBoundingClientRect(), row.parentElement.getBoundingClientRect(), box.width, box.height, window.innerWidth, window.innerHeight);
    popup.style.left = `${at.left}px`;
    popup.style.top = `${at.top}px`;
    popup.style.visibility = '';
    row.classList.add('open');
    this.subs.push({ row, popup });
  }

  close() {
    this.closeSubs(0);
    if (this.popup) this.popup.remove();
    this.popup = null;
    if (this.openIndex >= 0 && this.root.children[this.openIndex]) this.root.children[this.openIndex].classList.remove('open');
    this.openIndex = -1;
  }

  // buildList makes the box of a menu at nesting level |level| (0: a menu of the bar).
  buildList(items, level = 0) {
    const list = h('div.fv-menu', { role: 'menu', onmousedown: (e) => e.preventDefault() });
    for (const item of items) {
      if (item === 'separator') {
        list.append(h('div.fv-menu-separator'));
        continue;
      }
      if (item.header) {
        list.append(h('div.fv-menu-header', { text: item.header }));
        continue;
      }
      const enabled = item.enabled !== false;
      const row = h(
        `div.fv-menu-item${enabled ? '' : '.disabled'}${item.submenu ? '.has-sub' : ''}`,
        { role: 'menuitem', 'aria-disabled': enabled ? 'false' : 'true', dataset: item.id ? { item: item.id } : undefined },
        h('span.fv-menu-check', { text: item.checked ? '✓' : '' }),
        h('span.fv-menu-label', { text: item.label }),
        h('span.fv-menu-hint', { text: item.submenu ? '▸' : item.hint || '' }),
      );
      if (item.submenu && enabled) {
        row.addEventListener('mouseenter', () => this.openSub(row, item, level));
        row.addEventListener('mouseup', () => this.openSub(row, item, level));
      } else {
        // Another row of this menu closes the submenu opened from it.
        row.addEventListener('mouseenter', () => this.closeSubs(level));
        if (enabled && item.run) {
          row.addEventListener('mouseup', (e) => {
            e.stopPropagation();
            this.close();
            this.finish(item.run());
          });
        }
      }
      list.append(row);
    }
    return list;
  }

  // finish calls |onDone| once the command (maybe a promise) has run, whether or not it failed.
  finish(result) {
    Promise.resolve(result).then(this.onDone, this.onDone);
  }
}
