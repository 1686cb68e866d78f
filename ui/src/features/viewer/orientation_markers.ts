// The patient directions at the four edges of a viewport (R/L, A/P, H/F; two or three
// letters for an oblique view, the strongest first). They come from the view's camera,
// which carries every rotation and flip, so they follow whatever the user turns.
import { Enums, type Types } from "@cornerstonejs/core";
import { utilities } from "@cornerstonejs/tools";
import { instanceOf } from "../../imaging/cornerstone_loader";
import { el, setText } from "../../lib/dom";

const { getOrientationStringLPS, invertOrientationStringLPS } = utilities.orientation;

export type Edge = "top" | "right" | "bottom" | "left";
const EDGES: Edge[] = ["top", "right", "bottom", "left"];

// The letters for a camera looking along -viewPlaneNormal with viewUp at the top: the
// screen's right is viewUp × viewPlaneNormal, its bottom is -viewUp (patient LPS axes).
export function edgeLetters(camera: Pick<Types.ICamera, "viewUp" | "viewPlaneNormal">): Record<Edge, string> {
  const [ux, uy, uz] = camera.viewUp!;
  const [nx, ny, nz] = camera.viewPlaneNormal!;
  const right: Types.Point3 = [uy * nz - uz * ny, uz * nx - ux * nz, ux * ny - uy * nx];
  const top = getOrientationStringLPS([ux, uy, uz]);
  const rightLetters = getOrientationStringLPS(right);
  return { top, right: rightLetters, bottom: invertOrientationStringLPS(top), left: invertOrientationStringLPS(rightLetters) };
}

// An image without a patient orientation (a photograph, a secondary capture) gets no
// letters: its camera's default would name directions it does not have.
function knowsOrientation(viewport: Types.IStackViewport | Types.IVolumeViewport): boolean {
  if (!viewport.getDefaultActor()) return false;
  if (viewport.type !== Enums.ViewportType.STACK) return true;
  const imageId = (viewport as Types.IStackViewport).getCurrentImageId();
  return imageId !== undefined && instanceOf(imageId)?.orientation.length === 6;
}

export class OrientationMarkers {
  readonly root: HTMLDivElement;
  private readonly letters = new Map<Edge, HTMLDivElement>();

  constructor() {
    this.root = el("div", { className: "orientation-markers", attrs: { "aria-hidden": "true" } });
    for (const edge of EDGES) {
      const letter = el("div", { className: "orientation-marker " + edge, attrs: { "data-edge": edge } });
      this.letters.set(edge, letter);
      this.root.append(letter);
    }
  }

  // Shows the letters of what `viewport` shows now, or none without a viewport.
  update(viewport: Types.IStackViewport | Types.IVolumeViewport | undefined): void {
    const shown = viewport && knowsOrientation(viewport) ? edgeLetters(viewport.getCamera()) : undefined;
    for (const [edge, letter] of this.letters) {
      const text = shown?.[edge] ?? "";
      setText(letter, text);
    }
  }
}
