// The voice control over the chat input: the orb that starts and stops listening, the
// phase, the microphone's level while listening, the words heard so far and why voice
// mode stopped. Each finished utterance goes to the chat as the user's message. The
// heard words and the failure sentences are outside text, set as text.
import { invoke, listen } from "../../backend";
import { el, errorText } from "../../lib/dom";
import { VoiceStore } from "./voice_store";

export class VoiceControl {
  readonly root: HTMLElement;
  readonly interimLine: HTMLParagraphElement;
  private readonly store: VoiceStore;
  private readonly orb: HTMLButtonElement;
  private readonly phaseText: HTMLSpanElement;
  private readonly meter: HTMLSpanElement;
  private readonly bar: HTMLSpanElement;
  private readonly errorLine: HTMLParagraphElement;

  // `send`: how an utterance becomes a chat message.
  constructor(send: (text: string) => void) {
    this.store = new VoiceStore(send);
    this.orb = el("button", { className: "voice-orb", attrs: { type: "button", "aria-label": "Voice mode", "data-phase": "off" } });
    this.orb.addEventListener("click", () => void this.toggle());
    this.phaseText = el("span", { className: "voice-phase meta", attrs: { role: "status" } });
    this.bar = el("span", { className: "voice-level-bar" });
    this.meter = el("span", { className: "voice-level", attrs: { "aria-hidden": "true" } }, this.bar);
    this.interimLine = el("p", { className: "voice-interim", attrs: { "aria-live": "polite" } });
    this.errorLine = el("p", { className: "voice-error", attrs: { role: "alert" } });
    this.root = el("div", { className: "voice-control" }, this.orb, this.phaseText, this.meter);
    this.store.onChange(() => this.draw());
    listen("voice-event", (event) => this.store.apply(event));
    this.draw();
  }

  async refreshStatus(): Promise<void> {
    try {
      this.store.restore(await invoke("voice_status"));
    } catch (error) {
      this.store.refused(errorText(error));
    }
  }

  // Tells the back end that the assistant is answering, so that voice mode stays awake.
  setBusy(busy: boolean): void {
    void invoke("voice_set_busy", { busy }).catch(() => {});
  }

  private async toggle(): Promise<void> {
    try {
      await invoke(this.store.active ? "voice_stop" : "voice_start");
    } catch (error) {
      this.store.refused(errorText(error));
    }
  }

  private draw(): void {
    const { phase, active } = this.store;
    this.orb.dataset.phase = phase;
    this.orb.title = active ? "Stop listening" : "Dictate to the assistant";
    this.orb.setAttribute("aria-pressed", String(active));
    this.phaseText.textContent = this.store.label;
    const listening = phase === "listening" || phase === "hearing";
    this.meter.hidden = !listening;
    this.bar.style.width = `${Math.round(this.store.level * 100)}%`;
    this.interimLine.textContent = this.store.interim;
    this.interimLine.hidden = this.store.interim === "";
    this.errorLine.textContent = phase === "error" ? this.store.error : "";
    this.errorLine.hidden = this.errorLine.textContent === "";
  }

  get errorNode(): HTMLParagraphElement {
    return this.errorLine;
  }
}
