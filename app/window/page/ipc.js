// The page's one door to the program: commands, events and image addresses.
//
// The command channel itself lives in a script world of the window's own, which the page
// cannot reach; it speaks with this file through window messages, and accepts them only
// from this window of the app's own origin.
"use strict";
(() => {
  const origin = window.location.origin;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  window.addEventListener("message", (event) => {
    if (event.source !== window || event.origin !== origin) return;
    const data = event.data;
    if (!data || typeof data !== "object") return;
    if (data.lumivane === "reply") {
      const call = pending.get(data.id);
      if (!call) return;
      pending.delete(data.id);
      if (data.ok) call.resolve(data.value);
      else call.reject(data.error);
    } else if (data.lumivane === "event") {
      for (const listener of listeners.get(data.name) || []) listener(data.payload);
    }
  });

  // Calls the command `cmd` with the arguments object `args`; resolves with its answer
  // or rejects with its one-line failure text.
  function invoke(cmd, args) {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      window.postMessage({ lumivane: "invoke", id, cmd, args }, origin);
    });
  }

  // Calls `listener` with the payload of every event `name`; returns what stops it.
  function listen(name, listener) {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(listener);
    return () => listeners.get(name).delete(listener);
  }

  // The address of an image route ("/thumb", "/frame", ...) with its parameters.
  function imageUrl(route, params) {
    return "lumivane://localhost" + route + "?" + new URLSearchParams(params).toString();
  }

  window.lumivane = Object.freeze({ invoke, listen, imageUrl });
})();
