// The installer's screens and flow. Uses `invoke`, `listen` and `currentWindow` from the shell's
// page-side library, which the build places before this file in the one page script.

const RELEASE_HOST = 'releases.kelp-studio.app';
const PROGRESS_EVENT = 'install://progress';
const BYTES_PER_MB = 1048576;
const STAGE_LABELS = new Map([
  ['manifest', 'Checking release'],
  ['download', 'Downloading'],
  ['verify', 'Verifying signature'],
  ['install', 'Installing'],
]);

const app = document.getElementById('app');
// The last record that release_info returned; survives failures.
let release = null;

// Values from the native side go into markup only through this.
function escapeHtml(value) {
  return String(value).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function text(value) {
  return value === undefined || value === null ? '' : String(value);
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
  const known = stage === 'download' && Number(total) !== 0;
  return {
    label: STAGE_LABELS.get(stage) ?? text(stage),
    percent: known ? Math.floor((Number(done) * 100) / Number(total) + 0.5) : null,
    detail: known ? `${megabytes(Number(done))} / ${megabytes(Number(total))} MB` : '',
  };
}

// Replaces the content of `app` with one screen and moves focus to its first action, if any,
// so keyboard users land on what they can do next.
function showScreen(markup, focusId) {
  // Apply the old screen's pending style changes (the button just pressed) before replacing
  // it. When they land in the same style pass as the removal, a webview painting without
  // compositing layers does not repaint the button's focus ring, which then stays on the next
  // screen.
  void app.offsetHeight;
  app.innerHTML = markup;
  const target = focusId && document.getElementById(focusId);
  if (target) target.focus();
}

const logo = '<div class="logo" aria-hidden="true">K</div>';

function showChecking() {
  showScreen(`<section class="center">
  <div class="spinner"></div>
  <p class="muted">Checking the latest release…</p>
</section>`);
}

function statusAndButton(info) {
  const installed = text(info.installed);
  const version = text(info.version);
  if (installed === '') return { status: 'Not installed', button: 'Install' };
  const status = installed === 'installed' ? 'Installed' : `Installed ${installed}`;
  return { status, button: installed === version ? 'Reinstall' : `Update to ${version}` };
}

function showReady(info) {
  const { status, button } = statusAndButton(info);
  const notes = text(info.notes);
  const dir = escapeHtml(text(info.install_dir));
  showScreen(`<section class="stack">
  <div class="hero">
    ${logo}
    <div>
      <h1>Kelp Studio <span class="chip">v${escapeHtml(text(info.version))}</span></h1>
      <p class="muted">Kelp IDE · kelp-lsp · Quarry bridge · auto-updates</p>
    </div>
  </div>
  ${notes === '' ? '' : `<pre class="notes">${escapeHtml(notes)}</pre>`}
  <dl class="meta">
    <dt>Location</dt><dd class="mono" title="${dir}">${dir}</dd>
    <dt>Status</dt><dd>${escapeHtml(status)}</dd>
  </dl>
  <div class="actions">
    <label class="check"><input type="checkbox" id="launch" checked> Launch when done</label>
    <button type="button" class="primary" id="go">${escapeHtml(button)}</button>
  </div>
</section>`, 'go');
  document.getElementById('go').addEventListener('click', () => {
    runInstall(document.getElementById('launch').checked);
  });
}

function updateProgress(bar, view) {
  document.getElementById('stage').textContent = view.label;
  document.getElementById('detail').textContent = view.detail;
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

// The screen is built once per installation; later events change it in place so the bar's
// width transition runs between successive values.
function showProgress(progress) {
  const view = progressView(progress);
  const bar = document.getElementById('bar');
  if (bar) {
    updateProgress(bar, view);
    return;
  }
  const indeterminate = view.percent === null ? ' indeterminate' : '';
  const valueNow = view.percent === null ? '' : ` aria-valuenow="${Math.min(view.percent, 100)}"`;
  showScreen(`<section class="stack">
  <div class="hero">
    ${logo}
    <div>
      <h1>Installing Kelp Studio <span class="chip">v${escapeHtml(text(release?.version))}</span></h1>
      <p class="muted">Don't close this window.</p>
    </div>
  </div>
  <div class="progress">
    <div class="row"><span id="stage"></span><span id="detail" class="mono muted"></span></div>
    <div id="bar" class="bar${indeterminate}" role="progressbar" aria-labelledby="stage" aria-valuemin="0" aria-valuemax="100"${valueNow}><div style="width: ${view.percent ?? 0}%"></div></div>
  </div>
  <ol class="steps">
    <li>Download from ${RELEASE_HOST}</li>
    <li>Verify the official signature</li>
    <li>Install and create shortcuts</li>
  </ol>
</section>`);
  document.getElementById('stage').textContent = view.label;
  document.getElementById('detail').textContent = view.detail;
}

function showDone(launched) {
  const version = escapeHtml(text(release?.version));
  const message = launched
    ? 'It is starting now. Future updates install from inside the app.'
    : 'Future updates install from inside the app.';
  const open = launched ? '' : '<button type="button" class="ghost" id="open">Open Kelp Studio</button>';
  showScreen(`<section class="center">
  <div class="ok" aria-hidden="true">✓</div>
  <h1>Kelp Studio ${version} is installed</h1>
  <p class="muted">${message}</p>
  <div class="actions">${open}<button type="button" class="primary" id="finish">Close</button></div>
</section>`, launched ? 'finish' : 'open');
  document.getElementById('finish').addEventListener('click', closeWindow);
  document.getElementById('open')?.addEventListener('click', () => {
    invoke('open_app').then(closeWindow, showError);
  });
}

function showError(reason) {
  showScreen(`<section class="stack">
  <h1>Something went wrong</h1>
  <p class="error">${escapeHtml(errorText(reason))}</p>
  <div class="actions"><button type="button" class="primary" id="retry">Try again</button></div>
</section>`, 'retry');
  document.getElementById('retry').addEventListener('click', start);
}

function closeWindow() {
  currentWindow.close().catch(() => {});
}

async function start() {
  showChecking();
  try {
    release = await invoke('release_info');
  } catch (reason) {
    showError(reason);
    return;
  }
  showReady(release);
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

document.getElementById('min').addEventListener('click', () => {
  currentWindow.minimize().catch(() => {});
});
document.getElementById('close').addEventListener('click', closeWindow);
start();
