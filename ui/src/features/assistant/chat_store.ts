// The conversation as the chat panel shows it: the user's messages, the answers as they
// stream in, a line for each tool call with its state, the findings of images reviewed
// and each turn's failure as its sentence; whether a turn runs, and the last refusal. The back end keeps the
// conversation the model sees; this is what the user has seen of it.
import type { ChatEvent, ChatStatus } from "../../contract/records";
import { keep, kept, pageReloaded } from "../../lib/reload_keep";

// A call the turn's end left unanswered (a stop, a time-out) is shown as stopped.
export type ToolState = "running" | "done" | "error" | "stopped";

export type Entry =
  | { kind: "user"; text: string; image: boolean }
  | { kind: "answer"; text: string }
  | { kind: "tool"; id: string; title: string; state: ToolState; detail: string }
  | { kind: "review"; slice: number; summary: string; findings: string[] }
  | { kind: "error"; text: string }
  // The turn's end the user asked for (with Stop, or by a change of the AI setup): a
  // note, not a failure. `plain`: the turn's own sentence, said in place of a reason
  // given by a change once that change no longer holds.
  | { kind: "stopped"; text: string; plain?: string }
  // The back end began its conversation anew (the AI setup changed): the messages above
  // stay shown, but the assistant no longer sees them.
  | { kind: "restart" };

// Said where the answer under way when the page stopped ends: the rest of that turn came
// while no page listened, so none of it is shown, rather than its words from the middle.
export const INTERRUPTED = "The page was reloaded while this answer came in, so the rest of it is not shown.";

// What a reload finds of the conversation (reload_keep.ts).
interface Kept {
  entries: Entry[];
  busy: boolean;
  generation: number | null;
}
const KEPT = "chat";

// Each entry with a number of its own and a version that grows with each change, so
// that a view redraws only the entries that changed.
export interface Shown {
  readonly key: number;
  version: number;
  entry: Entry;
}

export class ChatStore {
  private shown: Shown[] = [];
  private nextKey = 1;
  private readonly listeners = new Set<() => void>();
  // From the message sent until the turn's end (`chat-idle`), or its refusal.
  busy = false;
  // The user asked the running turn to stop.
  stopping = false;
  // What the turn is doing now, between its events.
  activity = "";
  // The sentence of the last refusal, until the next message, the turn's end or a new
  // chat.
  notice = "";
  // When the turn last heard anything (its message sent, or an event), in ms since the
  // page's start; how long it has waited is told from it.
  heardAt = 0;
  // Why the running turn was stopped from outside it, said in place of its failure.
  private stopCause: string | null = null;
  // The turns ended so far (each `chat-idle`), to date a status: one asked before the
  // last end may still say that turn runs.
  ends = 0;
  // The back end's conversation count when the log last matched it; another value means
  // the conversation was reset there (the AI setup changed).
  private generation: number | null = null;
  // The turn that ran when the page stopped: its events go unshown until its end.
  private overReload = false;

  // After a reload, the conversation as the page before it showed it.
  constructor() {
    const before = pageReloaded() ? kept<Kept>(KEPT) : undefined;
    if (!before) return;
    for (const entry of before.entries) this.push(entry);
    this.generation = before.generation;
    if (!before.busy) return;
    // A page reloaded again while the same turn ran has said so already.
    const last = before.entries.at(-1);
    if (last?.kind !== "stopped" || last.text !== INTERRUPTED) this.push({ kind: "stopped", text: INTERRUPTED });
    this.overReload = true;
    this.keep();
  }

  // Whether a viewer action of the turn is under way (its wait is the viewer's).
  toolRunning(): boolean {
    return this.shown.some((s) => s.entry.kind === "tool" && s.entry.state === "running");
  }

  entries(): readonly Shown[] {
    return this.shown;
  }

  onChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    this.keep();
    for (const listener of this.listeners) listener();
  }

  // `busy`: a turn runs whose events a reload would miss.
  private keep(): void {
    keep(KEPT, { entries: this.shown.map((s) => s.entry), busy: this.busy || this.overReload, generation: this.generation } satisfies Kept);
  }

  private push(entry: Entry): void {
    this.shown.push({ key: this.nextKey++, version: 0, entry });
  }

  private update(item: Shown, entry: Entry): void {
    item.entry = entry;
    item.version += 1;
  }

  // The user's message, sent: a turn begins.
  sent(text: string, image: boolean): void {
    this.push({ kind: "user", text, image });
    this.notice = "";
    this.overReload = false;
    this.busy = true;
    this.stopping = false;
    this.stopCause = null;
    this.activity = "Thinking…";
    this.heardAt = performance.now();
    this.changed();
  }

  // The turn was stopped by the user's change outside it (local mode turned on): its
  // end, told already or still to come, is noted as `sentence`.
  stoppedBy(sentence: string): void {
    let start = this.shown.length;
    while (start > 0 && this.shown[start - 1].entry.kind !== "user") start -= 1;
    const failure = this.shown.slice(start).find((s) => s.entry.kind === "error" || s.entry.kind === "stopped");
    const ended = failure?.entry;
    if (failure && (ended?.kind === "error" || ended?.kind === "stopped")) {
      const own = ended.kind === "stopped" ? ended.plain ?? ended.text : ended.text;
      this.update(failure, { kind: "stopped", text: sentence, plain: own });
    } else if (this.busy) {
      this.stopCause = sentence;
    } else {
      return;
    }
    this.changed();
  }

  // The change that `sentence` told of no longer holds (Cloud chosen again): each turn
  // it stopped says its own sentence instead.
  causeEnded(sentence: string): void {
    if (this.stopCause === sentence) this.stopCause = null;
    for (const item of this.shown) {
      if (item.entry.kind === "stopped" && item.entry.text === sentence && item.entry.plain !== undefined) {
        this.update(item, { kind: "stopped", text: item.entry.plain });
      }
    }
    this.changed();
  }

  // The message was refused before a turn began: it leaves the conversation, and the
  // refusal's sentence is the notice.
  refused(sentence: string): void {
    const last = this.shown.at(-1);
    if (last?.entry.kind === "user") this.shown.pop();
    this.busy = false;
    this.activity = "";
    this.notice = sentence;
    this.changed();
  }

  // A refusal outside a turn (a new chat while one runs, no image to attach): the
  // conversation stays as it is.
  failed(sentence: string): void {
    this.notice = sentence;
    this.changed();
  }

  apply(event: ChatEvent): void {
    this.heardAt = performance.now();
    if (this.overReload) return;
    switch (event.type) {
      case "text": {
        const last = this.shown.at(-1);
        if (last?.entry.kind === "answer") this.update(last, { kind: "answer", text: last.entry.text + event.delta });
        else this.push({ kind: "answer", text: event.delta });
        this.activity = "";
        break;
      }
      case "tool": {
        const line: Entry = { kind: "tool", id: event.id, title: event.title || event.name, state: event.status, detail: event.detail ?? "" };
        const known = this.shown.find((s) => s.entry.kind === "tool" && s.entry.id === event.id);
        if (known) this.update(known, line);
        else this.push(line);
        this.activity = event.status === "running" ? "" : "Thinking…";
        break;
      }
      case "review":
        this.push({ kind: "review", slice: event.slice, summary: event.summary, findings: event.findings });
        break;
      case "deciding":
        this.activity = "Working out what to do…";
        break;
      case "triage":
        this.activity = `Looked over ${event.frames} images…`;
        break;
      case "route":
        this.activity = "Thinking…";
        break;
      case "done":
        this.activity = "";
        break;
      case "error":
        if (this.stopCause !== null) this.push({ kind: "stopped", text: this.stopCause, plain: event.message });
        else if (this.stopping) this.push({ kind: "stopped", text: event.message });
        else this.push({ kind: "error", text: event.message });
        this.activity = "";
        break;
    }
    this.changed();
  }

  // The turn has ended, whatever its outcome; a refusal while it ran is moot.
  idle(): void {
    this.notice = "";
    for (const item of this.shown) {
      if (item.entry.kind === "tool" && item.entry.state === "running") this.update(item, { ...item.entry, state: "stopped" });
    }
    this.busy = false;
    this.stopping = false;
    this.stopCause = null;
    this.overReload = false;
    this.activity = "";
    this.ends += 1;
    this.changed();
  }

  // The back end's status, asked when `ends` was `asked`. A turn running there that this
  // page has not started (as after a reload) makes the store busy; a conversation reset
  // there is marked in the log once no turn runs. A turn's end heard since the status was asked
  // makes its word that a turn runs stale: believed, it would leave Stop up for good.
  statusHeard(status: Pick<ChatStatus, "busy" | "generation">, asked: number): void {
    const running = status.busy && asked === this.ends;
    if (this.generation === null) {
      this.generation = status.generation;
    } else if (status.generation !== this.generation && !running && !this.busy) {
      this.reset();
      this.generation = status.generation;
    }
    if (running) this.busy = true;
    // The turn over the reload ended while no page listened.
    else if (asked === this.ends && this.overReload) {
      this.overReload = false;
      this.keep();
    }
  }

  stop(): void {
    this.stopping = true;
    this.activity = "Stopping…";
    this.changed();
  }

  // A new chat.
  clear(): void {
    this.shown = [];
    this.notice = "";
    this.changed();
  }

  // The back end's conversation was reset by a change of the AI setup: what the user has
  // seen stays, with a line where the assistant's new conversation begins.
  reset(): void {
    this.notice = "";
    const last = this.shown.at(-1);
    if (last && last.entry.kind !== "restart") this.push({ kind: "restart" });
    this.changed();
  }
}
