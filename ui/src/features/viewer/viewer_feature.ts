// The viewer feature: its screen, the places it offers other features' panels, and the
// keys that scroll, window, turn and lay out the viewports.
import { getEnabledElement } from "@cornerstonejs/core";
import { el } from "../../lib/dom";
import type { Action } from "../../lib/shortcuts";
import type { LibraryService } from "../../services/library_service";
import type { WorkspaceService } from "../../services/workspace_service";
import type { Feature } from "../feature";
import { AgentIndicator } from "./agent_indicator";
import { exportButton } from "./image_export";
import { giveFocusBackAfterUse } from "./keyboard_focus";
import { captureExecutors } from "./tools/capture_tools";
import { displayExecutors } from "./tools/display_tools";
import { navigationExecutors } from "./tools/navigation_tools";
import { ViewerScreen } from "./viewer_screen";

// Makes the viewer, whose screen is also the viewer service the other features are made
// with.
export function viewerFeature(root: HTMLElement, workspace: WorkspaceService, library: LibraryService): Feature & { readonly service: ViewerScreen } {
  const viewer = new ViewerScreen(root, workspace);
  giveFocusBackAfterUse(root, () => viewer.focus());
  library.onListed((studies) => viewer.studiesChanged(studies));
  const tools = el("div", { className: "group" }, exportButton(viewer));
  viewer.addToolbarGroup(tools);
  return {
    name: "viewer",
    service: viewer,
    screen: "viewer",
    slots: {
      "viewer-tools": (panel) => tools.append(panel),
      "viewer-toolbar": (panel) => viewer.addToolbarEnd(panel),
      "viewer-side": (panel) => viewer.addPanel(panel),
    },
    shown(screen) {
      if (screen === "viewer") viewer.refit();
    },
    tools(context) {
      // In the top bar, left of the notice, so that it covers neither the notice nor a screen.
      const indicator = new AgentIndicator(context.agent).root;
      const notice = document.querySelector(".topbar > .notice-line");
      if (notice) notice.before(indicator);
      else document.body.append(indicator);
      const tools = { ...context, viewer };
      return { ...navigationExecutors(tools), ...displayExecutors(tools), ...captureExecutors(tools) };
    },
    act(action: Action) {
      switch (action.kind) {
        case "scroll": void viewer.scrollBy(action.delta); break;
        case "first": void viewer.first(); break;
        case "last": void viewer.last(); break;
        case "tool": viewer.setTool(action.tool); break;
        case "preset": viewer.applyPreset(action.key); break;
        case "rotate": viewer.rotate(action.degrees); break;
        case "flip": viewer.flip(action.horizontal); break;
        case "invert": viewer.invert(); break;
        case "reset": viewer.reset(); break;
        case "zoom": viewer.zoomBy(action.factor); break;
        case "phase": void viewer.stepPhase(action.delta); break;
        case "plane": void viewer.setPlane(action.plane); break;
        case "layout": void viewer.setLayout(action.count); break;
        case "whole-viewer": viewer.toggleWhole(); break;
        case "tags": viewer.toggleTags(); break;
        default: return false;
      }
      return true;
    },
  };
}

// The Cornerstone viewport of a viewport element, for a test's look at its camera.
export function viewportOf(element: HTMLDivElement): unknown {
  return getEnabledElement(element)?.viewport;
}
