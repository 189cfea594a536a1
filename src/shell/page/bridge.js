// The shell's page-side library: command invocation, events and the current window's
// operations. The build puts this file first in the one page script, so the page logic that
// follows uses `invoke`, `listen` and `currentWindow` directly.
//
// Transport. Before any page script the native shell injects `window.__KELP_IPC__`, a frozen
// object: `key` (the per-process key, 64 hex characters), `post(message)` (returns a promise
// of the reply), `onEvent(sink)` (registers the one sink `sink(name, payload)`), and
// `dispatch(name, payload)` (called by the native side to deliver an event to the sink).
// Messages to the native side, each carrying `key`:
//   {key, kind: "invoke", cmd: "<command>", args: {...}}
//   {key, kind: "window", label: "main", op: "minimize" | "close" | "start_dragging" | ...}
// Replies: {ok: true, value: <json>} or {ok: false, error: <json>}. Window operations outside
// the window's grants are refused with an error reply. Every event goes to the sink; this
// library fans it out to the handlers registered with `listen`.

const DRAG_REGION_ATTRIBUTE = 'data-window-drag';
const WINDOW_LABEL = 'main';

const ipc = window.__KELP_IPC__;
// event name -> Map(registration id -> handler)
const eventHandlers = new Map();
let nextRegistration = 1;

if (ipc) {
  ipc.onEvent((name, payload) => {
    const handlers = eventHandlers.get(name);
    if (!handlers) return;
    // A copy, so handlers that unlisten during delivery do not disturb the loop.
    for (const handler of [...handlers.values()]) {
      try {
        handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  });
}

function post(message) {
  if (!ipc) return Promise.reject('The native bridge is not available');
  // A transport that throws still settles the caller's promise.
  return new Promise((resolve) => resolve(ipc.post({ key: ipc.key, ...message }))).then((reply) =>
    reply && reply.ok ? reply.value : Promise.reject(reply ? reply.error : 'Empty reply from the native side'));
}

// Runs the native command `command`; resolves with its result or rejects with its error text.
function invoke(command, args = {}) {
  return post({ kind: 'invoke', cmd: command, args });
}

// Calls `handler(payload)` for every event `event`; resolves with a function that ends it.
function listen(event, handler) {
  if (!ipc) return Promise.reject('The native bridge is not available');
  const id = nextRegistration++;
  if (!eventHandlers.has(event)) eventHandlers.set(event, new Map());
  eventHandlers.get(event).set(id, handler);
  return Promise.resolve(() => {
    const handlers = eventHandlers.get(event);
    if (!handlers) return;
    handlers.delete(id);
    if (handlers.size === 0) eventHandlers.delete(event);
  });
}

function windowOperation(op) {
  return post({ kind: 'window', label: WINDOW_LABEL, op });
}

const currentWindow = Object.freeze({
  minimize: () => windowOperation('minimize'),
  close: () => windowOperation('close'),
  startDragging: () => windowOperation('start_dragging'),
});

// Drag regions. A press of the primary button walks from the pressed element outwards:
// interactive elements end the walk unless marked, unmarked elements are passed over, and the
// first marked element moves the window only when it is the pressed element itself.
const INTERACTIVE_TAGS = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'OPTION']);
const INTERACTIVE_ROLES = new Set([
  'button', 'checkbox', 'combobox', 'gridcell', 'link', 'listbox', 'menuitem', 'menuitemcheckbox',
  'menuitemradio', 'option', 'radio', 'scrollbar', 'searchbox', 'slider', 'spinbutton', 'switch', 'tab',
  'textbox', 'treeitem',
]);

function isInteractive(element) {
  return INTERACTIVE_TAGS.has(element.tagName) || element.isContentEditable || element.hasAttribute('tabindex') ||
    INTERACTIVE_ROLES.has((element.getAttribute('role') || '').trim().toLowerCase());
}

document.addEventListener('mousedown', (event) => {
  if (event.button !== 0) return;
  for (let element = event.target; element instanceof Element; element = element.parentElement) {
    const marked = element.hasAttribute(DRAG_REGION_ATTRIBUTE);
    if (marked) {
      if (element === event.target) {
        event.preventDefault();
        currentWindow.startDragging().catch(() => {});
      }
      return;
    }
    if (isInteractive(element)) return;
  }
});
