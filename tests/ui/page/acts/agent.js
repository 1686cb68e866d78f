// The acts of an outside agent driving the viewer through the MCP server
// (page_agent.py runs the official MCP SDK client beside them): the page turns the MCP
// server on, takes the phantom and an MR, and watches what the agent does, taking the
// pictures of the agent's indicator, of compare and of cine, and telling the agent (a
// "lumivane-test: agent ..." line) when it has. Reads of image frames are held back
// while two calls run, as from a disk that stalls: one the agent withdraws by hanging up,
// one the page never answers in time; each is let go at its withdrawal.

async function agent() {
  const out = { calls: [], cancels: [] };
  const [phantom, mr, port, token] = LUMIVANE_TEST.folders;
  await acceptNotice(out);
  const tell = (what) => report({ log: "agent " + what });
  let ct, other, learnOther;
  const otherKnown = new Promise((resolve) => (learnOther = resolve));

  // The frame reads held back, each let go once `hold.until` has resolved.
  let hold = null;
  const held = [];
  const fetchFrame = window.fetch;
  window.fetch = async (input, init) => {
    const url = String(input);
    const gate = hold;
    if (gate && url.includes("/frame?") && await gate.holds(url)) {
      held.push(url);
      await gate.until;
    }
    return fetchFrame(input, init);
  };
  const cancelled = (id) => new Promise((resolve) => {
    const look = () => (out.cancels.includes(id) ? resolve() : setTimeout(look, 20));
    look();
  });
  window.lumivane.listen("viewer-tool-cancel", ({ id }) => out.cancels.push(id));
  // The agent's second capture: its image reaches the back end unreadable, a fault the
  // test start gives on asking; it ends with the agent's next call.
  let spoilt = null;
  window.lumivane.listen("viewer-tool", (call) => {
    out.calls.push({ id: call.id, name: call.name });
    if (spoilt !== null && call.id !== spoilt) {
      report({ fault: "none", command: "viewer_tool_reply" });
      spoilt = null;
    }
    if (call.name === "capture_viewport" && out.calls.filter((c) => c.name === call.name).length === 2) {
      report({ fault: "unreadable", command: "viewer_tool_reply", argument: "image" });
      spoilt = call.id;
    }
    // The agent's third open (after an unknown study and the phantom) is of the MR.
    if (call.name === "open_library_study" && out.calls.filter((c) => c.name === call.name).length === 3) {
      const holds = async (url) => (await otherKnown).instances.some((i) => url.includes("uid=" + encodeURIComponent(i.sopUID)));
      hold = { holds, until: cancelled(call.id) };
    } else if (call.name === "apply_viewer_preset" && call.args.preset === "embedded") {
      hold = { holds: () => true, until: cancelled(call.id) };
      out.neverAnswered = call.id;
    }
  });
  const indicator = () => $(".agent-indicator");

  // The agent may call as soon as the server is up and the studies are in the catalogue,
  // before the import's summary shows: the calls are watched from before it starts.
  for (const [name, value] of [["MCP_PORT", port], ["MCP_TOKEN", token], ["MCP_SERVER", "on"]]) {
    await window.lumivane.invoke("settings_put", { name, value });
  }
  await importFolders([phantom, mr]);
  const series = (await window.lumivane.invoke("list_studies", {})).flatMap((s) => s.series);
  ct = series.find((s) => s.description === "Quadrant phantom");
  other = series.find((s) => s.modality === "MR");
  learnOther(other);

  // The agent's open of the MR, its frames held: the indicator names it.
  await until(() => held.length > 0 && !indicator().hidden, () => "the held open of the MR (" + JSON.stringify(
      { held: held.length, indicator: !indicator().hidden, calls: out.calls.map((c) => c.name) }) + ")", 240000);
  out.indicator = { tool: $(".agent-tool").textContent, stop: $$("button", indicator()).map((b) => b.textContent) };
  await shot("indicator");
  tell("shot indicator");

  // Compare: two viewports, the MR in the second.
  await until(() => out.calls.some((c) => c.name === "select_viewer_series") && indicator().hidden && viewportsReady(2), "compare", 120000);
  await painted();
  out.compare = $$(".viewport").map((pane) => ({ active: pane.classList.contains("active"), image: imageIndex(pane) }));
  out.compareSeries = $(".series-item.on")?.dataset.series === other.id;
  await shot("compare");
  tell("shot compare");

  // Cine: the image moves on by itself.
  const toggle = await until(() => $(".cine-toggle.on"), "the cine playing", 120000);
  const seen = new Set();
  await until(() => {
    seen.add(imageIndex($(".viewport.active"))?.index);
    return seen.size >= 3;
  }, "the cine stepping", 30000);
  out.cine = { button: toggle.textContent, rate: $(".cine select").value, stepped: seen.size };
  // Back to one viewport (the phantom's): the series list is the phantom's study again.
  out.single = {
    viewports: $$(".viewport").length, on: $(".series-item.on")?.dataset.series,
    listed: $$(".series-item").map((i) => i.dataset.series), ct: ct.id, mr: other.id,
  };
  await shot("cine");
  tell("shot cine");

  await until(() => out.neverAnswered && out.cancels.includes(out.neverAnswered), "the withdrawal of the unanswered call", 240000);
  await until(() => document.body.dataset.shown === "library", "the agent's end", 120000);
  window.fetch = fetchFrame;
  out.cineAfter = $(".cine-toggle").textContent;
  out.annotations = (await window.lumivane.invoke("workspace_load", {})).annotations;
  // The phantom's values, image by image, for the capture's check.
  out.frames = [];
  for (const instance of ct.instances) out.frames.push(await quadrantValues(instance.sopUID));
  return out;
}

// The next start: the agent's length is still there.
async function agentAgain() {
  await until(() => document.body.dataset.workspace === "ready", "the saved work");
  return { annotations: (await window.lumivane.invoke("workspace_load", {})).annotations };
}

Object.assign(acts, { agent, agentAgain });
