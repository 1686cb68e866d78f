// The image analyses as agents ask for them; their panels come with their services.
import type { Feature } from "../feature";
import { analysisExecutors } from "./tools/analysis_tools";

export function analysisFeature(): Feature {
  return { name: "analysis", tools: (context) => analysisExecutors(context.viewer) };
}
