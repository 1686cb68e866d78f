// The assistant beside the viewports: the conversation with the answer streaming in and a
// line for each viewer action the assistant takes, Stop while it answers, New chat, who
// answers and where the data goes, and the message box (Enter sends, Shift+Enter starts
// a new line) with the current image to attach. What the viewer shows goes with every
// message. The model's text is shown as text, or through the page's formatted-text
// renderer, never as markup. Over the message box, the voice control: each utterance it
// hears is sent as the user's message, as if typed.
import { invoke, listen } from "../../backend";
import type { ChatStatus } from "../../contract/records";
import { button, el, errorText, showPanel } from "../../lib/dom";
import { formattedNodes } from "../../lib/formatted_text";
import { aiMode, localSetupText } from "../../lib/local_setup";
import type { ViewerService } from "../../services/viewer_service";
import { ChatStore, type Entry, type Shown, type ToolState } from "./chat_store";
import { VoiceControl } from "./voice_control";

// How long a turn may hear nothing before the time it has waited is shown.
const WAIT_SHOWN_AFTER_S = 5;

const LOCAL_STOP = "Local mode was turned on, which stopped the cloud answer: nothing more is sent out.";
const RESTART = "The AI setup changed: the assistant goes on from here without the messages above.";

const TOOL_STATES: Record<ToolState, string> = { running: "running…", done: "done", error: "failed", stopped: "stopped" };

export class ChatPanel {
  readonly root: HTMLElement;
  readonly toggle: HTMLButtonElement;
  private readonly store = new ChatStore();
  private readonly statusLine: HTMLElement;
  private readonly problem: HTMLParagraphElement;
  private readonly log: HTMLDivElement;
  private readonly empty: HTMLParagraphElement;
  private readonly activity: HTMLParagraphElement;
  private readonly notice: HTMLParagraphElement;
  private readonly input: HTMLTextAreaElement;
  private readonly attach: HTMLInputElement;
  private readonly send: HTMLButtonElement;
  private readonly voice: VoiceControl;
  private voiceBusy = false;
  private readonly drawn = new Map<number, { version: number; node: HTMLElement }>();
  private drawQueued = false;
  // Whether the log follows its newest entry (the user has not scrolled away from it).
  private pinned = true;
  private capturing = false;
  // The AI mode last seen, to tell a switch to local mode that stops a cloud answer.
  private mode: string | null = null;
  private readonly waited: HTMLSpanElement;
  private waitTimer: ReturnType<typeof setInterval> | null = null;

  // `screen`: the screen the page shows, for the view sent with each message.
  constructor(private readonly viewer: ViewerService, private readonly screen: () => string) {
    this.toggle = button("Assistant", () => void this.setOpen(this.root.hidden), "tool", "Ask the AI assistant about the images");
    this.statusLine = el("span", { className: "meta chat-status" });
    this.problem = el("p", { className: "chat-problem", attrs: { hidden: "" } });
    this.empty = el("p", { className: "meta chat-empty", text: "Ask about the image in view, or ask the assistant to move through the study." });
    this.log = el("div", { className: "chat-log", attrs: { role: "log", "aria-label": "Conversation" } });
    this.activity = el("p", { className: "meta chat-activity", attrs: { role: "status" } });
    this.notice = el("p", { className: "chat-notice", attrs: { role: "alert" } });
    this.input = el("textarea", { className: "chat-input", attrs: { rows: "3", placeholder: "Ask the assistant (Enter sends, Shift+Enter for a new line)", "aria-label": "Message to the assistant" } });
    this.input.addEventListener("keydown", (event) => {
      if (event.key !== "Enter" || event.shiftKey || event.isComposing) return;
      event.preventDefault();
      if (!this.store.busy) void this.sendMessage();
    });
    this.attach = el("input", { attrs: { type: "checkbox", "aria-label": "Attach the current image" } });
    this.send = button("Send", () => void (this.store.busy ? this.stop() : this.sendMessage()), "btn primary chat-send");
    this.waited = el("span", { className: "meta chat-waited", attrs: { hidden: "" } });
    this.voice = new VoiceControl((text) => this.sendUtterance(text));
    this.root = el("aside", { className: "chat-panel", attrs: { hidden: "", "aria-label": "Assistant" } },
      el("div", { className: "panel-head" }, el("strong", { text: "Assistant" }),
        button("New chat", () => void this.newChat(), "btn small chat-new", "Start a new conversation"),
        button("×", () => void this.setOpen(false), "tool close", "Close the assistant")),
      el("div", { className: "chat-about" }, this.statusLine, this.problem),
      el("div", { className: "chat-scroll" }, this.empty, this.log, this.activity),
      el("div", { className: "chat-compose" }, this.notice, this.voice.root, this.voice.interimLine, this.voice.errorNode, this.input,
        el("div", { className: "row" }, el("label", { className: "chat-attach" }, this.attach, "Attach the current image"), this.waited, this.send)));
    // Kept from scrolling rather than measured when drawing: while another screen is
    // shown the panel measures as empty, and an answer that arrives then would leave
    // the log where it was. Shown again (or resized), a following log goes to its end.
    const scroller = this.log.parentElement!;
    scroller.addEventListener("scroll", () => {
      if (scroller.clientHeight > 0) this.pinned = scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight < 24;
    });
    new ResizeObserver(() => {
      if (this.pinned) scroller.scrollTop = scroller.scrollHeight;
    }).observe(scroller);
    // Every action of the chat (New chat, Send, Stop, the image box, voice) leaves the
    // keyboard in the message box, so that what is typed next is the next message, never
    // the viewer's shortcuts; closing the panel gives it back to the viewer.
    const compose = (event: Event) => {
      const control = (event.target as Element).closest("button, input");
      if (control && !control.classList.contains("close")) this.input.focus();
    };
    this.root.addEventListener("click", compose);
    this.root.addEventListener("change", compose);
    this.store.onChange(() => {
      this.drawSoon();
      // While the assistant answers, voice mode does not fall asleep.
      if (this.store.busy !== this.voiceBusy) this.voice.setBusy((this.voiceBusy = this.store.busy));
    });
    listen("chat-event", (event) => this.store.apply(event));
    listen("chat-idle", () => {
      this.store.idle();
      void this.refreshStatus();
    });
    listen("ai-setup-changed", () => {
      void this.refreshStatus();
      void this.checkMode();
    });
    void this.checkMode();
    this.draw();
  }

  // Local mode turned on stops a cloud answer: the turn notes that this is why, as the
  // user's own doing, until another mode is chosen. Voice mode's refusal in the mode left
  // (it needs the cloud) no longer holds.
  private async checkMode(): Promise<void> {
    const mode = await aiMode();
    if (mode === null) return;
    const changed = this.mode !== null && mode !== this.mode;
    if (changed && mode === "local") this.store.stoppedBy(LOCAL_STOP);
    // Cloud chosen again: "nothing more is sent out" no longer holds.
    if (changed && this.mode === "local") this.store.causeEnded(LOCAL_STOP);
    this.mode = mode;
    if (changed) await this.voice.refreshStatus();
  }

  // After a few seconds with nothing heard, the time waited shows beside Stop.
  private showWaited(): void {
    const seconds = Math.floor((performance.now() - this.store.heardAt) / 1000);
    const shown = this.store.busy && !this.store.stopping && !this.store.toolRunning() && seconds >= WAIT_SHOWN_AFTER_S;
    this.waited.hidden = !shown;
    this.waited.textContent = shown ? `No answer for ${seconds} s` : "";
  }

  isOpen(): boolean {
    return !this.root.hidden;
  }

  async setOpen(open: boolean): Promise<void> {
    showPanel(this.root, this.toggle, open);
    this.viewer.refit();
    if (!open) return;
    this.input.focus();
    await this.refreshStatus();
    await this.voice.refreshStatus();
  }

  // Who answers, with which model and where the data goes; or why no one can yet.
  async refreshStatus(): Promise<void> {
    const asked = this.store.ends;
    let status: ChatStatus;
    try {
      status = await invoke("chat_status");
    } catch (error) {
      return this.showProblem(errorText(error));
    }
    const problem = status.configured ? "" : await localSetupText(status.problem ?? "AI is not set up.");
    this.store.statusHeard(status, asked);
    const who = [status.provider, status.model].filter(Boolean).join(" · ");
    this.statusLine.textContent = who ? (status.destination ? `${who}. Data goes to ${status.destination}.` : who) : "";
    this.showProblem(problem);
    this.draw();
  }

  private showProblem(text: string): void {
    this.problem.textContent = text;
    this.problem.hidden = text === "";
  }

  // An utterance is sent as a typed message would be; while an answer runs it waits in
  // the message box instead.
  private sendUtterance(text: string): void {
    if (this.store.busy || this.capturing) {
      this.input.value = this.input.value.trim() ? `${this.input.value.trimEnd()} ${text}` : text;
      return;
    }
    void this.sendMessage(text);
  }

  // `spoken`: an utterance, sent instead of the message box's text, which stays.
  private async sendMessage(spoken?: string): Promise<void> {
    const text = spoken ?? this.input.value;
    if (!text.trim() || this.capturing) return;
    const withImage = this.attach.checked;
    let image: string | undefined;
    if (withImage) {
      // The picture takes a moment; a second Enter meanwhile sends nothing.
      this.capturing = true;
      try {
        image = "data:image/png;base64," + (await this.viewer.capturePicture()).base64;
      } catch (error) {
        return this.store.failed(errorText(error));
      } finally {
        this.capturing = false;
      }
    }
    const view = this.viewer.viewSummary(this.screen());
    if (spoken === undefined) this.input.value = "";
    this.attach.checked = false;
    this.store.sent(text.trim(), withImage);
    try {
      await invoke("chat_send", { message: text, ...(image ? { image } : {}), view });
    } catch (error) {
      this.store.refused(errorText(error));
      // Nothing was sent: the words wait for another try.
      if (!this.input.value) this.input.value = text;
      this.attach.checked = withImage;
    }
  }

  private async stop(): Promise<void> {
    this.store.stop();
    try {
      await invoke("chat_stop");
    } catch (error) {
      this.store.failed(errorText(error));
    }
  }

  private async newChat(): Promise<void> {
    try {
      await invoke("chat_clear");
    } catch (error) {
      return this.store.failed(errorText(error));
    }
    this.store.clear();
    await this.refreshStatus();
  }

  private drawSoon(): void {
    if (this.drawQueued) return;
    this.drawQueued = true;
    requestAnimationFrame(() => {
      this.drawQueued = false;
      this.draw();
    });
  }

  private draw(): void {
    const entries = this.store.entries();
    const keep = new Set(entries.map((s) => s.key));
    for (const key of this.drawn.keys()) if (!keep.has(key)) this.drawn.delete(key);
    this.log.replaceChildren(...entries.map((shown) => this.nodeOf(shown)));
    this.empty.hidden = entries.length > 0;
    this.activity.textContent = this.store.activity;
    this.activity.hidden = !this.store.busy || this.store.activity === "";
    this.notice.textContent = this.store.notice;
    this.notice.hidden = this.store.notice === "";
    const busy = this.store.busy;
    this.send.textContent = busy ? "Stop" : "Send";
    this.send.title = busy ? "Stop the answer" : "Send the message (Enter)";
    this.send.classList.toggle("primary", !busy);
    this.send.classList.toggle("danger", busy);
    this.send.disabled = busy && this.store.stopping;
    if (busy && this.waitTimer === null) this.waitTimer = setInterval(() => this.showWaited(), 1000);
    if (!busy && this.waitTimer !== null) {
      clearInterval(this.waitTimer);
      this.waitTimer = null;
    }
    this.showWaited();
    this.root.classList.toggle("busy", busy);
    if (this.pinned) {
      const scroller = this.log.parentElement!;
      scroller.scrollTop = scroller.scrollHeight;
    }
  }

  private nodeOf(shown: Shown): HTMLElement {
    const known = this.drawn.get(shown.key);
    if (known && known.version === shown.version) return known.node;
    const node = entryNode(shown.entry);
    this.drawn.set(shown.key, { version: shown.version, node });
    return node;
  }
}

function entryNode(entry: Entry): HTMLElement {
  switch (entry.kind) {
    case "user": {
      const node = el("div", { className: "chat-msg user" }, el("p", { className: "chat-text", text: entry.text }));
      if (entry.image) node.append(el("span", { className: "meta", text: "With the current image" }));
      return node;
    }
    case "answer":
      return el("div", { className: "chat-msg answer" }, ...formattedNodes(entry.text));
    case "tool":
      return el("div", { className: "tool-line", attrs: { "data-state": entry.state } },
        el("span", { className: "tool-title", text: entry.title }),
        el("span", { className: "tool-state", text: TOOL_STATES[entry.state] }),
        ...(entry.detail ? [el("span", { className: "tool-detail", text: entry.detail })] : []));
    case "review":
      return el("div", { className: "chat-review" },
        el("p", { text: `Image ${entry.slice}: ${entry.summary}` }),
        ...(entry.findings.length ? [el("ul", {}, ...entry.findings.map((f) => el("li", { text: f })))] : []));
    case "error":
      return el("p", { className: "chat-error", text: entry.text });
    case "stopped":
      return el("p", { className: "chat-stopped", text: entry.text });
    case "restart":
      return el("p", { className: "chat-restart", text: RESTART });
  }
}
