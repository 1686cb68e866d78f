// The peer of the page in page_bench: Cornerstone3D's stack viewport alone, in the same
// web view, over the same `/frame` bodies, with nothing of ours around it (no overlays,
// layers, marks, tools or prefetch). Its loader hands the viewport the stored samples
// rescaled in place when the values fit their type (else as floats), as the field's own
// DICOM loader does.
// Bundled by `node ui/build.mjs --script` into a global `lumivaneBare`.
import { Enums, imageLoader, init, metaData, RenderingEngine, type Types, utilities } from "@cornerstonejs/core";

const SCHEME = "bare";
const HEADER_BYTES = 64;
const urls = new Map<string, string>();
const windows = new Map<string, { center: number; width: number }>();
const geometry = new Map<string, { width: number; height: number }>();

function provide(type: string, imageId: string): unknown {
  const size = geometry.get(imageId);
  if (!urls.has(imageId)) return undefined;
  switch (type) {
    case "imagePlaneModule":
      return {
        rows: size?.height ?? 512,
        columns: size?.width ?? 512,
        imageOrientationPatient: [1, 0, 0, 0, 1, 0],
        rowCosines: [1, 0, 0],
        columnCosines: [0, 1, 0],
        imagePositionPatient: [0, 0, 0],
        pixelSpacing: [1, 1],
        rowPixelSpacing: 1,
        columnPixelSpacing: 1,
      };
    case "generalSeriesModule":
      return { modality: "CT", seriesInstanceUID: "bare", studyInstanceUID: "bare" };
    case "generalImageModule":
      return { instanceNumber: 1, sopInstanceUID: imageId };
    case "sopCommonModule":
      return { sopInstanceUID: imageId };
    case "imagePixelModule":
      return { samplesPerPixel: 1, photometricInterpretation: "MONOCHROME2", bitsAllocated: 16, bitsStored: 16, highBit: 15, pixelRepresentation: 1 };
    case "voiLutModule": {
      const window = windows.get(imageId);
      return window ? { windowCenter: [window.center], windowWidth: [window.width] } : undefined;
    }
    case "modalityLutModule":
      return { rescaleSlope: 1, rescaleIntercept: 0 };
    default:
      return undefined;
  }
}

// A grey 16-bit frame: its samples, rescaled in place when the modality values fit
// their type, else as 32-bit floats.
function load(imageId: string): { promise: Promise<Types.IImage> } {
  const promise = (async () => {
    const buffer = await (await fetch(urls.get(imageId)!)).arrayBuffer();
    const view = new DataView(buffer);
    const width = view.getUint32(4, true), height = view.getUint32(8, true), kind = view.getUint8(12);
    const slope = view.getFloat64(16, true), intercept = view.getFloat64(24, true);
    const bytes = buffer.slice(HEADER_BYTES, HEADER_BYTES + width * height * 2);
    const stored = kind === 2 ? new Int16Array(bytes) : new Uint16Array(bytes);
    let min = Infinity, max = -Infinity;
    for (let i = 0; i < stored.length; ++i) {
      const v = stored[i] * slope + intercept;
      if (v < min) min = v;
      if (v > max) max = v;
    }
    const [low, high] = kind === 2 ? [-32768, 32767] : [0, 65535];
    const inPlace = Number.isInteger(slope) && Number.isInteger(intercept) && min >= low && max <= high;
    const samples = inPlace ? stored : new Float32Array(stored.length);
    for (let i = 0; i < stored.length; ++i) samples[i] = stored[i] * slope + intercept;
    const center = view.getFloat64(32, true), breadth = view.getFloat64(40, true);
    const window = Number.isFinite(center) && breadth >= 1 ? { center, width: breadth } : { center: (min + max) / 2, width: Math.max(max - min, 1) };
    windows.set(imageId, window);
    geometry.set(imageId, { width, height });
    const voxelManager = utilities.VoxelManager.createImageVoxelManager({ width, height, numberOfComponents: 1, scalarData: samples });
    return {
      imageId,
      minPixelValue: min,
      maxPixelValue: max,
      slope: 1,
      intercept: 0,
      windowCenter: window.center,
      windowWidth: window.width,
      getPixelData: () => voxelManager.getScalarData(),
      rows: height,
      columns: width,
      height,
      width,
      color: false,
      rgba: false,
      numberOfComponents: 1,
      columnPixelSpacing: 1,
      rowPixelSpacing: 1,
      invert: false,
      photometricInterpretation: "MONOCHROME2",
      sizeInBytes: samples.byteLength,
      dataType: inPlace ? (kind === 2 ? "Int16Array" : "Uint16Array") : "Float32Array",
      voxelManager,
      preScale: { enabled: true, scaled: true, scalingParameters: { rescaleSlope: slope, rescaleIntercept: intercept, modality: "CT" } },
    } as unknown as Types.IImage;
  })();
  return { promise };
}

let engine: RenderingEngine | undefined;
let viewports = 0;

// A stack viewport over `element`, showing the frames at `frameUrls` from `start`; resolves
// once its first image is drawn. Its keys: ArrowDown and ArrowUp step through the stack.
async function open(element: HTMLDivElement, frameUrls: string[], start: number): Promise<Types.IStackViewport> {
  if (!engine) {
    init();
    imageLoader.registerImageLoader(SCHEME, load as unknown as Types.ImageLoaderFn);
    metaData.addProvider(provide, 10000);
    engine = new RenderingEngine("bare");
  }
  const viewportId = "bare-" + ++viewports;
  const ids = frameUrls.map((url) => {
    const id = `${SCHEME}:${url}`;
    urls.set(id, url);
    return id;
  });
  engine.enableElement({ viewportId, type: Enums.ViewportType.STACK, element, defaultOptions: { background: [0, 0, 0] } });
  const viewport = engine.getViewport(viewportId) as Types.IStackViewport;
  const drawn = new Promise((resolve) => element.addEventListener(Enums.Events.IMAGE_RENDERED, resolve, { once: true }));
  await viewport.setStack(ids, start);
  viewport.render();
  await drawn;
  element.addEventListener("keydown", (event) => {
    const step = event.key === "ArrowDown" ? 1 : event.key === "ArrowUp" ? -1 : 0;
    const next = viewport.getCurrentImageIdIndex() + step;
    if (step !== 0 && next >= 0 && next < ids.length) void viewport.setImageIdIndex(next);
  });
  return viewport;
}

function close(element: HTMLDivElement): void {
  for (const viewport of engine?.getViewports() ?? []) if (viewport.element === element) engine!.disableElement(viewport.id);
}

(globalThis as unknown as { lumivaneBare: object }).lumivaneBare = { open, close };
