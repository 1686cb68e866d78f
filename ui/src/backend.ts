// The page's one door to the program: commands, events and the image addresses. The
// commands' arguments and answers and the events' payloads are typed by the contract
// generated from the back end's tables (./contract).
//
// The command channel lives in a script world of the window's own that the page cannot
// reach; it answers window messages of this window and the app's own origin only.

import type { Commands } from "./contract/commands";
import type { Events } from "./contract/events";

export type { Commands, Events };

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
    // Answers and payloads come as their JSON text.
    if (data.lumivane === "reply") {
      const call = pending.get(data.id);
      if (!call) return;
      pending.delete(data.id);
      const reply = JSON.parse(data.reply) as { ok?: boolean; value?: unknown; error?: unknown };
      if (reply.ok === true) call.resolve(reply.value);
      else call.reject(new Refusal(String(reply.error)));
    } else if (data.lumivane === "event") {
      const payload: unknown = JSON.parse(data.payload);
      for (const listener of listeners.get(data.name) ?? []) listener(payload);
    } else if (data.lumivane === "body-socket") {
      socketAnswer?.(data.socket ?? null);
    }
  });
}

// The arguments of a command: optional when it takes none, or none that it needs.
type ArgsOf<K extends keyof Commands> = {} extends Commands[K]["args"] ? [args?: Commands[K]["args"]] : [args: Commands[K]["args"]];

// Calls the command `name` with its arguments; resolves with the answer or rejects
// with a Refusal that carries the back end's text.
export function invoke<K extends keyof Commands>(name: K, ...[args]: ArgsOf<K>): Promise<Commands[K]["answer"]> {
  return invokeUntyped(name, args ?? {}) as Promise<Commands[K]["answer"]>;
}

// The same, for a caller that names commands at run time (the window's test start).
export function invokeUntyped(command: string, args: object = {}): Promise<unknown> {
  wire();
  const id = nextId++;
  return new Promise<unknown>((resolve, reject) => {
    pending.set(id, { resolve, reject });
    window.postMessage({ lumivane: "invoke", id, cmd: command, args }, window.location.origin);
  });
}

// Calls `listener` with the payload of every event `name`; returns what stops it.
export function listen<K extends keyof Events>(name: K, listener: (payload: Events[K]) => void): () => void {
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

async function fetchRoute(route: string, params: Record<string, string | number>): Promise<Response> {
  const response = await fetch(schemeUrl(route, params));
  if (!response.ok) throw new Refusal((await response.text()).trim() || "The image could not be loaded.");
  return response;
}

// The body of an image route, or a Refusal with the route's one-line text.
export async function fetchBody(route: string, params: Record<string, string | number>): Promise<ArrayBuffer> {
  return (await fetchRoute(route, params)).arrayBuffer();
}

// The window's socket for `/volume` bodies: the engine hands a scheme's answer to the page
// in 8 KiB pieces, each a task on this thread, and the socket in 1 MiB messages, about four
// times quicker. The bridge gives its address and token when asked; a page without a
// bridge that answers (none within a second) uses the scheme.
type BodySocket = { address: string; token: string };
let socketAnswer: ((socket: BodySocket | null) => void) | undefined;
let bodySocket: Promise<BodySocket | null> | undefined;
const SOCKET_ASK_MS = 1000;

function askBodySocket(): Promise<BodySocket | null> {
  wire();
  bodySocket ??= new Promise((resolve) => {
    socketAnswer = resolve;
    setTimeout(() => resolve(null), SOCKET_ASK_MS);
    window.postMessage({ lumivane: "body-socket-ask" }, window.location.origin);
  });
  return bodySocket;
}

// Frees a buffer that nothing reads any more (its views read as empty from here on).
function detach(buffer: ArrayBuffer): void {
  (buffer as ArrayBuffer & { transfer?: (length: number) => ArrayBuffer }).transfer?.(0);
}

// Reads a body from the socket into `take`, which has each piece for the call only. False
// when the socket failed before its first message (nothing was taken, and the scheme can
// be asked instead); a Refusal with the route's line, or for a body cut short, once it
// has answered.
function socketPieces(socket: BodySocket, route: string, params: Record<string, string | number>, take: (piece: Uint8Array) => void, asked: () => void): Promise<boolean> {
  const url = new URL(socket.address + route);
  for (const [key, value] of Object.entries(params)) url.searchParams.set(key, String(value));
  url.searchParams.set("token", socket.token);
  return new Promise((resolve, reject) => {
    const opened = performance.now();
    const ws = new WebSocket(url.toString());
    ws.binaryType = "arraybuffer";
    asked();
    let length = -1;
    let received = 0;
    // Left on the page's timeline for the benchmark, as the volume's other stages are.
    ws.onopen = () => performance.measure("volume socket open", { start: opened, end: performance.now() });
    ws.onmessage = (event: MessageEvent) => {
      if (length < 0) {
        performance.measure("volume socket status", { start: opened, end: performance.now() });
        const status = JSON.parse(String(event.data)) as { status: number; length?: number; text?: string };
        if (status.status !== 200) {
          ws.close();
          reject(new Refusal(status.text?.trim() || "The image could not be loaded."));
          return;
        }
        length = status.length ?? 0;
        return;
      }
      const message = event.data as ArrayBuffer;
      const piece = new Uint8Array(message);
      received += piece.length;
      try {
        take(piece);
      } catch (error) {
        ws.close();
        reject(error);
      }
      // The message's memory goes now, not at the collector's next pass: a volume's
      // messages would otherwise pile up to a second copy of it in the web process.
      detach(message);
    };
    ws.onclose = () => {
      if (length < 0) resolve(false);
      else if (received === length) resolve(true);
      else reject(new Refusal("The volume's transfer was cut short."));
    };
  });
}

// The body of an image route given to `take` piece by piece as it arrives (each piece for
// the call only: it may be emptied once `take` returns), or a Refusal as from fetchBody.
// A large body comes several times quicker so than whole. `asked` is called once the
// request is on its way, for work that can be done while it is answered.
export async function fetchPieces(route: string, params: Record<string, string | number>, take: (piece: Uint8Array) => void, asked: () => void = () => {}): Promise<void> {
  const socket = route === "/volume" ? await askBodySocket() : null;
  let once = false;
  const askedOnce = () => {
    if (!once) asked();
    once = true;
  };
  if (socket && (await socketPieces(socket, route, params, take, askedOnce))) return;
  const answer = fetchRoute(route, params);
  askedOnce();
  const reader = (await answer).body!.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return;
    take(value);
  }
}
