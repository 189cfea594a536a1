// The installer's screens and flow. Uses `invoke`, `listen` and `currentWindow` from the shell's
// page-side library, the arithmetic of rate.js and the build setting `KELP_DEFAULT_MANIFEST_URL`,
// all of which the build places before this file in the one page script.

const PROGRESS_EVENT = 'install://progress';
const CANCELLED = 'installation cancelled';
const STAGE_LABELS = new Map([
  ['manifest', 'Checking release'],
  ['download', 'Downloading'],
  ['verify', 'Verifying signature'],
  ['quit', 'Installing'],
  ['install', 'Installing'],
  ['code_signature', 'Installing'],
]);
const COPYING = 'Copying into place…';
// What is said as the install stage begins a step.
const STEP_SPOKEN = new Map([['unpack', 'Unpacking'], ['copy', COPYING]]);
// Stages whose detail text is fixed.
const STAGE_DETAILS = new Map([['quit', 'Waiting for Kelp Studio to quit…']]);
// The step of the progress screen's list that each stage belongs to.
const STAGE_STEPS = new Map([['manifest', 0], ['download', 0], ['verify', 1], ['quit', 2], ['install', 2], ['code_signature', 2]]);
const SLOW_CHECK_MS = 10000;
// A code-signature check that takes this long is named, so that the wait has a reason.
const SLOW_SIGNATURE_MS = 2000;
const SIGNATURE_WAIT = 'Checking the app\'s signature…';
// How long Kelp Studio is given to quit before the page says that it is still open. The wait
// itself goes on: only the app's quitting or Cancel ends it.
const QUIT_NUDGE_MS = 15000;
const QUIT_ASKED = 'Kelp Studio is being asked to quit. If it asks about unsaved work, answer it there.';
const QUIT_STILL_OPEN = 'Kelp Studio is still open. Quit it to continue, or cancel.';
// Why "Finishing…" takes no Cancel.
const TOO_LATE = 'It is too late to cancel: the new version is being put in place.';
// A quick failure after "Try again" would otherwise look like nothing happened.
const RETRY_CHECK_MS = 600;
// Speed and time left are redrawn twice a second at most; screen readers hear a summary far less
// often.
const RATE_REFRESH_MS = 500;
const SPOKEN_EVERY_MS = 15000;
const WAITING = 'Waiting for data…';
const BOX_LABELS = { notes: 'Release notes', error: 'Error details' };

const RELEASE_HOST = hostOf(KELP_DEFAULT_MANIFEST_URL);
const app = document.getElementById('app');
const announcer = document.getElementById('announce');
// The last record that release_info returned; survives failures.
let release = null;
// What the page shows; changed only by show(). One of
//   { screen: 'checking', check, slow }       check: which release check; slow: the release
//                                             server is taking long
//   { screen: 'stopped' }                     the release check was cancelled
//   { screen: 'ready', info, cancelled, askedToQuit }
//       info: the release record shown; cancelled: right after a cancelled installation;
//       askedToQuit: that installation had asked Kelp Studio to quit
//   { screen: 'progress', run, progress, sent, cancel, stillOpen, slowSignature }
//       run: which installation; progress: the last event shown; sent: install was called;
//       cancel: 'idle' | 'asked' (cancel_install sent or accepted) | 'late' (past the point of no return)
//       stillOpen: Kelp Studio has been asked to quit for QUIT_NUDGE_MS and has not
//       slowSignature: the code-signature check has run for SLOW_SIGNATURE_MS
//   { screen: 'done', launched, tooLate, closed }
//       tooLate: a Cancel came after the point of no return; closed: Kelp Studio was quit for
//       the update and not started again
//   { screen: 'error', detail, stage, at }    stage: what failed; at: when, in UTC
let state = { screen: '' };
// Timers that live as long as the screen shown.
let timers = [];
// The download followed on the progress screen.
let transfer = null;
// What the native side tells of itself for "Copy details"; null until it has answered.
let support = null;
// Installations and release checks started; a late answer checks that it still belongs to the
// one shown.
let runs = 0;
let checks = 0;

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

// The same, cut to the room it has on one line (the page adds the whole value as a tooltip).
function cutValue(v) {
  return `<bdi class="cut">${escapeHtml(text(v))}</bdi>`;
}

function errorText(reason) {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason !== null && typeof reason === 'object') return JSON.stringify(reason);
  return String(reason);
}

function later(fn, ms) {
  timers.push(setTimeout(fn, ms));
}

// ---- The one way the page changes -------------------------------------------------------

const SCREENS = {
  checking: { enter: enterChecking, update: updateChecking },
  stopped: { enter: enterStopped },
  ready: { enter: enterReady },
  progress: { enter: enterProgress, update: updateProgress },
  done: { enter: enterDone },
  error: { enter: enterError },
};

// Shows `next`: a new screen is built, the same screen is brought up to date in place.
function show(next) {
  const previous = state;
  state = next;
  const screen = SCREENS[next.screen];
  if (previous.screen === next.screen && screen.update) screen.update(next, previous);
  else screen.enter(next);
}

// Replaces the content of `app` with one screen, tells screen readers its heading (or what
// `heard` picks from the new screen) and moves focus to its primary action, if any, so keyboard
// users land on what they can do next.
function replaceScreen(markup, focusId, heard = headingOnly) {
  for (const timer of timers) clearTimeout(timer);
  timers = [];
  transfer = null;
  // Apply the old screen's pending style changes (the button just pressed) before replacing
  // it. When they land in the same style pass as the removal, a webview painting without
  // compositing layers does not repaint the button's focus ring, which then stays on the next
  // screen. Taking focus off it first lets the ring go while the button is still there.
  if (document.activeElement && app.contains(document.activeElement)) document.activeElement.blur();
  void app.offsetHeight;
  app.innerHTML = markup;
  fitScreen();
  announcer.textContent = spokenLines(heard());
  const target = focusId && document.getElementById(focusId);
  if (target) target.focus();
}

// The heading, not the whole screen: the notes alone would keep a screen reader busy.
function headingOnly() {
  return [app.querySelector('h1, p')?.textContent];
}

// Lines said one after the other: each ends as a sentence, so that a screen reader pauses
// between them; empty ones are left out.
function spokenLines(lines) {
  const said = lines.map((line) => text(line).trim()).filter(Boolean);
  if (said.length <= 1) return said.join('');
  return said.map((line) => (/[.!?…]$/.test(line) ? line : `${line}.`)).join(' ');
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

// Values cut with an ellipsis carry their whole text as a tooltip; a path is cut in the middle
// so that its last folder stays in view; boxes whose text overflows take focus so that keys can
// scroll them.
function fitScreen() {
  for (const cut of app.querySelectorAll('.cut')) {
    if (cut.scrollWidth > cut.clientWidth) cut.title = isolatedText(cut);
  }
  for (const shown of app.querySelectorAll('.path-shown')) cutPath(shown);
  for (const [name, label] of Object.entries(BOX_LABELS)) {
    const box = app.querySelector(`.${name}`);
    if (!box || box.scrollHeight <= box.clientHeight) continue;
    box.tabIndex = 0;
    box.setAttribute('role', 'region');
    box.setAttribute('aria-label', label);
  }
}

// The longest "start…end" of the path that fits, the end getting at least its last folder (or
// half of what is kept, when that is more).
function cutPath(element) {
  const path = element.textContent;
  const fits = () => element.scrollWidth <= element.clientWidth;
  if (fits()) return;
  const lastFolder = path.length - Math.max(0, path.lastIndexOf('/', path.length - 2));
  const candidate = (keep) => {
    const tail = Math.min(keep, Math.max(lastFolder, Math.ceil(keep / 2)));
    return `${path.slice(0, keep - tail)}…${path.slice(path.length - tail)}`;
  };
  let [low, high] = [0, path.length - 1];
  while (low < high) {
    const keep = Math.ceil((low + high) / 2);
    element.textContent = candidate(keep);
    if (fits()) low = keep;
    else high = keep - 1;
  }
  element.textContent = candidate(low);
}

const logo = '<div class="logo" aria-hidden="true">K</div>';

// ---- Checking -----------------------------------------------------------------------------

function enterChecking() {
  replaceScreen(`<section class="center">
  <div class="spinner"></div>
  <p class="muted">Checking the latest release…</p>
  <div class="actions"><button type="button" class="ghost" id="cancel">Cancel</button></div>
</section>`);
  // The request goes on; the words say that it is still going.
  later(() => show({ ...state, slow: true }), SLOW_CHECK_MS);
  document.getElementById('cancel').addEventListener('click', cancelCheck);
}

function updateChecking(next, previous) {
  if (next.slow && !previous.slow) {
    app.querySelector('.actions').insertAdjacentHTML('beforebegin', '<p class="muted">Still waiting for the release server…</p>');
  }
}

// The page moves on at once, whatever the server does; the native side ends the request and
// answers the check, whose late answer the page then ignores.
function cancelCheck() {
  if (state.screen !== 'checking') return;
  invoke('cancel_release_info').catch(() => {});
  show({ screen: 'stopped' });
}

function enterStopped() {
  replaceScreen(`<section class="center">
  <h1>Check cancelled</h1>
  <p class="muted">Nothing has been downloaded or installed.</p>
  <div class="actions"><button type="button" class="ghost" id="dismiss">Close</button><button type="button" class="primary" id="retry">Try again</button></div>
</section>`, 'retry', () => [...app.querySelectorAll('h1, p')].map((e) => e.textContent));
  document.getElementById('retry').addEventListener('click', () => start({ minimumMs: RETRY_CHECK_MS }));
  document.getElementById('dismiss').addEventListener('click', closeWindow);
}

// ---- Ready ----------------------------------------------------------------------------------

function statusAndButton(info) {
  const installed = text(info.installed);
  const version = text(info.version);
  if (installed === '') return { status: 'Not installed', button: 'Install' };
  const status = installed === 'installed' ? 'Installed' : `Installed ${value(installed)}`;
  return { status, button: installed === version ? 'Reinstall' : `Update to ${value(version)}` };
}

// A path: shown cut to the room it has, read whole by screen readers and in the tooltip.
function pathMarkup(path) {
  const escaped = escapeHtml(path);
  return `<span class="path-shown" aria-hidden="true">${escaped}</span><span class="unseen">${escaped}</span>`;
}

// What an installation that did not finish left, from a release record: the installed version.
function unchangedText(info, shown = value) {
  const installed = text(info.installed);
  if (installed === '') return 'Nothing was installed.';
  const which = installed === 'installed' ? '' : ` ${shown(installed)}`;
  return `Kelp Studio${which} is unchanged.`;
}

// What a cancelled installation left: the installed version as it reads now.
function cancelledText(info) {
  const unchanged = unchangedText(info);
  return text(info.installed) === '' ? unchanged : `The update was cancelled. ${unchanged}`;
}

// The ready screen is heard by its heading and status, or after a Cancel by what the Cancel
// left (which names the installed version), then by every sentence beside the list's values.
function readyHeard() {
  const cancelled = document.getElementById('cancelled');
  const lead = cancelled ? [cancelled.textContent] : [app.querySelector('h1').textContent, app.querySelector('#status').textContent];
  const notes = [...app.querySelectorAll('.meta dd.note, .meta dd.running')].filter((e) => e !== cancelled);
  return [...lead, ...notes.map((e) => e.textContent)];
}

function enterReady({ info, cancelled, askedToQuit }) {
  const { status, button } = statusAndButton(info);
  const notes = text(info.notes);
  const dir = text(info.install_dir);
  // A quit asked for cannot be taken back: the app may still close after a Cancel.
  const running = askedToQuit
    ? 'Kelp Studio was asked to quit and may still close.'
    : 'Kelp Studio is open. It will be asked to quit before the update.';
  const open = info.running === true ? `<dd class="running">${running}</dd>` : '';
  const fallback = info.install_dir_fallback === true
    ? '<dd class="note" id="fallback">You can\'t add apps to /Applications, so Kelp Studio will go into the Applications folder in your home folder.</dd>'
    : '';
  const undone = cancelled ? `<dd class="note" id="cancelled">${cancelledText(info)}</dd>` : '';
  // An arm64 installer whose release has no arm64 build takes the Intel one.
  const intel = info.platform_fallback === true
    ? '<dd class="note" id="intel-build">This Apple silicon Mac will get the Intel build, which runs through Rosetta.</dd>'
    : '';
  replaceScreen(`<section class="stack">
  <div class="hero">
    ${logo}
    <div>
      <h1>Kelp Studio <span class="chip cut">v${value(info.version)}</span></h1>
      <p class="muted">Kelp IDE · kelp-lsp · Quarry bridge · auto-updates</p>
    </div>
  </div>
  ${notes === '' ? '' : `<pre class="notes">${escapeHtml(notes)}</pre>`}
  <dl class="meta">
    <dt>Location</dt><dd class="mono" title="${escapeHtml(dir)}">${pathMarkup(dir)}</dd>${fallback}
    <dt>Status</dt><dd class="cut" id="status">${status}</dd>${intel}${undone}${open}
  </dl>
  <div class="actions">
    <label class="check"><input type="checkbox" id="launch" checked> Launch when done</label>
    <button type="button" class="primary cut" id="go">${button}</button>
  </div>
</section>`, 'go', readyHeard);
  document.getElementById('go').addEventListener('click', () => {
    runInstall(document.getElementById('launch').checked);
  });
  if (info.running === true) followApp(state);
}

// The running note follows the app: it goes once Kelp Studio has ended. Each wait answers within
// 15 s; the page asks again for as long as it shows this screen.
function followApp(shown) {
  invoke('wait_app_closed').then((gone) => {
    if (state !== shown) return;
    if (gone !== true) {
      followApp(shown);
      return;
    }
    app.querySelector('.running')?.remove();
    announcer.textContent = 'Kelp Studio is no longer open.';
  }, () => {});
}

// ---- Progress -----------------------------------------------------------------------------

// The install stage may say which step it is at (`step`, an event member a native side without
// steps does not send): the unpacking counts bytes against the archive's stated size, the copy
// the bundle's bytes in place so far (each may lack a total).
function progressView({ stage, done, total, step }, slowSignature) {
  const download = stage === 'download';
  const unpack = stage === 'install' && step === 'unpack';
  const copy = stage === 'install' && step === 'copy';
  const percent = download || unpack || copy ? percentOf(Number(done), Number(total)) : null;
  const [doneMb, totalMb] = [megabytes(Number(done)), megabytes(Number(total))];
  let detail = STAGE_DETAILS.get(stage) ?? '';
  if (stage === 'code_signature' && slowSignature) detail = SIGNATURE_WAIT;
  if (download && percent !== null) detail = `${doneMb} / ${totalMb} MB`;
  // (The download's first event comes before the request: nothing to count yet.)
  else if (download && Number(done) > 0) detail = `${doneMb} MB received`;
  else if (unpack) detail = percent === null ? `${doneMb} MB unpacked` : `${doneMb} / ${totalMb} MB unpacked`;
  else if (copy) detail = percent === null ? COPYING : `${doneMb} / ${totalMb} MB copied`;
  const said = stage === 'install' ? STEP_SPOKEN.get(step) : undefined;
  return { stage, step: said === undefined ? '' : step, label: STAGE_LABELS.get(stage) ?? text(stage), percent, detail, said };
}

function setText(id, content) {
  const element = document.getElementById(id);
  if (element.textContent !== content) element.textContent = content;
}

// Tells screen readers through the one quiet region of the progress screen. A message said
// again (a second stall) must still change the region's text, or it is not heard.
function speak(message) {
  const region = document.getElementById('spoken');
  region.textContent = region.textContent === message ? `${message}\u00a0` : message;
  transfer.spokenAt = performance.now();
}

// The screen is built once per installation; later events change it in place. Its changing
// figures are kept out of the live region; a summary is spoken now and then instead.
function enterProgress(next) {
  const view = progressView(next.progress, next.slowSignature);
  const indeterminate = view.percent === null ? ' indeterminate' : '';
  const valueNow = view.percent === null ? '' : ` aria-valuenow="${Math.min(view.percent, 100)}"`;
  replaceScreen(`<section class="stack">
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
  <p id="quit-note" class="note" hidden></p>
  <p id="late-note" class="note" hidden></p>
  <ol class="steps">
    <li>Download from ${escapeHtml(RELEASE_HOST)}</li>
    <li>Verify the official signature</li>
    <li>Install and create shortcuts</li>
  </ol>
  <div class="actions"><button type="button" class="ghost" id="cancel">Cancel</button></div>
  <p id="spoken" class="spoken" aria-live="polite"></p>
</section>`, 'cancel', () => [app.querySelector('h1').textContent, view.label]);
  // The heading and the first stage are heard as the screen comes; later stages, stalls and
  // now and then the figures through the screen's own quiet region.
  transfer = { stage: next.progress.stage, step: '', meter: null, timer: null, spokenAt: performance.now(), stalled: false };
  // Cancel appears where the button that started the run was: the second press of a double
  // press is not a Cancel.
  document.getElementById('cancel').addEventListener('click', (event) => {
    if (event.detail <= 1) cancelInstall();
  });
  showFigures(view, null);
  followTransfer(next.progress, view);
  followQuit(next, null);
}

function updateProgress(next, previous) {
  if (next.progress !== previous.progress || next.slowSignature !== previous.slowSignature) {
    const view = progressView(next.progress, next.slowSignature);
    showFigures(view, document.getElementById('bar'));
    followTransfer(next.progress, view);
  }
  if (next.progress.stage === 'code_signature' && previous.progress.stage !== 'code_signature') {
    const { run } = next;
    later(() => {
      if (state.screen === 'progress' && state.run === run && state.progress.stage === 'code_signature') show({ ...state, slowSignature: true });
    }, SLOW_SIGNATURE_MS);
  }
  if (next.slowSignature && !previous.slowSignature) speak(SIGNATURE_WAIT);
  if (next.progress !== previous.progress || next.stillOpen !== previous.stillOpen) followQuit(next, previous);
  if (next.cancel !== previous.cancel) {
    const button = document.getElementById('cancel');
    button.disabled = next.cancel !== 'idle';
    button.textContent = { idle: 'Cancel', asked: 'Cancelling…', late: 'Finishing…' }[next.cancel];
    const late = document.getElementById('late-note');
    late.hidden = next.cancel !== 'late';
    setText('late-note', late.hidden ? '' : TOO_LATE);
    if (!late.hidden) speak(TOO_LATE);
  }
}

// While Kelp Studio is asked to quit, a sentence says what the user can do about it; after
// QUIT_NUDGE_MS it says that the app is still open. The wait goes on either way.
function followQuit(next, previous) {
  const quitting = next.progress.stage === 'quit';
  const note = document.getElementById('quit-note');
  if (quitting && previous?.progress.stage !== 'quit') {
    const { run } = next;
    later(() => {
      if (state.screen === 'progress' && state.run === run && state.progress.stage === 'quit') show({ ...state, stillOpen: true });
    }, QUIT_NUDGE_MS);
  }
  const sentence = !quitting ? '' : next.stillOpen ? QUIT_STILL_OPEN : QUIT_ASKED;
  note.hidden = sentence === '';
  setText('quit-note', sentence);
  if (sentence !== '' && (previous?.progress.stage !== 'quit' || next.stillOpen !== previous.stillOpen)) speak(sentence);
}

// The percentage beside the bar, and as it is said: a download longer than announced stops at
// 100 %.
function shownPercent(percent) {
  return `${Math.min(percent, 100)}%`;
}

// The texts, and the bar unless it was just built with these figures.
function showFigures(view, bar) {
  setText('stage', view.label);
  setText('detail', view.detail);
  setText('percent', view.percent === null ? '' : shownPercent(view.percent));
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

// Speed and time left, or that no data is coming.
function refreshRate() {
  const now = performance.now();
  const reading = transfer.meter.read(now);
  if (reading === null) return;
  const left = reading.secondsLeft ? timeLeftText(reading.secondsLeft) : '';
  setText('rate', reading.waiting ? WAITING : [speedText(reading.bytesPerSecond), left].filter(Boolean).join(' · '));
  // A stall is said once, as it begins; the figures are said now and then, as they are shown.
  const stalled = reading.waiting === true;
  const newStall = stalled && !transfer.stalled;
  transfer.stalled = stalled;
  if (!newStall && (stalled || now - transfer.spokenAt < SPOKEN_EVERY_MS)) return;
  const { done, total } = transfer.meter;
  const amount = total > 0 ? shownPercent(percentOf(done, total)) : `${megabytes(done)} MB received`;
  speak([STAGE_LABELS.get('download'), amount, stalled ? WAITING : left].filter(Boolean).join(', '));
}

function followTransfer({ stage, done, total }, view) {
  if (stage !== transfer.stage || view.step !== transfer.step) {
    const first = stage !== transfer.stage;
    transfer.stage = stage;
    transfer.step = view.step;
    if (view.said) speak(first ? `${view.label}, ${view.said}` : view.said);
    else if (first) speak(STAGE_DETAILS.get(stage) ?? view.label);
  }
  if (stage !== 'download') {
    clearInterval(transfer.timer);
    transfer.timer = null;
    setText('rate', '');
    return;
  }
  const now = performance.now();
  if (transfer.meter === null) transfer.meter = new RateMeter(now);
  const waiting = transfer.meter.read(now)?.waiting;
  transfer.meter.add(now, Number(done), Number(total));
  // After a wait the numbers come back with the first new byte.
  if (waiting) refreshRate();
  if (transfer.timer === null) {
    transfer.timer = setInterval(refreshRate, RATE_REFRESH_MS);
    timers.push(transfer.timer);
  }
}

// Asks the run to stop; it ends with the "installation cancelled" rejection, or goes on when
// it is past the point of no return.
function cancelInstall() {
  if (state.screen !== 'progress' || state.cancel !== 'idle') return;
  const { run } = state;
  show({ ...state, cancel: 'asked' });
  // Before the install call there is nothing native to stop: runInstall sees the request.
  if (!state.sent) return;
  invoke('cancel_install').then((stopping) => {
    if (state.screen !== 'progress' || state.run !== run || stopping) return;
    show({ ...state, cancel: 'late' });
  }, () => {
    if (state.screen === 'progress' && state.run === run) show({ ...state, cancel: 'idle' });
  });
}

// ---- Done -----------------------------------------------------------------------------------

// The install's answer: null, or an object whose members say what the run did beyond
// installing (launched, cancel_too_late, quit_for_update; any may be missing). A Cancel that
// got no stop and an install that still succeeded is too late whatever the answer says.
function showDone(answer, launch) {
  const did = answer !== null && typeof answer === 'object' ? answer : {};
  const launched = typeof did.launched === 'boolean' ? did.launched : launch;
  const tooLate = did.cancel_too_late === true || state.cancel !== 'idle';
  const left = did.left_over;
  const leftOver = typeof left?.path === 'string' && typeof left?.owner === 'string' ? left : null;
  show({ screen: 'done', launched, tooLate, closed: did.quit_for_update === true && !launched, leftOver });
}

// Another user's earlier copy, which this user may not remove: whose it is, where it stays.
function leftOverNote({ path, owner }) {
  const cut = path.lastIndexOf('/');
  const folder = cut > 0 ? path.slice(0, cut) : '/';
  return `<p class="note" id="left-over">An earlier copy of Kelp Studio belongs to ${value(owner)} and could not be removed: it stays in ${value(folder)} as ${value(path.slice(cut + 1))}, where ${value(owner)} or an administrator can remove it.</p>`;
}

function enterDone({ launched, tooLate, closed, leftOver }) {
  const message = launched
    ? 'It is starting now. Future updates install from inside the app.'
    : 'Future updates install from inside the app.';
  const open = launched ? '' : '<button type="button" class="ghost" id="open">Open Kelp Studio</button>';
  const version = `<bdi class="cut">${escapeHtml(text(release?.version))}</bdi>`;
  const late = tooLate ? '<p class="note" id="too-late">It was too late to cancel.</p>' : '';
  const shut = closed ? '<p class="note" id="closed">Kelp Studio was closed for the update.</p>' : '';
  const left = leftOver ? leftOverNote(leftOver) : '';
  replaceScreen(`<section class="center">
  <div class="ok" aria-hidden="true">✓</div>
  <h1>Kelp Studio ${version} is installed</h1>
  ${late}${shut}${left}<p class="muted">${message}</p>
  <div class="actions">${open}<button type="button" class="primary" id="finish">Close</button></div>
</section>`, 'finish');
  // Heard with the heading: that the Cancel did not take, that the app is closed, and what stays.
  const heard = [...app.querySelectorAll('#too-late, #closed, #left-over')].map((p) => p.textContent);
  if (heard.length > 0) announcer.textContent = [`${app.querySelector('h1').textContent}.`, ...heard].join(' ');
  document.getElementById('finish').addEventListener('click', closeWindow);
  document.getElementById('open')?.addEventListener('click', () => {
    invoke('open_app').then(closeWindow, (reason) => showError(reason, 'open_app', { placed: true }));
  });
}

// ---- Error ----------------------------------------------------------------------------------

// What happened and what to do, in plain words, from the error text (outermost level first,
// levels joined by ": "). Each adds to the error text rather than repeating it, and leaves what
// the installation left to the sentence beside it. The first matching kind wins; the order keeps
// a path or address that happens to hold such words from deciding. The native texts these rules
// read are listed, with where they come from, in tests/page/native_texts.mjs.
const ADVICE = [
  // Before the code-signature and folder rules: a part of the installer is missing, whatever the
  // step that needed it and whatever the system's words.
  [/cannot start the (copy tool|code-signature check)'s guard /, () => 'This copy of the installer is missing a part it needs, or cannot run it. Download the installer again.'],
  [/remove previous version/i, () => 'Kelp Studio may be running. Quit it, then try again.'],
  [/not enough disk space|No space left on device|Dis[kc] quota exceeded/i, diskAdvice],
  [/^cannot use the temporary folder /, temporaryAdvice],
  [/ is not an app bundle: /, (detail) => `Something that is not Kelp Studio is in the way at ${value(/^(.*) is not an app bundle: /.exec(detail)[1])}. Move it aside, then try again.`],
  [/\.Kelp Studio\.app\.lock is .*, not a lock file/, () => 'Something other than the installer\'s lock file is in the way in the install folder. Remove it (it is named below), then try again.'],
  [/ appeared while installing; try again/, () => 'Kelp Studio was put in place by something else while this installer ran. Try again.'],
  [/^code signature check failed/, () => 'The download is not signed by the Kelp Studio developers, so this Mac would refuse to open it.'],
  [/^code signature check took too long/, () => 'This Mac may be busy. Try again in a moment.'],
  [/^the downloaded .* is not a complete app/, () => 'The release on the server is damaged. Try again later.'],
  [/^the downloaded .* cannot run on this Mac/, (detail) => (/ without Rosetta /.test(detail)
    ? 'This version of Kelp Studio needs Rosetta on this Mac. Install Rosetta, then try again.'
    : 'This version of Kelp Studio is not built for this Mac.')],
  [/^another installation of Kelp Studio is running in /, () => 'Another Kelp Studio installer window is open. Let it finish, or cancel it there.'],
  [/archive entries `.*` and `.*` differ only in case/, () => 'The download holds two files whose names differ only in capital letters, which this disk cannot keep apart, so this release cannot be installed here.'],
  [/cannot write to |cannot create the install folder |Permission denied \(os error 13\)|Read-only file system \(os error 30\)|Operation not permitted \(os error 1\)/,
    folderAdvice],
  [/^copying into .* failed/, copyAdvice],
  [/no build for /, () => 'Kelp Studio is not available for this Mac yet.'],
  // A stall once the archive's answer had begun is the server's, not the connection's.
  [/download interrupted: .*connection stalled: no data received for \d+ seconds/,
    (detail) => `The download stopped: the server sent nothing for ${/no data received for (\d+) seconds/.exec(detail)[1]} seconds. Try again later.`],
  // Before any answer: the server took the connection, so it was reached; it said nothing.
  [/^no answer from |error sending request for url \(.*\): the server did not answer within /,
    () => 'The release server did not answer. Try again later.'],
  // A server or a path that moves less than the client's floor: waiting or retrying now won't help.
  [/download too slow: less than /, () => 'The connection or the release server is too slow. Try again later.'],
  [/error sending request for url|cannot reach|connection stalled|download interrupted|error following redirect/i,
    () => 'The release server cannot be reached. Check your internet connection, then try again.'],
  [/^No release has been published yet\./, () => 'Try again later.'],
  [/HTTP status (client|server) error \(|invalid release manifest/i,
    () => 'The release server answered with an error. Try again later.'],
  [/^bad (signature|public key)|signature check failed|minisign|signature algorithm/i,
    () => 'The download may have been damaged or changed on its way. Try again later; if it keeps failing, copy the details to ask for help.'],
];

function diskAdvice(detail) {
  const sentence = 'There is not enough free disk space. Free some space, then try again.';
  const disk = /not enough disk space in the temporary folder .* on the disk (.*): [^:]* needed, [^:]* available/.exec(detail)?.[1];
  return disk === undefined ? sentence : `${sentence} The temporary folder is on the disk ${value(disk)}.`;
}

function folderIn(detail) {
  const dir = /(?:cannot write to|cannot create the install folder) (.*): [^:]*\(os error \d+\)/.exec(detail)?.[1] ??
    /copying into (.*) failed/.exec(detail)?.[1] ?? text(release?.install_dir);
  return dir === '' ? 'the install folder' : `the folder ${value(dir)}`;
}

function folderAdvice(detail) {
  const folder = folderIn(detail);
  return `${folder[0].toUpperCase()}${folder.slice(1)} cannot be written to. Make sure your account may write there, then try again.`;
}

function temporaryAdvice(detail) {
  const dir = /^cannot use the temporary folder (.*): [^:]*\(os error \d+\)/.exec(detail)?.[1];
  const folder = dir === undefined ? 'The temporary folder' : `The temporary folder ${value(dir)}`;
  return `${folder} cannot be used. Make sure it exists and may be written to, then try again.`;
}

function copyAdvice(detail) {
  return `Kelp Studio could not be copied into ${folderIn(detail)}. The disk may be full, or the folder may be protected: free some space or make sure your account may write there, then try again.`;
}

function advice(detail) {
  for (const [pattern, sentence] of ADVICE) if (pattern.test(detail)) return sentence(detail);
  return 'The details below say what happened. Try again; if it keeps failing, copy them to ask for help.';
}

// `stage`: the install stage that failed, or the command that did. `placed`: the new version was
// in place when it failed (the launch after an install, or opening it). What the error left is
// said for failures after the release check: the installed version as the ready screen knew it,
// or the new one once it was placed.
function showError(reason, stage, { placed = false } = {}) {
  const known = release !== null && stage !== 'release_info';
  const installed = !known ? null : placed ? text(release.version) : text(release.installed);
  let left = '';
  if (known) left = placed ? `Kelp Studio ${cutValue(release.version)} is installed.` : unchangedText(release, cutValue);
  show({ screen: 'error', detail: errorText(reason), stage, at: new Date().toISOString().replace(/\.\d{3}Z$/, 'Z'), installed, left });
}

function enterError({ detail, left }) {
  replaceScreen(`<section class="stack">
  <h1>Something went wrong</h1>
  <p class="advice">${advice(detail)}</p>
  ${left ? `<p class="note" id="left">${left}</p>` : ''}
  <p class="error">${escapeHtml(detail)}</p>
  <div class="actions"><button type="button" class="ghost" id="copy">Copy details</button><button type="button" class="ghost" id="dismiss">Close</button><button type="button" class="primary" id="retry">Try again</button></div>
</section>`, 'retry', () => [...app.querySelectorAll('h1, .advice, #left, .error')].map((e) => e.textContent));
  document.getElementById('retry').addEventListener('click', () => start({ minimumMs: RETRY_CHECK_MS }));
  document.getElementById('dismiss').addEventListener('click', closeWindow);
  document.getElementById('copy').addEventListener('click', (event) => copyText(event.currentTarget, detailsBlock(state)));
  // Asked now, so that the copy itself needs no round trip while the press still counts as one.
  invoke('support_details').then((details) => { support = details; }, () => {});
}

// What support asks for first, one fact a line. The release version is the one the error names
// (a release without a build for this system), else the one last shown.
function detailsBlock({ detail, stage, at, installed: shown }) {
  const known = (v) => (text(v) === '' ? 'unknown' : text(v));
  // As the screens knew it when the error came; without a release record (the first check
  // failed), as the native side reads it now.
  const reading = shown ?? (release !== null ? text(release.installed) : support?.installed_version);
  const installed = reading === undefined ? 'unknown' : text(reading) || 'not installed';
  const named = /^Version (.*) has no build for this system \(/.exec(detail)?.[1];
  return [
    `Error: ${detail}`,
    `Installer version: ${known(support?.installer_version)}`,
    `Release version: ${known(named ?? release?.version)}`,
    `Installed version: ${installed}`,
    `Install folder: ${known(release?.install_dir)}`,
    `Manifest URL: ${known(support?.manifest_url)}`,
    `Failed stage: ${known(stage)}`,
    `System: ${known(support?.system)}`,
    `Time (UTC): ${at}`,
  ].join('\n');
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

// ---- Sequences --------------------------------------------------------------------------------

function closeWindow() {
  currentWindow.close().catch(() => {});
}

// `cancelled`: the ready screen says what a cancelled installation left, read afresh.
async function start({ minimumMs = 0, cancelled = false, askedToQuit = false } = {}) {
  const check = ++checks;
  const current = () => state.screen === 'checking' && state.check === check;
  show({ screen: 'checking', check, slow: false });
  const shownAt = performance.now();
  let next;
  try {
    const info = await invoke('release_info');
    // A cancelled check's record is not shown, nor kept.
    if (!current()) return;
    release = info;
    next = () => show({ screen: 'ready', info: release, cancelled, askedToQuit });
  } catch (reason) {
    next = () => showError(reason, 'release_info');
  }
  const wait = minimumMs - (performance.now() - shownAt);
  if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
  if (current()) next();
}

async function runInstall(launch) {
  const run = ++runs;
  const following = () => state.screen === 'progress' && state.run === run;
  show({ screen: 'progress', run, progress: { stage: 'manifest', done: 0, total: 0 }, sent: false, cancel: 'idle', stillOpen: false, slowSignature: false });
  let unlisten;
  // The "done" event: the new version is in place, whatever fails after it.
  let placed = false;
  try {
    unlisten = await listen(PROGRESS_EVENT, (progress) => {
      if (!following()) return;
      if (progress?.stage === 'done') {
        placed = true;
        return;
      }
      const next = progress ?? {};
      show({ ...state, progress: next, stillOpen: state.stillOpen && next.stage === 'quit', slowSignature: state.slowSignature && next.stage === 'code_signature' });
    });
  } catch (reason) {
    // Without the subscription the run could not be followed, so it is not started.
    showError(reason, 'manifest');
    return;
  }
  if (state.cancel !== 'idle') {
    unlisten();
    start({ cancelled: true });
    return;
  }
  show({ ...state, sent: true });
  try {
    showDone(await invoke('install', { launch }), launch);
  } catch (reason) {
    if (errorText(reason) === CANCELLED) start({ cancelled: true, askedToQuit: state.progress?.stage === 'quit' });
    else showError(reason, state.progress?.stage, { placed });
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

// Escape does what Cancel does where one is shown, and nothing elsewhere: it never closes the
// window (Ctrl+W or Ctrl+Q, Command-W or Command-Q, and the title bar's button do).
const ESCAPE = { checking: cancelCheck, progress: cancelInstall };

document.addEventListener('keydown', (event) => {
  // A held Enter presses the button that started the run, not the Cancel that takes its place
  // and its focus.
  if (event.repeat && (event.key === 'Enter' || event.key === ' ')) {
    event.preventDefault();
    return;
  }
  if (event.key === 'Tab' && !event.altKey && !event.ctrlKey && !event.metaKey) {
    event.preventDefault();
    moveFocus(event.shiftKey);
  } else if (event.key === 'Escape' && ESCAPE[state.screen]) {
    event.preventDefault();
    ESCAPE[state.screen]();
  }
});
document.getElementById('min').addEventListener('click', () => {
  currentWindow.minimize().catch(() => {});
});
document.getElementById('close').addEventListener('click', closeWindow);
start();
