// Runs in the app's page in a test start of the window (window_end_to_end.py puts the
// value `LUMIVANE_TEST` in front of it). It drives the page's own door to the program
// and reports through the test channel; the window then saves its picture and closes.
//
// First pass: an import of pydicom's files, the study list, a thumbnail and a frame over
// the image scheme, failures of the channel, the content security policy, an attempt to
// navigate away, and a frame of another origin that tries the channel. Then the page
// loads again to show the library; the second pass waits for its thumbnails and reports.
"use strict";
(() => {
  const report = (message) =>
    window.webkit.messageHandlers.lumivaneTest.postMessage(JSON.stringify(message));
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const log = (text) => report({ log: text });

  // A frame inside the page whose origin is not the app's (a sandbox gives it an opaque
  // one): it tries the channel both ways and tells the top window what it saw.
  if (window !== window.top) {
    const seen = [];
    window.addEventListener("message", (event) => seen.push(event.data));
    const handlers = window.webkit && window.webkit.messageHandlers;
    const direct = typeof (handlers && handlers.ipc);
    window.top.postMessage({ lumivane: "invoke", id: "probe", cmd: "list_studies", args: {} }, "*");
    setTimeout(() => {
      window.top.postMessage({ probe: { origin: window.origin, direct, replies: seen.filter(
          (m) => m && m.lumivane === "reply").length } }, "*");
    }, 1000);
    return;
  }

  // A start that only waits, for the driver to end the page's web process under it.
  if (LUMIVANE_TEST.wait) {
    log("waiting");
    return;
  }

  // A start whose page sends commands without pause, for the driver to close the window
  // while they arrive: tasks, an import, commands answered at once and the MCP server's
  // start. Nothing waits for their answers.
  if (LUMIVANE_TEST.flood) {
    floodCommands(LUMIVANE_TEST.flood).catch((error) => log("flood failed: " + String(error)));
    return;
  }

  // A start whose page shows a study in the viewer, then hides or shows the series list
  // and tells the driver at once, which ends the program by a signal before the page's
  // pause before saving has passed: the window's close saves it.
  if (LUMIVANE_TEST.signalled) {
    toggleSeriesList().catch((error) => log("signalled failed: " + String(error)));
    return;
  }

  async function toggleSeriesList() {
    const until = async (probe, what) => {
      for (let waited = 0; waited < 90000; waited += 50) {
        const value = probe();
        if (value) return value;
        await sleep(50);
      }
      throw new Error("waited in vain for " + what);
    };
    const notice = document.querySelector("dialog[open] button");
    if (notice) notice.click();
    await until(() => document.body.dataset.workspace === "ready", "the saved work");
    (await until(() => document.querySelector("#studies figure"), "the study list")).click();
    await until(() => {
      const pane = document.querySelector(".viewport.active");
      return pane && pane.querySelector("canvas") && !pane.classList.contains("loading");
    }, "the viewer");
    await sleep(1000);  // the opening's own save has passed
    const toggle = Array.from(document.querySelectorAll("button"))
        .find((b) => b.textContent === "Series");
    toggle.click();
    log("toggled");
  }

  async function floodCommands({ folder, port }) {
    while (!window.lumivane) await sleep(10);
    const calls = [
      ["mcp_status", {}],
      ["list_studies", {}],
      ["import_paths", { paths: [folder] }],
      ["settings_get", {}],
      ["review_status", {}],
    ];
    await window.lumivane.invoke("settings_put", { name: "MCP_PORT", value: String(port) });
    window.lumivane.invoke("settings_put", { name: "MCP_SERVER", value: "on" }).catch(() => {});
    for (let round = 0; ; ++round) {
      for (const [cmd, args] of calls) window.lumivane.invoke(cmd, args).catch(() => {});
      if (round === 10) log("flooding");
      await sleep(2);
    }
  }

  // A start whose page takes the viewer's calls and holds their answers back, for the
  // driver to see that a call waiting on the page ends when the page goes: first by a
  // reload, then (in the page loaded again) by the end of its web process; or, with
  // `stay`, when the window closes over a page that hangs. The calls come from the
  // driver's MCP client.
  if (LUMIVANE_TEST.hold) {
    holdViewerAnswers(LUMIVANE_TEST.hold).catch((error) => log("hold failed: " + String(error)));
    return;
  }

  async function holdViewerAnswers({ port, token, stay }) {
    let ready = false;
    const post = window.postMessage.bind(window);
    window.postMessage = (message, ...rest) => {
      if (message && message.lumivane === "invoke" && message.cmd === "viewer_tool_reply") return;
      if (message && message.lumivane === "invoke" && message.cmd === "viewer_ready") ready = true;
      post(message, ...rest);
    };
    while (!ready || !window.lumivane) await sleep(50);
    const reloaded = window.sessionStorage.getItem("lumivane-hold") !== null;
    window.lumivane.listen("viewer-tool", (call) => {
      log("held " + call.id);
      if (reloaded || stay) return;  // the driver ends the web process, or stops it
      window.sessionStorage.setItem("lumivane-hold", call.id);
      window.location.reload();
    });
    if (!reloaded) {
      for (const [name, value] of [["MCP_PORT", String(port)], ["MCP_TOKEN", token], ["MCP_SERVER", "on"]]) {
        await window.lumivane.invoke("settings_put", { name, value });
      }
      // The server starts behind the saved setting; the driver's call must find it listening.
      while (!(await window.lumivane.invoke("mcp_status", {})).running) await sleep(50);
    }
    log(reloaded ? "holding again" : "holding");
  }

  async function fetchRoute(route, params) {
    const response = await fetch(window.lumivane.imageUrl(route, params));
    const bytes = new Uint8Array(await response.arrayBuffer());
    return {
      status: response.status,
      type: response.headers.get("Content-Type"),
      cache: response.headers.get("Cache-Control"),
      length: bytes.length,
      head: Array.from(bytes.slice(0, 24)),
      text: response.status === 200 ? "" : new TextDecoder().decode(bytes),
    };
  }

  async function failure(cmd, args) {
    try {
      return { resolved: await window.lumivane.invoke(cmd, args) };
    } catch (error) {
      return { rejected: error };
    }
  }

  async function firstPass() {
    const out = {};
    const progress = [];
    window.lumivane.listen("import-progress", (p) => progress.push(p));
    out.summary = await window.lumivane.invoke("import_paths", { paths: [LUMIVANE_TEST.folder] });
    await sleep(100);  // events travel behind the answer's own message
    out.progress = progress;
    const studies = await window.lumivane.invoke("list_studies", {});
    out.studies = studies.length;
    const series = studies.flatMap((s) => s.series).find((s) => s.modality === "CT");
    out.thumb = await fetchRoute("/thumb", { series: series.id });
    out.frame = await fetchRoute("/frame", { uid: series.instances[0].sopUID, frame: "1" });
    out.notFound = await fetchRoute("/Thumb", { series: series.id });
    out.unknownCommand = await failure("list_studies ", {});
    out.badArguments = await failure("import_paths", { paths: "/tmp" });

    // The policy in force: an inline script does not run, and eval is refused.
    const inline = document.createElement("script");
    inline.textContent = "window.inlineRan = true;";
    document.head.append(inline);
    try {
      eval("1");
      out.evalRefused = false;
    } catch (error) {
      out.evalRefused = error instanceof EvalError;
    }
    out.inlineRan = window.inlineRan === true;

    // The view stays on the page: a navigation away is refused, so is a new window.
    const before = window.location.href;
    window.location.href = "https://example.org/";
    out.opened = window.open("https://example.org/") !== null;
    await sleep(500);
    out.stayed = window.location.href === before;

    // A frame of another origin: no answer reaches it, none comes to this window for it.
    const replies = [];
    const probe = new Promise((resolve) => {
      window.addEventListener("message", (event) => {
        const data = event.data;
        if (data && data.lumivane === "reply" && data.id === "probe") replies.push(data);
        if (data && data.probe && event.source === frame.contentWindow) resolve(data.probe);
      });
    });
    const frame = document.createElement("iframe");
    frame.sandbox = "allow-scripts";
    frame.src = "/index.html";
    frame.style.display = "none";
    document.body.append(frame);
    out.probe = await Promise.race([probe, sleep(8000).then(() => "no report")]);
    await sleep(300);
    out.probeReplies = replies.length;
    frame.remove();
    return out;
  }

  async function secondPass(first) {
    // The page lists the library on its own; wait for its thumbnails to arrive.
    for (let i = 0; i < 100; ++i) {
      const images = Array.from(document.querySelectorAll("#studies img"));
      if (images.length > 0 && images.every((img) => img.complete)) {
        first.shown = images.filter((img) => img.naturalWidth === 192).length;
        first.listed = images.length;
        break;
      }
      await sleep(100);
    }
    report({ done: first });
  }

  const saved = window.sessionStorage.getItem("lumivane-test");
  if (saved) {
    secondPass(JSON.parse(saved));
    return;
  }
  firstPass().then(
      (out) => {
        window.sessionStorage.setItem("lumivane-test", JSON.stringify(out));
        window.location.reload();
      },
      (error) => report({ done: { error: String(error) + " " + (error && error.stack) } }));
})();
