// Imports only what any feature may: the features' shared types.
import type { Feature } from "../feature";
export interface SegmentationPanel { run(): void; feature?: Feature }
