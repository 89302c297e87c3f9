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

// Small icons drawn as SVG paths (no font needed). Each is a 16x16 view box.
const kIcons = {
  lock: 'M4 7V5a4 4 0 0 1 8 0v2h1v8H3V7h1zm2 0h4V5a2 2 0 0 0-4 0v2z',
  unlock: 'M4 7V5a4 4 0 0 1 7.5-2l-1.7 1A2 2 0 0 0 6 5v2h7v8H3V7h1z',
  pin: 'M6 1h4v1l-1 1v4l3 3v1H9v4l-1 1-1-1v-4H4v-1l3-3V3L6 2z',
  copy: 'M5 1h9v10h-2V3H5zM2 4h9v11H2zm2 2v7h5V6z',
};

// icon returns an SVG element of the named icon, coloured with the current text colour.
export function icon(name, title) {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('class', `fv-icon fv-icon-${name}`);
  const path = document.createElementNS(ns, 'path');
  path.setAttribute('d', kIcons[name]);
  path.setAttribute('fill', 'currentColor');
  svg.append(path);
  if (title) {
    const t = document.createElementNS(ns, 'title');
    t.textContent = title;
    svg.append(t);
  }
  return svg;
}
