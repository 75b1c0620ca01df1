// Builds the page into <out>: index.html, one classic script (the server sends
// no Content-Type, so a module script would not run) and the stylesheet.
// Usage: node build.mjs <out>
import { build } from 'esbuild';
import { copyFile, mkdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const out = process.argv[2];
if (!out) {
  console.error('usage: node build.mjs <out>');
  process.exit(2);
}

const styleDir = path.join(out, 'orlund-frontend-plumet', '0.3.0');
await mkdir(styleDir, { recursive: true });
await build({
  absWorkingDir: here,
  entryPoints: ['src/main.js'],
  outfile: path.join(out, 'orlund-frontend-plumet.js'),
  bundle: true,
  format: 'iife',
  target: ['chrome100', 'firefox100', 'safari15'],
  minify: true,
  legalComments: 'none',
  logLevel: 'warning',
});
await copyFile(path.join(here, 'src', 'index.html'), path.join(out, 'index.html'));
await copyFile(path.join(here, 'src', 'style.css'), path.join(styleDir, 'style.css'));
