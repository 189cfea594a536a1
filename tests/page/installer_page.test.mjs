// The installer page in headless Chromium, with the native side played by fake_native.js.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateSync } from 'node:zlib';
import { chromium } from 'playwright-core';
import { startServer } from './server.mjs';
import { nativeText, osError, NATIVE_TEXTS } from './native_texts.mjs';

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
async function openPage(t, { path: pagePath = '/index.html', setup, clock = false, origin = server.origin, permissions } = {}) {
  const context = await browser.newContext({ viewport: { width: 560, height: 400 } });
  if (permissions) await context.grantPermissions(permissions, { origin });
  t.after(() => context.close());
  await context.addInitScript({ path: FAKE_NATIVE });
  if (setup) await context.addInitScript(setup);
  const page = await context.newPage();
  // A clock the test moves by hand; then the page's timers only run when told to.
  if (clock) await page.clock.install({ time: 0 });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  t.after(() => assert.deepEqual(errors, [], 'no script errors in the page'));
  const response = await page.goto(origin + pagePath);
  // (Paused a moment after the page's now: a slow load may have run past any fixed time.)
  if (clock) await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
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
    const longDir = '/Users/ana/Applications/Very Long Folder Name For Testing The Ellipsis/Kelp';
    assert.equal(await location.getAttribute('title'), longDir);
    // One line, cut in the middle so that the last folder stays in view; read whole.
    const shown = await location.locator('.path-shown').evaluate((e) => [e.textContent, e.scrollWidth <= e.clientWidth, e.getClientRects().length]);
    assert.match(shown[0], /^\/Users\/ana\/Applications\/.+….*\/Kelp$/);
    assert.ok(shown[0].length < longDir.length, `cut: ${shown[0]}`);
    assert.deepEqual(shown.slice(1), [true, 1]);
    assert.equal(await location.ariaSnapshot(), `- definition: ${longDir}`);
    assert.equal(await ready.locator('.actions label.check').textContent(), ' Launch when done');
    assert.equal(await ready.locator('#launch').isChecked(), true);
    assert.equal(await ready.locator('#go.primary').count(), 1);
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
    // (The notes box has no fixed limit: its height is measured below.)
    const box = (selector) => page.locator(selector).evaluate((e) => {
      const style = getComputedStyle(e);
      return [style.maxHeight === 'none' || e.clientHeight + 2 <= parseFloat(style.maxHeight), e.scrollHeight > e.clientHeight, style.overflowY, style.userSelect];
    });
    assert.deepEqual(await box('.notes'), [true, true, 'auto', 'text']);
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).userSelect), 'none');
    await page.locator('#go').click();
    await reply(page, 'install', { ok: false, error: lines('cause') });
    assert.deepEqual(await box('.error'), [true, true, 'auto', 'text']);
    assert.equal(await page.locator('.error').evaluate((e) => getComputedStyle(e).maxHeight), '170px');
  });

  test('the notes box takes the room the ready screen has, and scrolls beyond it', async (t) => {
    const lines = (n) => Array.from({ length: n }, (_, i) => `• change ${i + 1}`).join('\n');
    // The ready screen's blocks from top to bottom, and the room left between the last block
    // above the buttons and the buttons.
    const measure = (page) => page.evaluate(() => {
      const box = (e) => e.getBoundingClientRect();
      const notes = document.querySelector('.notes');
      const [meta, actions] = [box(document.querySelector('.meta')), box(document.querySelector('.actions'))];
      const gap = parseFloat(getComputedStyle(document.querySelector('.stack')).rowGap);
      return {
        height: Math.round(box(notes).height),
        scrolls: notes.scrollHeight > notes.clientHeight,
        free: Math.round(actions.top - meta.bottom - gap),
        allShown: notes.scrollHeight <= notes.clientHeight,
      };
    });
    const cases = [
      // Two lines keep their own height; the room stays below the list.
      { name: 'short notes', release: { notes: lines(2) }, scrolls: false, fills: false },
      // Thirty lines fill the room (not the 92 px of before) and scroll.
      { name: 'long notes', release: { notes: lines(30) }, scrolls: true, fills: true, atLeast: 130, shot: '2i-ready-long-notes' },
      // With every sentence of the list the box gives them its room and still scrolls.
      { name: 'long notes, every sentence', release: { notes: lines(30), running: true, install_dir: '/Users/ana/Applications', install_dir_fallback: true },
        scrolls: true, fills: true, atLeast: 60, shot: '2j-ready-long-notes-every-sentence' },
    ];
    for (const c of cases) {
      await t.test(c.name, async (t) => {
        const page = await readyPage(t, { ...RELEASE, ...c.release });
        const m = await measure(page);
        assert.equal(m.scrolls, c.scrolls, JSON.stringify(m));
        if (c.fills) assert.ok(Math.abs(m.free) <= 1, `no room left below the list: ${JSON.stringify(m)}`);
        else assert.ok(m.free > 40 && m.allShown, `short notes keep their height: ${JSON.stringify(m)}`);
        if (c.atLeast) assert.ok(m.height >= c.atLeast, `notes box ${m.height} px`);
        assert.deepEqual(Object.values(await layout(page)).flat(), [], 'inside the window, nothing covered');
        if (!c.shot) return;
        await page.mouse.move(0, 0);
        await screenshot(page, c.shot);
        t.diagnostic(`${c.name}: notes box ${m.height} px`);
      });
    }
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
    assert.equal(await page.locator('dd.mono .path-shown').textContent(), hostile.install_dir);
    assert.equal(await page.locator('dd.mono .unseen').textContent(), hostile.install_dir);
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

  test('the install stage shows its unpacking and its copy as a bar with a figure; events without a step read as before', async (t) => {
    const page = await readyPage(t);
    await page.locator('#launch').uncheck();
    await page.locator('#go').click();
    await page.evaluate(() => {
      window.__sameBar = document.getElementById('bar');
      window.__spoken = [];
      new MutationObserver(() => window.__spoken.push(document.getElementById('spoken').textContent.trim()))
        .observe(document.getElementById('spoken'), { childList: true, characterData: true, subtree: true });
    });
    const state = () => page.evaluate(() => {
      const bar = document.getElementById('bar');
      return [bar === window.__sameBar, ...['stage', 'detail', 'percent'].map((id) => document.getElementById(id).textContent),
        bar.classList.contains('indeterminate') ? 'indeterminate' : bar.firstElementChild.style.width, bar.getAttribute('aria-valuenow')];
    });
    const progress = (stage, done, total, step) => page.evaluate((a) => window.__fake.answers.progress(...a), [stage, done, total]).then((p) => (step ? { ...p, step } : p));
    await dispatch(page, await progress('download', 4 * MB, 4 * MB));
    await dispatch(page, await progress('verify'));
    // The plain event first: a native side without steps stops here.
    await dispatch(page, await progress('install'));
    assert.deepEqual(await state(), [true, 'Installing', '', '', 'indeterminate', null]);
    const total = 200 * MB;
    const steps = [
      { at: 0, shown: [true, 'Installing', '0.0 / 200.0 MB unpacked', '0%', '0%', '0'] },
      // (About one event per mebibyte, as the unpacking sends them.)
      ...Array.from({ length: 74 }, (_, i) => ({ at: (i + 1) * MB })),
      { at: Math.round(74.1 * MB), shown: [true, 'Installing', '74.1 / 200.0 MB unpacked', '37%', '37%', '37'] },
      { at: total, shown: [true, 'Installing', '200.0 / 200.0 MB unpacked', '100%', '100%', '100'] },
    ];
    for (const step of steps) {
      await dispatch(page, await progress('install', step.at, total, 'unpack'));
      if (step.shown) assert.deepEqual(await state(), step.shown, `${step.at} bytes unpacked`);
      if (step.at === Math.round(74.1 * MB)) {
        await axeCheck(page, 'progress, unpacking');
        assertContrast(await textContrast(page), 'progress, unpacking');
        assert.deepEqual(Object.values(await layout(page)).flat(), [], 'inside the window, nothing covered');
        assert.equal(await page.getByRole('progressbar', { name: 'Installing' }).getAttribute('aria-valuenow'), '37');
        await screenshot(page, '3h-progress-unpacking');
      }
    }
    // The copy: the bundle's bytes in place so far; without a total, in words.
    await dispatch(page, await progress('install', 0, 180 * MB, 'copy'));
    assert.deepEqual(await state(), [true, 'Installing', '0.0 / 180.0 MB copied', '0%', '0%', '0']);
    await dispatch(page, await progress('install', 45 * MB, 180 * MB, 'copy'));
    assert.deepEqual(await state(), [true, 'Installing', '45.0 / 180.0 MB copied', '25%', '25%', '25']);
    await dispatch(page, await progress('install', 0, 0, 'copy'));
    assert.deepEqual(await state(), [true, 'Installing', 'Copying into place…', '', 'indeterminate', null]);
    // A stated size the count passed is no total: the amount alone.
    await dispatch(page, await progress('install', 12 * MB, 0, 'unpack'));
    assert.deepEqual(await state(), [true, 'Installing', '12.0 MB unpacked', '', 'indeterminate', null]);
    // The step is said as it begins; its figures are not said at every event.
    assert.deepEqual(await page.evaluate(() => window.__spoken), ['Downloading', 'Verifying signature', 'Installing', 'Unpacking', 'Copying into place…', 'Unpacking']);
    await reply(page, 'install', await page.evaluate(() => window.__fake.answers.install()));
    await page.locator('#finish').waitFor();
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
      [['copy', 'ghost', 'Copy details'], ['dismiss', 'ghost', 'Close'], ['retry', 'primary', 'Try again']]);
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
    // Held down: the repeats press nothing on the next screen.
    await page.keyboard.down('Enter');
    await page.locator('#bar').waitFor();
    for (let i = 0; i < 3; i++) await page.keyboard.down('Enter');
    await page.keyboard.up('Enter');
    // The progress screen puts focus on Cancel; the window's controls follow it.
    assert.deepEqual(await focused(), { id: 'cancel', visible: true, outline: ring });
    assert.equal(await count(page, 'cancel_install'), 0, 'a held Enter is no Cancel');
    await page.keyboard.press('Tab');
    assert.deepEqual(await focused(), { id: 'min', visible: true, outline: ring });
    await page.keyboard.press('Tab');
    assert.deepEqual(await focused(), { id: 'close', visible: true, outline: ring });
    await reply(page, 'install', OK);
    await page.locator('#open').waitFor();
    // Focus lands on the filled button; the window's controls and the other one are Tabs away.
    assert.deepEqual(await focused(), { id: 'finish', visible: true, outline: ring });
    await page.keyboard.press('Tab');
    assert.deepEqual(await focused(), { id: 'min', visible: true, outline: ring });
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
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
    // The title bar's buttons are in the Tab order and act on Enter and Space.
    await page.keyboard.press('Tab');
    assert.deepEqual(await focused(), { id: 'min', visible: true, outline: ring });
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__fake.count('window:minimize') === 1);
    await page.keyboard.press('Tab');
    await page.keyboard.press('Space');
    await page.waitForFunction(() => window.__fake.count('window:close') === 2);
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
  });

  test('a screen change is heard as the screen says it: heading, then what the screen adds', async (t) => {
    const { page } = await openPage(t);
    const announced = () => page.locator('#announce').textContent();
    // What the page's one polite live region holds, read from the browser's accessibility tree.
    const inTree = async () => {
      const cdp = await page.context().newCDPSession(page);
      const { nodes } = await cdp.send('Accessibility.getFullAXTree');
      await cdp.detach();
      const regions = nodes.filter((n) => n.properties?.some((p) => p.name === 'live' && p.value.value === 'polite') && n.role?.value === 'paragraph');
      assert.equal(regions.length, 1, 'one live region');
      return { text: nodes.filter((n) => n.parentId === regions[0].nodeId).map((n) => n.name?.value ?? '').join('') };
    };
    const shown = (selectors) => page.evaluate((list) => list.map((s) => document.querySelector(s).textContent), selectors);
    assert.equal(await page.locator('#app').getAttribute('aria-live'), null);
    assert.equal(await page.locator('#announce').getAttribute('aria-live'), 'polite');
    assert.equal(await announced(), 'Checking the latest release…');

    const OPEN = 'Kelp Studio is open. It will be asked to quit before the update.';
    const FALLBACK = "You can't add apps to /Applications, so Kelp Studio will go into the Applications folder in your home folder.";
    await reply(page, 'release_info', { ok: true, value: { ...RELEASE, running: true, install_dir: '/Users/ana/Applications', install_dir_fallback: true } });
    await page.locator('#go').waitFor();
    // The heading, the status, then the sentences under the location and the status.
    assert.equal(await announced(), `Kelp Studio v1.4.2. Installed 1.3.0. ${FALLBACK} ${OPEN}`);
    assert.deepEqual(await shown(['h1', '#status', '#fallback', '.running']), ['Kelp Studio v1.4.2', 'Installed 1.3.0', FALLBACK, OPEN]);
    assert.equal((await inTree()).text, await announced(), 'the live region as assistive technology reads it');

    await page.locator('#go').click();
    assert.equal(await announced(), 'Installing Kelp Studio v1.4.2. Checking release.');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'cancel', 'focus on Cancel');
    await reply(page, 'install', { ok: false, error: nativeText('download interrupted') });
    const ERROR = 'Something went wrong. The release server cannot be reached. Check your internet connection, then try again. Kelp Studio 1.3.0 is unchanged. download interrupted.';
    assert.equal(await announced(), ERROR);
    assert.deepEqual(await shown(['h1', '.advice', '#left', '.error']),
      ['Something went wrong', 'The release server cannot be reached. Check your internet connection, then try again.', 'Kelp Studio 1.3.0 is unchanged.', 'download interrupted']);
    assert.equal((await inTree()).text, ERROR);

    // The release check's own failure left nothing to tell.
    await page.locator('#retry').click();
    await reply(page, 'release_info', { ok: false, error: nativeText('No release has been published yet.') });
    await page.locator('#retry').waitFor();
    assert.equal(await announced(), 'Something went wrong. Try again later. No release has been published yet.');
    assert.equal(await page.locator('#left').count(), 0);

    await page.locator('#retry').click();
    await reply(page, 'release_info', { ok: true, value: RELEASE });
    await page.locator('#go').click();
    await reply(page, 'install', OK);
    await page.locator('#finish').waitFor();
    assert.equal(await announced(), 'Kelp Studio 1.4.2 is installed');
    // The announcement is kept out of sight and out of the layout.
    assert.equal(await page.locator('#announce').evaluate((e) => getComputedStyle(e).clipPath), 'inset(50%)');
  });

  test('with reduced motion nothing moves: a still ring and a striped bar', async (t) => {
    const { page } = await openPage(t);
    const motion = (selector) => page.locator(selector).evaluate((e) => getComputedStyle(e).animationName);
    assert.equal(await motion('.spinner'), 'spin');
    await page.emulateMedia({ reducedMotion: 'reduce' });
    assert.equal(await motion('.spinner'), 'none');
    // Two pictures a moment apart are the same.
    const still = async () => {
      const first = await page.screenshot({ caret: 'hide' });
      await page.waitForTimeout(300);
      return first.equals(await page.screenshot({ caret: 'hide' }));
    };
    assert.ok(await still(), 'the checking screen stands still');
    await reply(page, 'release_info', { ok: true, value: RELEASE });
    await page.locator('#go').click();
    assert.equal(await motion('#bar > div'), 'none');
    const fill = await page.evaluate(() => {
      const bar = document.getElementById('bar');
      return [bar.firstElementChild.getBoundingClientRect().width / bar.clientWidth, getComputedStyle(bar.firstElementChild).backgroundImage];
    });
    assert.ok(Math.abs(fill[0] - 1) < 0.01, `fill ratio ${fill[0]}`);
    assert.match(fill[1], /^repeating-linear-gradient/);
    assert.ok(await still(), 'the progress screen stands still');
    await screenshot(page, '3e-progress-reduced-motion');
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

// ---- Measuring what is on the screen ------------------------------------------------------

// Playwright's screenshots: 8-bit RGB or RGBA, not interlaced.
function decodePng(buffer) {
  let width = 0;
  let height = 0;
  let channels = 0;
  const chunks = [];
  for (let at = 8; at < buffer.length;) {
    const length = buffer.readUInt32BE(at);
    const type = buffer.toString('ascii', at + 4, at + 8);
    const data = buffer.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      [width, height, channels] = [data.readUInt32BE(0), data.readUInt32BE(4), { 2: 3, 6: 4 }[data[9]]];
      assert.ok(data[8] === 8 && channels && data[12] === 0, 'a PNG this decoder reads');
    }
    if (type === 'IDAT') chunks.push(data);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(chunks));
  const stride = width * channels;
  const out = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? out[y * stride + x - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
      const p = a + b - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      const predictor = [0, a, b, (a + b) >> 1, paeth][filter];
      out[y * stride + x] = (raw[y * (stride + 1) + 1 + x] + predictor) & 255;
    }
  }
  return { width, height, at: (x, y) => [0, 1, 2].map((i) => out[(y * width + x) * channels + i]) };
}

const channel = (v) => (v / 255 <= 0.04045 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4);
const luminance = ([r, g, b]) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
function contrast(a, b) {
  const [la, lb] = [luminance(a), luminance(b)];
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}
const blend = (fg, alpha, bg) => fg.map((v, i) => v * alpha + bg[i] * (1 - alpha));

async function shot(page, style) {
  const tag = style ? await page.addStyleTag({ content: style }) : null;
  const png = decodePng(await page.screenshot({ animations: 'disabled', caret: 'hide' }));
  await tag?.evaluate((e) => e.remove());
  return png;
}

// Every visible text on the page against the pixels behind it, measured with the text made
// transparent, so gradients, translucent layers and glows count as they are painted. Text in a
// box filled with a gradient is measured against the whole box, both ends of the gradient
// included. Returns the weakest ratio per text.
async function textContrast(page) {
  const texts = await page.evaluate(() => {
    // Content is clipped to the padding box; scroll bars paint over it.
    const paddingBox = (e) => {
      const b = e.getBoundingClientRect();
      return { left: b.left + e.clientLeft, top: b.top + e.clientTop, right: b.left + e.clientLeft + e.clientWidth, bottom: b.top + e.clientTop + e.clientHeight };
    };
    const clip = (element, r) => {
      for (let a = element; a && a !== document.documentElement; a = a.parentElement) {
        const style = getComputedStyle(a);
        if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
        const c = paddingBox(a);
        r = { left: Math.max(r.left, c.left), top: Math.max(r.top, c.top), right: Math.min(r.right, c.right), bottom: Math.min(r.bottom, c.bottom) };
      }
      return r;
    };
    const out = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const element = node.parentElement;
      if (!node.textContent.trim() || !element.checkVisibility({ opacityProperty: true, visibilityProperty: true })) continue;
      if (getComputedStyle(element.closest('[class]') ?? element).clipPath !== 'none') continue; // read to screen readers only
      const range = document.createRange();
      range.selectNodeContents(node);
      const rects = [...range.getClientRects()].map((r) => clip(element, r))
        .filter((r) => r.right - r.left >= 1 && r.bottom - r.top >= 1);
      if (rects.length === 0) continue;
      for (let a = element; a && a !== document.body; a = a.parentElement) {
        if (!getComputedStyle(a).backgroundImage.includes('gradient')) continue;
        const b = a.getBoundingClientRect();
        rects.push({ left: b.left + 1, top: b.top + 1, right: b.right - 1, bottom: b.bottom - 1 });
        break;
      }
      const style = getComputedStyle(element);
      let opacity = 1;
      for (let a = element; a; a = a.parentElement) opacity *= Number(getComputedStyle(a).opacity);
      const [r, g, b, alpha = 1] = style.color.match(/[\d.]+/g).map(Number);
      const size = parseFloat(style.fontSize);
      out.push({
        text: node.textContent.trim().slice(0, 32),
        color: [r, g, b],
        alpha: alpha * opacity,
        large: size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700),
        rects,
      });
    }
    return out;
  });
  const png = await shot(page, '* { color: transparent !important; -webkit-text-fill-color: transparent !important; text-shadow: none !important; }');
  return texts.map((t) => {
    let worst = Infinity;
    for (const r of t.rects) {
      for (let y = Math.max(0, Math.ceil(r.top)); y < Math.min(png.height, Math.floor(r.bottom)); y++) {
        for (let x = Math.max(0, Math.ceil(r.left)); x < Math.min(png.width, Math.floor(r.right)); x++) {
          const behind = png.at(x, y);
          worst = Math.min(worst, contrast(blend(t.color, t.alpha, behind), behind));
        }
      }
    }
    return { text: t.text, ratio: worst, needed: t.large ? 3 : 4.5 };
  });
}

// The keyboard focus ring of the focused element: its pixels against the same pixels painted
// without it, along the middle of its left and right sides.
async function ringContrast(page) {
  const box = await page.evaluate(() => {
    const e = document.activeElement;
    const r = e.getBoundingClientRect();
    const style = getComputedStyle(e);
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: style.outlineWidth, offset: style.outlineOffset };
  });
  const [ringed, bare] = [await shot(page), await shot(page, '* { outline: none !important; }')];
  let worst = Infinity;
  const middle = (parseFloat(box.offset) + parseFloat(box.width) / 2);
  for (const x of [Math.floor(box.left - middle), Math.floor(box.right + middle)]) {
    for (let y = Math.ceil(box.top + (box.bottom - box.top) * 0.3); y < box.bottom - (box.bottom - box.top) * 0.3; y++) {
      worst = Math.min(worst, contrast(ringed.at(x, y), bare.at(x, y)));
    }
  }
  return { width: box.width, ratio: worst };
}

// The progress track's edge against the background just outside it, and the fill against the
// inside of the track, on the right part away from the fill's glow.
async function trackContrast(page) {
  const { bar, fill } = await page.evaluate(() => {
    const b = document.getElementById('bar').getBoundingClientRect();
    const f = document.getElementById('bar').firstElementChild.getBoundingClientRect();
    return { bar: { left: b.left, right: b.right, top: b.top, bottom: b.bottom }, fill: { right: f.right } };
  });
  const png = await shot(page);
  let edge = Infinity;
  let inside = Infinity;
  const middle = Math.floor((bar.top + bar.bottom) / 2);
  for (let x = Math.ceil(bar.right - 60); x < bar.right - 10; x++) {
    const outside = png.at(x, Math.floor(bar.top) - 3);
    const rows = [Math.floor(bar.top), Math.floor(bar.top) + 1].map((y) => contrast(png.at(x, y), outside));
    edge = Math.min(edge, Math.max(...rows));
  }
  for (let x = Math.ceil(bar.left + 10); x < fill.right - 10; x++) {
    inside = Math.min(inside, contrast(png.at(x, middle), png.at(Math.floor(bar.right - 12), middle)));
  }
  return { edge, inside };
}

function assertContrast(results, screen) {
  const failing = results.filter((r) => r.ratio < r.needed).map((r) => `${JSON.stringify(r.text)} ${r.ratio.toFixed(2)}:1 < ${r.needed}`);
  assert.deepEqual(failing, [], `text contrast on the ${screen} screen`);
  const weakest = results.reduce((a, b) => (b.ratio < a.ratio ? b : a));
  return `${weakest.ratio.toFixed(2)} (${weakest.text})`;
}

// Where every box of the content is, clipped by the boxes that clip it.
async function layout(page) {
  return page.evaluate(() => {
    const paddingBox = (e) => {
      const b = e.getBoundingClientRect();
      return { left: b.left + e.clientLeft, top: b.top + e.clientTop, right: b.left + e.clientLeft + e.clientWidth, bottom: b.top + e.clientTop + e.clientHeight };
    };
    const boxes = [];
    for (const e of document.querySelectorAll('body *')) {
      if (!e.checkVisibility() || getComputedStyle(e).clipPath !== 'none') continue;
      let r = e.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      r = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      for (let a = e.parentElement; a && a !== document.documentElement; a = a.parentElement) {
        const style = getComputedStyle(a);
        if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
        const c = paddingBox(a);
        r = { left: Math.max(r.left, c.left), top: Math.max(r.top, c.top), right: Math.min(r.right, c.right), bottom: Math.min(r.bottom, c.bottom) };
      }
      if (r.right - r.left <= 0 || r.bottom - r.top <= 0) continue;
      const name = e.id ? `#${e.id}` : `${e.tagName.toLowerCase()}${e.className && typeof e.className === 'string' ? `.${e.className.split(' ').join('.')}` : ''}`;
      boxes.push({ name, r, element: e });
    }
    // Controls and the blocks that carry words must not cover one another.
    const solid = boxes.filter((b) => b.element.matches('h1, p, pre, dt, dd, li, label, button, .chip, .bar, .logo, .ok, #stage, #rate, #detail, #percent'));
    const overlaps = [];
    for (let i = 0; i < solid.length; i++) {
      for (let j = i + 1; j < solid.length; j++) {
        const [a, b] = [solid[i], solid[j]];
        if (a.element.contains(b.element) || b.element.contains(a.element)) continue;
        const w = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
        const h = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
        if (w > 0.5 && h > 0.5) overlaps.push(`${a.name} / ${b.name}`);
      }
    }
    const outside = boxes.filter((b) => b.r.left < -0.5 || b.r.top < -0.5 || b.r.right > innerWidth + 0.5 || b.r.bottom > innerHeight + 0.5).map((b) => b.name);
    return { outside, overlaps };
  });
}

// The page's own words in `selector` read left to right, each native value (a bdi) in its
// place between them: no character of a value reorders the words around it.
async function ownWordsInOrder(page, selector) {
  return page.locator(selector).evaluate((root) => {
    const pieces = [];
    const walk = (node) => {
      for (const child of node.childNodes) {
        if (child.nodeName === 'BDI') {
          const r = child.getClientRects()[0];
          if (r) pieces.push({ left: r.left, right: r.left + 0.01, top: r.top, what: 'value' });
        } else if (child.nodeType === Node.TEXT_NODE) {
          for (let i = 0; i < child.length; i++) {
            if (!child.data[i].trim()) continue;
            const range = document.createRange();
            range.setStart(child, i);
            range.setEnd(child, i + 1);
            const r = range.getClientRects()[0];
            if (r) pieces.push({ left: r.left, right: r.right, top: r.top, what: child.data[i] });
          }
        } else if (child.nodeType === Node.ELEMENT_NODE) {
          walk(child);
        }
      }
    };
    walk(root);
    const wrong = [];
    for (let i = 1; i < pieces.length; i++) {
      const [a, b] = [pieces[i - 1], pieces[i]];
      if (Math.abs(a.top - b.top) < 2 && b.left < a.left - 0.5) wrong.push(`${a.what}${b.what}`);
    }
    return { count: pieces.length, wrong };
  });
}

const replyNow = (page, name, answer) => page.evaluate(([n, a]) => window.__fake.reply(n, a), [name, answer]);

// The progress screen on the page's clock: the release answered at once, Enter pressed on ready.
async function installingOnClock(t) {
  const { page } = await openPage(t, { clock: true });
  await replyNow(page, 'release_info', { ok: true, value: RELEASE });
  await page.clock.runFor(1);
  await page.keyboard.press('Enter');
  await page.clock.runFor(1);
  return page;
}

describe('release text cannot spoof or break the page', () => {
  const cases = [
    { name: 'right-to-left override', value: '2.0\u202E-beta' },
    { name: 'right-to-left embedding and marks', value: '\u202B\u200F2.0\u05D0' },
    { name: '300 characters without a space', value: '7'.repeat(300) },
    { name: 'markup', value: '<b>2.0</b> & "x" \'y\'' },
  ];
  for (const c of cases) {
    test(c.name, async (t) => {
      const page = await readyPage(t, {
        version: c.value, notes: `${c.value}\nsecond line`, installed: `old ${c.value}`, install_dir: `/Apps/${c.value}`,
      });
      const check = async (screen, selectors) => {
        const { outside, overlaps } = await layout(page);
        assert.deepEqual(outside, [], `inside the window on the ${screen} screen`);
        assert.deepEqual(overlaps, [], `nothing covers anything on the ${screen} screen`);
        for (const selector of selectors) {
          const order = await ownWordsInOrder(page, selector);
          assert.ok(order.count > 1, `${selector} measured`);
          assert.deepEqual(order.wrong, [], `the page's words in ${selector} on the ${screen} screen`);
        }
      };
      await check('ready', ['.hero h1', '#go', 'dl.meta dd:last-of-type', '.chip', '.check']);
      assert.equal(await page.locator('.chip').textContent(), `v${c.value}`);
      assert.equal(await page.locator('#go').textContent(), `Update to ${c.value}`);
      if (c.value.length > 100) {
        // Cut, with the whole value in the accessible name and the tooltip.
        assert.equal(await page.getByRole('button', { name: `Update to ${c.value}` }).count(), 1);
        assert.equal(await page.locator('#go').getAttribute('title'), `Update to \u2068${c.value}\u2069`);
        assert.equal(await page.locator('.chip').getAttribute('title'), `v\u2068${c.value}\u2069`);
        const cut = await page.locator('#go').evaluate((e) => [getComputedStyle(e).textOverflow, e.scrollWidth > e.clientWidth]);
        assert.deepEqual(cut, ['ellipsis', true]);
      }
      await screenshot(page, `hostile-${c.name.replace(/\W+/g, '-')}-ready`);

      await page.locator('#launch').uncheck();
      await page.locator('#go').click();
      await dispatch(page, { stage: 'download', done: 5 * MB, total: 10 * MB });
      await check('progress', ['.hero h1', '.steps li:first-child']);

      // A Cancel too late: the version is named once on the done screen, in its heading.
      await dispatch(page, { stage: 'install', done: 0, total: 0 });
      await page.locator('#cancel').click();
      await reply(page, 'install', OK);
      await page.locator('#finish').waitFor();
      await check('done', ['.center h1', '#too-late']);
      assert.equal(await page.locator('#too-late').textContent(), 'It was too late to cancel.');
      assert.equal(await page.locator('.center h1').textContent(), `Kelp Studio ${c.value} is installed`);
      assert.equal(await page.getByRole('heading', { name: `Kelp Studio ${c.value} is installed` }).count(), 1);
      await screenshot(page, `hostile-${c.name.replace(/\W+/g, '-')}-done`);

      await page.locator('#open').click();
      const error = `cannot write to /Apps/${c.value}: Permission denied (os error 13)`;
      await reply(page, 'open_app', { ok: false, error });
      await page.locator('.error').waitFor();
      await check('error', ['.advice']);
      assert.equal(await page.locator('.error').textContent(), error);
      assert.equal(await page.locator('#app b').count(), 0);
    });
  }
});

// Runs of five or more words that `a` and `b` both say, ignoring case and punctuation.
function sharedRuns(a, b) {
  const words = (s) => s.toLowerCase().split(/[^a-z0-9']+/).filter(Boolean);
  const [wa, wb] = [words(a), ` ${words(b).join(' ')} `];
  const runs = [];
  for (let i = 0; i + 5 <= wa.length; i++) {
    const run = wa.slice(i, i + 5).join(' ');
    if (wb.includes(` ${run} `)) runs.push(run);
  }
  return runs;
}

describe('errors people can act on', () => {
  const NETWORK = 'The release server cannot be reached. Check your internet connection, then try again.';
  const SERVER = 'The release server answered with an error. Try again later.';
  const NO_ANSWER = 'The release server did not answer. Try again later.';
  const SIGNATURE = 'The download may have been damaged or changed on its way. Try again later; if it keeps failing, copy the details to ask for help.';
  const DISK = 'There is not enough free disk space. Free some space, then try again.';
  const folder = (dir) => `The folder ${dir} cannot be written to. Make sure your account may write there, then try again.`;
  const copy = (dir) => `Kelp Studio could not be copied into the folder ${dir}. The disk may be full, or the folder may be protected: free some space or make sure your account may write there, then try again.`;
  const RUNNING = 'Kelp Studio may be running. Quit it, then try again.';
  const NO_BUILD = 'Kelp Studio is not available for this Mac yet.';
  const GENERIC = 'The details below say what happened. Try again; if it keeps failing, copy them to ask for help.';
  // Every error is made of the native texts the rules read (native_texts.mjs, checked against
  // the native sources), with values and causes filled in.
  const used = new Set();
  const n = (template, ...values) => {
    used.add(template);
    return nativeText(template, ...values);
  };
  const os = (errno) => {
    used.add('{} (os error {})');
    return osError(errno);
  };
  const chain = (...levels) => levels.join(': ');
  const url = 'https://releases.example/kelp/latest.json';
  const stalled = n('connection stalled: no data received for {} seconds', 30);
  const slow = n('download too slow: less than {} in {} seconds', '1 KB', 60);
  const SLOW = 'The connection or the release server is too slow. Try again later.';
  const stall = (seconds) => `The download stopped: the server sent nothing for ${seconds} seconds. Try again later.`;
  const cases = [
    [chain(n('cannot reach {}', url), n('error sending request for url ({})', url), 'Failed to connect to 127.0.0.1 port 9 after 1 ms: Could not connect to server'), NETWORK],
    [chain(n('error sending request for url ({})', 'http://127.0.0.1:9/a.tar.gz'), 'Connection refused'), NETWORK],
    // A server that took the connection and sent nothing did not answer (the release check shows
    // the first level alone); a stall once the archive had begun to arrive is the server's too.
    [n('no answer from {}', url), NO_ANSWER],
    [chain(n('no answer from {}', url), n('error sending request for url ({})', url), n('the server did not answer within {} seconds', 60)), NO_ANSWER],
    [chain(n('error sending request for url ({})', 'https://x.example/a.tar.gz'), n('the server did not answer within {} seconds', 60)), NO_ANSWER],
    [chain(n('download interrupted'), n('request or response body error'), stalled), stall(30)],
    [chain(n('download interrupted'), n('request or response body error'), n('connection stalled: no data received for {} seconds', 60)),
      'The download stopped: the server sent nothing for 60 seconds. Try again later.'],
    [chain(n('error sending request for url ({})', 'https://x.example/a.tar.gz'), stalled), NETWORK],
    [chain(n('download interrupted'), n('request or response body error'), 'end of response with 1000 bytes missing'), NETWORK],
    // Too slow, wherever it happened, even beneath words that other rules read.
    [chain(n('download interrupted'), n('request or response body error'), slow), SLOW],
    [chain(n('cannot reach {}', url), n('error sending request for url ({})', url), slow), SLOW],
    [chain(n('invalid release manifest'), n('error decoding response body'), slow), SLOW],
    [chain(n('error following redirect for url ({})', 'https://x.example/a'), 'too many redirects'), NETWORK],
    [chain(n('invalid release manifest'), n('request or response body error'), stalled), NETWORK],
    [n('HTTP status client error ({} {}) for url ({})', 404, 'Not Found', 'https://x.example/a.tar.gz'), SERVER],
    [n('HTTP status server error ({} {}) for url ({})', 503, 'Service Unavailable', url), SERVER],
    [chain(n('invalid release manifest'), n('error decoding response body'), 'expected value at line 1 column 1'), SERVER],
    // The error says what happened in plain words already: the advice only says what to do.
    [n('No release has been published yet.'), 'Try again later.'],
    [n('Signature check failed: the download is not an official Kelp Studio build.'), SIGNATURE],
    [n('bad signature: {}', n('Invalid encoding in minisign data')), SIGNATURE],
    [n('bad public key: {}', n('This signature algorithm is not supported by this implementation')), SIGNATURE],
    [n('not enough disk space in {}: {} needed, {} available', '/Applications', '512.0 MB', '100.0 MB'), DISK],
    [n('not enough disk space in {}: {} files needed, {} available', '/Applications', 30001, 1000), DISK],
    [chain('unpack', os('ENOSPC')), DISK],
    [chain(n('copying into {} failed', '/Applications'), os('ENOSPC')), DISK],
    [chain(n('copying into {} failed', '/Applications'), os('EDQUOT')), DISK],
    [chain(n('cannot write to {}', '/Applications/My Apps'), os('EACCES')), folder('/Applications/My Apps')],
    [chain(n('cannot write to {}', '/opt/a: b'), os('EROFS')), folder('/opt/a: b')],
    [chain(n('copying into {} failed', '/Applications'), os('EACCES')), folder('/Applications')],
    [os('EACCES'), folder('/Users/ana/Applications')],
    [os('EPERM'), folder('/Users/ana/Applications')],
    [n('copying into {} failed', '/Applications/My Apps'), copy('/Applications/My Apps')],
    [chain(n('cannot create the install folder {}', '/Users/ana/Apps'), os('EACCES')), folder('/Users/ana/Apps')],
    // The temporary folder is named, never the install folder, though the cause is the same.
    [chain(n('cannot use the temporary folder {}', '/tmp/ro'), os('EROFS')),
      'The temporary folder /tmp/ro cannot be used. Make sure it exists and may be written to, then try again.'],
    [chain(n('cannot use the temporary folder {}', '/tmp/full'), os('ENOSPC')), DISK],
    // A full temporary folder: the disk it is on is named, a path that looks like one is not.
    [n('not enough disk space in the temporary folder {} on the disk {}: {} needed, {} available', '/var/folders/q1/x on the disk Y/T', 'Macintosh HD', '312.4 MB', '20.0 MB'),
      `${DISK} The temporary folder is on the disk Macintosh HD.`],
    [chain(n('{} is not an app bundle', '/Applications/Kelp Studio.app'), 'Not a directory (os error 20)'),
      'Something that is not Kelp Studio is in the way at /Applications/Kelp Studio.app. Move it aside, then try again.'],
    [n('{} appeared while installing; try again', '/Applications/Kelp Studio.app'),
      'Kelp Studio was put in place by something else while this installer ran. Try again.'],
    [chain(n('code signature check failed'), 'a sealed resource is missing or invalid'),
      'The download is not signed by the Kelp Studio developers, so this Mac would refuse to open it.'],
    [n('code signature check took too long'),
      'This Mac may be busy. Try again in a moment.'],
    [chain(n('the downloaded {} is not a complete app', 'Kelp Studio.app'), 'no readable Contents/Info.plist'),
      'The release on the server is damaged. Try again later.'],
    [chain(n('the downloaded {} cannot run on this Mac', 'Kelp Studio.app'),
      n('{} is built for {}, which {} cannot run', 'Contents/MacOS/Kelp Studio', 'x86_64', n('an Apple silicon Mac without Rosetta'))),
      'This version of Kelp Studio needs Rosetta on this Mac. Install Rosetta, then try again.'],
    [chain(n('the downloaded {} cannot run on this Mac', 'Kelp Studio.app'),
      n('{} is built for {}, which {} cannot run', 'Contents/MacOS/Kelp Studio', 'arm64', 'an Intel Mac')),
      'This version of Kelp Studio is not built for this Mac.'],
    [n('{} is {}, not a lock file; remove it, then try again', '/Applications/.Kelp Studio.app.lock', 'a symbolic link'),
      "Something other than the installer's lock file is in the way in the install folder. Remove it (it is named below), then try again."],
    // Whatever the system says (a missing file, a permission), and before the folder's advice.
    [chain(n("cannot start the copy tool's guard {}", '/Applications/Kelp Studio Installer.app/Contents/MacOS/kelp-tool-guard'), os('EACCES')),
      'This copy of the installer is missing a part it needs, or cannot run it. Download the installer again.'],
    [chain(n('code signature check failed'), n("cannot start the code-signature check's guard {}", '/tmp/kelp-tool-guard'), 'No such file or directory (os error 2)'),
      'This copy of the installer is missing a part it needs, or cannot run it. Download the installer again.'],
    [n('another installation of Kelp Studio is running in {}; try again when it has finished', '/Applications'),
      'Another Kelp Studio installer window is open. Let it finish, or cancel it there.'],
    [chain('unpack', n('archive entries `{}` and `{}` differ only in case, which the file system of `{}` does not tell apart',
      'Kelp Studio.app/Contents/a', 'Kelp Studio.app/Contents/A', '/var/folders/x')),
      'The download holds two files whose names differ only in capital letters, which this disk cannot keep apart, so this release cannot be installed here.'],
    [chain(n('remove previous version (is Kelp Studio running?)'), os('EBUSY')), RUNNING],
    [n('no build for {}', 'darwin-x86_64'), NO_BUILD],
    [n('Version {} has no build for this system ({}).', '3.2.1', 'darwin-x86_64'), NO_BUILD],
    ['Failed to open Kelp Studio', GENERIC],
  ];
  test('one plain sentence by kind above the whole error text', async (t) => {
    const { page } = await openPage(t, { clock: true });
    // A release record first (its folder is named when the error names none), then every
    // error comes from release_info after Try again.
    await replyNow(page, 'release_info', { ok: true, value: { ...RELEASE, install_dir: '/Users/ana/Applications' } });
    await page.clock.runFor(1);
    await page.evaluate(() => { window.__fake.auto.install = { ok: false, error: 'first' }; });
    await page.keyboard.press('Enter');
    await page.clock.runFor(1);
    for (const [error, sentence] of cases) {
      await page.evaluate((e) => { window.__fake.auto.release_info = { ok: false, error: e }; }, error);
      await page.keyboard.press('Enter'); // on Try again
      await page.clock.runFor(700);
      assert.deepEqual(await page.locator('#app > section > *').evaluateAll((es) => es.map((e) => e.className || e.tagName)),
        ['H1', 'advice', 'error', 'actions'], error);
      assert.equal(await page.locator('h1').textContent(), 'Something went wrong');
      assert.equal(await page.locator('.advice').textContent(), sentence, error);
      assert.equal(await page.locator('.error').textContent(), error, 'the whole text, as it came');
      // What the installation left is said beside the advice, never in it; and the advice says
      // more than the error text does.
      assert.doesNotMatch(sentence, /nothing was installed|unchanged/i);
      assert.notEqual(sentence.toLowerCase().replace(/[^a-z ]/g, ''), error.toLowerCase().replace(/[^a-z ]/g, ''));
      // (The page's own words: a folder or disk it names is the error's value, not a repeat.)
      const own = await page.locator('.advice').evaluate((e) => {
        const copy = e.cloneNode(true);
        copy.querySelectorAll('bdi').forEach((b) => b.remove());
        return copy.textContent;
      });
      for (const words of sharedRuns(own, error)) assert.fail(`advice and error text both say "${words}": ${error}`);
      if (sentence === copy('/Applications/My Apps')) await screenshot(page, '5c-error-copy-failed');
    }
    // Each listed text meets the rules in some case ("installation cancelled" has its own test).
    const unused = NATIVE_TEXTS.map((e) => e.text).filter((text) => !used.has(text) && text !== 'installation cancelled');
    assert.deepEqual(unused, []);
  });

  test('Copy details copies the error with what support asks for first', async (t) => {
    const { page } = await openPage(t, { permissions: ['clipboard-read', 'clipboard-write'] });
    await reply(page, 'release_info', { ok: true, value: RELEASE });
    await page.locator('#go').click();
    await dispatch(page, { stage: 'download', done: MB, total: 4 * MB });
    const error = 'download interrupted: connection stalled\n\tsecond line & <markup>';
    await reply(page, 'install', { ok: false, error });
    await page.waitForFunction(() => window.__fake.count('support_details') === 1);
    assert.deepEqual((await messages(page)).find((m) => m.cmd === 'support_details').args, {});
    const before = Date.now();
    await page.locator('#copy').click();
    const lines = (await page.evaluate(() => navigator.clipboard.readText())).split('\n');
    assert.deepEqual(lines.slice(0, -1), [
      'Error: download interrupted: connection stalled',
      '\tsecond line & <markup>',
      'Installer version: 0.1.0',
      'Release version: 1.4.2',
      'Installed version: 1.3.0',
      'Install folder: /Applications',
      'Manifest URL: https://mirror:***@releases.example.test/kelp-studio/latest.json',
      'Failed stage: download',
      'System: Debian GNU/Linux 12 (bookworm); Linux 6.1.0-18-amd64 x86_64',
    ]);
    // The time of the failure, in UTC, to the second.
    const [, time] = /^Time \(UTC\): (\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)$/.exec(lines.at(-1)) ?? [];
    assert.ok(time && Math.abs(Date.parse(time) - before) < 60000, lines.at(-1));
    assert.equal(await page.locator('#copy').textContent(), 'Copied');
    await page.locator('#copy', { hasText: 'Copy details' }).waitFor({ timeout: 4000 });
    assert.equal(await page.evaluate(() => getSelection().toString()), '', 'the selection is left alone');
  });

  test('Copy details says what is unknown: no release yet, no answer from the native side', async (t) => {
    const { page } = await openPage(t, {
      permissions: ['clipboard-read', 'clipboard-write'],
      setup: () => { window.__fake.auto.support_details = { ok: false, error: 'unknown command' }; },
    });
    await reply(page, 'release_info', { ok: false, error: 'No release has been published yet.' });
    await page.locator('#copy').click();
    const lines = (await page.evaluate(() => navigator.clipboard.readText())).split('\n');
    assert.deepEqual(lines.slice(0, -1), [
      'Error: No release has been published yet.',
      'Installer version: unknown',
      'Release version: unknown',
      'Installed version: unknown',
      'Install folder: unknown',
      'Manifest URL: unknown',
      'Failed stage: release_info',
      'System: unknown',
    ]);
  });

  test('Copy details names the stage that failed and the release version the installer knows', async (t) => {
    const copied = async (page) => {
      await page.waitForFunction(() => window.__fake.count('support_details') > 0);
      await page.locator('#copy').click();
      const lines = (await page.evaluate(() => navigator.clipboard.readText())).split('\n');
      return [lines.find((l) => l.startsWith('Release version: ')), lines.find((l) => l.startsWith('Failed stage: '))];
    };
    // The space check as the download starts: the download's first event (nothing received yet)
    // came before it.
    const { page } = await openPage(t, { permissions: ['clipboard-read', 'clipboard-write'] });
    await reply(page, 'release_info', { ok: true, value: RELEASE });
    await page.locator('#go').click();
    await dispatch(page, { stage: 'download', done: 0, total: 0 });
    assert.deepEqual(await page.evaluate(() => ['stage', 'detail'].map((id) => document.getElementById(id).textContent)), ['Downloading', ''], 'nothing to count yet');
    await reply(page, 'install', { ok: false, error: n('not enough disk space in {}: {} needed, {} available', '/Applications', '600.0 MB', '10.0 MB') });
    assert.deepEqual(await copied(page), ['Release version: 1.4.2', 'Failed stage: download']);

    // A newer release than the one shown, named by the error: that one.
    await page.locator('#retry').click();
    await reply(page, 'release_info', { ok: false, error: n('Version {} has no build for this system ({}).', '2.0.0', 'darwin-x86_64') });
    await page.locator('#copy', { hasText: 'Copy details' }).waitFor();
    assert.deepEqual(await copied(page), ['Release version: 2.0.0', 'Failed stage: release_info']);

    // No release shown yet, the error names one.
    const fresh = await openPage(t, { permissions: ['clipboard-read', 'clipboard-write'] });
    await reply(fresh.page, 'release_info', { ok: false, error: n('Version {} has no build for this system ({}).', '2.0.0', 'darwin-x86_64') });
    assert.deepEqual(await copied(fresh.page), ['Release version: 2.0.0', 'Failed stage: release_info']);
  });

  test('every error after the release check says once what it left; Copy details names that version', async (t) => {
    const interrupted = chain(n('download interrupted'), n('request or response body error'), 'end of response with 1000 bytes missing');
    const cases = [
      { name: 'an update that failed', installed: '1.3.0', events: ['download'], error: interrupted, left: 'Kelp Studio 1.3.0 is unchanged.', copied: '1.3.0' },
      { name: 'a first install', installed: null, events: ['download', 'verify'], error: n('Signature check failed: the download is not an official Kelp Studio build.'),
        left: 'Nothing was installed.', copied: 'not installed' },
      { name: 'an installed bundle without a version', installed: 'installed', events: ['download', 'verify', 'install'],
        error: chain(n('remove previous version (is Kelp Studio running?)'), os('EBUSY')), left: 'Kelp Studio is unchanged.', copied: 'installed' },
      { name: 'a failure while the manifest is fetched again', installed: '1.3.0', events: [], error: n('No release has been published yet.'),
        left: 'Kelp Studio 1.3.0 is unchanged.', copied: '1.3.0' },
      // Once the new version is in place, the error says so.
      { name: 'a launch that failed after the install', installed: '1.3.0', events: ['download', 'verify', 'install', 'done'], error: os('EACCES'),
        left: 'Kelp Studio 1.4.2 is installed.', copied: '1.4.2' },
      { name: 'opening the app from the done screen', installed: '1.3.0', open: true, error: 'Failed to open Kelp Studio', left: 'Kelp Studio 1.4.2 is installed.', copied: '1.4.2' },
    ];
    for (const c of cases) {
      await t.test(c.name, async (t) => {
        const page = await readyPage(t, { ...RELEASE, installed: c.installed }, { permissions: ['clipboard-read', 'clipboard-write'] });
        await page.locator('#launch').uncheck();
        await page.locator('#go').click();
        if (c.open) {
          await reply(page, 'install', OK);
          await page.locator('#open').click();
          await reply(page, 'open_app', { ok: false, error: c.error });
        } else {
          for (const stage of c.events) await dispatch(page, { stage, done: 0, total: 0 });
          await reply(page, 'install', { ok: false, error: c.error });
        }
        await page.locator('#retry').waitFor();
        assert.deepEqual(await page.locator('#app > section > *').evaluateAll((es) => es.map((e) => e.id || e.className || e.tagName)),
          ['H1', 'advice', 'left', 'error', 'actions']);
        assert.equal(await page.locator('#left').textContent(), c.left);
        assert.doesNotMatch(await page.locator('.advice').textContent(), /nothing was installed|unchanged|is installed/i, 'said once');
        await page.waitForFunction(() => window.__fake.count('support_details') > 0);
        await page.locator('#copy').click();
        const lines = (await page.evaluate(() => navigator.clipboard.readText())).split('\n');
        assert.equal(lines.find((l) => l.startsWith('Installed version: ')), `Installed version: ${c.copied}`);
        if (c.name === 'an update that failed') {
          await axeCheck(page, 'error with what it left');
          assertContrast(await textContrast(page), 'error with what it left');
          await screenshot(page, '5d-error-left');
        }
        // The screen stays inside the window with a long error text beside the sentence.
        if (c.name === 'a first install') {
          await page.locator('#retry').click();
          await reply(page, 'release_info', { ok: true, value: { ...RELEASE, installed: null } });
          await page.locator('#go').click();
          await reply(page, 'install', { ok: false, error: Array.from({ length: 30 }, (_, i) => `cause ${i}`).join('\n') });
          await page.locator('#left').waitFor();
          await page.mouse.move(0, 0);
          assert.deepEqual(Object.values(await layout(page)).flat(), [], 'inside the window, nothing covered');
        }
      });
    }
  });

  test('Copy details after a failed first check names the installed version the native side reads', async (t) => {
    for (const [installed, line] of [['1.0.0', '1.0.0'], [null, 'not installed']]) {
      await t.test(`installed ${JSON.stringify(installed)}`, async (t) => {
        const { page } = await openPage(t, {
          permissions: ['clipboard-read', 'clipboard-write'],
          setup: `window.__fake.auto.support_details.value.installed_version = ${JSON.stringify(installed)};`,
        });
        await reply(page, 'release_info', { ok: false, error: n('cannot reach {}', url) });
        await page.waitForFunction(() => window.__fake.count('support_details') > 0);
        await page.locator('#copy').click();
        const lines = (await page.evaluate(() => navigator.clipboard.readText())).split('\n');
        assert.equal(lines.find((l) => l.startsWith('Installed version: ')), `Installed version: ${line}`);
        assert.equal(await page.locator('#left').count(), 0, 'the release check left nothing to tell');
      });
    }
  });

  test('Close beside Try again closes the window as the title bar does', async (t) => {
    const { page } = await openPage(t);
    await reply(page, 'release_info', { ok: false, error: n('no build for {}', 'darwin-x86_64') });
    await axeCheck(page, 'error with Close');
    await screenshot(page, '5b-error-no-build');
    await page.locator('#dismiss').click();
    await page.waitForFunction(() => window.__fake.count('window:close') === 1);
    assert.deepEqual((await messages(page)).filter((m) => m.kind === 'window'),
      [{ key: '4b1d'.repeat(16), kind: 'window', label: 'main', op: 'close' }]);
  });
});

describe('waiting is visible', () => {
  test('after 10 s of checking the page says it is still waiting, and the request goes on', async (t) => {
    const { page } = await openPage(t, { clock: true });
    // Started by Try again, so that the checking screen appears at a known time.
    await replyNow(page, 'release_info', { ok: false, error: 'HTTP status server error (502 Bad Gateway) for url (x)' });
    await page.clock.runFor(1);
    await page.keyboard.press('Enter');
    const lines = () => page.locator('#app > section.center p').allTextContents();
    await page.clock.runFor(9900);
    assert.deepEqual(await lines(), ['Checking the latest release…']);
    await page.clock.runFor(200);
    assert.deepEqual(await lines(), ['Checking the latest release…', 'Still waiting for the release server…']);
    assert.equal(await page.locator('.spinner').count(), 1);
    assert.equal(await count(page, 'release_info'), 2);
    // (axe waits on timers of its own.)
    await page.clock.resume();
    await axeCheck(page, 'slow checking');
    await screenshot(page, '1b-checking-slow');
    await replyNow(page, 'release_info', { ok: true, value: RELEASE });
    await page.locator('#go').waitFor();
  });

  test('Try again shows the checking screen for at least 600 ms', async (t) => {
    const { page } = await openPage(t, { clock: true });
    await replyNow(page, 'release_info', { ok: false, error: 'cannot reach x: error sending request for url (x)' });
    await page.clock.runFor(1);
    await page.keyboard.press('Enter'); // on Try again
    await replyNow(page, 'release_info', { ok: false, error: 'cannot reach x: error sending request for url (x)' });
    await page.clock.runFor(550);
    assert.equal(await sectionClass(page), 'center');
    await page.clock.runFor(60);
    assert.equal(await sectionClass(page), 'stack');
    // A slow answer is shown as soon as it comes.
    await page.keyboard.press('Enter');
    await page.clock.runFor(2000);
    await replyNow(page, 'release_info', { ok: true, value: RELEASE });
    await page.clock.runFor(1);
    assert.equal(await page.locator('#go').count(), 1);
  });
});

describe('Cancel while checking', () => {
  test('the checking screen\'s Cancel ends the check at once; its late answer is not shown; Try again checks afresh', async (t) => {
    for (const how of ['button', 'Escape']) {
      await t.test(how, async (t) => {
        const { page } = await openPage(t);
        const cancel = page.locator('#app > section.center .actions #cancel');
        await cancel.waitFor();
        assert.deepEqual(await cancel.evaluate((b) => [b.className, b.textContent, b.disabled]), ['ghost', 'Cancel', false]);
        if (how === 'button') {
          await axeCheck(page, 'checking');
          await screenshot(page, '1a-checking-cancel');
        }
        const started = performance.now();
        if (how === 'button') await cancel.click();
        else await page.keyboard.press('Escape');
        await page.locator('h1', { hasText: 'Check cancelled' }).waitFor();
        const took = performance.now() - started;
        assert.ok(took < 500, `the cancelled screen after ${took.toFixed(0)} ms`);
        // Asked once, with no arguments; the check's own answer is not waited for.
        assert.deepEqual((await messages(page)).filter((m) => m.cmd === 'cancel_release_info').map((m) => m.args), [{}]);
        assert.deepEqual(await page.locator('#app > section.center > *').evaluateAll((es) => es.map((e) => `${e.tagName} ${e.textContent}`)),
          ['H1 Check cancelled', 'P Nothing has been downloaded or installed.', 'DIV CloseTry again']);
        assert.deepEqual(await page.locator('.actions button').evaluateAll((bs) => bs.map((b) => `${b.id} ${b.className}`)), ['dismiss ghost', 'retry primary']);
        assert.equal(await page.evaluate(() => document.activeElement.id), 'retry');
        assert.equal(await page.locator('#announce').textContent(), 'Check cancelled. Nothing has been downloaded or installed.');
        if (how === 'button') {
          // (Away from Try again, which the pointer may hover, and past its transition.)
          await page.mouse.move(0, 0);
          await page.waitForTimeout(300);
          await axeCheck(page, 'check cancelled');
          assertContrast(await textContrast(page), 'check cancelled');
          assert.deepEqual(Object.values(await layout(page)).flat(), [], 'inside the window, nothing covered');
          await screenshot(page, '1d-check-cancelled');
        }
        // The cancelled check's answer, when it comes, is dropped: no ready screen, no record.
        await reply(page, 'cancel_release_info', { ok: true, value: true });
        await reply(page, 'release_info', { ok: true, value: RELEASE });
        await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
        assert.equal(await page.locator('h1').textContent(), 'Check cancelled');
        // Escape does nothing here; Try again checks afresh.
        await page.keyboard.press('Escape');
        assert.equal(await count(page, 'cancel_release_info'), 1);
        await page.locator('#retry').click();
        await page.locator('.spinner').waitFor();
        await page.waitForFunction(() => window.__fake.count('release_info') === 2);
        await reply(page, 'release_info', { ok: true, value: RELEASE });
        await page.locator('#go').waitFor();
        assert.equal(await count(page, 'window:close'), 0);
      });
    }
  });

  test('Close on the cancelled screen closes the window; a check that failed just before the Cancel is not shown', async (t) => {
    const { page } = await openPage(t);
    await page.locator('#cancel').click();
    await reply(page, 'release_info', { ok: false, error: 'release check cancelled' });
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    assert.equal(await page.locator('.error').count(), 0);
    await page.locator('#dismiss').click();
    await page.waitForFunction(() => window.__fake.count('window:close') === 1);
  });
});

describe('waits that say what they wait for', () => {
  test('a code-signature check is named after 2 s, and the words go when it ends', async (t) => {
    const { page } = await openPage(t, { clock: true });
    await replyNow(page, 'release_info', { ok: true, value: RELEASE });
    await page.clock.runFor(1);
    await page.locator('#go').click();
    await page.clock.runFor(1);
    const shown = () => page.evaluate(() => ['stage', 'detail'].map((id) => document.getElementById(id).textContent)
      .concat(document.querySelector('.steps [aria-current]').textContent));
    await dispatch(page, { stage: 'install', done: 0, total: 0 });
    await dispatch(page, { stage: 'code_signature', done: 0, total: 0 });
    assert.deepEqual(await shown(), ['Installing', '', 'Install and create shortcuts']);
    await page.clock.runFor(1900);
    assert.deepEqual(await shown(), ['Installing', '', 'Install and create shortcuts'], '1.9 s');
    await page.clock.runFor(200);
    assert.deepEqual(await shown(), ['Installing', 'Checking the app\'s signature…', 'Install and create shortcuts'], '2.1 s');
    assert.equal(await page.locator('#spoken').textContent(), 'Checking the app\'s signature…');
    await screenshot(page, '3h-progress-code-signature');
    await dispatch(page, { stage: 'install', done: 0, total: 0 });
    assert.deepEqual(await shown(), ['Installing', '', 'Install and create shortcuts'], 'the check has ended');
    // A quick check says nothing: its end comes before the 2 s.
    await dispatch(page, { stage: 'code_signature', done: 0, total: 0 });
    await page.clock.runFor(1500);
    await dispatch(page, { stage: 'install', done: 0, total: 0 });
    await page.clock.runFor(1000);
    assert.deepEqual(await shown(), ['Installing', '', 'Install and create shortcuts']);
  });
});

describe('speed and time left', () => {
  // Events every 100 ms at 12.4 MB/s, on the page's clock.
  async function stream(page, from, seconds, total, rate = 12.4 * MB) {
    let done = from;
    for (let i = 0; i < seconds * 10; i++) {
      done += rate / 10;
      await dispatch(page, { stage: 'download', done: Math.round(done), total });
      await page.clock.runFor(100);
    }
    return Math.round(done);
  }

  test('what is said is what is shown: the same percentage, a stall once as it begins', async (t) => {
    const page = await installingOnClock(t);
    await page.evaluate(() => {
      window.__spoken = [];
      new MutationObserver(() => { window.__spoken.push([document.getElementById('spoken').textContent, document.getElementById('percent').textContent]); })
        .observe(document.getElementById('spoken'), { childList: true, characterData: true, subtree: true });
    });
    // 36.6 % of the total, then a trickle: 37 % shown for the next 16 s (a floor would say 36).
    const total = 100 * MB;
    let done = Math.round(0.366 * total);
    for (let i = 0; i < 170; i++) {
      await dispatch(page, { stage: 'download', done, total });
      done += 100;
      await page.clock.runFor(100);
    }
    assert.equal(await page.locator('#percent').textContent(), '37%');
    // Then nothing for 6 s, twice over with a byte between: each stall is said once.
    await page.clock.runFor(6000);
    await page.clock.runFor(6000);
    await dispatch(page, { stage: 'download', done: done + 1, total });
    await page.clock.runFor(6000);
    const spoken = await page.evaluate(() => window.__spoken);
    // (Said again, a message changes by a trailing no-break space so that it is heard again.)
    assert.deepEqual(spoken.map(([said]) => said.trim().replace(/, about .* left$/, '')),
      ['Downloading', 'Downloading, 37%', 'Downloading, 37%, Waiting for data…', 'Downloading, 37%, Waiting for data…']);
    for (const [said, shown] of spoken.slice(1)) assert.ok(said.includes(`, ${shown}`), `said "${said}" while ${shown} was shown`);
  });

  test('a smoothed speed and the time left, redrawn at most twice a second and spoken rarely', async (t) => {
    const page = await installingOnClock(t);
    await page.evaluate(() => {
      window.__changes = { rate: 0, spoken: [] };
      new MutationObserver(() => { window.__changes.rate++; }).observe(document.getElementById('rate'), { childList: true, characterData: true, subtree: true });
      new MutationObserver(() => { window.__changes.spoken.push(document.getElementById('spoken').textContent); })
        .observe(document.getElementById('spoken'), { childList: true, characterData: true, subtree: true });
    });
    const rate = () => page.locator('#rate').textContent();
    await dispatch(page, { stage: 'download', done: 0, total: 400 * MB });
    await page.clock.runFor(100);
    let done = await stream(page, 0, 0.5, 400 * MB);
    assert.equal(await rate(), '', 'no speed before a second of data');
    done = await stream(page, done, 2.5, 400 * MB);
    // 400 MB - 37.2 MB at 12.4 MB/s: 29.3 s.
    assert.equal(await rate(), '12.4 MB/s · about 30 s left');
    assert.equal(await page.locator('#detail').textContent(), '37.2 / 400.0 MB');
    assert.equal(await page.locator('#percent').textContent(), '9%');
    // A slower link: the speed follows within the averaging window, without jumps in between.
    done = await stream(page, done, 6, 400 * MB, 2 * MB);
    assert.equal(await rate(), '2.0 MB/s · about 3 min left');
    const redraws = await page.evaluate(() => window.__changes.rate);
    assert.ok(redraws <= (9 * 1000) / 500 + 1, `speed redrawn ${redraws} times in 9 s`);

    // Stalled: the speed falls, then gives way to the word that no data comes.
    await page.clock.runFor(2000);
    assert.match(await rate(), /^1\.\d MB\/s · about \d+ min left$/);
    await page.clock.runFor(4000);
    assert.equal(await rate(), 'Waiting for data…');
    const stalledAt = await page.locator('#percent').textContent();

    // No total: the speed and the bytes received, no time left.
    done = await stream(page, done, 3, 0, 0.5 * MB);
    assert.equal(await rate(), '512 KB/s');
    assert.equal(await page.locator('#detail').textContent(), `${(done / MB).toFixed(1)} MB received`);
    assert.equal(await page.locator('#percent').textContent(), '');

    // The changing figures stay out of the live region; a summary is spoken now and then.
    for (const id of ['stage', 'rate', 'detail', 'percent']) {
      assert.equal(await page.locator(`#${id}`).evaluate((e) => e.closest('[aria-live]').getAttribute('aria-live')), 'off', id);
    }
    assert.equal(await page.locator('#spoken').getAttribute('aria-live'), 'polite');
    const spoken = await page.evaluate(() => window.__changes.spoken);
    assert.ok(spoken.length >= 2 && spoken.length <= 3, `spoken ${JSON.stringify(spoken)} in 18 s`);
    assert.equal(spoken[0], 'Downloading');
    // The stall is said as it begins, with the figure shown then.
    assert.equal(spoken[1], `Downloading, ${stalledAt}, Waiting for data…`);
    assert.equal(stalledAt, '12%');

    // The next stage: the speed goes, the first step is ticked and the second is current.
    await dispatch(page, { stage: 'verify', done: 0, total: 0 });
    assert.equal(await rate(), '');
    assert.deepEqual(await page.locator('.steps li').evaluateAll((ls) => ls.map((l) => [l.className, l.getAttribute('aria-current')])),
      [['done', null], ['', 'step'], ['', null]]);
    assert.equal(await page.evaluate(() => document.getElementById('spoken').textContent), 'Verifying signature');
  });
});

describe('keyboard', () => {
  const focusName = (page) => page.evaluate(() => {
    const e = document.activeElement;
    return e === document.body ? 'body' : e.id || e.className;
  });
  async function walk(page, key, times) {
    const seen = [];
    for (let i = 0; i < times; i++) {
      await page.keyboard.press(key);
      seen.push(await focusName(page));
    }
    return seen;
  }
  const closes = (page) => count(page, 'window:close');
  // Escape, then a moment for anything it would have sent.
  async function escape(page) {
    await page.keyboard.press('Escape');
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
  }

  test('Tab cycles through each screen\'s controls only; Escape cancels where Cancel is shown and closes nothing', async (t) => {
    const long = Array.from({ length: 30 }, (_, i) => `line ${i + 1}`).join('\n');
    const page = await readyPage(t, { ...RELEASE, notes: long });
    assert.equal(await focusName(page), 'go');
    assert.deepEqual(await walk(page, 'Tab', 6), ['min', 'close', 'notes', 'launch', 'go', 'min']);
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focusName(page), 'notes');
    // The notes scroll with the arrow and page keys.
    const scrolled = () => page.locator('.notes').evaluate((e) => e.scrollTop);
    // (Keyboard scrolling is animated: wait for it to move.)
    await page.keyboard.press('ArrowDown');
    await page.waitForFunction(() => document.querySelector('.notes').scrollTop > 0);
    const afterArrow = await scrolled();
    await page.keyboard.press('PageDown');
    await page.waitForFunction((before) => document.querySelector('.notes').scrollTop > before + 20, afterArrow);
    assert.deepEqual(await page.locator('.notes').evaluate((e) => [e.getAttribute('role'), e.getAttribute('aria-label')]), ['region', 'Release notes']);
    assert.deepEqual(await walk(page, 'Shift+Tab', 3), ['close', 'min', 'go']);

    await page.locator('#go').focus();
    await page.keyboard.press('Enter');
    await page.locator('#bar').waitFor();
    assert.equal(await focusName(page), 'cancel', 'focus on Cancel');
    assert.deepEqual(await walk(page, 'Tab', 3), ['min', 'close', 'cancel'], 'Cancel and the window\'s controls while installing');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.__fake.count('cancel_install') === 1);
    assert.equal(await closes(page), 0, 'Escape cancels during the installation, it does not close');

    await reply(page, 'install', OK);
    await page.locator('#finish').waitFor();
    assert.equal(await focusName(page), 'finish');
    assert.deepEqual(await walk(page, 'Tab', 3), ['min', 'close', 'finish'], 'launched: Close and the window\'s controls');
    await escape(page);
    assert.equal(await closes(page), 0, 'Escape does not close the done screen');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__fake.count('window:close') === 1);
  });

  test('short notes take no Tab stop; the error text does when it overflows; Escape does nothing on ready and error', async (t) => {
    const page = await readyPage(t);
    assert.deepEqual(await walk(page, 'Tab', 4), ['min', 'close', 'launch', 'go']);
    assert.equal(await page.locator('.notes').getAttribute('tabindex'), null);
    await escape(page);
    assert.equal(await closes(page), 0, 'Escape does not close the ready screen');
    assert.equal(await page.locator('#go').count(), 1);

    await page.locator('#go').click();
    const long = Array.from({ length: 30 }, (_, i) => `cause ${i + 1}`).join('\n');
    await reply(page, 'install', { ok: false, error: long });
    assert.equal(await focusName(page), 'retry');
    assert.deepEqual(await walk(page, 'Tab', 6), ['min', 'close', 'error', 'copy', 'dismiss', 'retry']);
    assert.deepEqual(await walk(page, 'Shift+Tab', 3), ['dismiss', 'copy', 'error']);
    await page.keyboard.press('End');
    await page.waitForFunction(() => document.querySelector('.error').scrollTop > 0);
    await escape(page);
    assert.equal(await closes(page), 0, 'Escape does not close the error screen');
    assert.equal(await page.locator('#retry').count(), 1);
  });
});

describe('contrast', () => {
  test('every text, the progress track and the focus ring on every screen', async (t) => {
    const figures = {};
    const long = Array.from({ length: 30 }, (_, i) => `• change ${i + 1}`).join('\n');
    const { page } = await openPage(t);
    await page.locator('.spinner').waitFor();
    figures.checking = assertContrast(await textContrast(page), 'checking');

    await reply(page, 'release_info', { ok: true, value: { ...RELEASE, notes: long } });
    await page.locator('#go').waitFor();
    figures.ready = assertContrast(await textContrast(page), 'ready');
    const rings = [];
    // The window's controls, the notes, the checkbox and the button.
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press('Tab');
      rings.push({ at: await page.evaluate(() => document.activeElement.id || document.activeElement.className), ...await ringContrast(page) });
    }
    await page.keyboard.press('Enter');
    await page.locator('#bar').waitFor();
    for (let i = 0; i < 14; i++) {
      await dispatch(page, { stage: 'download', done: (i + 1) * 3 * MB, total: 100 * MB });
      await page.waitForTimeout(100);
    }
    await page.waitForTimeout(400);
    assert.notEqual(await page.locator('#rate').textContent(), '', 'speed shown');
    figures.progress = assertContrast(await textContrast(page), 'progress');
    const track = await trackContrast(page);
    assert.ok(track.edge >= 3, `track edge ${track.edge.toFixed(2)}:1`);
    assert.ok(track.inside >= 3, `fill against the track ${track.inside.toFixed(2)}:1`);
    figures.track = track;
    await dispatch(page, { stage: 'install', done: 0, total: 0 });
    figures.steps = assertContrast(await textContrast(page), 'progress, ticked steps');

    await reply(page, 'install', OK);
    await page.locator('#finish').waitFor();
    figures.done = assertContrast(await textContrast(page), 'done');
    rings.push({ at: 'finish', ...await ringContrast(page) });
    await page.locator('#finish').click();

    // Error screen, from a new start.
    await page.evaluate(() => { window.__fake.auto.install = { ok: false, error: 'unpack: No space left on device (os error 28)' }; });
    const again = await openPage(t);
    await reply(again.page, 'release_info', { ok: false, error: Array.from({ length: 20 }, (_, i) => `error sending request for url (x): cause ${i}`).join('\n') });
    await again.page.locator('#retry').waitFor();
    figures.error = assertContrast(await textContrast(again.page), 'error');
    for (let i = 0; i < 3; i++) {
      await again.page.keyboard.press('Tab');
      rings.push({ at: await again.page.evaluate(() => document.activeElement.id || document.activeElement.className), ...await ringContrast(again.page) });
    }
    for (const ring of rings) {
      assert.equal(ring.width, '2px', `ring width on ${ring.at}`);
      assert.ok(ring.ratio >= 3, `ring on ${ring.at}: ${ring.ratio.toFixed(2)}:1`);
    }
    figures.ring = Math.min(...rings.map((r) => r.ratio));
    t.diagnostic(`weakest contrast: ${JSON.stringify(figures, (k, v) => (typeof v === 'number' ? Number(v.toFixed(2)) : v))}`);
  });

  test('white on both ends of the filled button, also when hovered', async (t) => {
    const page = await readyPage(t);
    const ends = await page.locator('#go').evaluate((e) => {
      const colours = getComputedStyle(e).backgroundImage.match(/rgba?\([^)]*\)/g);
      return colours.map((c) => c.match(/[\d.]+/g).slice(0, 3).map(Number));
    });
    assert.equal(ends.length, 2);
    await page.locator('#go').hover();
    const brightness = Number(/brightness\(([\d.]+)\)/.exec(await page.locator('#go').evaluate((e) => getComputedStyle(e).filter))?.[1] ?? 1);
    for (const end of ends) {
      for (const factor of [1, brightness]) {
        const ratio = contrast([255, 255, 255], end.map((v) => Math.min(255, v * factor)));
        assert.ok(ratio >= 4.5, `white on ${end} at brightness ${factor}: ${ratio.toFixed(2)}:1`);
      }
    }
  });
});

describe('page build', () => {
  test('"Download from" names the host of the manifest URL the page was built with; the policy hash covers it', async (t) => {
    const dir = mkdtempSync(path.join(os.tmpdir(), 'kelp-page-'));
    t.after(() => rmSync(dir, { recursive: true, force: true }));
    const source = env('KELP_SOURCE_DIR');
    const url = 'https://user:secret@mirror.example.test:8443/kelp "studio"/latest.json';
    execFileSync(env('KELP_PAGE_BUILD_TOOL'), [
      '--html', `${source}/ui/index.html`, '--script', `${source}/src/shell/page/bridge.js`, '--script', `${source}/ui/rate.js`, '--script', `${source}/ui/main.js`,
      '--style', `${source}/ui/style.css`, '--dist', `${dir}/dist`, '--cpp', `${dir}/page_files.cpp`,
      '--define', `KELP_DEFAULT_MANIFEST_URL=${url}`]);
    const [script] = readdirSync(`${dir}/dist/assets`).filter((f) => f.endsWith('.js'));
    const hash = `'sha256-${createHash('sha256').update(readFileSync(`${dir}/dist/assets/${script}`)).digest('base64')}'`;
    assert.ok(readFileSync(`${dir}/page_files.cpp`, 'utf8').includes(`return "${hash}";`), 'the embedded hash is that of the served script');
    const other = await startServer({ dist: `${dir}/dist`, policy: POLICY.replace(/'sha256-[^']+'/, hash) });
    t.after(() => other.close());
    const page = await readyPage(t, RELEASE, { origin: other.origin });
    await page.locator('#go').click();
    assert.equal(await page.locator('.steps li').first().textContent(), 'Download from mirror.example.test');
  });
});

describe('a running Kelp Studio and stopping an installation', () => {
  test('the running note goes when Kelp Studio ends while the ready screen is shown, and only then', async (t) => {
    const page = await readyPage(t, { ...RELEASE, running: true });
    await page.waitForFunction(() => window.__fake.count('wait_app_closed') === 1);
    assert.deepEqual((await messages(page)).find((m) => m.cmd === 'wait_app_closed').args, {});
    assert.equal(await page.locator('.running').textContent(), 'Kelp Studio is open. It will be asked to quit before the update.');
    // A wait the native side cannot serve leaves the note as it is.
    await reply(page, 'wait_app_closed', { ok: false, error: 'Command wait_app_closed not found' });
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    assert.equal(await page.locator('.running').count(), 1);
    assert.equal(await count(page, 'wait_app_closed'), 1);

    // Not running: nothing is watched. A wait that answers after the screen has gone changes
    // nothing on the next one.
    const quiet = await readyPage(t, { ...RELEASE, running: false });
    await quiet.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    assert.equal(await count(quiet, 'wait_app_closed'), 0);
    const moved = await readyPage(t, { ...RELEASE, running: true });
    await moved.waitForFunction(() => window.__fake.count('wait_app_closed') === 1);
    await moved.locator('#go').click();
    await reply(moved, 'wait_app_closed', { ok: true, value: true });
    await reply(moved, 'install', { ok: false, error: 'first' });
    await moved.locator('.error').waitFor();
    assert.equal(await moved.locator('#announce').textContent() === 'Kelp Studio is no longer open.', false);
  });

  test('the ready screen says when Kelp Studio is open, under the status', async (t) => {
    const OPEN = 'Kelp Studio is open. It will be asked to quit before the update.';
    for (const running of [true, false, undefined, 'true']) {
      await t.test(`running ${JSON.stringify(running)}`, async (t) => {
        const page = await readyPage(t, { ...RELEASE, running });
        const lines = await page.locator('dl.meta > *').evaluateAll((es) => es.map((e) => `${e.tagName} ${e.textContent}`));
        assert.deepEqual(lines.slice(2), running === true ? ['DT Status', 'DD Installed 1.3.0', `DD ${OPEN}`] : ['DT Status', 'DD Installed 1.3.0']);
        if (running !== true) return;
        // In the description column, right below the status.
        const [status, open] = await page.locator('dl.meta dd').evaluateAll((es) => es.slice(1).map((e) => e.getBoundingClientRect()));
        assert.ok(Math.abs(open.left - status.left) < 0.5 && open.top >= status.bottom, 'under the status');
        const { outside, overlaps } = await layout(page);
        assert.deepEqual([outside, overlaps], [[], []]);
        await axeCheck(page, 'ready, Kelp Studio open');
        await screenshot(page, '2b-ready-running');
      });
    }
  });

  test('the ready screen says when an Apple silicon Mac gets the Intel build, under the status', async (t) => {
    const INTEL = 'This Apple silicon Mac will get the Intel build, which runs through Rosetta.';
    for (const platformFallback of [true, false, undefined, 'true']) {
      await t.test(`platform_fallback ${JSON.stringify(platformFallback)}`, async (t) => {
        const release = { ...RELEASE, platform: platformFallback === true ? 'darwin-x86_64' : 'darwin-aarch64', platform_fallback: platformFallback, running: true };
        const page = await readyPage(t, release);
        const lines = await page.locator('dl.meta > *').evaluateAll((es) => es.map((e) => `${e.tagName} ${e.textContent}`));
        const OPEN = 'DD Kelp Studio is open. It will be asked to quit before the update.';
        assert.deepEqual(lines.slice(2), platformFallback === true
          ? ['DT Status', 'DD Installed 1.3.0', `DD ${INTEL}`, OPEN]
          : ['DT Status', 'DD Installed 1.3.0', OPEN]);
        if (platformFallback !== true) return;
        const [status, note] = await page.locator('dl.meta dd').evaluateAll((es) => es.slice(1, 3).map((e) => e.getBoundingClientRect()));
        assert.ok(Math.abs(note.left - status.left) < 0.5 && note.top >= status.bottom, 'under the status');
        const { outside, overlaps } = await layout(page);
        assert.deepEqual([outside, overlaps], [[], []]);
        await axeCheck(page, 'ready, Intel build on Apple silicon');
        await screenshot(page, '2g-ready-intel-build');
      });
    }
  });

  test('the ready screen explains a fallback install folder, under the location', async (t) => {
    const FALLBACK = "You can't add apps to /Applications, so Kelp Studio will go into the Applications folder in your home folder.";
    for (const fallback of [true, false, undefined, 'true']) {
      await t.test(`install_dir_fallback ${JSON.stringify(fallback)}`, async (t) => {
        const page = await readyPage(t, { ...RELEASE, install_dir: '/Users/ana/Applications', install_dir_fallback: fallback });
        const lines = await page.locator('dl.meta > *').evaluateAll((es) => es.map((e) => `${e.tagName} ${e.textContent}`));
        const location = ['DT Location', 'DD /Users/ana/Applications/Users/ana/Applications'];
        assert.deepEqual(lines.slice(0, -2), fallback === true ? [...location, `DD ${FALLBACK}`] : location);
        if (fallback !== true) return;
        const [dir, note] = await page.locator('dl.meta dd').evaluateAll((es) => es.slice(0, 2).map((e) => e.getBoundingClientRect()));
        assert.ok(Math.abs(note.left - dir.left) < 0.5 && note.top >= dir.bottom, 'under the location');
        await axeCheck(page, 'ready, fallback folder');
        await screenshot(page, '2d-ready-fallback');
      });
    }
    // Every note at once, with notes that fill their box: all inside the window, nothing covered.
    const long = Array.from({ length: 30 }, (_, i) => `• change ${i + 1}`).join('\n');
    const page = await readyPage(t, { ...RELEASE, notes: long, running: true, install_dir: '/Users/ana/Applications', install_dir_fallback: true });
    await page.evaluate(() => { window.__fake.auto.install = { ok: false, error: 'installation cancelled' }; });
    await page.locator('#go').click();
    await reply(page, 'release_info', { ok: true, value: { ...RELEASE, notes: long, running: true, install_dir: '/Users/ana/Applications', install_dir_fallback: true } });
    await page.locator('#cancelled').waitFor();
    // (Away from the button, whose hover brightens it, and past the transition.)
    await page.mouse.move(0, 0);
    await page.waitForTimeout(300);
    assert.deepEqual(Object.values(await layout(page)).flat(), [], 'inside the window, nothing covered');
    assertContrast(await textContrast(page), 'ready, every note');
    await screenshot(page, '2f-ready-every-note');
  });

  test('while Kelp Studio is asked to quit the screen says what to do; after 15 s, that it is still open, and the wait goes on', async (t) => {
    const ASKED = 'Kelp Studio is being asked to quit. If it asks about unsaved work, answer it there.';
    const STILL = 'Kelp Studio is still open. Quit it to continue, or cancel.';
    for (const end of ['the app quits', 'the user cancels']) {
      await t.test(end, async (t) => {
        const { page } = await openPage(t, { clock: true });
        await replyNow(page, 'release_info', { ok: true, value: { ...RELEASE, running: true } });
        await page.clock.runFor(1);
        await page.locator('#launch').uncheck();
        await page.locator('#go').click();
        await page.clock.runFor(1);
        await dispatch(page, { stage: 'download', done: 2 * MB, total: 4 * MB });
        await dispatch(page, { stage: 'verify', done: 0, total: 0 });
        await dispatch(page, { stage: 'quit', done: 0, total: 0 });
        const figures = () => page.evaluate(() => ['stage', 'detail', 'rate', 'percent', 'spoken', 'quit-note'].map((id) => document.getElementById(id).textContent)
          .concat(document.getElementById('quit-note').checkVisibility(), document.getElementById('bar').className,
            document.querySelector('.steps [aria-current]').textContent, document.getElementById('cancel').textContent, document.getElementById('cancel').disabled));
        const waiting = (sentence) => ['Installing', 'Waiting for Kelp Studio to quit…', '', '', sentence, sentence, true, 'bar indeterminate', 'Install and create shortcuts', 'Cancel', false];
        assert.deepEqual(await figures(), waiting(ASKED));
        if (end === 'the app quits') await screenshot(page, '3b-progress-quit');
        // A repeated event of the same wait does not start the count again.
        await page.clock.runFor(10000);
        await dispatch(page, { stage: 'quit', done: 0, total: 0 });
        await page.clock.runFor(4900);
        assert.deepEqual(await figures(), waiting(ASKED), '14.9 s');
        await page.clock.runFor(200);
        assert.deepEqual(await figures(), waiting(STILL), '15.1 s: still open, still waiting, Cancel still there');
        // Minutes on, the run is still followed: no error, no time limit.
        await page.clock.runFor(5 * 60000);
        assert.deepEqual(await figures(), waiting(STILL));
        assert.equal(await page.locator('.error').count(), 0);
        if (end === 'the app quits') {
          await page.clock.resume();
          await axeCheck(page, 'progress, Kelp Studio still open');
          assertContrast(await textContrast(page), 'progress, Kelp Studio still open');
          assert.deepEqual(Object.values(await layout(page)).flat(), [], 'inside the window, nothing covered');
          await screenshot(page, '3f-progress-quit-still-open');
          // The app quit: the run goes on, the sentence goes.
          await dispatch(page, { stage: 'install', done: 0, total: 0 });
          assert.deepEqual((await figures()).slice(0, 7), ['Installing', '', '', '', 'Installing', '', false]);
          await replyNow(page, 'install', await page.evaluate(() => window.__fake.answers.install({ quitForUpdate: true })));
          await page.locator('#finish').waitFor();
          return;
        }
        await page.locator('#cancel').click();
        assert.deepEqual((await figures()).slice(-2), ['Cancelling…', true]);
        await page.clock.runFor(1);
        await replyNow(page, 'cancel_install', { ok: true, value: true });
        await replyNow(page, 'install', { ok: false, error: nativeText('installation cancelled') });
        await page.clock.runFor(1);
        // The app was asked to quit and is still open: the note says it may still close...
        await replyNow(page, 'release_info', { ok: true, value: { ...RELEASE, running: true } });
        await page.clock.runFor(1);
        const UNCHANGED = 'The update was cancelled. Kelp Studio 1.3.0 is unchanged.';
        assert.deepEqual(await page.locator('dl.meta dd').allTextContents(),
          ['/Applications/Applications', 'Installed 1.3.0', UNCHANGED, 'Kelp Studio was asked to quit and may still close.']);
        await screenshot(page, '2g-ready-asked-to-quit');
        // ...and follows it: a wait that ends with the app still open is asked again; once the
        // app has ended, the note goes. (The first ready screen's wait is still pending, and
        // answers nothing now.)
        await page.clock.runFor(1);
        assert.equal(await count(page, 'wait_app_closed'), 2);
        await replyNow(page, 'wait_app_closed', { ok: true, value: true });
        await page.clock.runFor(1);
        assert.equal(await page.locator('.running').count(), 1, 'the earlier screen\'s wait');
        await replyNow(page, 'wait_app_closed', { ok: true, value: false });
        await page.clock.runFor(1);
        assert.equal(await count(page, 'wait_app_closed'), 3);
        assert.equal(await page.locator('.running').count(), 1);
        await replyNow(page, 'wait_app_closed', { ok: true, value: true });
        await page.clock.runFor(1);
        assert.deepEqual(await page.locator('dl.meta dd').allTextContents(), ['/Applications/Applications', 'Installed 1.3.0', UNCHANGED]);
        assert.equal(await page.locator('#announce').textContent(), 'Kelp Studio is no longer open.');
        assert.equal(await count(page, 'wait_app_closed'), 3, 'asked no more');
      });
    }
  });

  test('Cancel stops the run and goes back through checking to ready, with no error screen', async (t) => {
    for (const how of ['button', 'Escape']) {
      await t.test(how, async (t) => {
        const page = await readyPage(t, { ...RELEASE, running: true });
        await page.evaluate(() => {
          window.__screens = [];
          new MutationObserver(() => window.__screens.push(document.querySelector('#app > section h1, #app > section p')?.textContent))
            .observe(document.getElementById('app'), { childList: true });
        });
        await page.locator('#go').click();
        await dispatch(page, { stage: 'download', done: 3 * MB, total: 10 * MB });
        const cancel = page.locator('#cancel');
        assert.deepEqual(await cancel.evaluate((b) => [b.className, b.textContent, b.disabled]), ['ghost', 'Cancel', false]);
        if (how === 'button') {
          await screenshot(page, '3a-progress-cancel');
          await cancel.click();
        } else {
          await page.keyboard.press('Escape');
        }
        await page.waitForFunction(() => window.__fake.count('cancel_install') === 1);
        assert.deepEqual((await messages(page)).find((m) => m.cmd === 'cancel_install').args, {});
        // Asked once: the button says so until the run answers, and a second press or Escape
        // asks nothing.
        assert.deepEqual(await cancel.evaluate((b) => [b.textContent, b.disabled]), ['Cancelling…', true]);
        await page.keyboard.press('Escape');
        if (how === 'button') {
          await axeCheck(page, 'progress, cancelling');
          assertContrast(await textContrast(page), 'progress, cancelling');
          await screenshot(page, '3g-progress-cancelling');
        }
        await reply(page, 'cancel_install', { ok: true, value: true });
        assert.deepEqual(await cancel.evaluate((b) => [b.textContent, b.disabled]), ['Cancelling…', true], 'until the run answers');
        await reply(page, 'install', { ok: false, error: nativeText('installation cancelled') });
        // Read afresh: Kelp Studio is no longer open.
        await reply(page, 'release_info', { ok: true, value: { ...RELEASE, running: false } });
        await page.locator('#go').waitFor();
        const CANCELLED = 'The update was cancelled. Kelp Studio 1.3.0 is unchanged.';
        assert.deepEqual(await page.locator('dl.meta > *').evaluateAll((es) => es.map((e) => `${e.tagName} ${e.textContent}`)).then((l) => l.slice(2)),
          ['DT Status', 'DD Installed 1.3.0', `DD ${CANCELLED}`]);
        assert.equal(await page.locator('#announce').textContent(), CANCELLED);
        if (how === 'button') {
          await axeCheck(page, 'ready, after a cancel');
          await screenshot(page, '2e-ready-cancelled');
        }
        assert.deepEqual(await page.evaluate(() => window.__screens),
          ['Installing Kelp Studio v1.4.2', 'Checking the latest release…', 'Kelp Studio v1.4.2']);
        assert.equal(await count(page, 'cancel_install'), 1);
        assert.equal(await count(page, 'window:close'), 0);
        // Unsubscribed: a late event of the cancelled run does not bring the progress screen back.
        await dispatch(page, { stage: 'download', done: 4 * MB, total: 10 * MB });
        assert.equal(await page.locator('#bar').count(), 0);
        // Said once: the next ready screen is the plain one.
        await page.locator('#go').click();
        await reply(page, 'install', { ok: false, error: 'download interrupted' });
        await page.locator('#retry').click();
        await reply(page, 'release_info', { ok: true, value: RELEASE });
        await page.locator('#go').waitFor();
        assert.equal(await page.locator('#cancelled').count(), 0);
      });
    }
  });

  test('past the point of no return Cancel reads "Finishing…", says why, and the run ends as it would', async (t) => {
    const page = await readyPage(t);
    await page.locator('#launch').uncheck();
    await page.locator('#go').click();
    await dispatch(page, { stage: 'install', done: 0, total: 0 });
    await page.locator('#cancel').click();
    await reply(page, 'cancel_install', { ok: true, value: false });
    const cancel = page.locator('#cancel');
    await page.locator('#cancel', { hasText: 'Finishing…' }).waitFor();
    assert.deepEqual(await cancel.evaluate((b) => [b.textContent, b.disabled]), ['Finishing…', true]);
    const why = page.locator('#late-note');
    assert.deepEqual(await why.evaluate((p) => [p.textContent, p.hidden]), ['It is too late to cancel: the new version is being put in place.', false]);
    assert.equal(await page.locator('#spoken').textContent(), 'It is too late to cancel: the new version is being put in place.');
    await page.keyboard.press('Escape');
    assert.equal(await count(page, 'cancel_install'), 1, 'asked no more');
    await axeCheck(page, 'progress, finishing');
    assertContrast(await textContrast(page), 'progress, finishing');
    await screenshot(page, '3d-progress-finishing');
    await reply(page, 'install', OK);
    await page.locator('#open').waitFor();
    assert.equal(await page.locator('#too-late').textContent(), 'It was too late to cancel.');
    // The version once, in the heading.
    assert.equal((await page.locator('#app').textContent()).split('1.4.2').length - 1, 1);
  });

  test('the done screen says what the run did beyond installing', async (t) => {
    const LATE = 'It was too late to cancel.';
    const CLOSED = 'Kelp Studio was closed for the update.';
    const STARTING = 'It is starting now. Future updates install from inside the app.';
    const FUTURE = 'Future updates install from inside the app.';
    const LEFT = 'An earlier copy of Kelp Studio belongs to ana and could not be removed: it stays in /Applications as .Kelp Studio.app.installing-4242-77, where ana or an administrator can remove it.';
    const leftOver = { path: '/Applications/.Kelp Studio.app.installing-4242-77', owner: 'ana' };
    const answer = (value) => ({ ok: true, value });
    const cases = [
      { name: 'an answer of null: launched as asked', launch: true, answer: OK, lines: [STARTING] },
      { name: 'a Cancel too late: not launched though asked', launch: true, cancel: false, answer: answer({ launched: false, cancel_too_late: true, quit_for_update: false }), lines: [LATE, FUTURE] },
      { name: 'a Cancel whose answer had not come when the run ended', launch: false, cancel: 'pending', answer: OK, lines: [LATE, FUTURE] },
      { name: 'too late, and the app was closed', launch: true, cancel: false, answer: answer({ launched: false, cancel_too_late: true, quit_for_update: true }), lines: [LATE, CLOSED, FUTURE], shot: '4c-done-too-late-closed' },
      { name: 'closed for the update, launch off', launch: false, answer: answer({ launched: false, cancel_too_late: false, quit_for_update: true }), lines: [CLOSED, FUTURE], shot: '4b-done-closed' },
      { name: 'closed for the update and started again', launch: true, answer: answer({ launched: true, cancel_too_late: false, quit_for_update: true }), lines: [STARTING] },
      { name: 'members missing: launched as asked', launch: false, answer: answer({}), lines: [FUTURE] },
      { name: "another user's earlier copy stays", launch: false, answer: answer({ launched: false, cancel_too_late: false, quit_for_update: false, left_over: leftOver }), lines: [LEFT, FUTURE], shot: '4d-done-left-over' },
      { name: 'none stays', launch: false, answer: answer({ launched: false, cancel_too_late: false, quit_for_update: false, left_over: null }), lines: [FUTURE] },
    ];
    for (const c of cases) {
      await t.test(c.name, async (t) => {
        const page = await readyPage(t);
        if (!c.launch) await page.locator('#launch').uncheck();
        await page.locator('#go').click();
        await dispatch(page, { stage: 'install', done: 0, total: 0 });
        if (c.cancel !== undefined) {
          await page.locator('#cancel').click();
          if (c.cancel !== 'pending') await reply(page, 'cancel_install', { ok: true, value: c.cancel });
        }
        await reply(page, 'install', c.answer);
        await page.locator('#finish').waitFor();
        assert.deepEqual(await page.locator('.center p').allTextContents(), c.lines);
        const launched = c.lines.includes(STARTING);
        assert.equal(await page.locator('#open').count(), launched ? 0 : 1, 'Open Kelp Studio offered when it was not started');
        const heard = [CLOSED, LATE, LEFT].includes(c.lines[0]) ? ['Kelp Studio 1.4.2 is installed.', ...c.lines.slice(0, -1)] : ['Kelp Studio 1.4.2 is installed'];
        assert.equal(await page.locator('#announce').textContent(), heard.join(' '), 'heard');
        if (c.shot) {
          await axeCheck(page, `done, ${c.name}`);
          assertContrast(await textContrast(page), `done, ${c.name}`);
          assert.deepEqual(Object.values(await layout(page)).flat(), [], 'inside the window, nothing covered');
          await screenshot(page, c.shot);
        }
      });
    }
  });

  test('a Cancel before the install call was sent starts nothing and asks nothing', async (t) => {
    const page = await readyPage(t, { ...RELEASE, installed: null });
    // Escape in the same task as the press: the page is still subscribing to the events.
    await page.evaluate(() => {
      document.getElementById('go').click();
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    });
    await reply(page, 'release_info', { ok: true, value: { ...RELEASE, installed: null } });
    await page.locator('#go').waitFor();
    assert.deepEqual([await count(page, 'install'), await count(page, 'cancel_install'), await count(page, 'release_info')], [0, 0, 2]);
    // A first install: nothing to keep unchanged.
    assert.equal(await page.locator('#cancelled').textContent(), 'Nothing was installed.');
  });

  test('a double press on the button that starts the run does not cancel it', async (t) => {
    const page = await readyPage(t);
    const go = await page.locator('#go').boundingBox();
    await page.mouse.dblclick(go.x + go.width / 2, go.y + go.height / 2);
    await page.waitForFunction(() => window.__fake.count('install') === 1);
    // The Cancel button is under the pointer now.
    assert.equal(await page.evaluate(([x, y]) => document.elementFromPoint(x, y).id, [go.x + go.width / 2, go.y + go.height / 2]), 'cancel');
    assert.equal(await count(page, 'cancel_install'), 0);
    await page.locator('#cancel').click();
    await page.waitForFunction(() => window.__fake.count('cancel_install') === 1);
  });

  test('a Cancel the native side cannot take leaves the button ready for another try', async (t) => {
    const page = await readyPage(t);
    await page.locator('#go').click();
    await dispatch(page, { stage: 'download', done: MB, total: 10 * MB });
    await page.locator('#cancel').click();
    await reply(page, 'cancel_install', { ok: false, error: 'unknown command: cancel_install' });
    await page.waitForFunction(() => !document.getElementById('cancel').disabled);
    assert.equal(await page.locator('#cancel').textContent(), 'Cancel');
    assert.equal(await page.locator('.error').count(), 0, 'no error screen');
  });
});

describe('waiting for data', () => {
  test('after 5 s without a new byte "Waiting for data…" stands in for the speed; the next byte brings the numbers back', async (t) => {
    const page = await installingOnClock(t);
    let done = 0;
    for (let i = 0; i <= 20; i++) {
      await dispatch(page, { stage: 'download', done, total: 40 * MB });
      done += MB / 10;
      await page.clock.runFor(100);
    }
    const rate = () => page.locator('#rate').textContent();
    assert.match(await rate(), /^1\.0 MB\/s · about \d+ s left$/);
    // An event without a new byte is no data.
    await page.clock.runFor(2000);
    await dispatch(page, { stage: 'download', done: done - MB / 10, total: 40 * MB });
    await page.clock.runFor(2700);
    assert.notEqual(await rate(), 'Waiting for data…', '4.9 s without a byte');
    await page.clock.runFor(600);
    assert.equal(await rate(), 'Waiting for data…');
    assert.equal(await page.locator('#detail').textContent(), '2.0 / 40.0 MB', 'the amount stays');
    await page.clock.resume();
    await axeCheck(page, 'progress, waiting for data');
    await screenshot(page, '3c-progress-waiting');
    await dispatch(page, { stage: 'download', done: done + MB, total: 40 * MB });
    assert.match(await rate(), /^\d+ KB\/s · about \d+ (s|min) left$/);
  });
});

describe('polish', () => {
  test('right-to-left notes read right to left, isolated from the page', async (t) => {
    const notes = 'שיפורים בביצועים\nFaster indexing';
    const page = await readyPage(t, { ...RELEASE, notes });
    const lines = await page.locator('.notes').evaluate((box, notes) => {
      const inner = box.getBoundingClientRect();
      const style = getComputedStyle(box);
      const [left, right] = [inner.left + parseFloat(style.paddingLeft) + 1, inner.right - parseFloat(style.paddingRight) - 1];
      const text = box.firstChild;
      const edge = (from, to) => {
        const range = document.createRange();
        range.setStart(text, from);
        range.setEnd(text, to);
        return range.getBoundingClientRect();
      };
      const hebrew = edge(0, 1);
      const english = edge(notes.indexOf('F'), notes.indexOf('F') + 1);
      return { unicodeBidi: style.unicodeBidi, firstLetterAtRight: hebrew.right >= right - 1, englishAtLeft: english.left <= left + 1 };
    }, notes);
    assert.deepEqual(lines, { unicodeBidi: 'plaintext', firstLetterAtRight: true, englishAtLeft: true });
    assert.deepEqual((await ownWordsInOrder(page, '.hero h1')).wrong, []);
    await screenshot(page, '2c-ready-rtl-notes');
  });

  test('secondary buttons stand out from the page: edges at least 3:1', async (t) => {
    const edge = async (page, id) => {
      const box = await page.locator(`#${id}`).boundingBox();
      const png = await shot(page);
      const y = Math.floor(box.y + box.height / 2);
      // The strongest pixel of each side's edge (wherever sub-pixel placement puts it) against
      // the page a few pixels outside.
      const side = (at, outward) => Math.max(...[-1, 0, 1].map((d) => contrast(png.at(at + d, y), png.at(at + 4 * outward, y))));
      return Math.min(side(Math.round(box.x), -1), side(Math.round(box.x + box.width) - 1, 1));
    };
    const page = await readyPage(t);
    await page.locator('#launch').uncheck();
    await page.locator('#go').click();
    // (Away from the buttons: a hovered edge is brighter.)
    await page.mouse.move(0, 0);
    const ratios = { cancel: await edge(page, 'cancel') };
    await reply(page, 'install', OK);
    await page.locator('#open').waitFor();
    await page.mouse.move(0, 0);
    ratios.open = await edge(page, 'open');
    await page.locator('#open').click();
    await reply(page, 'open_app', { ok: false, error: 'Failed to open Kelp Studio' });
    await page.locator('#dismiss').waitFor();
    await page.mouse.move(0, 0);
    ratios.copy = await edge(page, 'copy');
    ratios.dismiss = await edge(page, 'dismiss');
    for (const [id, ratio] of Object.entries(ratios)) assert.ok(ratio >= 3, `#${id} edge ${ratio.toFixed(2)}:1`);
    t.diagnostic(`secondary button edges: ${JSON.stringify(ratios, (k, v) => (typeof v === 'number' ? Number(v.toFixed(2)) : v))}`);
  });
});
