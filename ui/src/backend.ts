// The page's one door to the program: commands, events and the image addresses.
//
// The command channel lives in a script world of the window's own that the page cannot
// reach; it answers window messages of this window and the app's own origin only.

type Reply = { resolve: (value: unknown) => void; reject: (error: Error) => void };

const pending = new Map<number, Reply>();
const listeners = new Map<string, Set<(payload: unknown) => void>>();
let nextId = 1;
let wired = false;

// A refusal of the back end: its one-line text is the message.
export class Refusal extends Error {}

function wire(): void {
  if (wired) return;
  wired = true;
  window.addEventListener("message", (event: MessageEvent) => {
    if (event.source !== window || event.origin !== window.location.origin) return;
    const data = event.data;
    if (!data || typeof data !== "object") return;
    if (data.lumivane === "reply") {
      const call = pending.get(data.id);
      if (!call) return;
      pending.delete(data.id);
      if (data.ok) call.resolve(data.value);
      else call.reject(new Refusal(String(data.error)));
    } else if (data.lumivane === "event") {
      for (const listener of listeners.get(data.name) ?? []) listener(data.payload);
    }
  });
}

// Calls the command `command` with its arguments; resolves with the answer or rejects
// with a Refusal that carries the back end's text.
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  wire();
  const id = nextId++;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
    window.postMessage({ lumivane: "invoke", id, cmd: command, args }, window.location.origin);
  });
}

// Calls `listener` with the payload of every event `name`; returns what stops it.
export function listen<T = unknown>(name: string, listener: (payload: T) => void): () => void {
  wire();
  let set = listeners.get(name);
  if (!set) listeners.set(name, (set = new Set()));
  const wrapped = listener as (payload: unknown) => void;
  set.add(wrapped);
  return () => set!.delete(wrapped);
}

// The address of an image route ("/thumb", "/frame", "/volume", "/sample").
export function schemeUrl(route: string, params: Record<string, string | number>): string {
  const query = new URLSearchParams();
  for (const [key, value] of Object.entries(params)) query.set(key, String(value));
  return "lumivane://localhost" + route + "?" + query.toString();
}

// The body of an image route, or a Refusal with the route's one-line text.
export async function fetchBody(route: string, params: Record<string, string | number>): Promise<ArrayBuffer> {
  const response = await fetch(schemeUrl(route, params));
  if (!response.ok) throw new Refusal((await response.text()).trim() || "The image could not be loaded.");
  return response.arrayBuffer();
}
