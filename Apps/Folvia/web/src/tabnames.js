// Telling apart tabs of files with the same name: such tabs show as much of their folder as makes each one
// different (the parent's name, else more of the path), and tabs whose names are their own show none.

// folderHints returns a Map from tab id to the folder text to show after the title, for the tabs among
// |tabs| ([{id, title, path}]) whose title another tab with a file also has.
export function folderHints(tabs) {
  const byTitle = new Map();
  for (const tab of tabs) {
    if (!tab.path || !tab.title) continue;
    if (!byTitle.has(tab.title)) byTitle.set(tab.title, []);
    byTitle.get(tab.title).push(tab);
  }
  const hints = new Map();
  for (const group of byTitle.values()) {
    if (group.length < 2) continue;
    const folders = group.map((tab) => folderParts(tab.path));
    const deepest = Math.max(...folders.map((parts) => parts.length));
    // The fewest trailing folder names that make the group's hints differ (the whole folder at most).
    let depth = 1;
    while (depth < deepest && new Set(folders.map((parts) => tail(parts, depth))).size < group.length) depth++;
    group.forEach((tab, i) => hints.set(tab.id, tail(folders[i], depth)));
  }
  return hints;
}

function folderParts(path) {
  const parts = path.split('/');
  parts.pop(); // the file's own name
  return parts.filter((part, i) => part !== '' || i === 0);
}

function tail(parts, depth) {
  const start = Math.max(0, parts.length - depth);
  const taken = parts.slice(start).join('/');
  if (start === 0) return taken || '/';
  if (start === 1 && parts[0] === '') return `/${taken}`;
  return `…/${taken}`;
}
