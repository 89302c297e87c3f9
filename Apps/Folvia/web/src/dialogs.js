// In-page dialogs: messages, confirmations and password prompts. One dialog is shown at a time; others wait
// their turn. Password fields are cleared as soon as their values are handed over, and never kept.

import { h, clear } from './dom.js';

export class Dialogs {
  constructor(root, i18n) {
    this.root = root;
    this.i18n = i18n;
    this.queue = Promise.resolve();
  }

  get open() {
    return this.root.childElementCount > 0;
  }

  // show runs one dialog: build(close) returns {body, buttons: [{label, value, primary, danger, isDefault}],
  // submit, cancelValue}. The dialog keeps the keyboard while it is open: it takes the focus (its first field,
  // else its default button), takes it back when something else grabs it, and answers Enter and Escape
  // wherever the focus is. Enter on a button presses that button; elsewhere it presses the default button
  // (the one marked isDefault, else the primary one). Escape gives cancelValue.
  show(build) {
    const run = () =>
      new Promise((resolve) => {
        const previous = document.activeElement;
        let done = false;
        const close = (value) => {
          if (done) return;
          done = true;
          document.removeEventListener('keydown', onKey);
          document.removeEventListener('focusin', onFocusIn);
          for (const input of box.querySelectorAll('input')) input.value = '';
          clear(this.root);
          this.root.hidden = true;
          if (previous && previous.focus && previous.isConnected) previous.focus();
          resolve(value);
        };
        const spec = build(close);
        const press = (b) => (b.submit ? spec.submit() : close(b.value));
        const chosen = spec.buttons.find((b) => b.isDefault) || spec.buttons.find((b) => b.primary);
        let defaultButton = null;
        const buttons = spec.buttons.map((b) => {
          const el = h(`button.fv-button${b.primary ? '.primary' : ''}${b.danger ? '.danger' : ''}`, {
            type: 'button',
            text: b.label,
            onclick: () => press(b),
          });
          if (b === chosen) defaultButton = el;
          return el;
        });
        const box = h(
          'div.fv-dialog',
          { role: 'dialog', 'aria-modal': 'true' },
          h('div.fv-dialog-title', { text: spec.title }),
          h('div.fv-dialog-body', null, spec.body),
          h('div.fv-dialog-buttons', null, buttons),
        );
        const takeFocus = () => (box.querySelector('input, select, textarea') || defaultButton || buttons[0]).focus();
        // Keys are taken at the document, so that they reach the dialog even when the focus was left on the
        // page (a click on the dialog's text, a late focus call elsewhere). A field that handles a key itself
        // (and prevents its default) keeps it.
        const onKey = (e) => {
          if (e.defaultPrevented || e.isComposing) return;
          if (!box.contains(e.target)) takeFocus();
          if (e.key === 'Escape') {
            e.preventDefault();
            close(spec.cancelValue);
          } else if (e.key === 'Enter') {
            if (e.target.tagName === 'TEXTAREA' && box.contains(e.target)) return;
            if (e.target.tagName === 'BUTTON' && box.contains(e.target)) return; // the button's own click
            e.preventDefault();
            if (chosen) press(chosen);
          }
        };
        const onFocusIn = (e) => {
          if (!box.contains(e.target)) takeFocus();
        };
        document.addEventListener('keydown', onKey);
        document.addEventListener('focusin', onFocusIn);
        this.root.hidden = false;
        this.root.append(box);
        takeFocus();
      });
    const next = this.queue.then(run);
    this.queue = next.catch(() => {});
    return next;
  }

  // message shows a text with one OK button, and under it |items| ([{name, detail, reason}], optional): a list
  // shown whole, each entry's name, its detail (a path) and its reason on lines of their own.
  message(title, text, items = []) {
    const t = this.i18n.t.bind(this.i18n);
    const list = items.length
      ? h(
          'ul.fv-dialog-list',
          null,
          items.map((item) => h('li', null, h('div.fv-dialog-item-name', { text: item.name }), item.detail ? h('div.fv-dialog-item-detail', { text: item.detail }) : null, h('div.fv-dialog-item-reason', { text: item.reason }))),
        )
      : null;
    return this.show(() => ({
      title,
      body: [h('p.fv-dialog-text', { text }), list],
      buttons: [{ label: t('确定'), value: true, primary: true }],
      cancelValue: true,
    }));
  }

  // confirm resolves true when the user accepts. With |danger| set, Cancel is the default button.
  confirm(title, text, okLabel, danger) {
    const t = this.i18n.t.bind(this.i18n);
    return this.show(() => ({
      title,
      body: [h('p.fv-dialog-text', { text })],
      // A destructive choice is never the default: Enter (and the focus) goes to Cancel.
      buttons: [
        { label: t('取消'), value: false, isDefault: !!danger },
        { label: okLabel || t('确定'), value: true, primary: true, danger },
      ],
      cancelValue: false,
    }));
  }

  // choose shows a text (or a list of paragraphs) with |buttons| ([{label, value, primary, danger}], the first
  // one also taken by Escape) and resolves the value of the one chosen.
  choose(title, text, buttons) {
    const body = (Array.isArray(text) ? text : [text]).map((line) => h('p.fv-dialog-text', { text: line }));
    return this.show(() => ({ title, body, buttons, cancelValue: buttons[0].value }));
  }

  // password asks for a password (twice when |twice|); resolves the password or null when cancelled. The
  // inputs are emptied when the dialog closes. With |check| (password -> promise of {retry: text} or an
  // answer), each password is tried while the dialog stays open: the field is emptied for the next one at
  // once, so keys typed while a try runs land in it; a {retry} answer is said in the dialog, which keeps the
  // focus; any other answer closes the dialog and is what it resolves. Passwords given meanwhile are tried in
  // turn, and none after the dialog closed.
  password(title, text, okLabel, twice, check) {
    const t = this.i18n.t.bind(this.i18n);
    return this.show((close) => {
      const first = h('input.fv-input', { type: 'password', autocomplete: 'off', 'aria-label': t('密码') });
      const second = twice ? h('input.fv-input', { type: 'password', autocomplete: 'off', 'aria-label': t('确认密码') }) : null;
      const error = h('div.fv-dialog-error', { role: 'alert' });
      let tries = Promise.resolve();
      const tryPassword = async (value) => {
        if (!first.isConnected) return;
        error.textContent = '';
        const answer = await check(value);
        if (!(answer && typeof answer === 'object' && typeof answer.retry === 'string')) return close(answer);
        error.textContent = answer.retry;
      };
      const spec = {
        title,
        body: [
          h('p.fv-dialog-text', { text }),
          h('label.fv-field', null, h('span', { text: t('密码') }), first),
          second && h('label.fv-field', null, h('span', { text: t('确认密码') }), second),
          error,
        ],
        buttons: [
          { label: t('取消'), value: null },
          { label: okLabel || t('确定'), primary: true, submit: true },
        ],
        cancelValue: null,
        submit: () => {
          if (!first.value) {
            error.textContent = this.i18n.native('密码不能为空');
            first.focus();
            return;
          }
          if (second && second.value !== first.value) {
            error.textContent = t('两次输入的密码不一致');
            second.value = '';
            second.focus();
            return;
          }
          const value = first.value;
          if (!check) return close(value);
          first.value = '';
          if (second) second.value = '';
          tries = tries.then(() => tryPassword(value)).catch(() => close(null));
        },
      };
      return spec;
    });
  }

  // form asks for several values. |fields|: [{name, label, type: 'text'|'number'|'select'|'checkbox'|'textarea',
  // value, options: [[value, label]]}]; resolves {name: value} (strings, booleans for check boxes) or null
  // when cancelled. |note| is an optional text shown above the fields.
  form(title, fields, okLabel, note) {
    const t = this.i18n.t.bind(this.i18n);
    return this.show((close) => {
      const inputs = {};
      const rows = fields.map((f) => {
        let input;
        if (f.type === 'choice') {
          // A row of buttons, one pressed: every choice is one click away.
          const group = h('div.fv-choice', { dataset: { field: f.name } });
          group.value = f.value;
          for (const [value, label] of f.options || []) {
            const b = h(`button.fv-button.small${value === f.value ? '.pressed' : ''}`, {
              type: 'button',
              text: label,
              dataset: { action: `choice:${f.name}:${value}` },
              onclick: () => {
                group.value = value;
                for (const other of group.children) other.classList.toggle('pressed', other === b);
              },
            });
            group.append(b);
          }
          inputs[f.name] = group;
          return h('div.fv-field', null, h('span', { text: f.label }), group);
        }
        if (f.type === 'select') {
          input = h('select.fv-input', { dataset: { field: f.name } }, (f.options || []).map(([value, label]) => h('option', { value, text: label, selected: value === f.value })));
        } else if (f.type === 'checkbox') {
          input = h('input', { type: 'checkbox', checked: !!f.value, dataset: { field: f.name } });
          inputs[f.name] = input;
          return h('label.fv-check', null, input, h('span', { text: f.label }));
        } else if (f.type === 'textarea') {
          input = h('textarea.fv-input.fv-textarea', { rows: '6', dataset: { field: f.name } });
          input.value = f.value == null ? '' : String(f.value);
        } else {
          input = h('input.fv-input', { type: f.type === 'number' ? 'number' : 'text', autocomplete: 'off', dataset: { field: f.name } });
          input.value = f.value == null ? '' : String(f.value);
        }
        inputs[f.name] = input;
        return h('label.fv-field', null, h('span', { text: f.label }), input);
      });
      return {
        title,
        body: [note ? h('p.fv-dialog-text', { text: note }) : null, ...rows],
        buttons: [
          { label: t('取消'), value: null },
          { label: okLabel || t('确定'), primary: true, submit: true },
        ],
        cancelValue: null,
        submit: () => {
          const values = {};
          for (const [name, input] of Object.entries(inputs)) values[name] = input.type === 'checkbox' ? input.checked : input.value;
          close(values);
        },
      };
    });
  }

  // prompt asks for one text; resolves it or null.
  async prompt(title, label, value, okLabel) {
    const values = await this.form(title, [{ name: 'value', label, value }], okLabel);
    return values ? values.value : null;
  }
}
