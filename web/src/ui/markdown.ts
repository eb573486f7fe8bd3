// The small Markdown subset of idea bodies: list items, small headings and paragraphs, with bold and code
// inside a line. The result is plain data; MarkdownText turns it into text nodes, so nothing in a body is ever
// read as HTML (bodies come from transcripts, memory files and other machines).

export type Span = { kind: 'text' | 'bold' | 'code'; text: string };

export type Block =
  | { kind: 'list'; items: Span[][] }
  | { kind: 'heading'; spans: Span[] }
  | { kind: 'paragraph'; spans: Span[] };

const LIST_ITEM = /^\s*[-*]\s+(.+)$/;
const HEADING = /^#{1,4}\s+(.*)$/;
// Bold needs at least one character between its asterisk pairs, code at least one between its backticks.
const INLINE = /\*\*(.+?)\*\*|`([^`]+)`/g;

export function parseInline(line: string): Span[] {
  const spans: Span[] = [];
  let at = 0;
  for (const match of line.matchAll(INLINE)) {
    const start = match.index ?? 0;
    if (start > at) spans.push({ kind: 'text', text: line.slice(at, start) });
    if (match[1] !== undefined) spans.push({ kind: 'bold', text: match[1] });
    else spans.push({ kind: 'code', text: match[2] });
    at = start + match[0].length;
  }
  if (at < line.length) spans.push({ kind: 'text', text: line.slice(at) });
  return spans;
}

export function parseMarkdown(text: string): Block[] {
  const blocks: Block[] = [];
  let list: Span[][] | null = null;
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trimEnd();
    const item = LIST_ITEM.exec(line);
    if (item) {
      if (!list) {
        list = [];
        blocks.push({ kind: 'list', items: list });
      }
      list.push(parseInline(item[1]));
      continue;
    }
    list = null;
    if (!line.trim()) continue;
    const heading = HEADING.exec(line);
    if (heading) blocks.push({ kind: 'heading', spans: parseInline(heading[1]) });
    else blocks.push({ kind: 'paragraph', spans: parseInline(line) });
  }
  return blocks;
}
