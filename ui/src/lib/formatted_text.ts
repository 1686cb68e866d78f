// Formatted text from outside (a report's text, a model's answer) in the small Markdown
// the page shows formatted: headings, bold, bullet and numbered lists, paragraphs.
// Everything else stays text: no markup, link, attribute or entity of the input ever
// reaches the output as such, and the output uses only the elements below, bare.
import { el } from "./dom";

export interface Span {
  text: string;
  strong: boolean;
}

export type Block =
  | { kind: "heading"; level: number; spans: Span[] }
  | { kind: "list"; ordered: boolean; items: Span[][] }
  | { kind: "paragraph"; lines: Span[][] };

// The elements the HTML form uses, none with an attribute.
export const FORMATTED_ELEMENTS = ["h2", "h3", "h4", "h5", "h6", "p", "br", "strong", "ul", "ol", "li"] as const;

function spans(line: string): Span[] {
  // The odd parts of the split are the text between a pair of `**`.
  return line.split(/\*\*(.+?)\*\*/).map((text, i) => ({ text, strong: i % 2 === 1 })).filter((s) => s.text !== "");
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

function inline(line: Span[]): string {
  return line.map((s) => (s.strong ? `<strong>${escape(s.text)}</strong>` : escape(s.text))).join("");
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

function inlineNodes(line: Span[]): (Node | string)[] {
  return line.map((s) => (s.strong ? el("strong", { text: s.text }) : s.text));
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
