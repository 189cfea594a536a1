// The native texts that the page's advice rules read (native_texts.mjs) are the native side's:
// each is made of string literals of the sources under src/, and the system's error texts are
// this system's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { NATIVE_TEXTS, SYSTEM_TEXTS } from './native_texts.mjs';

const source = process.env.KELP_SOURCE_DIR ?? path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// The string literals of a C++ or Objective-C++ source, comments left out.
function literals(code) {
  const out = [];
  for (let i = 0; i < code.length; i++) {
    if (code.startsWith('//', i)) {
      i = code.indexOf('\n', i);
      if (i < 0) break;
    } else if (code.startsWith('/*', i)) {
      i = code.indexOf('*/', i + 2) + 1;
      if (i <= 0) break;
    } else if (code[i] === "'") {
      for (i++; i < code.length && code[i] !== "'"; i++) if (code[i] === '\\') i++;
    } else if (code[i] === '"') {
      let literal = '';
      for (i++; i < code.length && code[i] !== '"'; i++) {
        if (code[i] === '\\') literal += { n: '\n', t: '\t' }[code[++i]] ?? code[i];
        else literal += code[i];
      }
      out.push(literal);
    }
  }
  return out;
}

function sources(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const at = path.join(dir, entry.name);
    if (entry.isDirectory()) return sources(at);
    return /\.(cpp|hpp|mm)$/.test(entry.name) ? [at] : [];
  });
}

const found = sources(path.join(source, 'src')).flatMap((file) => literals(readFileSync(file, 'utf8')).map((literal) => ({ literal, file })));

test('every listed native text is made of literals of the native sources', async (t) => {
  for (const entry of NATIVE_TEXTS) {
    const pieces = (entry.literals ?? entry.text.split('{}')).filter((p) => p !== '');
    const missing = pieces.filter((p) => !found.some((f) => f.literal.includes(p)));
    await t.test(entry.text, (t) => {
      if (entry.arrivesWith) {
        assert.notDeepEqual(missing, [], `now in the sources: remove its arrivesWith mark in native_texts.mjs`);
        t.skip(`arrives with the ${entry.arrivesWith} branch`);
        return;
      }
      assert.deepEqual(missing, [], `not in any string literal under src/: the message changed there, so change native_texts.mjs and check the advice rules`);
    });
  }
});

test('the listed system error texts and numbers are this system\'s', () => {
  const script = 'import errno, os, sys\nfor n in sys.argv[1:]: print(n, getattr(errno, n), os.strerror(getattr(errno, n)))';
  const lines = execFileSync('python3', ['-c', script, ...SYSTEM_TEXTS.map((s) => s.errno)], { encoding: 'utf8' }).trim().split('\n');
  assert.deepEqual(lines, SYSTEM_TEXTS.map((s) => `${s.errno} ${s.number} ${s.text}`));
});
