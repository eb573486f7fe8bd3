// The briefing Claude Code gets when a session starts in this project: its size, a meter (full at 10000
// characters) and the text itself, unchanged and selectable.

import { useLanguage } from '../app/context';
import { briefingFill, type BriefingStats } from './projectDetail';

export function BriefingTab({ briefing }: { briefing: BriefingStats }) {
  const { t } = useLanguage();
  const fill = briefingFill(briefing.chars);
  return (
    <div class="project-briefing">
      <p class="muted">{t('project.briefing.hint')}</p>
      <p class="briefing-stats">
        {t('project.briefing.stats', { chars: briefing.chars, tokens: briefing.tokens, included: briefing.included })}
        {briefing.omitted > 0 && (
          <>
            {' · '}
            <span class="warn-text">{t('project.briefing.omitted', { n: briefing.omitted })}</span>
          </>
        )}
      </p>
      <div
        class="meter"
        role="meter"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(fill)}
        aria-label={t('project.briefing')}
      >
        <div class="meter-fill" style={{ width: `${fill}%` }} />
      </div>
      <pre class="briefing-text selectable">{briefing.text}</pre>
    </div>
  );
}
