// Our own image and volume loaders for the viewports: the back end decodes, the page
// only turns the `/frame` and `/volume` bodies into Cornerstone images and volumes.
import { cache, imageLoader, metaData, type RenderingEngine, utilities, type Types } from "@cornerstonejs/core";
import { fetchBody, fetchPieces } from "../backend";
import { readFrameBody } from "./frame_body";
import { defaultWindow, toDisplayPixels } from "./frame_pixels";
import { FRAME_SCHEME, frameImageId, parseFrameImageId, VOLUME_SCHEME, volumeId } from "./image_ids";
import { createLocalVolume } from "./local_volume";
import { SliceRanges } from "./slice_ranges";
import type { Instance, SeriesSummary } from "./types";
import { type VolumeBody, VolumeBodyReader } from "./volume_body";
import { makeTextureStorage, type VolumeTexture, volumeRenderWindow, volumeTexture } from "./volume_texture";

type VoiWindow = { center: number; width: number };

const instances = new Map<string, Instance>();
const frameWindows = new Map<string, VoiWindow>();

// The stack of a series (or of one phase of it): one image id per frame, in series order.
export function seriesImageIds(series: SeriesSummary, phase = 0): string[] {
  const ids: string[] = [];
  for (const instance of series.instances) {
    for (let frame = 1; frame <= Math.max(instance.frames, 1); ++frame) {
      const id = frameImageId(instance.sopUID, frame);
      instances.set(id, instance);
      ids.push(id);
    }
  }
  if (!series.temporal) return ids;
  const per = series.temporal.slices;
  return ids.slice(phase * per, (phase + 1) * per);
}

export function instanceOf(imageId: string): Instance | undefined {
  return instances.get(imageId);
}

function planeOf(instance: Instance) {
  const orientation = instance.orientation.length === 6 ? instance.orientation : [1, 0, 0, 0, 1, 0];
  const spacing = instance.spacing.length === 2 ? instance.spacing : [1, 1];
  return {
    frameOfReferenceUID: instance.frameOfReference,
    rows: instance.rows,
    columns: instance.columns,
    imageOrientationPatient: orientation,
    rowCosines: orientation.slice(0, 3),
    columnCosines: orientation.slice(3, 6),
    imagePositionPatient: instance.position.length === 3 ? instance.position : [0, 0, 0],
    sliceThickness: instance.sliceThickness,
    sliceLocation: instance.sliceLocation,
    pixelSpacing: spacing,
    rowPixelSpacing: spacing[0],
    columnPixelSpacing: spacing[1],
    usingDefaultValues: instance.spacing.length !== 2,
  };
}

// A volume's value range, as the window of each of its slices: Cornerstone gives a new
// plane that window at once, where it would otherwise walk a slice's voxels for it.
const volumeWindows = new Map<string, VoiWindow>();

// `createLocalVolume` names a volume's slices "<volume id>_slice_<n>".
function volumeSliceWindow(imageId: string): VoiWindow | undefined {
  const slice = /_slice_\d+$/.exec(imageId);
  return slice ? volumeWindows.get(imageId.slice(0, slice.index)) : undefined;
}

function provide(type: string, imageId: string): unknown {
  const instance = instances.get(imageId);
  if (!instance) {
    const window = type === "voiLutModule" ? volumeSliceWindow(imageId) : undefined;
    return window && { windowCenter: [window.center], windowWidth: [window.width] };
  }
  switch (type) {
    case "imagePlaneModule":
      return planeOf(instance);
    case "generalSeriesModule":
      return { modality: instance.modality, seriesInstanceUID: instance.seriesUID, studyInstanceUID: instance.studyUID };
    case "generalImageModule":
      return { instanceNumber: instance.instanceNumber, sopInstanceUID: instance.sopUID };
    case "imagePixelModule": {
      const color = instance.photometric !== "MONOCHROME1" && instance.photometric !== "MONOCHROME2";
      return {
        samplesPerPixel: color ? 3 : 1,
        photometricInterpretation: color ? "RGB" : instance.photometric,
        rows: instance.rows,
        columns: instance.columns,
        bitsAllocated: color ? 8 : 32,
        bitsStored: color ? 8 : 32,
        highBit: color ? 7 : 31,
        pixelRepresentation: 1,
      };
    }
    case "voiLutModule": {
      const window = frameWindows.get(imageId);
      return window ? { windowCenter: [window.center], windowWidth: [window.width] } : undefined;
    }
    case "modalityLutModule":
      return { rescaleSlope: 1, rescaleIntercept: 0 };
    case "sopCommonModule":
      return { sopInstanceUID: instance.sopUID };
    default:
      return undefined;
  }
}

function loadFrame(imageId: string): { promise: Promise<Types.IImage> } {
  const promise = (async () => {
    const target = parseFrameImageId(imageId);
    if (!target) throw new Error("Unknown image.");
    const frame = readFrameBody(await fetchBody("/frame", { uid: target.sopUid, frame: target.frame }));
    const pixels = toDisplayPixels(frame);
    const window = defaultWindow(frame, pixels);
    frameWindows.set(imageId, window);
    const instance = instances.get(imageId);
    const spacing = instance && instance.spacing.length === 2 ? instance.spacing : [1, 1];
    const components = pixels.color ? 3 : 1;
    const voxelManager = utilities.VoxelManager.createImageVoxelManager({
      width: frame.width,
      height: frame.height,
      numberOfComponents: components,
      scalarData: pixels.values,
    });
    const image = {
      imageId,
      minPixelValue: pixels.min,
      maxPixelValue: pixels.max,
      slope: 1,
      intercept: 0,
      windowCenter: window.center,
      windowWidth: window.width,
      voiLUTFunction: undefined,
      getPixelData: () => voxelManager.getScalarData(),
      getCanvas: undefined,
      rows: frame.height,
      columns: frame.width,
      height: frame.height,
      width: frame.width,
      color: pixels.color,
      rgba: false,
      numberOfComponents: components,
      columnPixelSpacing: spacing[1],
      rowPixelSpacing: spacing[0],
      invert: frame.monochrome1,
      photometricInterpretation: pixels.color ? "RGB" : frame.monochrome1 ? "MONOCHROME1" : "MONOCHROME2",
      sizeInBytes: pixels.values.byteLength,
      dataType: pixels.color ? "Uint8Array" : "Float32Array",
      voxelManager,
      FrameOfReferenceUID: instance?.frameOfReference,
      preScale: {
        enabled: true,
        scaled: true,
        scalingParameters: { rescaleSlope: frame.rescaleSlope, rescaleIntercept: frame.rescaleIntercept, modality: instance?.modality },
      },
    };
    return image as unknown as Types.IImage;
  })();
  return { promise };
}

let registered = false;

export function registerLoaders(): void {
  if (registered) return;
  registered = true;
  imageLoader.registerImageLoader(FRAME_SCHEME, loadFrame as unknown as Types.ImageLoaderFn);
  // A volume's slices are made with the volume and kept in the cache; a viewport that
  // asks for one again gets it from there.
  imageLoader.registerImageLoader(VOLUME_SCHEME, ((imageId: string) => ({
    promise: (async () => {
      const image = cache.getImage(imageId);
      if (!image) throw new Error("That slice of the volume is no longer loaded.");
      return image;
    })(),
  })) as unknown as Types.ImageLoaderFn);
  metaData.addProvider(provide, 10000);
}

// The window a stack opens with: that of its middle image's file (or its value range).
export async function openingWindow(imageIds: string[]): Promise<VoiWindow | undefined> {
  const middle = imageIds[Math.floor(imageIds.length / 2)];
  if (!middle) return undefined;
  await imageLoader.loadAndCacheImage(middle);
  return frameWindows.get(middle);
}

const loadingVolumes = new Map<string, Promise<Types.IImageVolume>>();

// Whether a volume is on its way from the back end.
export function volumeLoading(): boolean {
  return loadingVolumes.size > 0;
}

// The volume of one phase of a series, built from the `/volume` body; the planes that ask
// for it while it loads share the one load. With the `engine` that will draw it, its
// texture is made there while the body is on its way.
export function loadSeriesVolume(series: SeriesSummary, phase: number, engine?: RenderingEngine): Promise<Types.IImageVolume> {
  const id = volumeId(series.id, phase);
  const cached = cache.getVolume(id);
  if (cached) return Promise.resolve(cached);
  let loading = loadingVolumes.get(id);
  if (!loading) {
    loading = fetchSeriesVolume(id, series, phase, engine).finally(() => loadingVolumes.delete(id));
    loadingVolumes.set(id, loading);
  }
  return loading;
}

async function fetchSeriesVolume(id: string, series: SeriesSummary, phase: number, engine?: RenderingEngine): Promise<Types.IImageVolume> {
  // Each stage is left as a measure on the page's timeline, for the benchmark to read.
  const requested = performance.now();
  const reader = new VolumeBodyReader();
  let decoding = 0;
  // The exact form: the values of the stack's frames, as 16-bit integers or floats.
  const first = series.instances[phase * (series.temporal?.slices ?? series.instances.length)] ?? series.instances[0];
  const voxels = first.rows * first.columns * (series.temporal?.slices ?? series.instances.length);
  const renderWindow = engine && volumeRenderWindow(engine);
  let texture: VolumeTexture | undefined;
  try {
    await fetchPieces("/volume", { series: series.id, phase, exact: 1 }, (piece) => {
      if (!reader.started) performance.measure("volume answer", { start: requested, end: performance.now() });
      const pushing = performance.now();
      reader.push(piece);
      decoding += performance.now() - pushing;
      const exact = reader.exactVoxels;
      if (!texture && exact && renderWindow) {
        const making = performance.now();
        texture = volumeTexture(id, exact.voxels);
        makeTextureStorage(texture, renderWindow, exact.dimensions, exact.voxels);
        performance.measure("volume texture storage made", { start: making, end: performance.now() });
      }
    }, () => {
      const preparing = performance.now();
      reader.prepare(voxels);
      performance.measure("volume room made", { start: preparing, end: performance.now() });
    });
    const body = reader.finish();
    const decoded = performance.now();
    performance.measure("volume fetch and read", { start: requested, end: decoded });
    performance.measure("volume reading, summed over the pieces", { start: requested, duration: decoding });
    const volume = createSeriesVolume(id, body, first, texture);
    performance.measure("volume create", { start: decoded, end: performance.now() });
    return volume;
  } catch (error) {
    // A texture made for a volume that did not come lets its storage go.
    if (texture && renderWindow) texture.releaseGraphicsResources(renderWindow);
    throw error;
  }
}

// A Cornerstone volume of a `/volume` body, in the cache under `id`; drawn through
// `texture` where one is made for its voxels already.
export function createSeriesVolume(id: string, body: VolumeBody, first: Pick<Instance, "modality" | "frameOfReference">, texture?: VolumeTexture): Types.IImageVolume {
  const direction = [...body.row, ...body.column, ...body.normal] as Types.Mat3;
  const bits = body.voxels.BYTES_PER_ELEMENT * 8;
  if (body.maxValue > body.minValue) volumeWindows.set(id, { center: (body.minValue + body.maxValue) / 2, width: body.maxValue - body.minValue });
  let ranges = body.sliceRanges;
  if (!ranges) {
    ranges = new SliceRanges(body.voxels, body.width * body.height, body.depth);
    ranges.scan(body.voxels.length);
  }
  const volume = createLocalVolume(id, {
    voxels: body.voxels,
    lows: ranges.lows,
    highs: ranges.highs,
    dimensions: [body.width, body.height, body.depth],
    spacing: body.spacing,
    origin: body.origin,
    direction,
    metadata: {
      BitsAllocated: bits,
      BitsStored: bits,
      SamplesPerPixel: 1,
      HighBit: bits - 1,
      PhotometricInterpretation: "MONOCHROME2",
      PixelRepresentation: body.voxels instanceof Uint16Array ? 0 : 1,
      Modality: first.modality,
      ImageOrientationPatient: [...body.row, ...body.column],
      PixelSpacing: [body.spacing[1], body.spacing[0]],
      FrameOfReferenceUID: first.frameOfReference,
      Columns: body.width,
      Rows: body.height,
      voiLut: [],
      VOILUTFunction: "LINEAR",
    } as unknown as Types.Metadata,
  });
  const drawn = texture ?? volumeTexture(id, body.voxels);
  (volume as unknown as { vtkOpenGLTexture: unknown }).vtkOpenGLTexture = drawn;
  // All its slices are new to the texture: marked so now that the volume is in the cache.
  drawn.modified();
  return volume;
}
