// The page: the features (library, viewer, the user's work, reports, the scan review, the
// assistant, anatomy segmentation and screening, AI setup, local models, the MCP server,
// settings) made with the services they share, their panels put in the places the others
// offer, the screens, the research-use notice and the keyboard shortcuts.
import { type Events, invoke, invokeUntyped, listen, schemeUrl } from "./backend";
import { assistantFeature } from "./features/assistant/assistant_feature";
import { brevixFeature } from "./features/brevix/brevix_feature";
import type { Feature, FeatureContext, Screen, Slot } from "./features/feature";
import { aiSetupFeature } from "./features/ai_setup/ai_setup_feature";
import { libraryFeature } from "./features/library/library_feature";
import { localModelsFeature } from "./features/local_models/local_models_feature";
import { mcpFeature } from "./features/mcp/mcp_feature";
import { reportsFeature } from "./features/reports/reports_feature";
import { settingsFeature } from "./features/settings/settings_feature";
import { viewerFeature, viewportOf } from "./features/viewer/viewer_feature";
import { segmentationFeature } from "./features/segmentation/segmentation_feature";
import { scanReviewFeature } from "./features/scan_review/scan_review_feature";
import { workFeature } from "./features/work/work_feature";
import { button, el, errorText, toast } from "./lib/dom";
import { shortcutFor, takesTyping } from "./lib/shortcuts";
import { reopenPanels, reopensAfterReload } from "./lib/panel_row";
import { openTestDoor } from "./lib/test_door";
import { CaptureStore } from "./services/captures";
import { LibraryService } from "./services/library_service";
import { ReportService } from "./services/report_service";
import { ViewerToolService } from "./services/viewer_tools";
import { WorkspaceService } from "./services/workspace_service";

// The window calls this before it closes, and closes once it settles.
Object.defineProperty(window, "lumivaneBeforeClose", { value: beforeClose });

// A test start drives the page through the same door as the screens; a refusal arrives
// there as its plain text.
openTestDoor(window, {
  invoke: (command, args) => invokeUntyped(command, args).catch((error: Error) => Promise.reject(error.message)),
  listen: (name, listener) => listen(name as keyof Events, listener),
  imageUrl: schemeUrl,
  // The Cornerstone viewport of a viewport element, for a test's look at its camera.
  viewportOf,
});

// Each feature saves what it kept for a pause, then every save of the work ends.
async function beforeClose(): Promise<void> {
  for (const feature of features) {
    try {
      feature.beforeClose?.();
    } catch {
      // The others still save theirs; the window closes all the same.
    }
  }
  await workspace.settled();
}

const SCREENS: Screen[] = ["library", "viewer", "ai", "local-models", "mcp", "settings"];

function screenRoot(screen: Screen): HTMLElement {
  return document.getElementById(screen + "-screen")!;
}

const library = new LibraryService();
// A damaged record is named by its series and image, once the library is listed.
const workspace = new WorkspaceService(invoke, async () => (library.studies().length > 0 ? library.studies() : await library.fetch()));
const viewer = viewerFeature(screenRoot("viewer"), workspace, library);
const agent = new ViewerToolService();
const context: FeatureContext = {
  viewer: viewer.service, workspace, library, reports: new ReportService(), agent, captures: new CaptureStore(), show, shown: () => current, screenRoot,
};
// In this order their panels take their places, their screens are told and their keys
// are asked.
const features: Feature[] = [
  libraryFeature(context),
  viewer,
  workFeature(context),
  reportsFeature(context),
  scanReviewFeature(context),
  brevixFeature(context),
  assistantFeature(context),
  segmentationFeature(context),
  aiSetupFeature(context),
  localModelsFeature(context),
  mcpFeature(context),
  settingsFeature(context),
];
for (const feature of features) if (feature.tools) agent.register(feature.tools(context));

const slots = new Map<Slot, (root: HTMLElement) => void>();
for (const feature of features) {
  for (const [slot, place] of Object.entries(feature.slots ?? {}) as [Slot, (root: HTMLElement) => void][]) slots.set(slot, place);
}
for (const feature of features) {
  for (const panel of feature.panels ?? []) {
    slots.get(panel.slot)!(panel.root);
    if (panel.toggle) reopensAfterReload(panel.name, panel.root, panel.toggle);
  }
}

let current: Screen = "library";

// Settings holds the AI, Local models and MCP server screens as its tabs beside its
// general settings, so that "Settings › AI" is where the program's sentences say.
function show(screen: Screen): void {
  current = screen;
  for (const name of SCREENS) screenRoot(name).hidden = name !== screen;
  for (const tab of document.querySelectorAll<HTMLButtonElement>(".tab[data-screen]")) {
    tab.classList.toggle("on", (tab.dataset.holds?.split(" ") ?? [tab.dataset.screen]).includes(screen));
  }
  document.getElementById("settings-tabs")!.hidden = !document.querySelector(".topbar .tab[data-holds].on");
  document.body.dataset.shown = screen;
  for (const feature of features) feature.shown?.(screen);
}

for (const tab of document.querySelectorAll<HTMLButtonElement>(".tab[data-screen]")) {
  tab.addEventListener("click", () => show(tab.dataset.screen as Screen));
}

async function researchNotice(): Promise<void> {
  let info: { researchNotice: boolean; version: string };
  try {
    info = await invoke("app_info");
  } catch (error) {
    toast(errorText(error), "error");
    return;
  }
  if (!info.researchNotice) return;
  const dialog = el("dialog", { className: "notice" },
    el("h2", { text: "For research use only" }),
    el("p", { text: "Lumivane is a research tool. It is not a medical device and must not be used for diagnosis or treatment. AI answers can be wrong; check every finding against the images." }));
  dialog.append(button("I understand", async () => {
    try {
      await invoke("research_notice_accept");
      dialog.close();
      dialog.remove();
    } catch (error) {
      toast(errorText(error), "error");
    }
  }, "btn primary"));
  dialog.addEventListener("cancel", (event) => event.preventDefault());
  document.body.append(dialog);
  dialog.showModal();
}

document.addEventListener("keydown", (event) => {
  if (takesTyping(event.target as Element | null)) return;
  // Select all is a text field's: elsewhere it would select the whole page's text.
  if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === "a") return event.preventDefault();
  if (document.querySelector("dialog[open]")) return;
  const action = shortcutFor(event, current);
  if (!action) return;
  event.preventDefault();
  if (action.kind === "screen") return show(action.screen);
  for (const feature of features) if (feature.act?.(action)) return;
});

show("library");
void researchNotice();
for (const feature of features) feature.start?.();
// Agents' calls wait for the saved work to be back, so that they find the view the user
// left; so do the panels a reload opens again, which follow that view.
void (async () => {
  while (document.body.dataset.workspace !== "ready") await new Promise((resolve) => setTimeout(resolve, 50));
  reopenPanels();
  await agent.start({ invoke: (command, args) => invokeUntyped(command, args), listen: (name, listener) => listen(name, listener) });
})();
