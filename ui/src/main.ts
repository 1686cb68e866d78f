// The page: three screens (library, viewer, settings), the research-use notice and the
// keyboard shortcuts.
import { getEnabledElement } from "@cornerstonejs/core";
import { invoke, listen, schemeUrl } from "./backend";
import { button, el, errorText, toast } from "./lib/dom";
import { LibraryScreen } from "./screens/library_screen";
import { SettingsScreen } from "./screens/settings_screen";
import { ViewerScreen } from "./screens/viewer_screen";
import { shortcutFor } from "./lib/shortcuts";
import { ReportPanel } from "./reports/report_panel";
import { exportButton } from "./viewer/image_export";
import { WorkspaceFiles } from "./workspace_files/workspace_files";
import { WorkspaceUi } from "./workspace/workspace_ui";

// The same door for the window's own test start as for the screens; a refusal arrives
// there as its plain text.
Object.defineProperty(window, "lumivane", {
  value: Object.freeze({
    invoke: (command: string, args?: Record<string, unknown>) =>
      invoke(command, args).catch((error: Error) => Promise.reject(error.message)),
    listen,
    imageUrl: schemeUrl,
    // The Cornerstone viewport of a viewport element, for a test's look at its camera.
    viewportOf: (element: HTMLDivElement) => getEnabledElement(element)?.viewport,
  }),
});

type Screen = "library" | "viewer" | "settings";

function byId(id: string): HTMLElement {
  return document.getElementById(id)!;
}

const viewer = new ViewerScreen(byId("viewer-screen"));
const workspace = new WorkspaceUi(viewer, byId("viewer-screen"), (screen) => show(screen));
const library = new LibraryScreen(byId("library-screen"), {
  openSeries(study, series) {
    show("viewer");
    void workspace.openFromLibrary(study, series);
  },
  studiesChanged(studies) {
    viewer.studiesChanged(studies);
    workspace.studiesChanged(studies);
  },
});
const settings = new SettingsScreen(byId("settings-screen"));
const reports = new ReportPanel(viewer, workspace.store);
const files = new WorkspaceFiles({
  async restored() {
    await Promise.all([library.refresh(), workspace.reload()]);
  },
});
library.addTools(files.tools, files.notice);
viewer.addToolbarGroup(el("div", { className: "group" }, exportButton(() => viewer.activePane()), reports.toggle));
viewer.addPanel(reports.root);
viewer.onStudyChange = () => reports.studyChanged();

let current: Screen = "library";

function show(screen: Screen): void {
  current = screen;
  for (const name of ["library", "viewer", "settings"] as Screen[]) {
    byId(name + "-screen").hidden = name !== screen;
    document.querySelector(`.tab[data-screen="${name}"]`)?.classList.toggle("on", name === screen);
  }
  document.body.dataset.shown = screen;
  if (screen === "settings") void settings.refresh();
  if (screen === "library" && !library.isImporting()) void library.refresh();
  if (screen === "viewer") viewer.panesShown().forEach((p) => p.resize());
  workspace.screenShown(screen);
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
  const target = event.target as HTMLElement | null;
  if (target && (target.tagName === "INPUT" || target.tagName === "SELECT" || target.tagName === "TEXTAREA")) return;
  if (document.querySelector("dialog[open]")) return;
  const action = shortcutFor(event, current);
  if (!action) return;
  event.preventDefault();
  const pane = viewer.activePane();
  switch (action.kind) {
    case "screen": return show(action.screen);
    case "import": return void library.importFromDialog(action.folder);
    case "cancel-import": return void invoke("cancel_import");
    case "scroll": return void pane?.scrollBy(action.delta);
    case "first": return void pane?.setIndex(0);
    case "last": return void pane?.setIndex(pane.count() - 1);
    case "tool": return viewer.setTool(action.tool);
    case "preset": return viewer.applyPreset(action.key);
    case "rotate": return pane?.rotate(action.degrees);
    case "flip": return pane?.flip(action.horizontal);
    case "invert": return pane?.invert();
    case "reset": return pane?.reset();
    case "zoom": return pane?.zoomBy(action.factor);
    case "phase": return void viewer.stepPhase(action.delta);
    case "plane": return void viewer.setPlane(action.plane);
    case "layout": return void viewer.setLayout(action.count);
    case "whole-viewer": return viewer.toggleWhole();
    case "tags": return viewer.toggleTags();
    case "undo": return workspace.undo();
    case "redo": return workspace.redo();
    case "delete-mark": return workspace.deleteSelected();
    case "key-image": return workspace.toggleKeyImage();
  }
});

// Files dropped from a file manager, whose paths WebKit keeps from the page: the window
// takes the drop and names them here.
listen<string[]>("files-dropped", (paths) => {
  if (paths.length === 0) return;
  show("library");
  void library.importPaths(paths);
});

show("library");
void researchNotice();
void workspace.start();
