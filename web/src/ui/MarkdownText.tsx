// Idea bodies as Markdown. Every piece of the body becomes a text node: no outside text is inserted as HTML.

import { parseMarkdown, type Span } from './markdown';

function Spans({ spans }: { spans: Span[] }) {
  return (
    <>
      {spans.map((span, i) =>
        span.kind === 'bold' ? (
          <strong key={i}>{span.text}</strong>
        ) : span.kind === 'code' ? (
          <code key={i}>{span.text}</code>
        ) : (
          span.text
        ),
      )}
    </>
  );
}

export function MarkdownText({ text, class: className }: { text: string; class?: string }) {
  const blocks = parseMarkdown(text);
  return (
    <div class={className ? `markdown selectable ${className}` : 'markdown selectable'}>
      {blocks.map((block, i) =>
        block.kind === 'list' ? (
          <ul key={i}>
            {block.items.map((item, j) => (
              <li key={j}>
                <Spans spans={item} />
              </li>
            ))}
          </ul>
        ) : block.kind === 'heading' ? (
          <h4 key={i}>
            <Spans spans={block.spans} />
          </h4>
        ) : (
          <p key={i}>
            <Spans spans={block.spans} />
          </p>
        ),
      )}
    </div>
  );
}
