// The cloud sources a model can run through, in the order the screen offers them: the
// key each keeps (a secret, entered but never shown back), the page where that key is
// made, and how the status says whether it is set.
import type { AiSetupStatus } from "../../contract/records";

export interface CloudSource {
  id: string;
  label: string;
  // What a radiologist reads under the choice: who is paid, and who sees the requests.
  help: string;
  // The secret setting that holds its key; none for a sign-in only source.
  keySetting: string | null;
  placeholder: string;
  // The `ai_open_page` page where its keys are made.
  keyPage: string | null;
  keySet(status: AiSetupStatus): boolean;
  // Why this build cannot use it, in the back end's sentence; null when it can.
  unavailable?(status: AiSetupStatus): string | null;
}

export const CLOUD_SOURCES: CloudSource[] = [
  {
    id: "halvorix", label: "Lumivane Credits", keySetting: "HALVORIX_API_KEY", placeholder: "hvx_…", keyPage: null,
    help: "Connect this computer to a Lumivane Credits account; no provider keys needed.",
    keySet: (s) => s.credits.keySet,
  },
  {
    id: "openai", label: "OpenAI (API key)", keySetting: "OPENAI_API_KEY", placeholder: "sk-…", keyPage: "openai-keys",
    help: "Runs OpenAI models, billed to your OpenAI API account.",
    keySet: (s) => s.openai.apiKeySet,
  },
  {
    id: "chatgpt", label: "OpenAI (ChatGPT sign-in)", keySetting: null, placeholder: "", keyPage: null,
    help: "Uses your ChatGPT plan: sign in with your OpenAI account in the browser.",
    keySet: (s) => s.openai.account !== null,
    unavailable: (s) => s.openai.signInRefusal ?? null,
  },
  {
    id: "anthropic", label: "Anthropic", keySetting: "ANTHROPIC_API_KEY", placeholder: "sk-ant-…", keyPage: "anthropic-keys",
    help: "Runs Claude models, billed to your Anthropic account.",
    keySet: (s) => s.anthropic.keySet,
  },
  {
    id: "gemini", label: "Google Gemini", keySetting: "GEMINI_API_KEY", placeholder: "AIza…", keyPage: "gemini-keys",
    help: "A key from Google AI Studio, billed to that Google account.",
    keySet: (s) => s.gemini.keySet,
  },
  {
    id: "openrouter", label: "OpenRouter", keySetting: "OPENROUTER_API_KEY", placeholder: "sk-or-v1-…", keyPage: "openrouter-keys",
    help: "Runs every model in the list, billed to your OpenRouter account.",
    keySet: (s) => s.openrouter.keySet,
  },
];

export function sourceById(id: string): CloudSource | undefined {
  return CLOUD_SOURCES.find((s) => s.id === id);
}

// The sentence of where the data goes, true for the mode and source chosen.
export function destinationSentence(status: AiSetupStatus): string {
  switch (status.mode) {
    case "cloud":
      return status.destination
        ? `Your questions, and the images you ask about, go to ${status.destination}.`
        : "Choose a source below: nothing is sent until one is connected.";
    case "local":
      return "Nothing leaves this computer: the models run here.";
    case "off":
      return "AI is off: nothing is sent anywhere.";
    default:
      return "Nothing is sent until you choose how AI runs.";
  }
}
