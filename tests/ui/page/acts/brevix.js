// The X-ray anatomy act: a radiograph's anatomy found through the test's service, the
// status while it runs, a first run cancelled, the structures listed and drawn over the
// image, their opacity changed, one hidden and a centre marked; then found again.

// Where image point (x, y) (the top-left corner of the first pixel is 0, 0) lies on the
// pane's canvases, in canvas pixels, by Cornerstone's own camera.
function imagePointOnCanvas(pane, x, y) {
  const viewport = window.lumivane.viewportOf($(".viewport-element", pane));
  const [cx, cy] = viewport.worldToCanvas(viewport.getImageData().imageData.indexToWorld([x - 0.5, y - 0.5, 0]));
  return [cx * devicePixelRatio, cy * devicePixelRatio];
}

// The layer canvas's pixels around image point (x, y): the strongest alpha and its colour.
function layerPixel(pane, x, y, reach = 0) {
  const canvas = $(".image-layers", pane);
  const [cx, cy] = imagePointOnCanvas(pane, x, y);
  const data = canvas.getContext("2d").getImageData(Math.round(cx) - reach, Math.round(cy) - reach, 2 * reach + 1, 2 * reach + 1).data;
  let best = [0, 0, 0, 0];
  for (let i = 0; i < data.length; i += 4) if (data[i + 3] > best[3]) best = Array.from(data.slice(i, i + 4));
  return best;
}

async function brevixOverlay() {
  const out = {};
  const [folder, gridToImage] = LUMIVANE_TEST.folders;
  const [scale, padLeft, padTop] = gridToImage.split(",").map(Number);
  const onImage = (gx, gy) => [gx * scale - padLeft, gy * scale - padTop];
  await acceptNotice(out);
  await importFolders([folder]);
  const series = (await window.lumivane.invoke("list_studies", {})).flatMap((s) => s.series).find((s) => s.modality === "CR");
  const pane = await openSeriesById(series.id);
  toolbarButton("X-ray anatomy").click();
  const panel = await until(() => !$(".brevix-panel").hidden && $(".brevix-panel"), "the anatomy panel");
  const find = await until(() => !$(".brevix-find", panel).disabled && $(".brevix-find", panel), "Find anatomy to be offered");
  // The service holds the first run: it is cancelled while it waits.
  find.click();
  out.status = await until(() => $(".brevix-status", panel).textContent, "the run's status");
  out.whileRunning = { cancel: !$(".brevix-cancel", panel).hidden, find: $(".brevix-find", panel).disabled };
  await shot("running");
  $(".brevix-cancel", panel).click();
  await until(() => !$(".brevix-find", panel).disabled, "Find anatomy offered again after the cancel");
  out.cancelled = {
    cancel: !$(".brevix-cancel", panel).hidden,
    status: $(".brevix-status", panel).textContent,
    error: $(".brevix-error", panel)?.textContent ?? null,
    structures: $$(".brevix-structure", panel).length,
  };
  // The cancel the user chose is said plainly, not in the failures' colour.
  out.cancelledColour = getComputedStyle($(".brevix-error", panel)).color;
  await painted();
  await shot("cancelled");

  find.click();
  await until(() => $$(".brevix-structure", panel).length > 0, "the structures found");
  out.afterRun = { cancel: !$(".brevix-cancel", panel).hidden, status: $(".brevix-status", panel).textContent };
  out.structures = $$(".brevix-structure span", panel).map((s) => s.textContent);
  out.meta = $(".brevix-results .meta", panel).textContent;

  const lung = onImage(75, 75), outside = onImage(20, 200), heart = onImage(130, 137.5);
  await until(() => layerPixel(pane, ...lung)[3] > 0, "the lungs drawn");
  await painted();
  out.lung = layerPixel(pane, ...lung);
  out.outside = layerPixel(pane, ...outside);
  out.heart = layerPixel(pane, ...heart);
  await shot("overlay");

  // The opacity slider moved to the full strength, and back.
  const opacity = $(".brevix-opacity", panel);
  out.opacityShown = Number(opacity.value);
  const setOpacity = (value) => {
    opacity.value = String(value);
    opacity.dispatchEvent(new Event("input", { bubbles: true }));
  };
  setOpacity(100);
  await until(() => layerPixel(pane, ...lung)[3] > out.lung[3], "the lungs drawn stronger");
  await painted();
  out.lungOpaque = layerPixel(pane, ...lung);
  setOpacity(70);
  await until(() => layerPixel(pane, ...lung)[3] === out.lung[3], "the lungs drawn as before");

  const row = (label) => $$(".brevix-structure", panel).find((r) => $("span", r).textContent === label);
  $("input", row("Lungs")).click();
  await until(() => layerPixel(pane, ...lung)[3] === 0, "the lungs hidden");
  out.lungHidden = layerPixel(pane, ...lung);
  out.heartStill = layerPixel(pane, ...heart);
  $(".brevix-centre", row("Heart")).click();
  await until(() => layerPixel(pane, ...heart, 2)[3] > 200, "the heart's centre marked");
  out.centre = layerPixel(pane, ...heart, 2);
  out.centreButtonOn = $(".brevix-centre", row("Heart")).classList.contains("on");
  await shot("centre");

  // Pressed again on this image, the anatomy found before comes back whole (the service is
  // asked once per image), and the panel says so.
  await realClick(centreOf(find));
  const again = await until(() => $(".brevix-again", panel), "the panel to say the result was found before");
  out.again = { text: again.textContent, structures: $$(".brevix-structure", panel).length,
    shown: $$(".brevix-structure input", panel).filter((b) => b.checked).length, centres: $$(".brevix-centre.on", panel).length };
  await shot("found-again");
  return out;
}

Object.assign(acts, { brevixOverlay });
