// Checks the layout of the page's JavaScript, CSS and HTML (its sources, build script, unit tests and drivers):
// every file parses (esbuild's parser, the one that builds the page), and is written with LF line ends, spaces
// rather than tabs, no spaces at a line's end, and one newline at its end. It prints each fault as FILE:LINE and
// exits with 1 when there is one.
// Usage: node check-format.mjs --modules NODE_MODULES_DIR DIR_OR_FILE...
import { createRequire } from 'node:module';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { extname, join, resolve } from 'node:path';

const kLoaders = { '.js': 'js', '.mjs': 'js', '.css': 'css', '.html': null };

const args = process.argv.slice(2);
const at = args.indexOf('--modules');
if (at < 0 || !args[at + 1]) {
  console.error('usage: check-format.mjs --modules NODE_MODULES_DIR DIR_OR_FILE...');
  process.exit(2);
}
const { transformSync } = createRequire(join(resolve(args[at + 1]), 'noop.js'))('esbuild');
const roots = args.filter((_, i) => i !== at && i !== at + 1);

// filesUnder lists the checked files of a folder (not its node_modules or build output), or the file itself.
function filesUnder(path) {
  if (!statSync(path).isDirectory()) return [path];
  return readdirSync(path)
    .filter((name) => name !== 'node_modules' && name !== 'dist' && !name.startsWith('.'))
    .flatMap((name) => {
      const full = join(path, name);
      return statSync(full).isDirectory() ? filesUnder(full) : extname(name) in kLoaders ? [full] : [];
    });
}

// layoutFaults returns the whitespace faults of a file's text, one "LINE: what" each.
function layoutFaults(text) {
  const faults = [];
  if (text.includes('\r')) faults.push('1: carriage return (CRLF or CR line ends)');
  if (text.length && !text.endsWith('\n')) faults.push('end: no newline at the end');
  if (text.endsWith('\n\n')) faults.push('end: blank lines at the end');
  text.split('\n').forEach((line, i) => {
    if (line.includes('\t')) faults.push(`${i + 1}: tab`);
    if (/[ \t]+\r?$/.test(line)) faults.push(`${i + 1}: spaces at the end of the line`);
  });
  return faults;
}

const faults = [];
let checked = 0;
for (const file of roots.flatMap(filesUnder)) {
  const text = readFileSync(file, 'utf8');
  checked++;
  for (const fault of layoutFaults(text)) faults.push(`${file}:${fault}`);
  const loader = kLoaders[extname(file)];
  if (!loader) continue;
  try {
    transformSync(text, { loader, format: loader === 'js' ? 'esm' : undefined, sourcefile: file, logLevel: 'silent' });
  } catch (error) {
    for (const e of error.errors || [{ text: String(error) }]) faults.push(`${file}:${e.location ? e.location.line : 1}: ${e.text}`);
  }
}
for (const fault of faults) console.log(fault);
console.log(`${checked} ${checked === 1 ? 'file' : 'files'} checked, ${faults.length} ${faults.length === 1 ? 'fault' : 'faults'}`);
process.exit(faults.length ? 1 : 0);
