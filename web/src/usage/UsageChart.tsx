// The bars of the usage page: one per local day, output stacked on new input, drawn as the page's own SVG.
// Each bar carries its figures as a tooltip and as its accessible name; a day without usage keeps a faint
// stub on the baseline so gaps read as zero, not as missing.

import { useLanguage } from '../app/context';
import { fullCount, shortDate, usageDay } from '../i18n/format';
import type { Bar } from './usageReport';

const HEIGHT = 120;
const STUB = 1.5;

/** `slots`: the number of day slots across the chart (at least the number of bars); the bars fill the last ones. */
export function UsageChart({ bars, slots }: { bars: Bar[]; slots: number }) {
  const { t, lang } = useLanguage();
  if (bars.length === 0) return null;
  const slot = 10;
  const width = Math.max(slots, bars.length) * slot;
  const offset = width - bars.length * slot;
  return (
    <figure class="usage-chart">
      <svg
        class="usage-bars"
        viewBox={`0 0 ${width} ${HEIGHT}`}
        preserveAspectRatio="none"
        role="list"
        aria-label={t('usage.byDay')}
      >
        {bars.map((bar, i) => {
          const title = t('usage.barTitle', {
            day: shortDate(lang, usageDay(bar.day)),
            output: fullCount(lang, bar.output),
            input: fullCount(lang, bar.input),
          });
          const outputHeight = bar.outputShare * HEIGHT;
          const inputHeight = bar.inputShare * HEIGHT;
          const x = offset + i * slot + 1.5;
          const w = slot - 3;
          return (
            <g role="listitem" aria-label={title} key={bar.day} data-day={bar.day} class="usage-bar">
              <title>{title}</title>
              <rect class="bar-hit" x={offset + i * slot} y={0} width={slot} height={HEIGHT} />
              {outputHeight + inputHeight === 0 ? (
                <rect class="bar-zero" x={x} y={HEIGHT - STUB} width={w} height={STUB} />
              ) : (
                <>
                  <rect class="bar-input" x={x} y={HEIGHT - inputHeight} width={w} height={inputHeight} />
                  <rect
                    class="bar-output"
                    x={x}
                    y={HEIGHT - inputHeight - outputHeight}
                    width={w}
                    height={outputHeight}
                  />
                </>
              )}
            </g>
          );
        })}
      </svg>
      <figcaption class="usage-axis muted small">
        <span>{shortDate(lang, usageDay(bars[0].day))}</span>
        <span class="usage-legend">
          <span class="legend-swatch bar-output-swatch" />
          {t('usage.stat.output')}
          <span class="legend-swatch bar-input-swatch" />
          {t('usage.stat.input')}
        </span>
        <span>{shortDate(lang, usageDay(bars[bars.length - 1].day))}</span>
      </figcaption>
    </figure>
  );
}
