// A panel that reaches the viewer's engine itself, and a cycle through a type.
import { getEnabledElement } from "@cornerstonejs/core";
import type { Pane } from "../viewer/pane";
export const marks = (pane: Pane) => getEnabledElement(pane.element);
