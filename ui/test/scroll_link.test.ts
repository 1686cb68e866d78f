import assert from "node:assert/strict";
import { test } from "node:test";
import type { SeriesSummary } from "../src/imaging/types";
import { type LinkedPane, ScrollLink } from "../src/features/viewer/scroll_link";

// A stack of `count` axial images `spacing` mm apart from `start`, in frame of reference `frame`.
function stack(id: string, frame: string, count: number, spacing: number, start = 0) {
  const series = { id, instances: Array.from({ length: count }, () => ({ frameOfReference: frame })) } as unknown as SeriesSummary;
  const pane = {
    series, phase: 0, at: 0, moves: [] as number[],
    isStack: () => true,
    index: () => pane.at,
    count: () => count,
    centre: () => [0, 0, start + spacing * pane.at],
    imageNearest: (p: ArrayLike<number>) => Math.max(0, Math.min(count - 1, Math.round((p[2] - start) / spacing))),
    async setIndex(index: number) {
      pane.at = index;
      pane.moves.push(index);
    },
  };
  return pane;
}

// Scrolls `pane` to `index` as the user does, and tells the link of each change as the
// viewer does (the other pane's change, once it shows it, too).
function scroll(link: ScrollLink, panes: ReturnType<typeof stack>[], pane: ReturnType<typeof stack>, index: number) {
  pane.at = index;
  const moved = panes.map((p) => p.moves.length);
  link.moved(pane);
  panes.forEach((p, i) => {
    if (p.moves.length > moved[i]) link.moved(p);
  });
}

test("linked views follow by slice position in one frame of reference, else by images", () => {
  // second series, the first scrolled from 0 to each index: where the second goes
  const cases: [string, ReturnType<typeof stack>, number[], number[]][] = [
    ["same frame, 5 mm slices from 1.25 mm beside 2.5 mm ones", stack("b", "F", 20, 5, 1.25), [1, 4, 49], [0, 2, 19]],
    ["another frame: as many images on", stack("b", "G", 30, 5, 1.25), [1, 4, 49], [1, 4, 29]],
  ];
  for (const [what, second, scrolls, expected] of cases) {
    const first = stack("a", "F", 60, 2.5);
    const panes = [first, second];
    const link = new ScrollLink(() => panes as LinkedPane[]);
    panes.forEach((p) => link.moved(p));
    assert.equal(link.on(), second.series.instances[0].frameOfReference === "F", what);
    if (!link.on()) link.toggle();
    const seen = scrolls.map((index) => (scroll(link, panes, first, index), second.at));
    assert.deepEqual(seen, expected, what);
    // The second scrolled by the user moves the first back by the same rule; what the
    // link sent never comes back as a move of its own.
    scroll(link, panes, second, 0);
    assert.equal(first.at, second.series.instances[0].frameOfReference === "F" ? 1 : 49 - 29, what);
  }
});

test("the toggle unlinks the views, and another series shown is no scroll", () => {
  const first = stack("a", "F", 60, 2.5), second = stack("b", "F", 20, 5, 1.25);
  const panes = [first, second];
  const link = new ScrollLink(() => panes as LinkedPane[]);
  panes.forEach((p) => link.moved(p));
  link.toggle();
  assert.equal(link.on(), false);
  scroll(link, panes, first, 10);
  assert.deepEqual(second.moves, []);
  link.toggle();
  // The second pane opens another series at image 7: the first stays where it is.
  panes[1] = stack("c", "F", 20, 5);
  panes[1].at = 7;
  link.moved(panes[1]);
  assert.equal(first.at, 10);
  assert.equal(link.on(), true, "another pair of series starts from the default");
});
