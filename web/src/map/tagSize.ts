// A project tag's texts and its size on screen, known without building it. The collision pass hides the tags
// that find no free place, which on a large map zoomed out is most of them; measuring each tag's element meant
// making, styling and laying out every one of them before the first frame, only to hide them
// (web/bench/mapSpeed.mjs). So a tag's size is worked out from its texts, measured in its fonts, and the box of
// `.map-project-tag` in map.css: the two must change together.

import type { MapProject } from '../shell/records';
import { countText, type Translator } from '../i18n/translate';

/** What a project's tag reads: the name line and the counts line under it. */
export interface TagTexts {
  name: string;
  locked: boolean;
  ideas: string;
  /** Ideas to review, after " · " in the warning colour. */
  proposed: string | null;
  /** While a drag may drop on the project: the pill that says what a drop does. */
  pill: string | null;
  /** Ideas shared in from other projects, as " → n", when there is no pill. */
  sharedIn: { text: string; title: string } | null;
}

export type DropMode = 'connect' | 'share' | null;

export function tagTexts(p: MapProject, t: Translator, target: boolean, dropMode: DropMode): TagTexts {
  return {
    name: p.name,
    locked: p.private,
    ideas: p.accepted === 1 ? t('map.group.idea') : p.accepted > 1 ? t('map.group.ideas', { n: p.accepted }) : t('map.group.none'),
    proposed: p.proposed > 0 ? t('map.group.proposed', { n: p.proposed }) : null,
    pill: target ? (dropMode === 'connect' ? t('map.drop.connect') : t('map.drop.share')) : null,
    sharedIn: !target && p.shared_in > 0 ? { text: ` → ${p.shared_in}`, title: countText(t, 'map.group.sharedIn', p.shared_in) } : null,
  };
}

/** The fonts of a tag's texts: the name, the counts line and the drop pill. */
export type TagFont = 'name' | 'counts' | 'pill';

/** The width in CSS pixels of a text set in one of the tag's fonts. */
export type Measure = (text: string, font: TagFont) => number;

// The box of `.map-project-tag` and its parts in map.css, in CSS pixels.
const PAD_X = 8;
const PAD_Y = 2;
const NAME_MAX = 260;
const DOT = 7;
const GAP = 6;
const LOCK = 12;
const NAME_LINE = 15 * 1.3;
const COUNTS_LINE = 11.5 * 1.3;
const PILL_MARGIN = 6;
const PILL_PAD_X = 7;

/** White space as the page sets it: runs collapse to one space, none at the ends of a line. */
const collapsed = (text: string) => text.replace(/[ \t\n\r\f]+/g, ' ').trim();

/**
 * A text's width as a layout counts it: in 64ths of a pixel, rounded up, so a line never comes out narrower
 * than its text.
 */
const laidOut = (width: number) => Math.ceil(width * 64) / 64;

/** The tag's size, rounded to whole pixels as an element's offset size is. */
export function tagSize(texts: TagTexts, measure: Measure): { w: number; h: number } {
  const name = Math.min(laidOut(measure(collapsed(texts.name), 'name')), NAME_MAX);
  const nameLine = DOT + GAP + name + (texts.locked ? GAP + LOCK : 0);
  const counts = texts.ideas + (texts.proposed ? ` · ${texts.proposed}` : '') + (texts.sharedIn?.text ?? '');
  let countsLine = laidOut(measure(counts, 'counts'));
  if (texts.pill) countsLine += PILL_MARGIN + 2 * PILL_PAD_X + laidOut(measure(texts.pill, 'pill'));
  return {
    w: Math.round(2 * PAD_X + Math.max(nameLine, countsLine)),
    h: Math.round(2 * PAD_Y + NAME_LINE + COUNTS_LINE),
  };
}

/** CSS font shorthands for the tag's texts, from the page's font families. */
export function tagFonts(serif: string, sans: string): Record<TagFont, string> {
  return { name: `15px ${serif}`, counts: `11.5px ${sans}`, pill: `600 11px ${sans}` };
}

/** Measures texts on a canvas of its own, each text once per font. */
export class TextRuler {
  private context: CanvasRenderingContext2D | null = null;
  private font: TagFont | null = null;
  private widths = new Map<string, number>();

  constructor(private fonts: Record<TagFont, string>) {}

  readonly measure: Measure = (text, font) => {
    const key = `${font}\n${text}`;
    let width = this.widths.get(key);
    if (width === undefined) {
      this.context ??= document.createElement('canvas').getContext('2d');
      if (!this.context) return 0;
      if (this.font !== font) this.context.font = this.fonts[font];
      this.font = font;
      width = this.context.measureText(text).width;
      this.widths.set(key, width);
    }
    return width;
  };
}
