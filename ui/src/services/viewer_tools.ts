// The viewer tool calls of the back end ("viewer-tool"), run one at a time by the
// executor of their tool's feature and answered once with `viewer_tool_reply`. A call
// the back end withdraws ("viewer-tool-cancel") or the user stops is abandoned: its
// executor stops at its next check, and what it had already changed is put back.
import type { Events } from "../contract/events";
import { VIEWER_TOOL_NAMES, type ViewerToolArgs, type ViewerToolName } from "../contract/viewer_tools";

export type { ViewerToolArgs, ViewerToolName };

// What an executor answers: the result the callers read, and for a capture the PNG
// (base64) that the back end folds into it.
export interface ToolAnswer {
  result: unknown;
  image?: string;
}

// An executor's failure whose message is the one sentence the caller sees.
export class ToolRefusal extends Error {}

// Thrown at an executor's check once its call is abandoned.
class Abandoned extends Error {}

export interface ToolCall {
  // Throws once the call is abandoned: an executor checks after each wait, before it
  // changes anything more.
  check(): void;
  // What puts back a change already made, should the call be abandoned; run in reverse
  // order, after the executor has ended.
  onAbandon(undo: () => unknown): void;
}

export type Executor<N extends ViewerToolName> = (args: ViewerToolArgs[N], call: ToolCall) => Promise<ToolAnswer>;
export type ExecutorTable = { [N in ViewerToolName]?: Executor<N> };

// The back end's door as the dispatcher uses it; a test gives one of its own.
export interface ToolDoor {
  invoke(command: "viewer_ready" | "viewer_tool_reply", args?: Record<string, unknown>): Promise<unknown>;
  listen<K extends "viewer-tool" | "viewer-tool-cancel">(name: K, listener: (payload: Events[K]) => void): () => void;
}

export interface RunningTool {
  id: string;
  name: string;
}

// How long an abandoned call's executor may take to reach its next check.
const ABANDON_GRACE_MS = 2000;

export const STOPPED_BY_USER = "The user stopped the viewer action.";

interface Pending extends RunningTool {
  args: unknown;
  abandoned: boolean;
  abandon?: () => Promise<void>;
}

export class ViewerToolService {
  private readonly executors = new Map<string, Executor<ViewerToolName>>();
  private readonly pending = new Map<string, Pending>();
  private current: Pending | null = null;
  private queue: Promise<void> = Promise.resolve();
  private readonly listeners = new Set<() => void>();
  private door: ToolDoor | null = null;

  // Each feature registers the executors of the tools it owns; a name may have one only.
  register(table: ExecutorTable): void {
    for (const [name, executor] of Object.entries(table)) {
      if (this.executors.has(name)) throw new Error("two executors for " + name);
      this.executors.set(name, executor as Executor<ViewerToolName>);
    }
  }

  // The tools of the table that no feature executes.
  missing(): ViewerToolName[] {
    return VIEWER_TOOL_NAMES.filter((name) => !this.executors.has(name));
  }

  // Takes the back end's calls, then declares the viewer ready for them.
  async start(door: ToolDoor): Promise<void> {
    this.door = door;
    door.listen("viewer-tool", (payload) => this.take(payload));
    door.listen("viewer-tool-cancel", (payload) => void this.abandon(payload.id));
    await door.invoke("viewer_ready");
  }

  // The call being run, if any.
  running(): RunningTool | null {
    return this.current && !this.current.abandoned ? { id: this.current.id, name: this.current.name } : null;
  }

  // Calls `listener` whenever a call starts or ends; returns what stops it.
  onRunning(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // The user stops the running call: it is abandoned as a withdrawn one is, and the
  // back end is told so at once.
  async stop(): Promise<void> {
    const call = this.current;
    if (!call || call.abandoned) return;
    await this.abandon(call.id);
    await this.reply(call.id, { error: STOPPED_BY_USER });
  }

  private changed(): void {
    for (const listener of this.listeners) listener();
  }

  private take(call: { id: string; name: string; args: unknown }): void {
    const pending: Pending = { id: call.id, name: call.name, args: call.args, abandoned: false };
    this.pending.set(call.id, pending);
    this.queue = this.queue.then(() => this.run(pending));
  }

  // Abandons call `id`: one not begun never runs, a running one is put back.
  private async abandon(id: string): Promise<void> {
    const call = this.pending.get(id);
    if (!call || call.abandoned) return;
    call.abandoned = true;
    this.changed();
    await call.abandon?.();
  }

  private async run(call: Pending): Promise<void> {
    if (call.abandoned) {
      this.pending.delete(call.id);
      return;
    }
    const executor = this.executors.get(call.name);
    const undos: (() => unknown)[] = [];
    const handle: ToolCall = {
      check: () => {
        if (call.abandoned) throw new Abandoned();
      },
      onAbandon: (undo) => undos.push(undo),
    };
    this.current = call;
    this.changed();
    const work = (async (): Promise<ToolAnswer> => {
      if (!executor) throw new ToolRefusal("The viewer cannot run " + call.name + ".");
      return executor(call.args as never, handle);
    })();
    // Put back once the executor has ended (or given up on, should a wait of its own
    // never end), whatever it was doing when abandoned.
    const settled = Promise.race([work.then(() => undefined, () => undefined), new Promise((resolve) => setTimeout(resolve, ABANDON_GRACE_MS))]);
    let putBack: Promise<void> | null = null;
    let abandoned = () => {};
    const abandonment = new Promise<void>((resolve) => (abandoned = resolve));
    call.abandon = () => (putBack ??= settled.then(async () => {
      for (const undo of undos.reverse()) {
        try {
          await undo();
        } catch {
          // The next undo still runs; what this one held is beyond repair.
        }
      }
      abandoned();
    }));
    let answer: ToolAnswer | null = null;
    let error: string | null = null;
    try {
      answer = await Promise.race([work, abandonment.then(() => null)]);
    } catch (failure) {
      error = failure instanceof Error ? failure.message : String(failure);
    }
    if (call.abandoned) {
      await call.abandon();
    } else if (answer) {
      await this.reply(call.id, answer.image === undefined ? { result: answer.result } : { result: answer.result, image: answer.image });
    } else {
      await this.reply(call.id, { error: error || "The viewer action failed." });
    }
    this.pending.delete(call.id);
    this.current = null;
    this.changed();
  }

  private async reply(id: string, answer: Record<string, unknown>): Promise<void> {
    try {
      await this.door!.invoke("viewer_tool_reply", { id, ...answer });
    } catch (refusal) {
      // An answer the back end refuses (a capture it cannot read) leaves the call waiting:
      // it is answered with the refusal at once, rather than at the end of the tool's limit.
      if (answer.error === undefined) await this.reply(id, { error: refusal instanceof Error ? refusal.message : String(refusal) });
    }
  }
}
