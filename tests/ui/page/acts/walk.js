// A generated walk of a reader (page_walk.py): each step played by real input, then the
// panes waited for until they show what the walk's model says, or the step fails with
// what they showed. A reload plays the act anew, which goes on from the step after it.

const WALK_PROGRESS = "lumivane-walk-step";
// How long the panes may take to show a step's outcome on a loaded machine.
const WALK_SETTLE_MS = 20000;

// What a pane's picture shows by its pixels: the greys at the centres of its four
// quadrants (square images, fitted), whether the picture is there at all (the black and
// the grey quadrants told apart) and whether it is inverted (the black quadrant white).
function pictureSeen(pane) {
  const greys = shownQuadrants(pane);
  const low = Math.min(...greys), high = Math.max(...greys);
  return { visible: high - low > 60, inverted: high > 200 };
}

function walkPaneSeen(pane, index) {
  const viewport = window.lumivane.viewportOf($(".viewport-element", pane));
  const name = STUDY_NAMES.find((n) => overlay(pane, "top-left").includes("· " + n)) ?? null;
  const plane = overlay(pane, "top-right");
  const seen = { study: name, image: imageIndex(pane)?.index ?? null, loading: pane.classList.contains("loading"),
    zoom: viewport?.getZoom?.() ?? null, plane };
  // The planes across the slices are not square: their inversion is the viewport's.
  if (index === 0 || !$$(".viewport-grid.layout-3").length) Object.assign(seen, pictureSeen(pane));
  else seen.inverted = Boolean(viewport?.getProperties?.().invert);
  return seen;
}

const STUDY_NAMES = ["Walk A", "Walk B", "Walk C"];

walkSeen.layoutNow = () => {
  const grid = $(".viewport-grid");
  return { "layout-1": "one", "layout-2": "two", "layout-3": "mpr" }[[...(grid?.classList ?? [])].find((c) => c.startsWith("layout-"))] ?? null;
};

function walkSeen() {
  const layout = walkSeen.layoutNow();
  const panes = $$(".viewport");
  const line = $(".study-line")?.textContent ?? "";
  return { layout, active: panes.findIndex((p) => p.classList.contains("active")), listed: STUDY_NAMES.find((n) => line.includes(n)) ?? null,
    panes: panes.map(walkPaneSeen) };
}

// Where the seen value differs from the expected one; empty when it shows it.
function walkDifferences(expected, seen) {
  const out = [];
  for (const key of ["layout", "active", "listed"]) if (expected[key] !== seen[key]) out.push(key);
  if (expected.panes.length !== seen.panes.length) return [...out, "panes"];
  expected.panes.forEach((want, i) => {
    const got = seen.panes[i];
    if (got.loading) out.push(`pane ${i} loading`);
    if (want.study !== got.study) out.push(`pane ${i} study`);
    // A plane across the slices has no acquired image of its own.
    if ((expected.layout !== "mpr" || i === 0) && want.image !== got.image) out.push(`pane ${i} image`);
    if (want.inverted !== got.inverted) out.push(`pane ${i} inversion`);
    if (got.visible === false) out.push(`pane ${i} picture`);
    if (!(got.zoom > 0.2 && got.zoom < 8)) out.push(`pane ${i} zoom`);
  });
  return out;
}

// The layouts that showed study `name` in every pane while a study opened: one that is
// not the study's own is a jump on the way (MPR's planes loading, then the stack).
function layoutsOnTheWay(name) {
  const seen = new Set();
  const watch = new MutationObserver(() => {
    const panes = $$(".viewport");
    if (panes.length && panes.every((p) => overlay(p, "top-left").includes("· " + name))) seen.add(walkSeen.layoutNow());
  });
  watch.observe($("#viewer-screen"), { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ["class"] });
  return { seen, stop: () => watch.disconnect() };
}

// Waits for the expected value to show twice, a moment apart; else the differences.
async function walkSettled(expected) {
  let last = null;
  for (let waited = 0; waited < WALK_SETTLE_MS; waited += 250) {
    await painted();
    last = walkSeen();
    if (walkDifferences(expected, last).length === 0) {
      await sleep(400);
      await painted();
      last = walkSeen();
      if (walkDifferences(expected, last).length === 0) return null;
    }
    await sleep(250);
  }
  return { seen: last, differences: walkDifferences(expected, last) };
}

const walkSeries = (studies, name) => studies.flatMap((s) => s.series).find((s) => s.description === name);

// A click on view `index`, off the middle where MPR's reference lines cross.
function walkViewPoint(index) {
  const box = $(".viewport-element", $$(".viewport")[index]).getBoundingClientRect();
  return { x: box.left + box.width * 0.3, y: box.top + box.height * 0.3 };
}

// Two clicks in a row are a double click, which gives a view the whole viewer: the next
// click comes after its wait.
async function walkClick(index) {
  await realClick(walkViewPoint(index));
  await sleep(600);
}

// `opening` is told just before the Library opens a study.
async function walkStep(action, studies, opening) {
  const [kind, arg] = action;
  const onViewer = async () => {
    if ($("#viewer-screen").hidden) await realClick(centreOf($('[data-screen="viewer"]')));
    // The keys go to the active view.
    if ($(".viewport.active") && !$(".viewport.active").contains(document.activeElement)) await walkClick($$(".viewport").findIndex((p) => p.classList.contains("active")));
  };
  switch (kind) {
    case "open": opening(); return realOpenFromLibrary(walkSeries(studies, arg).id);
    case "open-soon":
      await onViewer();
      await realKeys("s");
      await sleep(300);
      opening();
      return realOpenFromLibrary(walkSeries(studies, arg).id);
    case "mpr-leave":
      await onViewer();
      await realKeys("m");
      await sleep(action[2]);
      opening();
      return realOpenFromLibrary(walkSeries(studies, arg).id);
    case "views": await onViewer(); return realClick(centreOf(toolbarButton(arg === 1 ? "1 view" : "2 views")));
    case "click": await onViewer(); return walkClick(arg);
    case "mpr": await onViewer(); return realKeys("m");
    case "stack": await onViewer(); return realKeys("s");
    case "scroll": await onViewer(); return realKeys(...Array(Math.abs(arg)).fill(arg > 0 ? "Down" : "Up"));
    case "invert": await onViewer(); return realKeys("i");
    case "zoom": await onViewer(); return realKeys("plus", "plus", "minus");
    case "turn": await onViewer(); return realKeys("bracketright", "h");
    default: throw new Error("no such step " + kind);
  }
}

async function walk() {
  const { steps, first, at } = LUMIVANE_TEST.given;
  const out = {};
  const resumed = sessionStorage.getItem(WALK_PROGRESS);
  let next = resumed === null ? 0 : Number(resumed);
  sessionStorage.removeItem(WALK_PROGRESS);
  if (first && next === 0) {
    await acceptNotice(out);
    await importFolders();
  }
  await until(() => document.body.dataset.workspace === "ready", "the saved work");
  const studies = await window.lumivane.invoke("list_studies", {});
  // What shows after a start or a reload is the step before's outcome.
  if (next > 0 || !first) {
    const expected = steps[next - 1]?.expected ?? LUMIVANE_TEST.given.before;
    const fault = expected && (await walkSettled(expected));
    if (fault) return walkFailed(at + next - 1, expected, fault);
  }
  for (; next < steps.length; ++next) {
    const { action, expected } = steps[next];
    report({ log: "walk step " + (at + next) + " " + JSON.stringify(action) });
    if (action[0] === "restart") {
      await window.lumivaneBeforeClose();
      return out;
    }
    if (action[0] === "reload") {
      sessionStorage.setItem(WALK_PROGRESS, String(next + 1));
      location.reload();
      return new Promise(() => {});
    }
    const opened = action[0].startsWith("open") || action[0] === "mpr-leave" ? action[1] : null;
    let onTheWay = null;
    await walkStep(action, studies, () => { onTheWay = layoutsOnTheWay(opened); });
    const fault = expected && (await walkSettled(expected));
    onTheWay?.stop();
    const jumps = onTheWay && expected.listed === opened ? [...onTheWay.seen].filter((layout) => layout !== expected.layout) : [];
    if (fault || jumps.length) {
      return walkFailed(at + next, expected, { seen: fault?.seen ?? walkSeen(),
        differences: [...(fault?.differences ?? []), ...jumps.map((layout) => "shown in " + layout + " on the way")] });
    }
    if (LUMIVANE_TEST.given.shots) await shot("step-" + (at + next));
  }
  return out;
}

async function walkFailed(step, expected, fault) {
  await shot("failed");
  return { failed: { step, expected, ...fault } };
}

Object.assign(acts, { walk });
