// The volume planes' shader, one for every volume. Its first draw compiles it, which on a
// software renderer holds the page's thread for a fifth of a second; so it is drawn once,
// on a tiny volume in a hidden viewport, while a reader looks at a stack, and MPR opens on
// it compiled.
import { cache, Enums, type RenderingEngine, type Types, utilities } from "@cornerstonejs/core";
import { getDiagonalLength } from "@kitware/vtk.js/Common/DataModel/BoundingBox";
import { createSeriesVolume } from "../../imaging/cornerstone_loader";
import type { VoxelKind } from "../../imaging/volume_body";
import { holdVolume } from "./volume_holders";

// vtk writes the most samples a ray can take into the shader as a constant, so each size of
// volume would build a shader of its own. The planes' shader gets this many, or the ray's
// own most where that is more; the loop stops at the ray's end either way.
const SAMPLES_PER_RAY = 4000;

type Bounds = Parameters<typeof getDiagonalLength>[0];

type VolumeMapper = {
  getInputData(): { getBounds(): Bounds };
  getSampleDistance(): number;
  getViewSpecificProperties(): Record<string, unknown>;
  setViewSpecificProperties(properties: Record<string, unknown>): void;
};

// Puts `volumeId` in a plane's viewport, drawn with the planes' one shader.
export async function setPlaneVolume(viewport: Types.IVolumeViewport, volumeId: string): Promise<void> {
  await viewport.setVolumes([{ volumeId }]);
  shareVolumeShader(viewport);
}

function shareVolumeShader(viewport: Types.IVolumeViewport): void {
  for (const { actor } of viewport.getActors()) {
    const mapper = (actor as unknown as { getMapper(): VolumeMapper }).getMapper();
    const samples = Math.ceil((getDiagonalLength(mapper.getInputData().getBounds()) ?? 0) / mapper.getSampleDistance());
    const replacement = {
      shaderType: "Fragment",
      originalValue: "//VTK::MaximumNumberOfSamples",
      replacementValue: String(Math.max(SAMPLES_PER_RAY, samples)),
      replaceFirst: true,
      replaceAll: false,
    };
    // The defaults' properties are one object shared by all mappers; this one gets its own.
    mapper.setViewSpecificProperties({ ...mapper.getViewSpecificProperties(), OpenGL: { ShaderReplacements: [replacement] } });
  }
}

const WARMUP_ID = "lumivane-warmup";
// How long the warm-up's draw may take before it is given up.
const DRAW_WAIT_MS = 5000;

// The renderer compiles the shader again for a texture of another format, or whose sides
// differ from the last one's in being powers of two or not. So the warm-up's volume is of
// the series' kind in those respects, and a warm-up is done once for each kind.
export interface VolumeShape {
  columns: number;
  rows: number;
  slices: number;
  modality: string;
  // How the volume's voxels are likely held (by the stack's image shown).
  kind: VoxelKind;
}

const warmed = new Map<string, Promise<void>>();

const isPowerOfTwo = (n: number) => n > 0 && (n & (n - 1)) === 0;

// Draws the planes' shader once for a volume of `shape`, the first time it is asked.
export function warmVolumeShader(engine: RenderingEngine, shape: VolumeShape): Promise<void> {
  const sides = [shape.columns, shape.rows, shape.slices].map((n) => (isPowerOfTwo(n) ? 4 : 3));
  const key = sides.join("x") + "-" + shape.kind;
  let warming = warmed.get(key);
  if (!warming) {
    warming = warm(engine, key, sides, shape).catch(() => undefined);
    warmed.set(key, warming);
  }
  return warming;
}

const VOXEL_ARRAYS = { int16: Int16Array, uint16: Uint16Array, float32: Float32Array };

async function warm(engine: RenderingEngine, key: string, [width, height, depth]: number[], { modality, kind }: VolumeShape): Promise<void> {
  const element = document.createElement("div");
  element.className = "volume-warmup";
  element.setAttribute("aria-hidden", "true");
  document.body.append(element);
  const id = `${WARMUP_ID}:${key}`; // of the volume and of its viewport
  holdVolume(element, id);
  try {
    const voxels = new VOXEL_ARRAYS[kind](width * height * depth);
    voxels[1] = 1;
    createSeriesVolume(id, {
      width, height, depth, minValue: 0, maxValue: 1,
      spacing: [1, 1, 1], origin: [0, 0, 0], row: [1, 0, 0], column: [0, 1, 0], normal: [0, 0, 1], voxels,
    }, { modality, frameOfReference: "" });
    engine.enableElement({ viewportId: id, type: Enums.ViewportType.ORTHOGRAPHIC, element, defaultOptions: { orientation: Enums.OrientationAxis.AXIAL, background: [0, 0, 0] } });
    const viewport = engine.getViewport(id) as Types.IVolumeViewport;
    await setPlaneVolume(viewport, id);
    viewport.setProperties({ voiRange: utilities.windowLevel.toLowHighRange(1, 0.5) });
    await new Promise<void>((drawn) => {
      const timer = setTimeout(drawn, DRAW_WAIT_MS);
      element.addEventListener(Enums.Events.IMAGE_RENDERED, () => { clearTimeout(timer); drawn(); }, { once: true });
      viewport.render();
    });
  } finally {
    if (engine.getViewport(id)) engine.disableElement(id);
    if (cache.getVolume(id)) cache.removeVolumeLoadObject(id);
    holdVolume(element, null);
    element.remove();
  }
}
