// Runs in the app's page in a test start (page_bench.py puts `LUMIVANE_TEST` and the
// bundled bare viewport, `lumivaneBare`, in front of it). Measures, in the same web view
// and on the same display:
//  - per scroll step, the time from a key to the painted frame that shows the new image,
//    in our page and in a bare Cornerstone3D stack viewport of the same size over the
//    same frames, first through the stack and again back up it;
//  - the opening of a series, from the click on its thumbnail to its first image painted
//    (and how often the viewport drew in its first second), beside a bare viewport's
//    opening of a series of its own: one `/frame` fetch and one draw;
//  - the page's own fetch of each `/frame` body.
// Reports every sample.
"use strict";
(() => {
  if (window !== window.top) return;
  const RENDERED = "CORNERSTONE_IMAGE_RENDERED";
  const report = (message) => window.webkit.messageHandlers.lumivaneTest.postMessage(JSON.stringify(message));
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const $ = (selector) => document.querySelector(selector);

  async function until(probe, what) {
    for (let waited = 0; waited < 60000; waited += 50) {
      const value = probe();
      if (value) return value;
      await sleep(50);
    }
    throw new Error("waited in vain for " + what);
  }

  const active = () => $(".viewport.active .viewport-element");
  const index = () => Number((/Image (\d+)/.exec($(".viewport.active .overlay.bottom-left")?.textContent ?? "") ?? [0, 0])[1]);

  // From `act` to the frame painted after the first drawing of `element` for which
  // `shown` holds.
  function painted(element, shown, act, what) {
    return new Promise((resolve, reject) => {
      const start = performance.now();
      const timer = setTimeout(() => reject(new Error("no drawing of " + what)), 10000);
      const drawn = () => {
        if (!shown()) return;
        element.removeEventListener(RENDERED, drawn);
        clearTimeout(timer);
        requestAnimationFrame(() => resolve(performance.now() - start));
      };
      element.addEventListener(RENDERED, drawn);
      act();
    });
  }

  // A scroll key, as the page gets it from the keyboard.
  function stepOurs(key) {
    const before = index();
    return painted(active(), () => index() !== before, () => document.body.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true })), "our step from " + before);
  }

  // The bare viewport's element over our active viewport's place, the same size.
  function bareElement() {
    const place = active().getBoundingClientRect();
    const element = document.createElement("div");
    element.tabIndex = 0;
    Object.assign(element.style, { position: "fixed", left: place.left + "px", top: place.top + "px", width: place.width + "px", height: place.height + "px", zIndex: 10000, background: "#000" });
    document.body.append(element);
    return element;
  }

  async function fetchFrame(uid) {
    const start = performance.now();
    const response = await fetch(window.lumivane.imageUrl("/frame", { uid, frame: 1 }));
    await response.arrayBuffer();
    return performance.now() - start;
  }

  const frameUrls = (series) => series.instances.map((instance) => window.lumivane.imageUrl("/frame", { uid: instance.sopUID, frame: 1 }));

  // Our opening of `series`: its thumbnail's click to the first image painted, and the
  // viewport's drawings in the second after the click.
  async function openOurs(series) {
    $('.tab[data-screen="library"]').click();
    const figure = await until(() => $(`#studies figure[data-series="${CSS.escape(series.id)}"]`), "the series");
    await sleep(300);
    let draws = 0;
    const count = () => ++draws;
    document.addEventListener(RENDERED, count, true);
    const time = await new Promise((resolve, reject) => {
      const start = performance.now();
      const timer = setTimeout(() => reject(new Error("no drawing of the opened series")), 10000);
      const drawn = (event) => {
        if (!event.target.closest?.(".viewport.active")) return;
        document.removeEventListener(RENDERED, drawn, true);
        clearTimeout(timer);
        requestAnimationFrame(() => resolve(performance.now() - start));
      };
      document.addEventListener(RENDERED, drawn, true);
      figure.click();
    });
    await sleep(1000);
    document.removeEventListener(RENDERED, count, true);
    return { time, draws };
  }

  async function openBare(series) {
    const element = bareElement();
    const start = performance.now();
    await lumivaneBare.open(element, frameUrls(series), Math.floor(series.instances.length / 2));
    await frame();
    const time = performance.now() - start;
    lumivaneBare.close(element);
    element.remove();
    return time;
  }

  async function run() {
    (await until(() => $("dialog[open] button"), "the notice")).click();
    await window.lumivane.invoke("import_paths", { paths: LUMIVANE_TEST.folders });
    const all = (await window.lumivane.invoke("list_studies", {}))[0].series;
    const series = all.reduce((a, b) => (b.instances.length > a.instances.length ? b : a));
    const small = all.filter((s) => s !== series);
    $('.tab[data-screen="library"]').click();
    (await until(() => $(`#studies figure[data-series="${CSS.escape(series.id)}"]`), "the series")).click();
    await until(() => index() > 0 && !$(".viewport.active").classList.contains("loading"), "the first image");
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Home", bubbles: true }));
    await until(() => index() === 1, "the first slice");
    await sleep(500);
    const n = series.instances.length;
    const out = { slices: n, openings: small.length / 2, ours: { scrollFirst: [], scrollAgain: [], open: [], draws: [] }, bare: { scrollFirst: [], scrollAgain: [], open: [] }, frameFetch: [] };
    // First pass: every frame new to the viewport (the back end decodes it, or has it
    // cached from the thumbnail and the opening image); then back up the stack, the
    // viewport holding the images.
    for (let i = 1; i < n; ++i) out.ours.scrollFirst.push(await stepOurs("ArrowDown"));
    for (let i = 1; i < n; ++i) out.ours.scrollAgain.push(await stepOurs("ArrowUp"));
    // The same in the bare viewport, over the same frames, which the back end holds now.
    const element = bareElement();
    const viewport = await lumivaneBare.open(element, frameUrls(series), 0);
    await sleep(500);
    const stepBare = (key) => {
      const before = viewport.getCurrentImageIdIndex();
      return painted(element, () => viewport.getCurrentImageIdIndex() !== before, () => element.dispatchEvent(new KeyboardEvent("keydown", { key })), "the bare step from " + before);
    };
    for (let i = 1; i < n; ++i) out.bare.scrollFirst.push(await stepBare("ArrowDown"));
    for (let i = 1; i < n; ++i) out.bare.scrollAgain.push(await stepBare("ArrowUp"));
    lumivaneBare.close(element);
    element.remove();
    // Openings, in turn, each of a series that neither has shown.
    for (let k = 0; k < small.length; k += 2) {
      const ours = await openOurs(small[k]);
      out.ours.open.push(ours.time);
      out.ours.draws.push(ours.draws);
      out.bare.open.push(await openBare(small[k + 1]));
    }
    // The page's fetch of each body, the back end's frame cache warm.
    for (const instance of series.instances) out.frameFetch.push(await fetchFrame(instance.sopUID));
    return out;
  }

  run().then((out) => report({ done: out }), (error) => report({ done: { error: String(error) + " " + error.stack } }));
})();
