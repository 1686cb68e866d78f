// The library screen: the studies, their import (by the dialogs, a drop on the screen or
// on the window) and their care; it lists them through the library service.
import { invoke, listen } from "../../backend";
import type { Feature, FeatureContext } from "../feature";
import { LibraryScreen } from "./library_screen";

export function libraryFeature(context: FeatureContext): Feature {
  const { library } = context;
  const screen = new LibraryScreen(context.screenRoot("library"), {
    openSeries: (study, series) => void library.open(study, series),
    listStudies: () => library.fetch(),
  });
  library.listWith(() => screen.refresh());
  // Files dropped from a file manager, whose paths WebKit keeps from the page: the window
  // takes the drop and names them here.
  listen("files-dropped", (paths) => {
    if (paths.length === 0) return;
    context.show("library");
    void screen.importPaths(paths);
  });
  return {
    name: "library",
    screen: "library",
    slots: {
      "library-tools": (panel) => screen.addTool(panel),
    },
    shown(shown) {
      if (shown === "library" && !screen.isImporting()) void screen.refresh();
    },
    act(action) {
      if (action.kind === "import") void screen.importFromDialog(action.folder);
      else if (action.kind === "cancel-import") void invoke("cancel_import");
      else return false;
      return true;
    },
  };
}
