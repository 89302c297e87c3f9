// Small DOM helpers. Every text the page shows goes in through textContent: native strings (names, paths,
// previews, errors, file contents) never become markup.

// h creates an element: h('div.class1.class2', {attr: value, onclick: fn}, child, ...). Children are nodes or
// strings (strings become text nodes); null and false are skipped.
export function h(spec, props, ...children) {
  const [tag, ...classes] = spec.split('.');
  const el = document.createElement(tag || 'div');
  if (classes.length) el.className = classes.join(' ');
  if (props) {
    for (const [key, value] of Object.entries(props)) {
      if (value === undefined || value === null || value === false) continue;
      if (key.startsWith('on') && typeof value === 'function') el.addEventListener(key.slice(2), value);
      else if (key === 'text') el.textContent = String(value);
      else if (key === 'dataset') Object.assign(el.dataset, value);
      else if (key in el && typeof value !== 'string') el[key] = value;
      else el.setAttribute(key, value === true ? '' : String(value));
    }
  }
  append(el, children);
  return el;
}

function append(el, children) {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    if (Array.isArray(child)) append(el, child);
    else el.append(typeof child === 'string' ? document.createTextNode(child) : child);
  }
}

// clear removes every child of |el|.
export function clear(el) {
  while (el.firstChild) el.removeChild(el.firstChild);
  return el;
}
