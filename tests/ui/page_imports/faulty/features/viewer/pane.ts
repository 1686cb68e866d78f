// The viewer may import Cornerstone; its import of the panel closes the cycle.
import "@cornerstonejs/core";
import { marks } from "../work/marks";
// import { nothing } from "./not_a_module";
export interface Pane { element: HTMLDivElement }
export const panes = [marks];
