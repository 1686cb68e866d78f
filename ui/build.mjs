// Bundles the page into one folder: index.html, style.css (the page's own styles, then
// each feature's, by the feature's folder name), icon.svg and app.js.
//   node build.mjs OUT_DIR            the page
//   node build.mjs --tests OUT_DIR    the node tests of the pure modules and the stores,
//                                     one .mjs each
//   node build.mjs --script ENTRY OUT_FILE
//                                     one script of elsewhere (a bench's page) over the
//                                     page's packages, as one file
import { build } from "esbuild";
import { copyFileSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const tests = args[0] === "--tests";
const script = args[0] === "--script";
const out = tests ? args[1] : script ? args[2] : args[0];
if (!out) {
  console.error("usage: node build.mjs [--tests] OUT_DIR | --script ENTRY OUT_FILE");
  process.exit(2);
}
if (!script) mkdirSync(out, { recursive: true });

// vtk.js's XML writer, which the page never uses, asks for node's own modules; in the
// page they stand in as the browser's own URL and an event emitter that does nothing.
const nodeBuiltinStandIns = {
  name: "node-builtins-stand-ins",
  setup(b) {
    b.onResolve({ filter: /^(events|url)$/ }, (args) => ({ path: args.path, namespace: "empty" }));
    b.onLoad({ filter: /.*/, namespace: "empty" }, (args) => ({
      contents: args.path === "url"
        ? "module.exports = { URL: globalThis.URL, URLSearchParams: globalThis.URLSearchParams };"
        : "class EventEmitter { on() { return this; } off() { return this; } once() { return this; } emit() { return false; } }\n" +
          "module.exports = EventEmitter; module.exports.EventEmitter = EventEmitter;",
      loader: "js",
    }));
  },
};

if (script) {
  await build({
    entryPoints: [args[1]],
    outfile: out,
    bundle: true,
    format: "iife",
    target: "safari16",
    minify: true,
    nodePaths: [join(here, "node_modules")],
    plugins: [nodeBuiltinStandIns],
    logLevel: "warning",
  });
} else if (tests) {
  const entries = readdirSync(join(here, "test")).filter((f) => f.endsWith(".test.ts"));
  await build({
    entryPoints: entries.map((f) => join(here, "test", f)),
    outdir: out,
    outExtension: { ".js": ".mjs" },
    bundle: true,
    platform: "node",
    format: "esm",
    target: "node18",
    logLevel: "warning",
  });
} else {
  await build({
    entryPoints: [join(here, "src", "main.ts")],
    outfile: join(out, "app.js"),
    bundle: true,
    format: "iife",
    target: "safari16",
    minify: true,
    sourcemap: false,
    legalComments: "none",
    plugins: [nodeBuiltinStandIns],
    logLevel: "warning",
  });
  for (const file of ["index.html", "icon.svg"]) copyFileSync(join(here, "src", file), join(out, file));
  const features = join(here, "src", "features");
  const styles = [join(here, "src", "style.css")];
  for (const feature of readdirSync(features, { withFileTypes: true }).filter((d) => d.isDirectory()).map((d) => d.name).sort()) {
    for (const file of readdirSync(join(features, feature)).filter((f) => f.endsWith(".css")).sort()) styles.push(join(features, feature, file));
  }
  writeFileSync(join(out, "style.css"), styles.map((file) => readFileSync(file, "utf8")).join("\n"));
}
