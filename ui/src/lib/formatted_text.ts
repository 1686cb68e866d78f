// Formatted text from outside (a report's text, a model's answer) in the small Markdown
// the page shows formatted: headings, bold, italics, code spans, http and https links,
// bullet and numbered lists, paragraphs. Everything else stays text: no markup,
// attribute or entity of the input ever reaches the output as such; the HTML form uses
// only the elements below, bare, and the page's form adds a link's address alone, to be
// opened outside the window.
import { el } from "./dom";

export type SpanStyle = "plain" | "strong" | "em" | "code" | "link";

export interface Span {
  text: string;
  style: SpanStyle;
  // A link's address: http or https, without spaces, quotes or angle brackets.
  href?: string;
}

export type Block =
  | { kind: "heading"; level: number; spans: Span[] }
  | { kind: "list"; ordered: boolean; items: Span[][] }
  | { kind: "paragraph"; lines: Span[][] };

// The elements the HTML form uses, none with an attribute.
export const FORMATTED_ELEMENTS = ["h2", "h3", "h4", "h5", "h6", "p", "br", "strong", "em", "code", "ul", "ol", "li"] as const;

// One inline mark a match: a code span, a link, bold, then italics by `*` or `_` (which
// neither open nor close inside a word, so that snake_case and 2 * 3 stay text).
const INLINE = new RegExp([
  /`([^`]+)`/.source,
  /\[([^\]]+)\]\((https?:\/\/[^\s()<>"']+)\)/.source,
  /\*\*(.+?)\*\*/.source,
  /(?<![\w*])\*(?![\s*])(.+?)(?<![\s*])\*(?![\w*])/.source,
  /(?<![\w_])_(?![\s_])(.+?)(?<![\s_])_(?![\w_])/.source,
].join("|"), "g");

function spans(line: string): Span[] {
  const out: Span[] = [];
  let at = 0;
  for (const match of line.matchAll(INLINE)) {
    if (match.index > at) out.push({ text: line.slice(at, match.index), style: "plain" });
    const [, code, linkText, href, strong, star, underscore] = match;
    if (code !== undefined) out.push({ text: code, style: "code" });
    else if (href !== undefined) out.push({ text: linkText, style: "link", href });
    else if (strong !== undefined) out.push({ text: strong, style: "strong" });
    else out.push({ text: star ?? underscore, style: "em" });
    at = match.index + match[0].length;
  }
  if (at < line.length) out.push({ text: line.slice(at), style: "plain" });
  return out;
}

type ListBlock = Extract<Block, { kind: "list" }>;
type ParagraphBlock = Extract<Block, { kind: "paragraph" }>;

export function formattedBlocks(markdown: string): Block[] {
  const blocks: Block[] = [];
  let list = null as ListBlock | null;
  let paragraph = null as ParagraphBlock | null;
  for (const raw of markdown.replace(/\r\n?/g, "\n").split("\n")) {
    const line = raw.trim();
    const heading = /^(#{1,6})\s+(.*)$/.exec(line);
    const item = /^[-*]\s+(.*)$/.exec(line) ?? /^\d+\.\s+(.*)$/.exec(line);
    if (!line) {
      paragraph = list = null;
    } else if (heading) {
      paragraph = list = null;
      blocks.push({ kind: "heading", level: Math.max(heading[1].length, 2), spans: spans(heading[2]) });
    } else if (item) {
      paragraph = null;
      const ordered = /^\d/.test(line);
      if (list?.ordered !== ordered) blocks.push((list = { kind: "list", ordered, items: [] }));
      list.items.push(spans(item[1]));
    } else {
      list = null;
      if (!paragraph) blocks.push((paragraph = { kind: "paragraph", lines: [] }));
      paragraph.lines.push(spans(line));
    }
  }
  return blocks;
}

function escape(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

// A link is written as its text and its address, so that the pasted text keeps both.
function inline(line: Span[]): string {
  return line.map((s) => {
    switch (s.style) {
      case "plain": return escape(s.text);
      case "link": return `${escape(s.text)} (${escape(s.href!)})`;
      default: return `<${s.style}>${escape(s.text)}</${s.style}>`;
    }
  }).join("");
}

// The HTML that word processors paste with its formatting.
export function formattedHtml(markdown: string): string {
  return formattedBlocks(markdown).map((block) => {
    switch (block.kind) {
      case "heading": return `<h${block.level}>${inline(block.spans)}</h${block.level}>`;
      case "paragraph": return `<p>${block.lines.map(inline).join("<br>")}</p>`;
      case "list": {
        const tag = block.ordered ? "ol" : "ul";
        return `<${tag}>${block.items.map((i) => `<li>${inline(i)}</li>`).join("")}</${tag}>`;
      }
    }
  }).join("");
}

// A link opens in another window, which the window hands to the system's browser: the
// page itself never leaves.
function inlineNodes(line: Span[]): (Node | string)[] {
  return line.map((s) => {
    switch (s.style) {
      case "plain": return s.text;
      case "link": return el("a", { text: s.text, attrs: { href: s.href!, target: "_blank", rel: "noopener noreferrer", title: s.href! } });
      default: return el(s.style, { text: s.text });
    }
  });
}

// The same as elements for the page itself, every piece of text set as text.
export function formattedNodes(markdown: string): HTMLElement[] {
  return formattedBlocks(markdown).map((block) => {
    switch (block.kind) {
      case "heading": return el(`h${block.level}` as "h2", {}, ...inlineNodes(block.spans));
      case "paragraph": return el("p", {}, ...block.lines.flatMap((line, i) => [...(i > 0 ? [el("br")] : []), ...inlineNodes(line)]));
      case "list": return el(block.ordered ? "ol" : "ul", {}, ...block.items.map((item) => el("li", {}, ...inlineNodes(item))));
    }
  });
}
