// The native side of the bridge, played by the test: installed before any page script, with
// the same shape as the object the shell injects. Every message is recorded; replies come from
// `auto` (answered at once) or are held in `pending` until the test calls `__fake.reply`.
// `onReceive[name]` lists events dispatched synchronously when that message arrives.
// `answers` builds the native side's values as they are on the wire (page-protocol in README's
// "Commands" section): the install's answer object and the progress payload with its members in
// their order.
(() => {
  const KEY = '4b1d'.repeat(16);
  let sink = null;
  const fake = {
    key: KEY,
    messages: [],
    pending: [],
    auto: {
      'window:minimize': { ok: true, value: null },
      'window:close': { ok: true, value: null },
      'window:start_dragging': { ok: true, value: null },
      support_details: {
        ok: true,
        value: {
          installer_version: '0.1.0',
          system: 'Debian GNU/Linux 12 (bookworm); Linux 6.1.0-18-amd64 x86_64',
          manifest_url: 'https://mirror:***@releases.example.test/kelp-studio/latest.json',
        },
      },
    },
    onReceive: {},
    answers: {
      // install resolves with what the run did beyond installing.
      install: ({ launched = false, cancelTooLate = false, quitForUpdate = false } = {}) =>
        ({ ok: true, value: { launched, cancel_too_late: cancelTooLate, quit_for_update: quitForUpdate } }),
      progress: (stage, done = 0, total = 0) => ({ stage, done, total }),
    },
    violations: [],
    reply(name, reply) {
      const at = fake.pending.findIndex((p) => p.name === name);
      if (at < 0) throw new Error(`no pending ${name}`);
      const [held] = fake.pending.splice(at, 1);
      held.resolve(reply);
    },
    count(name) {
      return fake.messages.filter((m) => (m.kind === 'window' ? `window:${m.op}` : m.cmd) === name).length;
    },
  };
  window.__fake = fake;
  document.addEventListener('securitypolicyviolation', (e) => fake.violations.push(e.effectiveDirective));

  function dispatch(name, payload) {
    if (sink) sink(name, payload);
  }

  window.__KELP_IPC__ = Object.freeze({
    key: KEY,
    post(message) {
      fake.messages.push(JSON.parse(JSON.stringify(message)));
      const name = message.kind === 'window' ? `window:${message.op}` : message.cmd;
      for (const [event, payload] of fake.onReceive[name] ?? []) dispatch(event, payload);
      if (!(message.kind === 'window' && message.label === 'main' && message.key === KEY) &&
          !(message.kind === 'invoke' && message.key === KEY)) {
        return Promise.resolve({ ok: false, error: 'bad message' });
      }
      if (name in fake.auto) return Promise.resolve(fake.auto[name]);
      return new Promise((resolve) => fake.pending.push({ name, resolve }));
    },
    onEvent(handler) {
      sink = handler;
    },
    dispatch,
  });
})();
