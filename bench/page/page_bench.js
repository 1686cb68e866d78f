// Runs in the app's page in a test start (page_bench.py puts `LUMIVANE_TEST` in front
// of it). Opens the imported CT series and measures, per step, the time from a scroll
// key to the first painted frame that shows the new image; beside it, the time of the
// page's own fetch of the same `/frame` body. Reports every sample.
"use strict";
(() => {
  if (window !== window.top) return;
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

  const index = () => Number((/Image (\d+)/.exec($(".viewport.active .overlay.bottom-left")?.textContent ?? "") ?? [0, 0])[1]);

  // From the key to the painted frame after the overlay names the new image.
  async function step(key) {
    const before = index();
    const start = performance.now();
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
    while (index() === before) await frame();
    await frame();
    return performance.now() - start;
  }

  async function fetchFrame(uid) {
    const start = performance.now();
    const response = await fetch(window.lumivane.imageUrl("/frame", { uid, frame: 1 }));
    await response.arrayBuffer();
    return performance.now() - start;
  }

  async function run() {
    (await until(() => $("dialog[open] button"), "the notice")).click();
    await window.lumivane.invoke("import_paths", { paths: [LUMIVANE_TEST.folder] });
    const studies = await window.lumivane.invoke("list_studies", {});
    const series = studies[0].series[0];
    $('.tab[data-screen="library"]').click();
    (await until(() => $("#studies figure"), "the series")).click();
    await until(() => index() > 0 && !$(".viewport.active").classList.contains("loading"), "the first image");
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Home", bubbles: true }));
    await until(() => index() === 1, "the first slice");
    await sleep(500);
    const out = { slices: series.instances.length, scrollFirst: [], scrollAgain: [], frameFetch: [] };
    // First pass: every frame new to the page (the back end decodes it, or has it cached
    // from the thumbnail and the opening image).
    for (let i = 1; i < series.instances.length; ++i) out.scrollFirst.push(await step("ArrowDown"));
    // Back up the stack: the page holds the images now.
    for (let i = 1; i < series.instances.length; ++i) out.scrollAgain.push(await step("ArrowUp"));
    // The page's fetch of each body, the back end's frame cache warm.
    for (const instance of series.instances) out.frameFetch.push(await fetchFrame(instance.sopUID));
    return out;
  }

  run().then((out) => report({ done: out }), (error) => report({ done: { error: String(error) + " " + error.stack } }));
})();
