#pragma once

// Scripts that give the console's pages `window.corvaneHost.invoke(command, args)`, a promise of
// the host's answer. The message handler lives in an isolated script world that only the console's
// own pages get, in the top frame, so no page of another origin, no frame, and nothing else served
// on the origin (a page the proxy fetched) can reach it; the origin sent along comes from that
// world, out of the page's reach.

// True on the console's own pages in the top frame: the same pages as is_console_page().
#define CORVANE_CONSOLE_PAGE_JS                                                                          \
  "(location.origin === 'http://127.0.0.1:37175' && window === window.top && "                          \
  "(/^\\/(index\\.html)?$/.test(location.pathname) || "                                               \
  "/^\\/corvane-v[0-9.]+-user-manual(-en)?\\.html$/.test(location.pathname)))"

namespace corvane::window {

inline constexpr const char* kBridgeWorld = "corvane-host";
inline constexpr const char* kBridgeHandler = "corvane";

inline constexpr const char* kBridgeWorldScript = R"JS((() => {
  if (!)JS" CORVANE_CONSOLE_PAGE_JS R"JS() return;
  // Key presses the page has been handed, counted before the page's own handlers run: a close
  // waits until it has seen as many as the window took (see kCloseWriteScript).
  window.corvaneKeysSeen = 0;
  window.addEventListener('keydown', (event) => {
    if (event.isTrusted) window.corvaneKeysSeen += 1;
    if (typeof window.corvaneKeysWaiter === 'function') window.corvaneKeysWaiter();
  }, true);
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvane;
  if (!handler) return;
  const answer = (id, ok, payload) => window.dispatchEvent(new CustomEvent('corvane-host-reply', {
    detail: JSON.stringify(ok ? { id, ok: true, value: payload } : { id, ok: false, error: payload }),
  }));
  window.addEventListener('corvane-host-request', (event) => {
    let request;
    try { request = JSON.parse(String(event.detail)); } catch (_) { return; }
    if (!request || typeof request.id !== 'number' || typeof request.command !== 'string') return;
    handler.postMessage({ origin: location.origin, command: request.command, args: request.args === undefined ? null : request.args })
      .then((value) => answer(request.id, true, value === undefined ? null : value),
            (error) => answer(request.id, false, String(error && error.message ? error.message : error)));
  });
})();)JS";

inline constexpr const char* kBridgePageScript = R"JS((() => {
  if (!)JS" CORVANE_CONSOLE_PAGE_JS R"JS( || window.corvaneHost) return;
  const pending = new Map();
  let nextId = 1;
  window.addEventListener('corvane-host-reply', (event) => {
    let reply;
    try { reply = JSON.parse(String(event.detail)); } catch (_) { return; }
    const entry = reply && pending.get(reply.id);
    if (!entry) return;
    pending.delete(reply.id);
    if (reply.ok) entry.resolve(reply.value); else entry.reject(new Error(reply.error));
  });
  const invoke = (command, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    window.dispatchEvent(new CustomEvent('corvane-host-request', { detail: JSON.stringify({ id, command, args }) }));
  });
  Object.defineProperty(window, 'corvaneHost', { value: Object.freeze({ invoke }), enumerable: false, configurable: false, writable: false });
})();)JS";

inline constexpr const char* kCloseProgressHandler = "corvaneCloseProgress";

// Run in the bridge's world with the arguments `keys` and `wait` when the window is asked to
// close: asks the console to store what is pending and resolves once it has, or at once when the
// page shown is not the console or does not take the request. Resolves to
// {taken, seen}: whether the console stored its changes, and how many key presses it had been
// handed by then. The host gives up waiting after kCloseWriteWait.
// The window hands keys to the page one at a time, and this call can overtake the last of them
// (the Enter of the last check-in). So the request waits until the page has seen `keys` key presses,
// as many as the window took since the page was loaded, for as long as they keep coming: it gives
// up only after `wait` ms without one. Each key handed over meanwhile is told to the window, which
// then waits longer too.
inline constexpr const char* kCloseWriteScript = R"JS(
if (!)JS" CORVANE_CONSOLE_PAGE_JS R"JS() return { taken: false, seen: 0 };
const progress = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvaneCloseProgress;
await new Promise((resolve) => {
  let stall = null;
  const done = () => { window.corvaneKeysWaiter = null; clearTimeout(stall); resolve(); };
  const arm = () => { clearTimeout(stall); stall = setTimeout(done, wait); };
  if (!(window.corvaneKeysSeen < keys)) return done();
  // Counted as the key's handling starts: write once the page's own handlers have run.
  window.corvaneKeysWaiter = () => {
    if (window.corvaneKeysSeen >= keys) return setTimeout(done, 0);
    if (progress) progress.postMessage(window.corvaneKeysSeen);
    arm();
  };
  arm();
});
const seen = window.corvaneKeysSeen;
return await new Promise((resolve) => {
  const written = () => resolve({ taken: true, seen });
  window.addEventListener('corvane-host-written', written, { once: true });
  const request = new CustomEvent('corvane-host-write-pending', { cancelable: true, detail: 'keys-delivered' });
  const taken = !window.dispatchEvent(request);
  if (!taken) {
    window.removeEventListener('corvane-host-written', written);
    resolve({ taken: false, seen });
  }
});
)JS";

// Run in the bridge's world with the argument `detail`, the JSON text {"channel", "payload"}: hands
// the page an event of the host (download progress) as a 'corvane-host-event'.
inline constexpr const char* kHostEventScript = R"JS(
if (!)JS" CORVANE_CONSOLE_PAGE_JS R"JS() return false;
window.dispatchEvent(new CustomEvent('corvane-host-event', { detail }));
return true;
)JS";

}  // namespace corvane::window
