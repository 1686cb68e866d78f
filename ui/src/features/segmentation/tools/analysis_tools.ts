// The viewer tools of the image analyses (the anatomy segmentation and 3D model, the
// abdominal screen): each asks its service's command for the active series and answers
// what the viewer then shows, or its refusal as the error.
import type { ViewerService } from "../../../services/viewer_service";
import { type ExecutorTable, type ToolCall, ToolRefusal } from "../../../services/viewer_tools";
import { largestImage, screeningAnswer, structureFindings } from "../findings";
import type { SegmentationPanel } from "../segmentation_panel";
import { expandStructures } from "../structures";

export function analysisExecutors(viewer: ViewerService, anatomy: SegmentationPanel): ExecutorTable {
  const seriesId = () => {
    const series = viewer.active()?.series;
    if (!series) throw new ToolRefusal("No image is open in the viewer. Open a study first.");
    return series.id;
  };
  // The image shown, as "image of count", once the viewer has gone to 1-based `image`.
  const goTo = async (image: number | null, call: ToolCall) => {
    if (image === null) return null;
    await viewer.goToIndex(image - 1);
    call.check();
    const position = viewer.position();
    return position ? { of: position.count, image: position.index + 1 } : null;
  };
  // Segments and shows the structures asked for (the table's names or the groups);
  // none hides the overlay.
  const segmentAndShow = async (structures: string[], call: ToolCall) => {
    seriesId();
    const { names, grouped } = expandStructures(structures);
    if (names.length === 0) {
      anatomy.hide();
      return { structures: [], showing: null };
    }
    if (!anatomy.isOpen()) anatomy.setOpen(true);
    const record = await anatomy.run(names);
    call.check();
    const showing = await goTo(largestImage(record.structures, names), call);
    return { structures: structureFindings(record.structures, names, grouped), showing };
  };
  return {
    segment_anatomy: async (args, call) => ({ result: await segmentAndShow(args.structures, call) }),
    show_3d_model: async (args, call) => {
      if (args.structures.length === 0) {
        await anatomy.openVolume();
        return { result: { view: "volume" } };
      }
      const result = await segmentAndShow(args.structures, call);
      await anatomy.openSurfaces();
      return { result };
    },
    screen_abdomen: async (args, call) => {
      seriesId();
      if (!anatomy.isOpen()) anatomy.setOpen(true);
      const { record, outlined } = await anatomy.runScreen(args.organ ?? null);
      call.check();
      const showing = await goTo(outlined ? outlined.largestImage : null, call);
      return { result: screeningAnswer(record, outlined ? outlined.name : null, showing) };
    },
  };
}
