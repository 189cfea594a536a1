// The installer page in headless Chromium, with the native side played by fake_native.js.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startServer } from './server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (run through ctest)`);
  return value;
};
const DIST = env('KELP_PAGE_DIST');
const SCREENSHOTS = env('KELP_PAGE_SCREENSHOTS');
const POLICY = execFileSync(env('KELP_PAGE_POLICY_TOOL'), { encoding: 'utf8' }).trim();
// The page names the host of the manifest URL the program was built with.
const RELEASE_HOST = new URL(env('KELP_PAGE_MANIFEST_URL')).hostname;
const FAKE_NATIVE = path.join(here, 'fake_native.js');
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const RELEASE = {
  version: '1.4.2',
  notes: '• Faster indexing of large workspaces\n• Quarry bridge reconnects after sleep\n• kelp-lsp 0.9',
  installed: '1.3.0',
  install_dir: '/Applications',
};
const MB = 1048576;
const OK = { ok: true, value: null };

let browser;
let server;

before(async () => {
  mkdirSync(SCREENSHOTS, { recursive: true });
  server = await startServer({ dist: DIST, policy: POLICY });
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// A fresh page on the loopback server with the fake native side; `setup` runs in the page
// before its script (to script automatic replies or events).
async function openPage(t, { path: pagePath = '/index.html', setup } = {}) {
  const context = await browser.newContext({ viewport: { width: 560, height: 400 } });
  t.after(() => context.close());
  await context.addInitScript({ path: FAKE_NATIVE });
  if (setup) await context.addInitScript(setup);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  t.after(() => assert.deepEqual(errors, [], 'no script errors in the page'));
  const response = await page.goto(server.origin + pagePath);
  return { page, response };
}

async function reply(page, name, answer) {
  await page.waitForFunction((n) => window.__fake.pending.some((p) => p.name === n), name);
  await page.evaluate(([n, a]) => window.__fake.reply(n, a), [name, answer]);
}

const messages = (page) => page.evaluate(() => window.__fake.messages);
const count = (page, name) => page.evaluate((n) => window.__fake.count(n), name);
const dispatch = (page, payload) =>
  page.evaluate((p) => window.__KELP_IPC__.dispatch('install://progress', p), payload);
const sectionClass = (page) => page.locator('#app > section').getAttribute('class');

async function readyPage(t, release = RELEASE, options) {
  const opened = await openPage(t, options);
  await reply(opened.page, 'release_info', { ok: true, value: release });
  await opened.page.locator('#go').waitFor();
  return opened.page;
}

async function axeCheck(page, screen) {
  const violations = await page.evaluate(async (source) => {
    if (!window.axe) (0, eval)(source);
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return {
      checked: result.passes.length,
      serious: result.violations
        .filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`),
    };
  }, AXE_SOURCE);
  assert.ok(violations.checked > 10, `axe ran its rules on the ${screen} screen`);
  assert.deepEqual(violations.serious, [], `axe on the ${screen} screen`);
}

async function screenshot(page, name) {
  await page.screenshot({ path: path.join(SCREENSHOTS, `${name}.png`), animations: 'disabled' });
}

describe('screens', () => {
  test('checking, then ready with release, notes, location and status', async (t) => {
    const { page } = await openPage(t);
    const checking = page.locator('#app > section.center');
    await assert.doesNotReject(checking.locator('.spinner').waitFor());
    assert.equal(await checking.locator('p.muted').textContent(), 'Checking the latest release…');
    await axeCheck(page, 'checking');
    await screenshot(page, '1-checking');

    const [request] = await messages(page);
    assert.deepEqual(request, { key: '4b1d'.repeat(16), kind: 'invoke', cmd: 'release_info', args: {} });

    await reply(page, 'release_info', { ok: true, value: { ...RELEASE, install_dir: '/Users/ana/Applications/Very Long Folder Name For Testing The Ellipsis/Kelp' } });
    const ready = page.locator('#app > section.stack');
    await ready.waitFor();
    assert.equal(await ready.locator('.hero .logo').getAttribute('aria-hidden'), 'true');
    assert.equal(await ready.locator('.hero .logo').textContent(), 'K');
    assert.equal(await ready.locator('.hero h1').textContent(), 'Kelp Studio v1.4.2');
    assert.equal(await ready.locator('.hero h1 .chip').textContent(), 'v1.4.2');
    assert.equal(await ready.locator('.hero p.muted').textContent(), 'Kelp IDE · kelp-lsp · Quarry bridge · auto-updates');
    assert.equal(await ready.locator('pre.notes').textContent(), RELEASE.notes);
    assert.deepEqual(await ready.locator('dl.meta dt').allTextContents(), ['Location', 'Status']);
    const location = ready.locator('dl.meta dd.mono');
    assert.equal(await location.getAttribute('title'), '/Users/ana/Applications/Very Long Folder Name For Testing The Ellipsis/Kelp');
    // One line, cut with an ellipsis.
    assert.deepEqual(await location.evaluate((e) => [getComputedStyle(e).textOverflow, e.scrollWidth > e.clientWidth, e.getClientRects().length]), ['ellipsis', true, 1]);
    assert.equal(await ready.locator('.actions label.check').textContent(), ' Launch when done');
    assert.equal(await ready.locator('#launch').isChecked(), true);
    assert.equal(await ready.locator('#go').getAttribute('class'), 'primary');
    assert.deepEqual(await ready.evaluate((s) => [...s.children].map((c) => c.className)), ['hero', 'notes', 'meta', 'actions']);
    await axeCheck(page, 'ready');
    await screenshot(page, '2-ready');
  });

  test('status and button follow the installed version', async (t) => {
    const cases = [
      { installed: undefined, status: 'Not installed', button: 'Install' },
      { installed: null, status: 'Not installed', button: 'Install' },
      { installed: '', status: 'Not installed', button: 'Install' },
      { installed: '1.4.2', status: 'Installed 1.4.2', button: 'Reinstall' },
      { installed: '1.3.0', status: 'Installed 1.3.0', button: 'Update to 1.4.2' },
      { installed: '2.0.0', status: 'Installed 2.0.0', button: 'Update to 1.4.2' },
      { installed: '1.4.2 ', status: 'Installed 1.4.2 ', button: 'Update to 1.4.2' },
      { installed: 'installed', status: 'Installed', button: 'Update to 1.4.2' },
    ];
    for (const c of cases) {
      await t.test(`installed ${JSON.stringify(c.installed)}`, async (t) => {
        const release = { ...RELEASE, installed: c.installed };
        if (c.installed === undefined) delete release.installed;
        const page = await readyPage(t, release);
        assert.equal(await page.locator('dl.meta dd').nth(1).textContent(), c.status);
        assert.equal(await page.locator('#go').textContent(), c.button);
      });
    }
  });

  test('notes block only when there are notes', async (t) => {
    for (const notes of [undefined, null, '']) {
      const release = { ...RELEASE, notes };
      const page = await readyPage(t, release);
      assert.equal(await page.locator('.notes').count(), 0, `notes ${JSON.stringify(notes)}`);
      assert.equal(await page.locator('.hero + dl.meta').count(), 1);
    }
  });

  test('long notes and errors scroll inside their boxes, and only their text is selectable', async (t) => {
    const lines = (word) => Array.from({ length: 30 }, (_, i) => `${word} ${i + 1}`).join('\n');
    const page = await readyPage(t, { ...RELEASE, notes: lines('note') });
    const box = (selector) => page.locator(selector).evaluate((e) => {
      const style = getComputedStyle(e);
      return [e.clientHeight + 2 <= parseFloat(style.maxHeight), e.scrollHeight > e.clientHeight, style.overflowY, style.userSelect];
    });
    assert.deepEqual(await box('.notes'), [true, true, 'auto', 'text']);
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).userSelect), 'none');
    await page.locator('#go').click();
    await reply(page, 'install', { ok: false, error: lines('cause') });
    assert.deepEqual(await box('.error'), [true, true, 'auto', 'text']);
    assert.equal(await page.locator('.error').evaluate((e) => getComputedStyle(e).maxHeight), '170px');
  });

  test('markup characters from the native side are shown literally everywhere', async (t) => {
    const hostile = {
      version: '<b>9</b>&"\'#',
      notes: '<img src=x onerror="window.__pwned=1">\n&amp; stays &amp;',
      installed: '<i>old</i>',
      install_dir: '/Apps/"quoted" <dir> & \'x\'',
    };
    const page = await readyPage(t, hostile);
    assert.equal(await page.locator('.chip').textContent(), `v${hostile.version}`);
    assert.equal(await page.locator('.notes').textContent(), hostile.notes);
    assert.equal(await page.locator('dd.mono').textContent(), hostile.install_dir);
    assert.equal(await page.locator('dd.mono').getAttribute('title'), hostile.install_dir);
    assert.equal(await page.locator('dl.meta dd').nth(1).textContent(), `Installed ${hostile.installed}`);
    assert.equal(await page.locator('#go').textContent(), `Update to ${hostile.version}`);
    assert.equal(await page.locator('#app b, #app i, #app img').count(), 0);

    await page.evaluate(() => { window.__fake.auto.install = { ok: true, value: null }; });
    await page.locator('#launch').uncheck();
    await page.locator('#go').click();
    await page.locator('#app h1', { hasText: 'is installed' }).waitFor();
    assert.equal(await page.locator('#app h1').textContent(), `Kelp Studio ${hostile.version} is installed`);
    await page.locator('#open').click();
    const error = '<script>window.__pwned=2</script> & "bad" \'path\'';
    await reply(page, 'open_app', { ok: false, error });
    assert.equal(await page.locator('.error').textContent(), error);
    assert.equal(await page.locator('#app b, #app i, #app img, #app script').count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });
});

describe('installation', () => {
  test('progress screen appears at once, follows events in place and ignores done', async (t) => {
    // An event sent the moment install arrives is only seen if the subscription came first.
    const page = await readyPage(t, RELEASE, {
      setup: () => {
        window.__fake.onReceive.install = [['install://progress', { stage: 'download', done: 262144, total: 1048576 }]];
      },
    });
    await page.locator('#launch').uncheck();
    await page.locator('#go').click();

    const section = page.locator('#app > section.stack');
    assert.equal(await section.locator('.hero h1').textContent(), 'Installing Kelp Studio v1.4.2');
    assert.equal(await section.locator('.hero p.muted').textContent(), "Don't close this window.");
    assert.deepEqual(await section.locator('ol.steps li').allTextContents(),
      [`Download from ${RELEASE_HOST}`, 'Verify the official signature', 'Install and create shortcuts']);
    assert.equal(await page.locator('#detail').getAttribute('class'), 'mono muted');
    const installCalls = (await messages(page)).filter((m) => m.cmd === 'install');
    assert.deepEqual(installCalls, [{ key: '4b1d'.repeat(16), kind: 'invoke', cmd: 'install', args: { launch: false } }]);

    await page.evaluate(() => { window.__sameBar = document.getElementById('bar'); });
    const state = () => page.evaluate(() => {
      const bar = document.getElementById('bar');
      return {
        same: bar === window.__sameBar,
        stage: document.getElementById('stage').textContent,
        detail: document.getElementById('detail').textContent,
        indeterminate: bar.classList.contains('indeterminate'),
        width: bar.firstElementChild.style.width,
        valuenow: bar.getAttribute('aria-valuenow'),
      };
    });
    // The event sent on arrival of install.
    assert.deepEqual(await state(), { same: true, stage: 'Downloading', detail: '0.3 / 1.0 MB', indeterminate: false, width: '25%', valuenow: '25' });

    const steps = [
      { event: { stage: 'download', done: 131072, total: MB }, stage: 'Downloading', detail: '0.1 / 1.0 MB', width: '13%', valuenow: '13' },
      { event: { stage: 'download', done: 12897485, total: 47815066 }, stage: 'Downloading', detail: '12.3 / 45.6 MB', width: '27%', valuenow: '27' },
      // Without a total, the bytes received so far.
      { event: { stage: 'download', done: 786432, total: 0 }, stage: 'Downloading', detail: '0.8 MB received', width: '', valuenow: null },
      { event: { stage: 'download', done: 3 * MB, total: 2 * MB }, stage: 'Downloading', detail: '3.0 / 2.0 MB', width: '150%', valuenow: '100' },
      { event: { stage: 'verify', done: 0, total: 0 }, stage: 'Verifying signature', detail: '', width: '', valuenow: null },
      { event: { stage: 'done', done: 0, total: 0 }, stage: 'Verifying signature', detail: '', width: '', valuenow: null },
      { event: { stage: 'install', done: 5, total: 10 }, stage: 'Installing', detail: '', width: '', valuenow: null },
    ];
    for (const s of steps) {
      await dispatch(page, s.event);
      assert.deepEqual(await state(), { same: true, stage: s.stage, detail: s.detail, indeterminate: s.width === '', width: s.width, valuenow: s.valuenow }, JSON.stringify(s.event));
      if (s.width === '150%') {
        // Over 100 % the fill is clipped by its track (measured after the width transition).
        await page.waitForTimeout(300);
        const [track, fill] = await page.evaluate(() => {
          const bar = document.getElementById('bar');
          return [getComputedStyle(bar).overflow, bar.firstElementChild.getBoundingClientRect().width > bar.getBoundingClientRect().width];
        });
        assert.deepEqual([track, fill], ['hidden', true]);
      }
    }
    await dispatch(page, { stage: 'download', done: 20 * MB, total: 44 * MB });
    await page.waitForTimeout(250);
    await axeCheck(page, 'progress');
    await screenshot(page, '3-progress');

    await reply(page, 'install', OK);
    const done = page.locator('#app > section.center');
    await done.waitFor();
    assert.equal(await done.locator('.ok').getAttribute('aria-hidden'), 'true');
    assert.equal(await done.locator('.ok').textContent(), '✓');
    assert.equal(await done.locator('h1').textContent(), 'Kelp Studio 1.4.2 is installed');
    assert.equal(await done.locator('p.muted').textContent(), 'Future updates install from inside the app.');
    assert.deepEqual(await done.locator('.actions button').evaluateAll((bs) => bs.map((b) => [b.id, b.className, b.textContent])),
      [['open', 'ghost', 'Open Kelp Studio'], ['finish', 'primary', 'Close']]);
    await axeCheck(page, 'done');
    await screenshot(page, '4-done');

    // Unsubscribed once install settled: a late event does not bring the progress screen back.
    await dispatch(page, { stage: 'download', done: 1, total: 2 });
    assert.equal(await page.locator('#bar').count(), 0);

    await page.locator('#open').click();
    await reply(page, 'open_app', OK);
    await page.waitForFunction(() => window.__fake.count('window:close') === 1);
    assert.equal(await count(page, 'open_app'), 1);
  });

  test('progress screen starts indeterminate at the manifest stage', async (t) => {
    const page = await readyPage(t);
    await page.locator('#go').click();
    assert.deepEqual(await page.evaluate(() => {
      const bar = document.getElementById('bar');
      return [document.getElementById('stage').textContent, document.getElementById('detail').textContent, bar.className, bar.firstElementChild.style.width, bar.hasAttribute('aria-valuenow')];
    }), ['Checking release', '', 'bar indeterminate', '0%', false]);
    // The indeterminate fill is pinned to 35 % of the track whatever its inline width.
    const ratio = await page.evaluate(() => {
      const bar = document.getElementById('bar');
      return bar.firstElementChild.getBoundingClientRect().width / bar.clientWidth;
    });
    assert.ok(Math.abs(ratio - 0.35) < 0.01, `fill ratio ${ratio}`);
    // One press, one installation: the button is gone with the ready screen.
    assert.equal(await page.locator('#go').count(), 0);
    assert.equal(await count(page, 'install'), 1);
  });

  test('with launch checked the done screen offers only Close', async (t) => {
    const page = await readyPage(t);
    await page.evaluate(() => { window.__fake.auto.install = { ok: true, value: null }; });
    await page.locator('#go').click();
    await page.locator('#finish').waitFor();
    const install = (await messages(page)).find((m) => m.cmd === 'install');
    assert.deepEqual(install.args, { launch: true });
    assert.equal(await page.locator('.center p.muted').textContent(), 'It is starting now. Future updates install from inside the app.');
    assert.equal(await page.locator('#open').count(), 0);
    await page.locator('#finish').click();
    await page.waitForFunction(() => window.__fake.count('window:close') === 1);
  });

  test('failures show the error text and Try again starts over', async (t) => {
    const { page } = await openPage(t);
    const multiLine = 'Failed to fetch the release manifest\nerror sending request: connection refused\n\tline three';
    await reply(page, 'release_info', { ok: false, error: multiLine });
    const error = page.locator('#app > section.stack');
    assert.equal(await error.locator('h1').textContent(), 'Something went wrong');
    assert.equal(await error.locator('p.error').textContent(), multiLine);
    assert.equal(await error.locator('p.error').evaluate((e) => getComputedStyle(e).whiteSpace), 'pre-wrap');
    assert.ok((await error.locator('p.error').evaluate((e) => e.getClientRects()[0].height)) > 50, 'line breaks kept');
    assert.deepEqual(await error.locator('.actions button').evaluateAll((bs) => bs.map((b) => [b.id, b.className, b.textContent])),
      [['copy', 'ghost', 'Copy details'], ['retry', 'primary', 'Try again']]);
    await axeCheck(page, 'error');
    await screenshot(page, '5-error');

    await page.locator('#retry').click();
    assert.equal(await sectionClass(page), 'center');
    await reply(page, 'release_info', { ok: true, value: RELEASE });
    await page.locator('#go').click();
    await reply(page, 'install', { ok: false, error: 'Signature verification failed: wrong key' });
    assert.equal(await page.locator('p.error').textContent(), 'Signature verification failed: wrong key');
    await dispatch(page, { stage: 'download', done: 1, total: 2 });
    assert.equal(await page.locator('#bar').count(), 0, 'unsubscribed after a failed install');

    // After a failed install, Try again runs release_info afresh rather than install.
    await page.locator('#retry').click();
    await reply(page, 'release_info', { ok: true, value: { ...RELEASE, installed: '1.4.2' } });
    await page.locator('#launch').uncheck();
    await page.locator('#go').click();
    await reply(page, 'install', OK);
    await page.locator('#open').click();
    await reply(page, 'open_app', { ok: false, error: 'Failed to open Kelp Studio' });
    assert.equal(await page.locator('p.error').textContent(), 'Failed to open Kelp Studio');
    assert.equal(await count(page, 'window:close'), 0, 'the window stays open');
    assert.deepEqual([await count(page, 'release_info'), await count(page, 'install')], [3, 2]);
  });
});

describe('window', () => {
  test('title bar buttons minimise and close on any screen, without confirmation', async (t) => {
    const { page } = await openPage(t);
    await page.locator('#min').click();
    await reply(page, 'release_info', { ok: true, value: RELEASE });
    await page.locator('#go').click();
    await page.locator('#min').click();
    await page.locator('#close').click();
    await page.waitForFunction(() => window.__fake.count('window:close') === 1);
    const ops = (await messages(page)).filter((m) => m.kind === 'window');
    assert.deepEqual(ops, [
      { key: '4b1d'.repeat(16), kind: 'window', label: 'main', op: 'minimize' },
      { key: '4b1d'.repeat(16), kind: 'window', label: 'main', op: 'minimize' },
      { key: '4b1d'.repeat(16), kind: 'window', label: 'main', op: 'close' },
    ]);
    assert.equal(await page.locator('#bar').count(), 1, 'the page asks nothing before closing');
    assert.deepEqual(
      await page.locator('.titlebar button').evaluateAll((bs) => bs.map((b) => [b.id, b.getAttribute('aria-label'), b.textContent])),
      [['min', 'Minimize', '–'], ['close', 'Close', '✕']]);
  });

  test('hovered window buttons take the theme colours', async (t) => {
    const { page } = await openPage(t);
    const colours = async (id) => {
      await page.locator(id).hover();
      return page.locator(id).evaluate((e) => [getComputedStyle(e).backgroundColor, getComputedStyle(e).color]);
    };
    assert.deepEqual(await colours('#close'), ['rgb(255, 107, 129)', 'rgb(255, 255, 255)']);
    assert.deepEqual(await colours('#min'), ['rgb(21, 23, 29)', 'rgb(214, 222, 235)']);
  });

  test('drag regions: only a press on a marked element itself moves the window', async (t) => {
    const { page } = await openPage(t);
    const box = async (selector) => page.locator(selector).boundingBox();
    const [titlebar, brand, mark, min, close] = await Promise.all(['.titlebar', '.brand', '.mark', '#min', '#close'].map(box));
    const cases = [
      { name: 'empty title bar', x: titlebar.x + titlebar.width / 2, y: titlebar.y + 4, drags: 1 },
      { name: 'brand text', x: brand.x + brand.width - 6, y: brand.y + brand.height / 2, drags: 1 },
      { name: 'mark square', x: mark.x + mark.width / 2, y: mark.y + mark.height / 2, drags: 0 },
      { name: 'gap between buttons', x: (min.x + min.width + close.x) / 2, y: min.y + min.height / 2, drags: 0 },
      { name: 'minimise button', x: min.x + 4, y: min.y + 4, drags: 0, button: 'right' },
      { name: 'close button', x: close.x + 4, y: close.y + 4, drags: 0, down: true },
      { name: 'secondary button on the title bar', x: titlebar.x + titlebar.width / 2, y: titlebar.y + 4, drags: 0, button: 'right' },
      { name: 'page content', x: 280, y: 300, drags: 0 },
      { name: 'double press on the title bar', x: titlebar.x + titlebar.width / 2, y: titlebar.y + 8, drags: 2, clicks: 2 },
    ];
    for (const c of cases) {
      const before = await count(page, 'window:start_dragging');
      if (c.down) {
        await page.mouse.move(c.x, c.y);
        await page.mouse.down();
        await page.mouse.move(c.x + 40, c.y + 40);
        await page.mouse.up();
      } else {
        await page.mouse.click(c.x, c.y, { button: c.button ?? 'left', clickCount: c.clicks ?? 1 });
      }
      assert.equal(await count(page, 'window:start_dragging') - before, c.drags, c.name);
    }
    const others = (await messages(page)).filter((m) => m.kind === 'window' && m.op !== 'start_dragging');
    assert.deepEqual(others, [], 'no other window operation (nothing maximises on a double press)');
  });
});

describe('accessibility', () => {
  test('the whole flow works from the keyboard, with visible focus where it belongs', async (t) => {
    const page = await readyPage(t);
    const focused = () => page.evaluate(() => {
      const e = document.activeElement;
      const style = getComputedStyle(e);
      return { id: e.id, visible: e.matches(':focus-visible'), outline: `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor} ${style.outlineOffset}` };
    });
    const ring = 'solid 2px rgb(177, 140, 255) 2px';
    // The ready screen puts focus on its primary button.
    assert.equal((await focused()).id, 'go');
    await page.keyboard.press('Shift+Tab');
    assert.deepEqual(await focused(), { id: 'launch', visible: true, outline: ring });
    await page.keyboard.press('Space');
    assert.equal(await page.locator('#launch').isChecked(), false);
    await page.keyboard.press('Tab');
    assert.deepEqual(await focused(), { id: 'go', visible: true, outline: ring });
    await page.keyboard.press('Enter');
    await page.locator('#bar').waitFor();
    await reply(page, 'install', OK);
    await page.locator('#open').waitFor();
    // Focus lands on the filled button; the other one is a Tab away.
    assert.deepEqual(await focused(), { id: 'finish', visible: true, outline: ring });
    await page.keyboard.press('Tab');
    assert.deepEqual(await focused(), { id: 'open', visible: true, outline: ring });
    await page.keyboard.press('Enter');
    await reply(page, 'open_app', { ok: false, error: 'Failed to open Kelp Studio' });
    await page.locator('#retry').waitFor();
    assert.deepEqual(await focused(), { id: 'retry', visible: true, outline: ring });
    await page.keyboard.press('Space');
    await reply(page, 'release_info', { ok: true, value: RELEASE });
    await page.locator('#go').waitFor();
    assert.equal((await focused()).id, 'go');
    await page.keyboard.press('Enter');
    await reply(page, 'install', OK);
    await page.locator('#finish').waitFor();
    assert.deepEqual(await focused(), { id: 'finish', visible: true, outline: ring });
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__fake.count('window:close') === 1);
    const install = (await messages(page)).filter((m) => m.cmd === 'install').map((m) => m.args.launch);
    assert.deepEqual(install, [false, true], 'the checkbox is fresh and checked on every ready screen');
    // The title bar's buttons stay out of the Tab order but still act when focused.
    await page.locator('#min').focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__fake.count('window:minimize') === 1);
  });

  test('the progress bar exposes its value and name', async (t) => {
    const page = await readyPage(t);
    await page.locator('#go').click();
    await dispatch(page, { stage: 'download', done: 45 * MB, total: 100 * MB });
    const bar = page.getByRole('progressbar', { name: 'Downloading' });
    assert.deepEqual(await bar.evaluate((e) => ['aria-valuemin', 'aria-valuemax', 'aria-valuenow'].map((a) => e.getAttribute(a))), ['0', '100', '45']);
    // What assistive technology reads: the browser's accessibility tree.
    const cdp = await page.context().newCDPSession(page);
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    const node = nodes.find((n) => n.role?.value === 'progressbar');
    const property = (name) => node.properties.find((p) => p.name === name)?.value.value;
    assert.deepEqual([node.name.value, property('valuemin'), property('valuemax'), node.value?.value], ['Downloading', 0, 100, 45]);
    await dispatch(page, { stage: 'verify', done: 0, total: 0 });
    const indeterminate = page.getByRole('progressbar', { name: 'Verifying signature' });
    assert.equal(await indeterminate.getAttribute('aria-valuenow'), null);
    assert.equal(await page.locator('#app').getAttribute('aria-live'), 'polite');
  });

  test('reduced motion slows the spinner and the bar to 3 s without stopping them', async (t) => {
    const { page } = await openPage(t);
    const spinner = () => page.locator('.spinner').evaluate((e) => [getComputedStyle(e).animationDuration, getComputedStyle(e).animationIterationCount]);
    assert.deepEqual(await spinner(), ['0.8s', 'infinite']);
    await page.emulateMedia({ reducedMotion: 'reduce' });
    assert.deepEqual(await spinner(), ['3s', 'infinite']);
    await reply(page, 'release_info', { ok: true, value: RELEASE });
    await page.locator('#go').click();
    const fill = await page.locator('#bar > div').evaluate((e) => [getComputedStyle(e).animationDuration, getComputedStyle(e).animationIterationCount]);
    assert.deepEqual(fill, ['3s', 'infinite']);
  });
});

describe('content security', () => {
  test('the page carries the computed policy; scripts and styles carry none', async (t) => {
    const { page, response } = await openPage(t);
    assert.equal(response.headers()['content-security-policy'], POLICY);
    assert.match(POLICY, /(^|; )script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='(;|$)/);
    const assets = await page.evaluate(() => [...document.querySelectorAll('script[src], link[rel=stylesheet]')].map((e) => e.src || e.href));
    assert.equal(assets.length, 2);
    for (const url of assets) {
      const res = await page.request.get(url);
      assert.equal(res.headers()['content-security-policy'], undefined, url);
      assert.match(res.headers()['content-type'], /^text\/(javascript|css)$/);
    }
    // The page script runs under the policy (it asked for the release).
    await page.locator('.spinner').waitFor();
    assert.equal(await count(page, 'release_info'), 1);
  });

  test('the policy blocks an inline script and network access; without it both go through', async (t) => {
    const blocked = await openPage(t, { path: '/inline-probe.html' });
    await blocked.page.locator('.spinner').waitFor();
    assert.equal(await blocked.page.evaluate(() => window.__inlineRan), undefined);
    // Another loopback origin, as any network origin would be.
    const other = createServer((req, res) => res.end('reachable'));
    await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
    t.after(() => new Promise((resolve) => other.close(resolve)));
    const otherOrigin = `http://127.0.0.1:${other.address().port}/`;
    const fetchOutcome = (page) => page.evaluate((url) => fetch(url, { mode: 'no-cors' }).then(() => 'fetched', () => 'refused'), otherOrigin);
    assert.equal(await fetchOutcome(blocked.page), 'refused');
    const violations = await blocked.page.evaluate(() => window.__fake.violations);
    assert.ok(violations.includes('script-src-elem'), `violations: ${violations}`);
    assert.ok(violations.includes('connect-src'), `violations: ${violations}`);

    const open = await openPage(t, { path: '/inline-probe-open.html' });
    assert.equal(await open.page.evaluate(() => window.__inlineRan), true);
    assert.equal(await fetchOutcome(open.page), 'fetched');
  });
});
