// The page's import graph: fails on any import cycle among the modules under SRC, on an
// import of Cornerstone's packages outside the viewer feature and the imaging code (the
// only modules that may hold a viewport), and on an import from one feature's folder
// into another's (features meet only through the services they are made with).
//   node check_imports.mjs SRC
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";

const root = resolve(process.argv[2] ?? "");
if (!process.argv[2] || !existsSync(root)) {
  console.error("usage: node check_imports.mjs SRC");
  process.exit(2);
}
const CORNERSTONE = /^@cornerstonejs\//;
const MAY_IMPORT_CORNERSTONE = ["features/viewer/", "imaging/"];

// The feature folder `path` lies in ("features/<name>"), or null outside one.
function featureOf(path) {
  const match = /^features\/([^/]+)\//.exec(path);
  return match ? match[1] : null;
}

function modules(dir) {
  const found = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) found.push(...modules(path));
    else if (/\.tsx?$/.test(name) && !name.endsWith(".d.ts")) found.push(path);
  }
  return found;
}

// Every module named by an import or export statement, a side-effect import or a dynamic
// import; comments are blanked first so that an example in one does not count.
function specifiers(text) {
  const code = text.replace(/\/\*[\s\S]*?\*\//g, "").replace(/(^|[^:"'`\\])\/\/.*$/gm, "$1");
  const found = [];
  const forms = [/\b(?:import|export)\s[^"'`;]*?\bfrom\s*["']([^"']+)["']/g, /\bimport\s*["']([^"']+)["']/g, /\bimport\s*\(\s*["']([^"']+)["']\s*\)/g];
  for (const form of forms) for (const match of code.matchAll(form)) found.push(match[1]);
  return found;
}

function resolveLocal(from, specifier) {
  const base = resolve(dirname(from), specifier);
  for (const candidate of [base, base + ".ts", base + ".tsx", join(base, "index.ts")]) {
    if (existsSync(candidate) && statSync(candidate).isFile()) return candidate;
  }
  return null;
}

const graph = new Map();
const problems = [];
const name = (path) => relative(root, path).split("\\").join("/");
for (const file of modules(root)) {
  const edges = [];
  for (const specifier of specifiers(readFileSync(file, "utf8"))) {
    if (CORNERSTONE.test(specifier) && !MAY_IMPORT_CORNERSTONE.some((prefix) => name(file).startsWith(prefix))) {
      problems.push(`${name(file)} imports ${specifier} outside the viewer feature and the imaging code`);
    }
    if (!specifier.startsWith(".")) continue;
    const target = resolveLocal(file, specifier);
    if (!target) {
      problems.push(`${name(file)} imports ${specifier}, which is no module`);
      continue;
    }
    edges.push(target);
    const [from, to] = [featureOf(name(file)), featureOf(name(target))];
    if (from && to && from !== to) problems.push(`${name(file)} imports ${specifier} from the ${to} feature`);
  }
  graph.set(file, edges);
}

// Tarjan's strongly connected components: each component of more than one module, or a
// module that imports itself, is a cycle.
let counter = 0;
const index = new Map(), low = new Map(), stack = [], onStack = new Set();
function visit(node) {
  index.set(node, counter);
  low.set(node, counter++);
  stack.push(node);
  onStack.add(node);
  for (const next of graph.get(node) ?? []) {
    if (!index.has(next)) {
      visit(next);
      low.set(node, Math.min(low.get(node), low.get(next)));
    } else if (onStack.has(next)) {
      low.set(node, Math.min(low.get(node), index.get(next)));
    }
  }
  if (low.get(node) !== index.get(node)) return;
  const component = [];
  let member;
  do {
    member = stack.pop();
    onStack.delete(member);
    component.push(member);
  } while (member !== node);
  if (component.length > 1 || (graph.get(node) ?? []).includes(node)) problems.push(`import cycle: ${cycleThrough(node, new Set(component)).map(name).join(" → ")}`);
}

// One cycle through `start` inside its component, written as a path that returns to it.
function cycleThrough(start, members) {
  const previous = new Map([[start, null]]);
  const queue = [start];
  while (queue.length > 0) {
    const node = queue.shift();
    for (const next of graph.get(node) ?? []) {
      if (next === start) {
        const path = [node];
        while (previous.get(path[0])) path.unshift(previous.get(path[0]));
        return [...path, start];
      }
      if (members.has(next) && !previous.has(next)) {
        previous.set(next, node);
        queue.push(next);
      }
    }
  }
  return [start];
}

for (const node of [...graph.keys()].sort()) if (!index.has(node)) visit(node);
for (const problem of problems) console.log(problem);
if (problems.length > 0) process.exit(1);
console.log(`${graph.size} modules, no import cycle, Cornerstone only in the viewer and the imaging code, no feature importing another`);
