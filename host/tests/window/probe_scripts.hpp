#pragma once

// What the window tests' probe pages share: reporting to the page server, and one value kept in
// the page's IndexedDB, which a later start of the program must find again.

#include <string>

namespace corvane::testing_support {

// Reports go to the page server by POST, a simple request that needs no CORS answer.
inline const std::string kProbeHelpers = R"JS(
const cfg = window.PROBE;
const report = (name, value) =>
  fetch(cfg.reportBase + '/report/' + name, { method: 'POST', mode: 'no-cors', body: JSON.stringify(value) });
// idb('readonly') reads the kept value (null when none); idb('readwrite', v) keeps v.
const idb = (mode, value) => new Promise((resolve) => {
  const open = indexedDB.open('probe-db', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('kv');
  open.onerror = () => resolve('open failed');
  open.onsuccess = () => {
    const tx = open.result.transaction('kv', mode);
    const store = tx.objectStore('kv');
    if (mode === 'readonly') {
      const get = store.get('kept');
      get.onsuccess = () => resolve(get.result === undefined ? null : get.result);
      get.onerror = () => resolve('get failed');
    } else {
      store.put(value, 'kept');
      tx.oncomplete = () => resolve(value);
      tx.onerror = () => resolve('put failed');
    }
  };
});
)JS";

}  // namespace corvane::testing_support
