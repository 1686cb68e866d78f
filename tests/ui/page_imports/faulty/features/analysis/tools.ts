// A feature that drives another feature's panel itself rather than through a service.
import type { SegmentationPanel } from "../segmentation/panel";
export const run = (panel: SegmentationPanel) => panel.run();
