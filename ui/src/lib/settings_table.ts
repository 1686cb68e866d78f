// The settings as the settings screen shows them, in the back end's order. The back end
// answers values and which secrets are set; labels, help and choices are the page's.
export type SettingKind = "text" | "secret" | "choice";

export interface SettingDef {
  key: string;
  kind: SettingKind;
  group: string;
  label: string;
  help: string;
  placeholder?: string;
  choices?: [string, string][];
}

const AI = "AI";
const ADVANCED = "Advanced AI settings";
const SERVICES = "Anatomy segmentation and screening";
const BEARER = "Sent as a bearer token when the service requires one.";

export const SETTINGS: SettingDef[] = [
  { key: "AI_MODE", kind: "choice", group: AI, label: "How AI runs", help: "Cloud sends AI requests to the provider you choose; Local runs models on this computer.", choices: [["", "Not chosen"], ["cloud", "Cloud"], ["local", "Local"], ["off", "Off"]] },
  { key: "VELTRA_PROVIDER", kind: "choice", group: AI, label: "Cloud provider", help: "Automatic uses OpenRouter when its key is set, otherwise OpenAI.", choices: [["", "Automatic"], ["halvorix", "Lumivane Credits"], ["openai", "OpenAI (API key)"], ["chatgpt", "OpenAI (ChatGPT sign-in)"], ["anthropic", "Anthropic"], ["gemini", "Google Gemini"], ["openrouter", "OpenRouter"]] },
  { key: "AI_MODEL", kind: "text", group: AI, label: "Model", help: "The cloud model the assistant uses, from the model picker." },
  { key: "HALVORIX_API_KEY", kind: "secret", group: AI, label: "Lumivane Credits access key", help: "Set when this computer is connected to Lumivane Credits, or an access key Halvorix issued. Requests go to Halvorix and the AI providers it uses.", placeholder: "hvx_…" },
  { key: "OPENROUTER_API_KEY", kind: "secret", group: AI, label: "OpenRouter API key", help: "Runs every model in the list, including the more models group, billed to your OpenRouter account. Requests go to OpenRouter and the model's maker.", placeholder: "sk-or-…" },
  { key: "OPENAI_API_KEY", kind: "secret", group: AI, label: "OpenAI API key", help: "Runs OpenAI models, billed to your OpenAI API account. Requests go to OpenAI.", placeholder: "sk-…" },
  { key: "GEMINI_API_KEY", kind: "secret", group: AI, label: "Google Gemini API key", help: "A key from Google AI Studio. Runs Gemini models, billed to that Google account. Requests go to Google.", placeholder: "AIza…" },
  { key: "CHATGPT_MODEL", kind: "text", group: AI, label: "Model with ChatGPT sign-in", help: "Before the model picker: the model used with Sign in with OpenAI. The picker's choice (AI_MODEL) replaces it." },
  { key: "ANTHROPIC_API_KEY", kind: "secret", group: AI, label: "Anthropic API key", help: "A key from console.anthropic.com. Requests go to Anthropic and are billed to that account.", placeholder: "sk-ant-…" },
  { key: "ANTHROPIC_MODEL", kind: "text", group: AI, label: "Claude model", help: "Before the model picker: the model used with Anthropic. The picker's choice (AI_MODEL) replaces it." },
  { key: "LOCAL_ASSISTANT", kind: "text", group: AI, label: "Local assistant model", help: "The model on this computer the assistant uses in local mode." },
  { key: "HALVORIX_AI_URL", kind: "text", group: ADVANCED, label: "Lumivane Credits gateway URL", help: "Leave empty for the default gateway. Change it only for a private or test gateway." },
  { key: "VELTRA_REVIEW_MODEL", kind: "text", group: ADVANCED, label: "Review model", help: "The fast model that inspects images during a scan review. Leave empty for the chosen model's usual one.", placeholder: "openai/gpt-6-luna" },
  { key: "NAVIGATOR", kind: "choice", group: ADVANCED, label: "Command routing", help: "Route each message with the decision model first, so viewer commands run without the chat model.", choices: [["", "On"], ["off", "Off"]] },
  { key: "SEGMENTATION_URL", kind: "text", group: SERVICES, label: "Segmentation service URL", help: "TotalSegmentator service for “show me the liver”. The series is sent as a resampled pixel volume, without DICOM headers.", placeholder: "https://…" },
  { key: "SEGMENTATION_TOKEN", kind: "secret", group: SERVICES, label: "Segmentation service token", help: BEARER },
  { key: "ORVEX_URL", kind: "text", group: SERVICES, label: "ORVEX service URL", help: "Abdominal CT screening. ORVEX's weights are CC BY-NC-SA 4.0 (research use only) and it is not a medical device.", placeholder: "https://…" },
  { key: "ORVEX_TOKEN", kind: "secret", group: SERVICES, label: "ORVEX service token", help: BEARER },
  { key: "BREVIX_URL", kind: "text", group: SERVICES, label: "Brevix service URL", help: "X-ray anatomy on CR and DX radiographs (the Anatomy button). Only the 256 × 256 model input is sent, without DICOM headers. Brevix's weights are CC BY-NC 4.0 (non-commercial); the feature is off until a URL is set.", placeholder: "https://…" },
  { key: "BREVIX_TOKEN", kind: "secret", group: SERVICES, label: "Brevix service token", help: BEARER },
  { key: "AUDRIX_API_KEY", kind: "secret", group: "Voice", label: "Audrix API key", help: "Voice mode streams microphone audio to Audrix for transcription. Only the transcript reaches the chat." },
  { key: "AUDRIX_MODEL", kind: "text", group: "Voice", label: "Speech model", help: "Leave empty for soniox/stt-rt-v5.", placeholder: "soniox/stt-rt-v5" },
  { key: "MCP_SERVER", kind: "choice", group: "Local MCP server", label: "MCP server", help: "Lets MCP clients on this computer drive the viewer through http://127.0.0.1:<port>/mcp with the token below.", choices: [["", "Off"], ["on", "On"]] },
  { key: "MCP_PORT", kind: "text", group: "Local MCP server", label: "Port", help: "Leave empty for 7437.", placeholder: "7437" },
  { key: "MCP_TOKEN", kind: "secret", group: "Local MCP server", label: "Access token", help: "Clients must send it as a bearer token. Generated when the server is first turned on." },
  { key: "UPDATE_CHANNEL", kind: "choice", group: "About", label: "Update channel", help: "Beta gets new versions first. Leave on Automatic to follow this version (a beta follows Beta).", choices: [["", "Automatic"], ["stable", "Stable"], ["beta", "Beta"]] },
  { key: "RESEARCH_NOTICE_ACCEPTED", kind: "text", group: "About", label: "Research-use notice", help: "The version that showed the research-use notice when it was acknowledged." },
];

// The settings grouped under their headings, in table order.
export function settingGroups(): { group: string; settings: SettingDef[] }[] {
  const groups: { group: string; settings: SettingDef[] }[] = [];
  for (const def of SETTINGS) {
    const last = groups[groups.length - 1];
    if (last && last.group === def.group) last.settings.push(def);
    else groups.push({ group: def.group, settings: [def] });
  }
  return groups;
}
