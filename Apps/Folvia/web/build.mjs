// Builds the editor page into one folder: index.html, app.js (one bundle, no external loads) and app.css.
// With --tests it also bundles the node tests (kept under tests/ in the repository, or in --test-sources) with
// their CodeMirror imports into a second folder, so they run without a node_modules folder beside the sources.
// Usage: node build.mjs --out DIR [--modules NODE_MODULES_DIR] [--tests DIR [--test-sources DIR]]
import { createRequire } from 'node:module';
import { copyFile, mkdir, readdir } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const out = option('--out') || join(here, 'dist');
const modules = option('--modules');
const tests = option('--tests');
const testSources = option('--test-sources') || join(here, '../../../tests/Apps/Folvia/web/unit');
const nodePaths = modules ? [modules] : [];
// esbuild comes from the given node_modules folder (the build's), else from the one beside this script.
const { build } = modules ? createRequire(join(modules, 'noop.js'))('esbuild') : await import('esbuild');

await mkdir(out, { recursive: true });
await build({
  entryPoints: { app: join(here, 'src/app.js') },
  bundle: true,
  format: 'iife',
  target: ['es2020'],
  minify: true,
  legalComments: 'none',
  outdir: out,
  nodePaths,
  logLevel: 'warning',
});
await build({
  entryPoints: { app: join(here, 'src/app.css') },
  bundle: true,
  minify: true,
  outdir: out,
  logLevel: 'warning',
});
await copyFile(join(here, 'index.html'), join(out, 'index.html'));

if (tests) {
  await mkdir(tests, { recursive: true });
  const files = (await readdir(testSources)).filter((f) => f.endsWith('.test.mjs'));
  await build({
    entryPoints: files.map((f) => join(testSources, f)),
    bundle: true,
    platform: 'node',
    format: 'esm',
    target: ['node18'],
    outdir: tests,
    outExtension: { '.js': '.mjs' },
    sourcemap: 'inline',
    nodePaths,
    logLevel: 'warning',
  });
}
