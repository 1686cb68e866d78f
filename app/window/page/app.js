// A small page that lists the library's studies with a thumbnail of every series, and
// imports files or folders chosen in the system's dialog.
"use strict";
(() => {
  const { invoke, listen, imageUrl } = window.lumivane;
  const studiesView = document.getElementById("studies");
  const status = document.getElementById("status");
  const buttons = [document.getElementById("import-files"), document.getElementById("import-folder")];

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function showStudies(studies) {
    studiesView.replaceChildren();
    if (studies.length === 0) {
      studiesView.append(element("p", "empty", "The library is empty. Import DICOM files to begin."));
      return;
    }
    for (const study of studies) {
      const section = element("section", "study");
      section.append(element("h2", "", study.description || "Untitled study"));
      const meta = [study.patientName, study.date, study.modalities.join(", ")].filter(Boolean);
      section.append(element("div", "meta", meta.join(" · ")));
      const list = element("div", "series-list");
      for (const series of study.series) {
        const figure = element("figure");
        const image = element("img");
        image.alt = series.description || "Series";
        image.src = imageUrl("/thumb", { series: series.id });
        const count = series.instances.length;
        const caption = (series.modality ? series.modality + " · " : "") +
            (series.description || "Series") + " · " + count + (count === 1 ? " image" : " images");
        figure.append(image, element("figcaption", "", caption));
        list.append(figure);
      }
      section.append(list);
      studiesView.append(section);
    }
  }

  async function refresh() {
    try {
      showStudies(await invoke("list_studies"));
    } catch (error) {
      status.textContent = String(error);
    }
  }

  async function importFrom(folder) {
    buttons.forEach((b) => (b.disabled = true));
    try {
      const paths = await invoke("pick_paths", { folder });
      if (paths.length === 0) return;
      status.textContent = "Importing…";
      const summary = await invoke("import_paths", { paths });
      status.textContent = summary.added + " added, " + summary.duplicates + " already there, " +
          summary.issues.length + " not imported";
      await refresh();
    } catch (error) {
      status.textContent = String(error);
    } finally {
      buttons.forEach((b) => (b.disabled = false));
    }
  }

  buttons[0].addEventListener("click", () => importFrom(false));
  buttons[1].addEventListener("click", () => importFrom(true));
  listen("import-progress", (p) => {
    status.textContent = "Importing " + p.current + " of " + p.total + "…";
  });
  refresh();
})();
