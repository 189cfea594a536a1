// The installer's screens and flow. Uses `invoke`, `listen` and `currentWindow` from the shell's
// page-side library and the build setting `KELP_DEFAULT_MANIFEST_URL`, all of which the build
// places before this file in the one page script.

const PROGRESS_EVENT = 'install://progress';
const BYTES_PER_MB = 1048576;
const STAGE_LABELS = new Map([
  ['manifest', 'Checking release'],
  ['download', 'Downloading'],
  ['verify', 'Verifying signature'],
  ['install', 'Installing'],
]);
// The step of the progress screen's list that each stage belongs to.
const STAGE_STEPS = new Map([['manifest', 0], ['download', 0], ['verify', 1], ['install', 2]]);
const SLOW_CHECK_MS = 10000;
// A quick failure after "Try again" would otherwise look like nothing happened.
const RETRY_CHECK_MS = 600;
// Speed is averaged over the last few seconds, shown once a second of data is in, and redrawn
// twice a second at most; screen readers hear a summary far less often.
const RATE_WINDOW_MS = 5000;
const RATE_MIN_SPAN_MS = 1000;
const RATE_REFRESH_MS = 500;
// After this long without an event the speed is measured up to now, so a stalled transfer
// slows to zero instead of showing its last speed.
const RATE_STALL_MS = 1000;
const SPOKEN_EVERY_MS = 15000;
const ESCAPE_CLOSES = new Set(['ready', 'done', 'error']);
const BOX_LABELS = { notes: 'Release notes', error: 'Error details' };

const RELEASE_HOST = hostOf(KELP_DEFAULT_MANIFEST_URL);
const app = document.getElementById('app');
// The last record that release_info returned; survives failures.
let release = null;
// The screen shown, and the timers that live as long as it does.
let screen = '';
let timers = [];
// The download being followed on the progress screen.
let transfer = null;

function hostOf(url) {
  try {
    return new URL(url).hostname || url;
  } catch {
    return url;
  }
}

// Values from the native side go into markup only through this.
function escapeHtml(value) {
  return String(value).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function text(value) {
  return value === undefined || value === null ? '' : String(value);
}

// A native value in a line of the page's own words: escaped, and isolated so that no
// direction-changing character in it can reorder the words around it.
function value(v) {
  return `<bdi>${escapeHtml(text(v))}</bdi>`;
}

function errorText(reason) {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason !== null && typeof reason === 'object') return JSON.stringify(reason);
  return String(reason);
}

// One decimal place, ties up; integer arithmetic so that 0.25 MB reads 0.3.
function megabytes(bytes) {
  const tenths = Math.floor((bytes * 10) / BYTES_PER_MB + 0.5);
  return `${Math.floor(tenths / 10)}.${tenths % 10}`;
}

function progressView({ stage, done, total }) {
  const download = stage === 'download';
  const known = download && Number(total) !== 0;
  let detail = '';
  if (known) detail = `${megabytes(Number(done))} / ${megabytes(Number(total))} MB`;
  else if (download) detail = `${megabytes(Number(done))} MB received`;
  return {
    stage,
    label: STAGE_LABELS.get(stage) ?? text(stage),
    percent: known ? Math.floor((Number(done) * 100) / Number(total) + 0.5) : null,
    detail,
  };
}

function later(fn, ms) {
  timers.push(setTimeout(fn, ms));
}

// Replaces the content of `app` with one screen and moves focus to its primary action, if any,
// so keyboard users land on what they can do next.
function showScreen(name, markup, focusId) {
  for (const timer of timers) clearTimeout(timer);
  timers = [];
  screen = name;
  // Apply the old screen's pending style changes (the button just pressed) before replacing
  // it. When they land in the same style pass as the removal, a webview painting without
  // compositing layers does not repaint the button's focus ring, which then stays on the next
  // screen. Taking focus off it first lets the ring go while the button is still there.
  if (document.activeElement && app.contains(document.activeElement)) document.activeElement.blur();
  void app.offsetHeight;
  app.innerHTML = markup;
  fitScreen();
  const target = focusId && document.getElementById(focusId);
  if (target) target.focus();
}

// Text with each native value wrapped in isolation marks, for tooltips.
function isolatedText(element) {
  let out = '';
  for (const node of element.childNodes) {
    if (node.nodeName === 'BDI') out += `\u2068${node.textContent}\u2069`;
    else out += node.nodeType === Node.ELEMENT_NODE ? isolatedText(node) : node.textContent;
  }
  return out;
}

// Values cut with an ellipsis carry their whole text as a tooltip; boxes whose text overflows
// take focus so that keys can scroll them.
function fitScreen() {
  for (const cut of app.querySelectorAll('.cut')) {
    if (cut.scrollWidth > cut.clientWidth) cut.title = isolatedText(cut);
  }
  for (const [name, label] of Object.entries(BOX_LABELS)) {
    const box = app.querySelector(`.${name}`);
    if (!box || box.scrollHeight <= box.clientHeight) continue;
    box.tabIndex = 0;
    box.setAttribute('role', 'region');
    box.setAttribute('aria-label', label);
  }
}

const logo = '<div class="logo" aria-hidden="true">K</div>';

function showChecking() {
  showScreen('checking', `<section class="center">
  <div class="spinner"></div>
  <p class="muted">Checking the latest release…</p>
</section>`);
  // The request goes on; the words say that it is still going.
  later(() => {
    app.firstElementChild.insertAdjacentHTML('beforeend', '<p class="muted">Still waiting for the release server…</p>');
  }, SLOW_CHECK_MS);
}

function statusAndButton(info) {
  const installed = text(info.installed);
  const version = text(info.version);
  if (installed === '') return { status: 'Not installed', button: 'Install' };
  const status = installed === 'installed' ? 'Installed' : `Installed ${value(installed)}`;
  return { status, button: installed === version ? 'Reinstall' : `Update to ${value(version)}` };
}

function showReady(info) {
  const { status, button } = statusAndButton(info);
  const notes = text(info.notes);
  const dir = escapeHtml(text(info.install_dir));
  showScreen('ready', `<section class="stack">
  <div class="hero">
    ${logo}
    <div>
      <h1>Kelp Studio <span class="chip cut">v${value(info.version)}</span></h1>
      <p class="muted">Kelp IDE · kelp-lsp · Quarry bridge · auto-updates</p>
    </div>
  </div>
  ${notes === '' ? '' : `<pre class="notes">${escapeHtml(notes)}</pre>`}
  <dl class="meta">
    <dt>Location</dt><dd class="mono" title="${dir}">${dir}</dd>
    <dt>Status</dt><dd class="cut">${status}</dd>
  </dl>
  <div class="actions">
    <label class="check"><input type="checkbox" id="launch" checked> Launch when done</label>
    <button type="button" class="primary cut" id="go">${button}</button>
  </div>
</section>`, 'go');
  document.getElementById('go').addEventListener('click', () => {
    runInstall(document.getElementById('launch').checked);
  });
}

function setText(id, content) {
  const element = document.getElementById(id);
  if (element.textContent !== content) element.textContent = content;
}

// Tells screen readers through the one quiet region of the progress screen.
function speak(message) {
  setText('spoken', message);
  transfer.spokenAt = performance.now();
}

function updateProgress(bar, view) {
  setText('stage', view.label);
  setText('detail', view.detail);
  setText('percent', view.percent === null ? '' : `${Math.min(view.percent, 100)}%`);
  markStep(view.stage);
  if (!bar) return;
  const fill = bar.firstElementChild;
  if (view.percent === null) {
    bar.classList.add('indeterminate');
    fill.style.removeProperty('width');
    bar.removeAttribute('aria-valuenow');
  } else {
    bar.classList.remove('indeterminate');
    fill.style.width = `${view.percent}%`;
    bar.setAttribute('aria-valuenow', String(Math.min(view.percent, 100)));
  }
}

// The current step is marked for assistive technology; the finished ones are ticked.
function markStep(stage) {
  const step = STAGE_STEPS.get(stage);
  if (step === undefined) return;
  document.querySelectorAll('.steps li').forEach((item, i) => {
    item.classList.toggle('done', i < step);
    if (i === step) item.setAttribute('aria-current', 'step');
    else item.removeAttribute('aria-current');
  });
}

function speedText(bytesPerSecond) {
  if (bytesPerSecond >= BYTES_PER_MB) return `${(bytesPerSecond / BYTES_PER_MB).toFixed(1)} MB/s`;
  return `${Math.round(bytesPerSecond / 1024)} KB/s`;
}

function timeLeftText(seconds) {
  if (seconds < 57.5) return `about ${seconds < 10 ? Math.ceil(seconds) : Math.round(seconds / 5) * 5} s left`;
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `about ${minutes} min left`;
  return `about ${Math.floor(minutes / 60)} h ${minutes % 60} min left`;
}

// Speed and time left from the samples of the last few seconds.
function refreshRate() {
  const now = performance.now();
  const { samples, total } = transfer;
  // Samples before the window, or before a pause in the events, say nothing of the speed now.
  while (samples.length > 1 && (samples[1].at <= now - RATE_WINDOW_MS || samples[1].at - samples[0].at > RATE_STALL_MS)) {
    samples.shift();
  }
  const first = samples[0];
  const last = samples[samples.length - 1];
  const end = now - last.at > RATE_STALL_MS ? now : last.at;
  if (end - first.at < RATE_MIN_SPAN_MS) return;
  const rate = ((last.done - first.done) * 1000) / (end - first.at);
  const left = total > 0 && rate > 0 && last.done < total ? timeLeftText((total - last.done) / rate) : '';
  setText('rate', [speedText(rate), left].filter(Boolean).join(' · '));
  if (now - transfer.spokenAt >= SPOKEN_EVERY_MS) {
    const amount = total > 0 ? `${Math.min(100, Math.floor((last.done * 100) / total))}%` : `${megabytes(last.done)} MB received`;
    speak([STAGE_LABELS.get('download'), amount, left].filter(Boolean).join(', '));
  }
}

function followTransfer({ stage, done, total }, label) {
  if (stage !== transfer.stage) {
    transfer.stage = stage;
    speak(label);
  }
  if (stage !== 'download') {
    clearInterval(transfer.timer);
    transfer.timer = null;
    setText('rate', '');
    return;
  }
  transfer.samples.push({ at: performance.now(), done: Number(done) });
  transfer.total = Number(total);
  if (transfer.timer === null) {
    transfer.timer = setInterval(refreshRate, RATE_REFRESH_MS);
    timers.push(transfer.timer);
  }
}

// The screen is built once per installation; later events change it in place so the bar's
// width transition runs between successive values. Its changing figures are kept out of the
// live region; a summary is spoken now and then instead.
function showProgress(progress) {
  const view = progressView(progress);
  const bar = document.getElementById('bar');
  if (!bar) {
    const indeterminate = view.percent === null ? ' indeterminate' : '';
    const valueNow = view.percent === null ? '' : ` aria-valuenow="${Math.min(view.percent, 100)}"`;
    showScreen('progress', `<section class="stack">
  <div class="hero">
    ${logo}
    <div>
      <h1>Installing Kelp Studio <span class="chip cut">v${value(release?.version)}</span></h1>
      <p class="muted">Don't close this window.</p>
    </div>
  </div>
  <div class="progress" aria-live="off">
    <div class="row"><span id="stage"></span><span id="rate" class="mono muted"></span><span id="detail" class="mono muted"></span></div>
    <div class="meter">
      <div id="bar" class="bar${indeterminate}" role="progressbar" aria-labelledby="stage" aria-valuemin="0" aria-valuemax="100"${valueNow}><div style="width: ${view.percent ?? 0}%"></div></div>
      <span id="percent" class="mono"></span>
    </div>
  </div>
  <ol class="steps">
    <li>Download from ${escapeHtml(RELEASE_HOST)}</li>
    <li>Verify the official signature</li>
    <li>Install and create shortcuts</li>
  </ol>
  <p id="spoken" class="spoken" aria-live="polite"></p>
</section>`);
    transfer = { stage: view.stage, samples: [], total: 0, timer: null, spokenAt: performance.now() };
  }
  updateProgress(bar, view);
  followTransfer(progress, view.label);
}

function showDone(launched) {
  const message = launched
    ? 'It is starting now. Future updates install from inside the app.'
    : 'Future updates install from inside the app.';
  const open = launched ? '' : '<button type="button" class="ghost" id="open">Open Kelp Studio</button>';
  showScreen('done', `<section class="center">
  <div class="ok" aria-hidden="true">✓</div>
  <h1>Kelp Studio <bdi class="cut">${escapeHtml(text(release?.version))}</bdi> is installed</h1>
  <p class="muted">${message}</p>
  <div class="actions">${open}<button type="button" class="primary" id="finish">Close</button></div>
</section>`, 'finish');
  document.getElementById('finish').addEventListener('click', closeWindow);
  document.getElementById('open')?.addEventListener('click', () => {
    invoke('open_app').then(closeWindow, showError);
  });
}

// What happened and what to do, in plain words, from the error text (outermost level first,
// levels joined by ": "). The first matching kind wins; the order keeps a path or address that
// happens to hold such words from deciding.
const ADVICE = [
  [/remove previous version/i, () => 'Kelp Studio may be running. Quit it, then try again.'],
  [/not enough disk space|No space left on device|Disk quota exceeded/i,
    () => 'There is not enough free disk space. Free some space, then try again.'],
  [/cannot write to |Permission denied \(os error 13\)|Read-only file system \(os error 30\)|Operation not permitted \(os error 1\)/,
    folderAdvice],
  [/error sending request for url|cannot reach|connection stalled|download interrupted|error following redirect/i,
    () => 'The release server cannot be reached. Check your internet connection, then try again.'],
  [/HTTP status (client|server) error \(|invalid release manifest|No release has been published/i,
    () => 'The release server answered with an error. Try again later.'],
  [/^bad (signature|public key)|signature check failed|minisign|signature algorithm/i,
    () => 'The download is not an official Kelp Studio build: its signature does not match. Nothing was installed.'],
];

function folderAdvice(detail) {
  const dir = /cannot write to (.*): [^:]*\(os error \d+\)/.exec(detail)?.[1] ??
    /copying into (.*) failed/.exec(detail)?.[1] ?? text(release?.install_dir);
  const folder = dir === '' ? 'The install folder' : `The folder ${value(dir)}`;
  return `${folder} cannot be written to. Make sure your account may write there, then try again.`;
}

function advice(detail) {
  for (const [pattern, sentence] of ADVICE) if (pattern.test(detail)) return sentence(detail);
  return 'The details below say what happened. Try again; if it keeps failing, copy them to ask for help.';
}

function showError(reason) {
  const detail = errorText(reason);
  showScreen('error', `<section class="stack">
  <h1>Something went wrong</h1>
  <p class="advice">${advice(detail)}</p>
  <p class="error">${escapeHtml(detail)}</p>
  <div class="actions"><button type="button" class="ghost" id="copy">Copy details</button><button type="button" class="primary" id="retry">Try again</button></div>
</section>`, 'retry');
  document.getElementById('retry').addEventListener('click', () => start(RETRY_CHECK_MS));
  document.getElementById('copy').addEventListener('click', (event) => copyText(event.currentTarget, detail));
}

// The copy event carries the exact text; the asynchronous clipboard is the fallback for a
// webview that refuses the command.
function copyText(button, content) {
  let copied = false;
  const fill = (event) => {
    event.clipboardData.setData('text/plain', content);
    event.preventDefault();
    copied = true;
  };
  document.addEventListener('copy', fill);
  try {
    document.execCommand('copy');
  } catch {
    // the fallback below
  }
  document.removeEventListener('copy', fill);
  const written = copied ? Promise.resolve() : navigator.clipboard?.writeText(content) ?? Promise.reject();
  written.then(() => {
    button.textContent = 'Copied';
    later(() => { button.textContent = 'Copy details'; }, 2000);
  }, () => {});
}

function closeWindow() {
  currentWindow.close().catch(() => {});
}

async function start(minimumMs = 0) {
  showChecking();
  const shownAt = performance.now();
  let next;
  try {
    release = await invoke('release_info');
    next = () => showReady(release);
  } catch (reason) {
    next = () => showError(reason);
  }
  const wait = minimumMs - (performance.now() - shownAt);
  if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
  next();
}

async function runInstall(launch) {
  showProgress({ stage: 'manifest', done: 0, total: 0 });
  let unlisten;
  try {
    unlisten = await listen(PROGRESS_EVENT, (progress) => {
      if (progress?.stage === 'done') return;
      showProgress(progress ?? {});
    });
  } catch (reason) {
    // Without the subscription the run could not be followed, so it is not started.
    showError(reason);
    return;
  }
  try {
    await invoke('install', { launch });
    showDone(launch);
  } catch (reason) {
    showError(reason);
  } finally {
    unlisten();
  }
}

// Tab cycles through the page's own controls: otherwise focus would leave the page for the
// webview itself, a stop nobody can see.
function moveFocus(backwards) {
  const stops = [...document.querySelectorAll('button, input, [tabindex]')]
    .filter((e) => e.tabIndex >= 0 && !e.disabled && e.checkVisibility?.() !== false);
  if (stops.length === 0) return;
  const at = stops.indexOf(document.activeElement);
  const next = backwards ? (at <= 0 ? stops.length - 1 : at - 1) : (at + 1) % stops.length;
  stops[next].focus();
}

document.addEventListener('keydown', (event) => {
  if (event.key === 'Tab' && !event.altKey && !event.ctrlKey && !event.metaKey) {
    event.preventDefault();
    moveFocus(event.shiftKey);
  } else if (event.key === 'Escape' && ESCAPE_CLOSES.has(screen)) {
    event.preventDefault();
    closeWindow();
  }
});
document.getElementById('min').addEventListener('click', () => {
  currentWindow.minimize().catch(() => {});
});
document.getElementById('close').addEventListener('click', closeWindow);
start();
