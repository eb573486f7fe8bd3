// @vitest-environment happy-dom
import { render } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';
import { MarkdownText } from './MarkdownText';

let root: HTMLElement;
afterEach(() => root?.remove());

function draw(text: string) {
  root = document.createElement('div');
  document.body.append(root);
  render(<MarkdownText text={text} />, root);
  return root;
}

describe('MarkdownText', () => {
  it('shows markup from a body as text and never as elements', () => {
    const hostile = '<img src=x onerror="alert(1)"> **<b>bold</b>** `<script>x()</script>`\n- <a href="javascript:x">link</a>';
    const el = draw(hostile);
    expect(el.querySelectorAll('img, script, a, b').length).toBe(0);
    expect(el.querySelector('p')!.textContent).toBe('<img src=x onerror="alert(1)"> <b>bold</b> <script>x()</script>');
    expect(el.querySelector('strong')!.textContent).toBe('<b>bold</b>');
    expect(el.querySelector('code')!.textContent).toBe('<script>x()</script>');
    expect(el.querySelector('li')!.textContent).toBe('<a href="javascript:x">link</a>');
  });

  it('draws lists, headings and paragraphs as their elements', () => {
    const el = draw('## Title\n- a\n- b\nend');
    expect(el.querySelector('h4')!.textContent).toBe('Title');
    expect(el.querySelectorAll('ul > li').length).toBe(2);
    expect(el.querySelector('p')!.textContent).toBe('end');
    expect(el.firstElementChild!.classList.contains('selectable')).toBe(true);
  });
});
