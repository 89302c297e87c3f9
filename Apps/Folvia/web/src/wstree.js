// The workspace tree as the side bar draws it. The native walker lists a folder's entries in its own order
// (not grouped under their folders, not sorted); the page places every entry under its folder by its relative
// path and sorts each folder's entries: folders first, then names in the user's collation.

// splitRel returns the parts of a relative path ("/" or "\" between them), without empty parts.
function splitRel(rel) {
  return rel.split(/[\\/]/).filter((part) => part !== '');
}

// joinPath returns the path of the relative |parts| under |dir|, joined with the separator |dir| uses.
function joinPath(dir, parts) {
  const sep = dir.includes('\\') && !dir.includes('/') ? '\\' : '/';
  return (dir.endsWith(sep) ? dir : dir + sep) + parts.join(sep);
}

// treeRows returns the rows of the tree of |entries| ({name, path, rel_path, is_dir}) under the folder |root|:
// [{entry, depth}] in drawing order, depth 0 for the root's own entries. The children of a folder whose path is
// in |collapsed| (a Set) are left out. |compare| orders two names (an Intl.Collator's compare). A folder that
// the list lacks but that holds a listed entry (the walk stopped at its limit) is made up from the path.
export function treeRows(entries, root, compare, collapsed = new Set()) {
  const top = { children: new Map() };
  const nodeAt = (parts) => {
    let node = top;
    parts.forEach((part, i) => {
      let child = node.children.get(part);
      if (!child) {
        const upTo = parts.slice(0, i + 1);
        child = { entry: { name: part, path: joinPath(root, upTo), rel_path: upTo.join('/'), is_dir: true }, children: new Map() };
        node.children.set(part, child);
      }
      node = child;
    });
    return node;
  };
  for (const entry of entries) {
    const parts = splitRel(entry.rel_path);
    if (!parts.length) continue;
    const parent = nodeAt(parts.slice(0, -1));
    const name = parts[parts.length - 1];
    const known = parent.children.get(name);
    if (known) known.entry = entry;
    else parent.children.set(name, { entry, children: new Map() });
  }
  const order = (a, b) => {
    if (!!a.entry.is_dir !== !!b.entry.is_dir) return a.entry.is_dir ? -1 : 1;
    const byName = compare(a.entry.name, b.entry.name);
    if (byName) return byName;
    return a.entry.name < b.entry.name ? -1 : a.entry.name > b.entry.name ? 1 : 0;
  };
  const rows = [];
  const walk = (node, depth) => {
    for (const child of [...node.children.values()].sort(order)) {
      rows.push({ entry: child.entry, depth });
      if (child.entry.is_dir && !collapsed.has(child.entry.path)) walk(child, depth + 1);
    }
  };
  walk(top, 0);
  return rows;
}

// nameCollator returns the compare function of the UI language's collation ("en" or "zh"), numbers in names
// compared by value ("2" before "10") as file managers do.
export function nameCollator(lang) {
  return new Intl.Collator(lang === 'en' ? 'en' : 'zh', { numeric: true }).compare;
}
