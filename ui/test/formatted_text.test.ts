import assert from "node:assert/strict";
import { test } from "node:test";
import { FORMATTED_ELEMENTS, formattedHtml } from "../src/lib/formatted_text";

// Every tag of `html`, which must be one of the renderer's own elements, bare.
function tags(html: string): string[] {
  const found = [...html.matchAll(/<(\/?)([^\s>/]*)([^>]*)>/g)];
  for (const [whole, , name, rest] of found) {
    assert.ok((FORMATTED_ELEMENTS as readonly string[]).includes(name), `element ${whole} in ${html}`);
    assert.equal(rest, "", `attributes in ${whole}`);
  }
  return found.map((m) => m[1] + m[2]);
}

// Each input's HTML form, which holds the renderer's own bare elements only.
function expectHtml(cases: [string, string][]): void {
  for (const [input, html] of cases) {
    assert.equal(formattedHtml(input), html, input);
    tags(html);
  }
}

test("hostile text comes out as text, in the renderer's own bare elements only", () => {
  const cases: [string, string][] = [
    ['<img src=x onerror="alert(1)">', '<p>&lt;img src=x onerror=&quot;alert(1)&quot;&gt;</p>'],
    ["<script>alert(1)</script>", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"],
    ["[click](javascript:alert(1))", "<p>[click](javascript:alert(1))</p>"],
    ['<a href="jav&#x61;script:alert(1)">x</a>', "<p>&lt;a href=&quot;jav&amp;#x61;script:alert(1)&quot;&gt;x&lt;/a&gt;</p>"],
    ["**<b onclick=alert(1)>bold</b>**", "<p><strong>&lt;b onclick=alert(1)&gt;bold&lt;/b&gt;</strong></p>"],
    ["## <iframe src=//x></iframe>", "<h2>&lt;iframe src=//x&gt;&lt;/iframe&gt;</h2>"],
    ["- &lt;svg onload=alert(1)&gt;", "<ul><li>&amp;lt;svg onload=alert(1)&amp;gt;</li></ul>"],
    ['<div style="background:url(javascript:x)">', "<p>&lt;div style=&quot;background:url(javascript:x)&quot;&gt;</p>"],
    ["<!-- x --><p>raw</p>", "<p>&lt;!-- x --&gt;&lt;p&gt;raw&lt;/p&gt;</p>"],
  ];
  expectHtml(cases);
});

test("the report's Markdown keeps its shape", () => {
  const html = formattedHtml("# Title\r\n#### FINDINGS\nA line\nanother **bold** one\n\n- one\n* two\n1. first\n2. second\n\nIMPRESSION\n**Small nodule.**");
  assert.equal(html, "<h2>Title</h2><h4>FINDINGS</h4><p>A line<br>another <strong>bold</strong> one</p>" +
    "<ul><li>one</li><li>two</li></ul><ol><li>first</li><li>second</li></ol><p>IMPRESSION<br><strong>Small nodule.</strong></p>");
  assert.deepEqual(tags(html).filter((t) => !t.startsWith("/")), ["h2", "h4", "p", "br", "strong", "ul", "li", "li", "ol", "li", "li", "p", "br", "strong"]);
  assert.equal(formattedHtml("2 ** 3 and *x*"), "<p>2 ** 3 and <em>x</em></p>");
  assert.equal(formattedHtml(""), "");
});

test("italics, code spans and links, and the marks that stay text", () => {
  const cases: [string, string][] = [
    ["an *italic* and an _italic_ word", "<p>an <em>italic</em> and an <em>italic</em> word</p>"],
    ["run `ls -l **x**` now", "<p>run <code>ls -l **x**</code> now</p>"],
    ["see [the guide](https://example.org/a?b=1) first", "<p>see the guide (https://example.org/a?b=1) first</p>"],
    ["snake_case_name and 2 * 3 * 4", "<p>snake_case_name and 2 * 3 * 4</p>"],
    ["[local](file:///etc/passwd) and [mail](mailto:a@b.c)", "<p>[local](file:///etc/passwd) and [mail](mailto:a@b.c)</p>"],
    ['[x](https://a.b/"onmouseover=alert(1))', "<p>[x](https://a.b/&quot;onmouseover=alert(1))</p>"],
    ["- **Liver:** *normal*", "<ul><li><strong>Liver:</strong> <em>normal</em></li></ul>"],
  ];
  expectHtml(cases);
});
