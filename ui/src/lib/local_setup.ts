// The back end's sentences that send the user to download a model for this computer in
// Settings › AI, where its part for this computer offers the download. They are true only
// while this version can download such a model; otherwise they are told what is true.
// And the AI mode, whose change makes such a sentence of another mode stale.
import { invoke } from "../backend";
import type { PackStatus } from "../contract/records";

const SENT_TO_DOWNLOAD: Record<string, { kind: PackStatus["kind"]; instead: string }> = {
  "Download a model for this computer in Settings \u203a AI to use the assistant.": {
    kind: "assistant",
    instead: "This version cannot download a model for this computer, so the assistant cannot run on it. Choose Cloud in Settings \u203a AI to use it.",
  },
  "Download TotalSegmentator in Settings \u203a AI to find organs on this computer.": {
    kind: "segmentation",
    instead: "This version cannot download TotalSegmentator for this computer, so organs cannot be found on it.",
  },
};

// Whether this version can fetch the pack here (its files are known and meant for this
// computer) and it is not here yet.
export function downloadable(pack: PackStatus): boolean {
  return pack.supported && !pack.downloadRefusal && pack.state !== "installed";
}

// `text`, or, when it sends the user to a download that cannot be had, what is true.
export async function localSetupText(text: string): Promise<string> {
  const sent = SENT_TO_DOWNLOAD[text];
  if (!sent) return text;
  try {
    const status = await invoke("local_models_get");
    return status.packs.some((p) => p.kind === sent.kind && downloadable(p)) ? text : sent.instead;
  } catch {
    return text;
  }
}

// The AI mode the setup has now ("cloud", "local", "off" or "" before a choice), or null
// when the back end cannot say.
export async function aiMode(): Promise<string | null> {
  try {
    return (await invoke("ai_setup_get")).mode;
  } catch {
    return null;
  }
}
