// The user's work: the marks, key images and notes beside the viewports (kept in the
// workspace with the views and the screen as it was left), and the workspace files
// (backup, restore, share) on the library's toolbar.
import type { Feature, FeatureContext } from "../feature";
import { markExecutors } from "./tools/mark_tools";
import { WorkspaceFiles } from "./workspace_files";
import { WorkspaceUi } from "./workspace_ui";

export function workFeature(context: FeatureContext): Feature {
  const { viewer, workspace, library } = context;
  const work = new WorkspaceUi(viewer, workspace, library, context.screenRoot("viewer"), (screen) => context.show(screen));
  const files = new WorkspaceFiles({
    listStudies: () => library.fetch(),
    async restored() {
      await Promise.all([library.refresh(), work.reload()]);
    },
  });
  library.onOpen((study, series) => {
    context.show("viewer");
    return work.openFromLibrary(study, series);
  });
  library.onListed((studies) => work.studiesChanged(studies));
  return {
    name: "work",
    panels: [
      { name: "marks", slot: "viewer-side", root: work.panel.root },
      { name: "panel-toggles", slot: "viewer-toolbar", root: work.toolbarGroup },
      { name: "workspace-files", slot: "library-tools", root: files.tools },
    ],
    start: () => void work.start(),
    tools: (context) => markExecutors(context),
    shown: (screen) => work.screenShown(screen),
    beforeClose: () => work.saveNow(),
    act(action) {
      switch (action.kind) {
        case "undo": work.undo(); break;
        case "redo": work.redo(); break;
        // A removing key acts only on the marks of the viewer that has the keyboard.
        case "delete-mark": if (viewer.focused()) work.deleteSelected(); break;
        case "key-image": work.toggleKeyImage(); break;
        default: return false;
      }
      return true;
    },
  };
}
