// Debounce helper and a tiny event bus.
'use strict';

function debounce(fn, wait = 100) {
  let timer = null;
  return (...args) => {
    clearTimeout(timer);
    timer = setTimeout(() => fn.apply(this, args), wait);
  };
}

class EventBus {
  constructor() {
    this.handlers = new Map();
  }
  on(name, handler) {
    const list = this.handlers.get(name) || [];
    list.push(handler);
    this.handlers.set(name, list);
  }
  emit(name, payload) {
    for (const h of this.handlers.get(name) || []) h(payload);
  }
}

const bus = new EventBus();
bus.on('save', (doc) => console.log(`saved ${doc.title} — ok`));
export default { debounce, bus, ratio: 0.5, empty: undefined };
