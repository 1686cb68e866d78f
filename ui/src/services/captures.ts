// The captures an agent took of the viewport, by id, so that the marks it places later
// land on the image it saw even after the viewer moved on. Kept for the session; the
// oldest go first.
import type { CapturePlace } from "./viewer_service";
import { newId, type SavedView } from "./workspace_records";

const KEPT = 50;

export interface KeptCapture {
  view: SavedView;
  place: CapturePlace | null;
}

export class CaptureStore {
  private readonly kept = new Map<string, KeptCapture>();

  add(capture: KeptCapture): string {
    const id = newId("capture");
    this.kept.set(id, capture);
    while (this.kept.size > KEPT) this.kept.delete(this.kept.keys().next().value!);
    return id;
  }

  get(id: string): KeptCapture | undefined {
    return this.kept.get(id);
  }
}
