// The drawer's reading view: the body, where the idea comes from, its earlier versions and its activity.

import { useLanguage } from '../app/context';
import { fullDateTime, relativeTime } from '../i18n/format';
import type { Memory } from '../shell/records';
import { MarkdownText } from '../ui/MarkdownText';
import { activityText, fileName, versionAuthorKey, type MemoryEvent, type MemoryVersion } from './drawerLogic';

export function OriginSection({ memory, onProject }: { memory: Memory; onProject: (id: number) => void }) {
  const { t, lang } = useLanguage();
  const rows: Array<[string, preact.ComponentChildren]> = [
    [
      'nav.projects',
      memory.project_id !== null ? (
        <button type="button" class="link-button" onClick={() => onProject(memory.project_id!)}>
          {memory.project_name ?? '?'}
        </button>
      ) : (
        '—'
      ),
    ],
    ['memory.author', t(`author.${memory.author}`)],
  ];
  if (memory.origin_session) rows.push(['memory.session', <span class="mono selectable">{memory.origin_session}</span>]);
  rows.push(['memory.created', fullDateTime(lang, memory.created_at)]);
  rows.push(['memory.updated', fullDateTime(lang, memory.updated_at)]);
  rows.push(['memory.uses', String(memory.use_count)]);
  if (memory.source_path) {
    rows.push([
      'memory.file',
      <span class="mono selectable" title={memory.source_path}>
        {fileName(memory.source_path)}
      </span>,
    ]);
  }
  return (
    <section class="drawer-section">
      <h3 class="drawer-section-title">{t('memory.origin')}</h3>
      <dl class="drawer-props">
        {rows.map(([key, value]) => (
          <div class="drawer-prop" key={key} data-prop={key}>
            <dt>{t(key)}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}

export function HistorySection({ versions }: { versions: MemoryVersion[] }) {
  const { t } = useLanguage();
  return (
    <section class="drawer-section">
      <h3 class="drawer-section-title">{t('memory.history')}</h3>
      {versions.length === 0 ? (
        <p class="drawer-muted">{t('memory.noHistory')}</p>
      ) : (
        versions.map((version) => (
          <details class="drawer-version" key={version.version}>
            <summary>
              {`v${version.version} · ${t(versionAuthorKey(version.changed_by))} · ${relativeTime(t, version.changed_at)}`}
            </summary>
            <div class="drawer-version-text">
              <strong class="selectable">{version.name}</strong>
              {version.description && <div class="drawer-muted selectable">{version.description}</div>}
              <MarkdownText text={version.body} />
            </div>
          </details>
        ))
      )}
    </section>
  );
}

export function ActivitySection({ events }: { events: MemoryEvent[] }) {
  const { t } = useLanguage();
  if (events.length === 0) return null;
  return (
    <section class="drawer-section">
      <h3 class="drawer-section-title">{t('memory.activity')}</h3>
      <ol class="drawer-timeline">
        {events.map((event, i) => (
          <li key={i}>
            <span class="drawer-time">{relativeTime(t, event.at)}</span>
            <span>{activityText(t, event)}</span>
          </li>
        ))}
      </ol>
    </section>
  );
}

export function BodySection({ body }: { body: string }) {
  return body.trim() ? <MarkdownText text={body} class="drawer-body" /> : null;
}
