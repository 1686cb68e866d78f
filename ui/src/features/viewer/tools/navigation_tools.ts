// The viewer tools that choose what the viewer shows: a study of the library or an
// example, a series, an image, a phase, the library screen; and the state as it is.
import { invoke } from "../../../backend";
import type { StudySummary } from "../../../imaging/types";
import { locate } from "../../../services/image_place";
import { type ExecutorTable, ToolRefusal } from "../../../services/viewer_tools";
import { EXAMPLES } from "../../../services/examples";
import { activeSeries, keepView, viewAnswer, type ViewerToolContext } from "./tool_context";

export function navigationExecutors(context: ViewerToolContext): ExecutorTable {
  const { viewer, library } = context;

  // Opens `study` as the library does (its saved layout comes back), on the series its
  // last view showed.
  const openStudy = async (study: StudySummary) => {
    const saved = context.workspace.studyViews.get()[study.id]?.slots[0];
    const series = (saved && locate([study], saved.target)?.series) || study.series[0];
    if (!series) throw new ToolRefusal("The study has no series to show.");
    await library.open(study, series);
  };

  return {
    get_viewer_state: async () => viewAnswer(context),

    list_example_studies: async () => ({
      result: { examples: EXAMPLES.map((e) => ({ id: e.id, title: e.title, modality: e.modality, images: e.images, ...(e.timePoints ? { timePoints: e.timePoints } : {}) })) },
    }),

    open_example_study: async (args, call) => {
      keepView(context, call);
      await invoke("open_sample", { id: args.id });
      call.check();
      await library.refresh();
      call.check();
      const study = library.studies().find((s) => s.exampleId === args.id);
      if (!study) throw new ToolRefusal("The example was imported but is not in the library.");
      await openStudy(study);
      call.check();
      return viewAnswer(context);
    },

    open_library_study: async (args, call) => {
      const study = viewer.aliases.study(library.studies(), args.studyId);
      if (!study) throw new ToolRefusal(`There is no study ${args.studyId} in the library. Read the viewer state for the study ids.`);
      keepView(context, call);
      await openStudy(study);
      call.check();
      return viewAnswer(context);
    },

    show_viewer_library: async (_args, call) => {
      keepView(context, call);
      viewer.pause();
      context.show("library");
      return viewAnswer(context);
    },

    select_viewer_series: async (args, call) => {
      const found = viewer.aliases.series(library.studies(), args.seriesId);
      if (!found) throw new ToolRefusal(`There is no series ${args.seriesId}. Read the viewer state for the series ids.`);
      keepView(context, call);
      context.show("viewer");
      await viewer.open(found.study, found.series);
      call.check();
      return viewAnswer(context);
    },

    navigate_viewer_slice: async (args, call) => {
      activeSeries(context);
      const { count } = viewer.position()!;
      if (args.slice > count) throw new ToolRefusal(`Image ${args.slice} is beyond the ${count} images of this series.`);
      keepView(context, call);
      await viewer.goToIndex(args.slice - 1);
      call.check();
      return viewAnswer(context);
    },

    step_viewer_slice: async (args, call) => {
      activeSeries(context);
      keepView(context, call);
      if (args.direction === "first") await viewer.first();
      else if (args.direction === "last") await viewer.last();
      else await viewer.scrollBy(args.direction === "next" ? args.count : -args.count);
      call.check();
      return viewAnswer(context);
    },

    navigate_viewer_phase: async (args, call) => {
      const temporal = activeSeries(context).temporal;
      if (!temporal) throw new ToolRefusal("The series shown has no phases.");
      if (args.phase > temporal.phases) throw new ToolRefusal(`Phase ${args.phase} is beyond the ${temporal.phases} phases of this series.`);
      keepView(context, call);
      await viewer.showPhase(args.phase - 1);
      call.check();
      return viewAnswer(context);
    },
  };
}
