// The settings page's own cards: how ideas are saved, the briefing size, the language, the tour and the data
// folder. Each save hands its changes to the page, which sends the whole settings record.

import { useEffect, useRef, useState } from 'preact/hooks';
import { runAction } from '../app/actions';
import { useLanguage } from '../app/context';
import { useActionDeps } from '../app/useActionDeps';
import { longDate } from '../i18n/format';
import { commands } from '../shell/commands';
import type { AppInfo, Settings } from '../shell/records';
import { Choice, Switch } from '../ui/controls';
import { Spinner } from '../ui/notes';
import { BRIEFING_MAX, BRIEFING_MIN, BRIEFING_STEP, briefingDisplay, freshStart } from './settingsLogic';

export type Save = (changes: Partial<Settings>) => unknown;

export function IdeasCard({ settings, save }: { settings: Settings; save: Save }) {
  const { t, lang } = useLanguage();
  return (
    <section class="card" data-card="ideas">
      <h2 class="card-title">{t('settings.ideas')}</h2>
      <Choice
        value={settings.auto_ideas}
        label={t('settings.ideas')}
        options={[
          { value: true, title: t('ideas.auto'), hint: t('ideas.autoHint') },
          { value: false, title: t('ideas.ask'), hint: t('ideas.askHint') },
        ]}
        onChange={(value) => save({ auto_ideas: value })}
      />
      <div class="setting-row">
        <Switch on={settings.catch_up_ideas} label={t('settings.catchUp')} onChange={(value) => save({ catch_up_ideas: value })} />
        <div>
          <div>{t('settings.catchUp')}</div>
          <div class="muted small">{t('settings.catchUpHint')}</div>
        </div>
      </div>
      <div class="setting-row spread" data-line="since">
        <span>
          {settings.ideas_since
            ? t('settings.since', { date: longDate(lang, new Date(settings.ideas_since)) })
            : t('settings.sinceAll')}
        </span>
        {settings.ideas_since ? (
          <button type="button" class="button small" onClick={() => save({ ideas_since: null })}>
            {t('settings.includeOld')}
          </button>
        ) : (
          <button type="button" class="button small" onClick={() => save({ ideas_since: freshStart() })}>
            {t('settings.startFresh')}
          </button>
        )}
      </div>
    </section>
  );
}

/** Moving the slider only changes the figure; releasing the pointer or a key saves it. */
export function BriefingCard({ settings, save }: { settings: Settings; save: Save }) {
  const { t } = useLanguage();
  const [shown, setShown] = useState(settings.briefing_chars);
  const dragging = useRef(false);
  // Every reading of the settings puts the stored value back, so a size the program keeps from its
  // environment shows as it answered; only a drag in progress keeps its own value.
  useEffect(() => {
    if (!dragging.current) setShown(settings.briefing_chars);
  }, [settings]);
  const commit = () => {
    dragging.current = false;
    if (shown !== settings.briefing_chars) save({ briefing_chars: shown });
  };
  return (
    <section class="card" data-card="briefing">
      <h2 class="card-title">{t('settings.briefing')}</h2>
      <p class="card-hint">{t('settings.briefingHint')}</p>
      <div class="setting-row">
        <input
          type="range"
          class="slider"
          min={BRIEFING_MIN}
          max={BRIEFING_MAX}
          step={BRIEFING_STEP}
          value={shown}
          aria-label={t('settings.briefing')}
          onInput={(e) => setShown(Number((e.target as HTMLInputElement).value))}
          onPointerDown={() => (dragging.current = true)}
          onPointerUp={commit}
          onKeyUp={commit}
        />
        <span class="mono briefing-value">{briefingDisplay(shown)}</span>
      </div>
    </section>
  );
}

export function LanguageCard({ settings, onChoose }: { settings: Settings; onChoose: (value: string) => void }) {
  const { t } = useLanguage();
  return (
    <section class="card" data-card="language">
      <h2 class="card-title">{t('settings.language')}</h2>
      <select
        class="select"
        aria-label={t('settings.language')}
        value={settings.language}
        onChange={(e) => onChoose((e.target as HTMLSelectElement).value)}
      >
        <option value="auto">{t('settings.auto')}</option>
        <option value="es">Español</option>
        <option value="en">English</option>
      </select>
    </section>
  );
}

export function TourCard({ onTour }: { onTour: () => void }) {
  const { t } = useLanguage();
  return (
    <section class="card" data-card="tour">
      <h2 class="card-title">{t('settings.tour')}</h2>
      <div class="setting-row spread">
        <span class="muted">{t('settings.tourHint')}</span>
        <button type="button" class="button" onClick={onTour}>
          {t('settings.tourShow')}
        </button>
      </div>
    </section>
  );
}

export function DataCard({ info, infoError }: { info: AppInfo | null; infoError: string | null }) {
  const { t } = useLanguage();
  const deps = useActionDeps();
  const [busy, setBusy] = useState(false);
  const reimport = async () => {
    setBusy(true);
    const counts = await runAction(deps, () => commands.refreshImport());
    setBusy(false);
    if (counts) deps.toast(t('settings.imported', { added: counts.added, updated: counts.updated, archived: counts.archived }));
  };
  return (
    <section class="card" data-card="data">
      <h2 class="card-title">{t('settings.data')}</h2>
      <p class="card-hint">{t('settings.dataHint')}</p>
      {info ? (
        <div class="mono selectable data-dir">{info.data_dir}</div>
      ) : (
        infoError && <div class="muted small selectable" data-line="info-error">{`${t('common.error')}: ${infoError}`}</div>
      )}
      <div class="setting-row spread">
        <button type="button" class="button" disabled={busy} onClick={() => void reimport()}>
          {busy && <Spinner />}
          {`↻ ${t('settings.reimport')}`}
        </button>
        <span class="muted" data-line="version">{`Cairnstone ${info?.version ?? '…'}`}</span>
      </div>
    </section>
  );
}
