import { describe, expect, it } from 'vitest';
import { parseInline, parseMarkdown } from './markdown';

describe('inline marks', () => {
  const cases: Array<[input: string, want: ReturnType<typeof parseInline>]> = [
    ['plain', [{ kind: 'text', text: 'plain' }]],
    ['use **WAL** mode', [{ kind: 'text', text: 'use ' }, { kind: 'bold', text: 'WAL' }, { kind: 'text', text: ' mode' }]],
    ['run `make`', [{ kind: 'text', text: 'run ' }, { kind: 'code', text: 'make' }]],
    ['****', [{ kind: 'text', text: '****' }]],
    ['``', [{ kind: 'text', text: '``' }]],
    ['**a**`b`', [{ kind: 'bold', text: 'a' }, { kind: 'code', text: 'b' }]],
    ['`**not bold**`', [{ kind: 'code', text: '**not bold**' }]],
    ['2 ** 3 and 4 ** 5', [{ kind: 'text', text: '2 ' }, { kind: 'bold', text: ' 3 and 4 ' }, { kind: 'text', text: ' 5' }]],
  ];
  for (const [input, want] of cases) {
    it(JSON.stringify(input), () => expect(parseInline(input)).toEqual(want));
  }
});

describe('blocks', () => {
  it('groups consecutive items into one list and breaks it at anything else', () => {
    const blocks = parseMarkdown('# Setup\n- one\n  * two\n\n- three\nafter   \n####   small');
    expect(blocks.map((b) => b.kind)).toEqual(['heading', 'list', 'list', 'paragraph', 'heading']);
    expect(blocks[1]).toEqual({
      kind: 'list',
      items: [[{ kind: 'text', text: 'one' }], [{ kind: 'text', text: 'two' }]],
    });
    expect(blocks[3]).toEqual({ kind: 'paragraph', spans: [{ kind: 'text', text: 'after' }] });
  });

  it('keeps lines that only look like marks as paragraphs', () => {
    const blocks = parseMarkdown('#####  five\n-no space\n#tag');
    expect(blocks.map((b) => b.kind)).toEqual(['paragraph', 'paragraph', 'paragraph']);
  });

  it('skips blank lines and reads Windows line ends', () => {
    expect(parseMarkdown('a\r\n\r\n   \r\nb').map((b) => b.kind)).toEqual(['paragraph', 'paragraph']);
    expect(parseMarkdown('')).toEqual([]);
  });
});
