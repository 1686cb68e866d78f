// The viewer worked by a person's hand (real pointer and key input on the display): the
// image slider, the keyboard's place after a list, a slider or the chat is used, MPR
// opened where the stack was with its reference lines, and compare's linked scrolling.

// The slider of `pane`, where it lies and the image the pane shows, with a picture
// taken for the thumb to be found in.
async function sliderSeen(pane, series, name) {
  await painted();
  const r = $(".slice-slider", pane).getBoundingClientRect();
  await shot(name);
  return { name, box: { left: r.left, top: r.top, right: r.right, bottom: r.bottom }, ...(await checkAgainstFrame(pane, series, shownWindow(pane))), count: imageIndex(pane).count };
}

// The image slider: its thumb where the image shown puts it, a click on its track, a
// drag of its thumb (and one sideways, which moves nothing), a key after it, and the
// same in a smaller window.
async function readingSlider() {
  const out = { steps: [] };
  const { pane, series } = await openPhantom();
  const slider = $(".slice-slider", pane);
  const moved = async (before, name, target = pane) => {
    await soon(() => imageIndex(target).index !== before, 3000);
    await waitForImage(target);
    out.steps.push(await sliderSeen(target, series, name));
  };
  out.steps.push(await sliderSeen(pane, series, "opened"));
  let box = slider.getBoundingClientRect();
  let before = imageIndex(pane).index;
  await realClick({ x: box.left + box.width / 2, y: box.top + 0.75 * box.height });
  await moved(before, "track-clicked");
  out.clickedAt = 0.75 * box.height;
  // The thumb taken where the image shown puts it, and dragged 80 px up.
  const thumbAt = (step) => box.top + THUMB / 2 + (step.index / (step.count - 1)) * (box.height - THUMB);
  const x = box.left + box.width / 2;
  let y = thumbAt(out.steps.at(-1));
  before = imageIndex(pane).index;
  await realDrag({ x, y }, { x, y: y - 80 }, 16);
  await moved(before, "thumb-dragged");
  // Across the strip, as the old sideways slider took it: the image stays.
  y = thumbAt(out.steps.at(-1));
  await realDrag({ x, y }, { x: x - 14, y }, 4);
  await sleep(300);
  out.steps.push(await sliderSeen(pane, series, "sideways"));
  before = imageIndex(pane).index;
  await realKeys("Down");
  await moved(before, "key-after");
  // A smaller window: the slider is the height of its pane still.
  report({ resize: { width: 1280, height: 800 } });
  await until(() => window.innerWidth === 1280 && window.innerHeight === 800, "the smaller window");
  await until(() => Math.abs(slider.getBoundingClientRect().height - pane.getBoundingClientRect().height) < 1, "the slider's new length");
  box = slider.getBoundingClientRect();
  before = imageIndex(pane).index;
  await realClick({ x: box.left + box.width / 2, y: box.top + 0.25 * box.height });
  await moved(before, "smaller-window");
  out.smallClickedAt = 0.25 * box.height;
  out.paneHeight = pane.getBoundingClientRect().height;
  return out;
}

// What the viewer shows and how: the image, its greys, the tool, the flips and the
// inversion, and the marks drawn.
function viewerState(pane) {
  const viewport = window.lumivane.viewportOf($(".viewport-element", pane));
  const camera = viewport.getCamera();
  return { image: imageIndex(pane), greys: shownQuadrants(pane), tool: $(".toolbar .tool.on")?.textContent ?? null,
    flipH: Boolean(camera.flipHorizontal), flipV: Boolean(camera.flipVertical), invert: Boolean(viewport.getProperties().invert),
    marks: markRows().length };
}

// The keyboard after a list, a slider and the chat are used: a rate picked from its
// list, then Home; New chat, then words typed and Backspace.
async function readingKeys() {
  const out = {};
  const { pane } = await openPhantom();
  const rate = $('select[aria-label="Cine frame rate"]');
  await realChoice(rate, -1);
  out.picked = { rate: rate.selectedOptions[0].textContent, focus: document.activeElement?.className ?? null };
  await shot("rate-picked");
  await realKeys("Home");
  await soon(() => imageIndex(pane).index === 0, 3000);
  out.afterHome = { index: imageIndex(pane).index, rate: rate.selectedOptions[0].textContent };
  await waitForImage(pane);
  const chat = toolbarButton("Assistant");
  await realClick(centreOf(chat));
  const box = await until(() => !$(".chat-panel").hidden && $(".chat-input"), "the assistant");
  await settledBoxes(1);
  out.before = viewerState(pane);
  await realClick(centreOf(toolbarButton("New chat")));
  await sleep(300);
  await realType("hello again");
  await sleep(500);
  out.typed = { text: box.value, focused: document.activeElement === box, ...viewerState(pane) };
  await shot("typed");
  await realKeys("BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace");
  await sleep(500);
  out.erased = { text: box.value, ...viewerState(pane) };
  return out;
}

// The slider thumb's length along the track, in CSS pixels (viewer.css).
const THUMB = 26;

Object.assign(acts, { readingSlider, readingKeys });
