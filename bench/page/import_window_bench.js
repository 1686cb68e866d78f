// Runs in the app's page in a test start (import_window_bench.py puts `LUMIVANE_TEST` and
// test_helpers.js in front of it). Drops the bench's CT folder on the library, as the dialog's OK hands its
// paths over, and times from the drop to the study listed with its thumbnail painted,
// stage by stage: the first progress shown, the import's summary (the back end's answer),
// the study's card, the thumbnail's image loaded, and the frame that shows it. Each stage is
// seen by an observer of the page's changes, at the change, so that the bench's own watching
// takes nothing from the import.
"use strict";
(() => {
  if (window !== window.top) return;
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));
  // A frame's callbacks run before it is painted: the one after them starts once the change
  // made before the first is on the screen.
  const painted = async () => {
    await frame();
    return frame();
  };

  // Resolves with probe()'s value once it has one, looked at after each change of the DOM
  // under `root`: at the moment of the change, and without keeping the page's thread busy
  // as a polling loop would while the import runs.
  const seen = (probe, root = document.body) => new Promise((resolve) => {
    const look = () => {
      const value = probe();
      if (!value) return false;
      resolve(value);
      return true;
    };
    if (look()) return;
    const observer = new MutationObserver(() => look() && observer.disconnect());
    observer.observe(root, { subtree: true, childList: true, attributes: true });
  });
  const loaded = (image) => image.complete && image.naturalWidth > 0 ? Promise.resolve()
    : new Promise((resolve, reject) => {
      image.addEventListener("load", resolve, { once: true });
      image.addEventListener("error", () => reject(new Error("the thumbnail did not load")), { once: true });
    });

  async function until(probe, what) {
    for (let waited = 0; waited < 120000; waited += 1) {
      const value = probe();
      if (value) return value;
      await new Promise((resolve) => setTimeout(resolve, 1));
    }
    throw new Error("waited in vain for " + what);
  }

  async function run() {
    (await until(() => $("dialog[open] button"), "the notice")).click();
    // The user is on the library, painted, when the dialog's OK comes.
    $('.tab[data-screen="library"]').click();
    await frame();
    await frame();
    await sleep(1000);
    // A frame's wait on the idle page, for comparison: a change, then the frame that shows it.
    const idleFrom = performance.now();
    $(".import-summary").dataset.probe = "1";
    const idleFrame = (await painted()) - idleFrom;
    if (LUMIVANE_TEST.bare) {
      // The import command alone, asked by the script as the library asks it, without the
      // library's screen: the floor of the window's import in the same program.
      const from = performance.now();
      await window.lumivane.invoke("import_paths", { paths: [LUMIVANE_TEST.folder] });
      return { bare: performance.now() - from };
    }
    const stages = {};
    let progressEvents = 0;
    const label = $(".import-progress");
    const watch = new MutationObserver(() => {
      progressEvents += 1;
      stages["first progress shown"] ??= performance.now() - start;
    });
    watch.observe(label, { subtree: true, characterData: true, childList: true, attributes: true });
    const transfer = new DataTransfer();
    transfer.setData("text/uri-list", "file://" + encodeURI(LUMIVANE_TEST.folder));
    const start = performance.now();
    const frames = [];
    let watching = true;
    // Asking for every frame makes the page paint more than it would: only the starts that
    // look for long frames do it.
    const tick = (t) => { frames.push(t - start); if (watching) requestAnimationFrame(tick); };
    if (LUMIVANE_TEST.frames) requestAnimationFrame(tick);
    $("#library-screen").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    await seen(() => !$(".import-summary").hidden, $(".import-summary"));
    stages["summary shown"] = performance.now() - start;
    const image = await seen(() => $("#studies figure img"), $("#studies"));
    stages["study listed"] = performance.now() - start;
    await loaded(image);
    stages["thumbnail loaded"] = performance.now() - start;
    // Whether the page's thread is free then: a task queued now runs at once if it is.
    setTimeout(() => (stages["page's thread free"] = performance.now() - start), 0);
    stages["thumbnail painted"] = (await painted()) - start;
    watch.disconnect();
    watching = false;
    // The longest waits between painted frames, where the page's thread or the paint was busy.
    const gaps = frames.slice(1).map((t, i) => [Math.round(frames[i]), Math.round(t - frames[i])]).sort((a, b) => b[1] - a[1]).slice(0, 4);
    const summary = $(".import-summary .summary-line").textContent;
    // The list and the thumbnail alone, each asked again (the thumbnail now cached).
    const listFrom = performance.now();
    await window.lumivane.invoke("list_studies", {});
    const list = performance.now() - listFrom;
    return { stages, summary, progressEvents, list, gaps: LUMIVANE_TEST.frames ? gaps : null, idleFrame };
  }

  run().then((out) => report({ done: out }), (error) => report({ done: { error: String(error) + " " + error.stack } }));
})();
