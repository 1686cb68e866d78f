// Where voice mode stands as the voice control shows it: the phase, the failure sentence,
// the words heard so far and the microphone's level while listening. Finished utterances
// are handed on, once each, to whoever sends them as chat messages.
import type { VoiceEvent, VoiceStatus } from "../../contract/records";

export type VoicePhase = VoiceStatus["phase"];

const LABELS: Record<VoicePhase, string> = {
  off: "Voice off",
  starting: "Starting…",
  listening: "Listening",
  hearing: "Hearing you",
  asleep: "Asleep — click to listen",
  error: "Voice stopped",
};

export class VoiceStore {
  phase: VoicePhase = "off";
  error = "";
  interim = "";
  level = 0;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly onUtterance: (text: string) => void) {}

  onChange(listener: () => void): void {
    this.listeners.add(listener);
  }

  // Listening or hearing: the microphone is open and the control stops it.
  get active(): boolean {
    return this.phase === "starting" || this.phase === "listening" || this.phase === "hearing";
  }

  get label(): string {
    return LABELS[this.phase];
  }

  apply(event: VoiceEvent): void {
    switch (event.type) {
      case "phase":
        this.phase = event.phase;
        this.error = event.error;
        if (!this.active) this.level = 0;
        break;
      case "interim":
        this.interim = event.text;
        break;
      case "level":
        // Speech sits far below full scale; the meter shows it on a square-root scale.
        this.level = Number.isFinite(event.rms) ? Math.min(1, Math.sqrt(Math.max(0, event.rms)) * 2) : 0;
        break;
      case "utterance":
        if (event.text.trim()) this.onUtterance(event.text);
        return;
    }
    this.changed();
  }

  // The back end's cached state, for a page that opens while a session runs.
  restore(status: VoiceStatus): void {
    this.phase = status.phase;
    this.error = status.error;
    this.interim = status.interim;
    this.changed();
  }

  // A start the back end refused: shown as its failure.
  refused(text: string): void {
    this.phase = "error";
    this.error = text;
    this.level = 0;
    this.changed();
  }

  private changed(): void {
    for (const listener of this.listeners) listener();
  }
}
