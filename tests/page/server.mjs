// A static server on loopback for the built page files. HTML responses carry the policy header
// that the program computes (passed in); the probe pages add an inline script to the page so a
// test can see the policy block it, with and without the header.
import { createServer } from 'node:http';
import { readFile, readdir } from 'node:fs/promises';
import path from 'node:path';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
const INLINE_PROBE = '<script>window.__inlineRan = true;</script>';

async function listFiles(dir, prefix = '') {
  const files = new Map();
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const rel = `${prefix}/${entry.name}`;
    if (entry.isDirectory()) {
      for (const [k, v] of await listFiles(path.join(dir, entry.name), rel)) files.set(k, v);
    } else {
      files.set(rel, await readFile(path.join(dir, entry.name)));
    }
  }
  return files;
}

export async function startServer({ dist, policy }) {
  const files = await listFiles(dist);
  const page = files.get('/index.html').toString('utf8');
  const probe = page.replace('</head>', `  ${INLINE_PROBE}\n  </head>`);
  const routes = new Map([
    ['/inline-probe.html', { body: probe, csp: true }],
    ['/inline-probe-open.html', { body: probe, csp: false }],
  ]);
  for (const [name, body] of files) routes.set(name, { body, csp: name.endsWith('.html') });

  const server = createServer((req, res) => {
    const route = routes.get(new URL(req.url, 'http://127.0.0.1').pathname);
    if (req.method !== 'GET' || !route) {
      res.writeHead(404).end();
      return;
    }
    const type = TYPES[path.extname(new URL(req.url, 'http://127.0.0.1').pathname)];
    const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' };
    if (route.csp) headers['Content-Security-Policy'] = policy;
    res.writeHead(200, headers).end(route.body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    port,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
