// The menu bar. Menus are built afresh each time they open, from functions that read the page's state, so
// checks, disabled items and lists (recent files, languages, encodings) are always current.
// An item: {label, hint, run, enabled, checked, submenu: () => items} or 'separator' or {header: text}.

import { h, clear } from './dom.js';

export class MenuBar {
  constructor(root, menus) {
    this.root = root;
    this.menus = menus; // [{id, label: () => text, items: () => [...]}]
    this.openIndex = -1;
    this.popup = null;
    document.addEventListener('mousedown', (e) => {
      if (this.popup && !this.root.contains(e.target) && !this.popup.contains(e.target)) this.close();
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
  }

  close() {
    if (this.popup) this.popup.remove();
    this.popup = null;
    if (this.openIndex >= 0 && this.root.children[this.openIndex]) this.root.children[this.openIndex].classList.remove('open');
    this.openIndex = -1;
  }

  buildList(items) {
    const list = h('div.fv-menu', { role: 'menu' });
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
        row.addEventListener('mouseenter', () => {
          for (const old of row.parentElement.querySelectorAll(':scope > .fv-menu-item > .fv-menu')) old.remove();
          const sub = this.buildList(item.submenu());
          sub.classList.add('sub');
          row.append(sub);
        });
        row.addEventListener('mouseleave', (e) => {
          if (!row.contains(e.relatedTarget)) for (const old of row.querySelectorAll('.fv-menu')) old.remove();
        });
      } else if (enabled && item.run) {
        row.addEventListener('mouseup', (e) => {
          e.stopPropagation();
          this.close();
          item.run();
        });
      }
      list.append(row);
    }
    return list;
  }
}
