import assert from "node:assert/strict";
import { test } from "node:test";
import { type BannerKey, bannersReplaced } from "../src/lib/banners";
import { pathsFromUriList } from "../src/lib/file_uris";
import { formatDicomDate, formatPersonName, importSummaryText, progressFraction, progressText } from "../src/lib/format";
import { shortcutFor } from "../src/lib/shortcuts";
import { CT_PRESETS, formatWindow } from "../src/features/viewer/window_presets";

test("dropped uri lists give local paths only", () => {
  const list = "# comment\r\nfile:///tmp/a%20b/CT.dcm\r\nfile://localhost/srv/x.zip\nhttps://example.org/y\nfile://other/z\nnot a uri\n";
  assert.deepEqual(pathsFromUriList(list), ["/tmp/a b/CT.dcm", "/srv/x.zip"]);
  assert.deepEqual(pathsFromUriList(""), []);
});

test("a message takes the place of its action's last one and of itself, three at most", () => {
  const error = (text: string, action?: string): BannerKey => ({ text, kind: "error", action });
  const shown = [error("Invalid ZIP directory.", "workspace-files"), error("The drop did not say where those files are.", "import"), error("Open an image to export it.")];
  const cases: [BannerKey, number[]][] = [
    [error("Cancelled.", "import"), [1]],
    [{ text: "The workspace was backed up.", kind: "info", action: "workspace-files" }, [0]],
    [error("Open an image to export it."), [2]],
    [{ text: "Open an image to export it.", kind: "info" }, [0]],  // a fourth: the oldest goes
    [error("Cancelled.", "remove"), [0]],
  ];
  for (const [next, gone] of cases) assert.deepEqual(bannersReplaced(shown, next), gone, next.text);
  assert.deepEqual(bannersReplaced(shown.slice(0, 1), error("Cancelled.")), []);
  assert.deepEqual(bannersReplaced([], error("Cancelled.")), []);
});

test("library values read as a person expects", () => {
  assert.equal(formatDicomDate("20040119"), "2004-01-19");
  assert.equal(formatDicomDate(" 2004 "), "2004");
  assert.equal(formatPersonName("Doe^Jane^M"), "Doe, Jane M");
  assert.equal(formatPersonName("CompressedSamples^CT1"), "CompressedSamples, CT1");
  assert.equal(formatPersonName("^^"), "");
  const cases: [{ added: number; duplicates: number; issues: unknown[] }, string][] = [
    [{ added: 1, duplicates: 0, issues: [] }, "1 image added."],
    [{ added: 28, duplicates: 0, issues: [{}] }, "28 images added, 1 file not imported."],
    [{ added: 0, duplicates: 5, issues: [{}, {}] }, "0 images added, 5 already in the library, 2 files not imported."],
  ];
  for (const [summary, text] of cases) assert.equal(importSummaryText(summary), text);
  assert.equal(progressText({ phase: "Reading DICOM images", current: 3, total: 10 }), "Reading DICOM images: 3 of 10");
  assert.equal(progressFraction({ current: 3, total: 0 }), 0);
  assert.equal(progressFraction({ current: 5, total: 4 }), 1);
});

test("keys do what the toolbar's titles say, on their own screen", () => {
  const press = (key: string, extra: Partial<{ ctrlKey: boolean; shiftKey: boolean }> = {}) =>
    ({ key, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...extra });
  const cases: [ReturnType<typeof press>, string, unknown][] = [
    [press("ArrowDown"), "viewer", { kind: "scroll", delta: 1 }],
    [press("PageUp"), "viewer", { kind: "scroll", delta: -10 }],
    [press("1"), "viewer", { kind: "preset", key: "1" }],
    [press("!", { shiftKey: true }), "viewer", { kind: "layout", count: 1 }],
    [press("@", { shiftKey: true }), "viewer", { kind: "layout", count: 2 }],
    [press("M", { shiftKey: true }), "viewer", { kind: "plane", plane: "mpr" }],
    [press("i"), "viewer", { kind: "invert" }],
    [press("i"), "library", null],
    [press("Escape"), "library", { kind: "cancel-import" }],
    [press("o", { ctrlKey: true, shiftKey: true }), "settings", { kind: "import", folder: true }],
    [press(",", { ctrlKey: true }), "viewer", { kind: "screen", screen: "settings" }],
  ];
  for (const [keyPress, screen, action] of cases) assert.deepEqual(shortcutFor(keyPress, screen), action, keyPress.key + " on " + screen);
});

test("CT presets have their own digits and read as W/L", () => {
  assert.equal(new Set(CT_PRESETS.map((p) => p.key)).size, CT_PRESETS.length);
  assert.equal(formatWindow({ center: 39.6, width: 400.2 }), "W 400 L 40");
});
