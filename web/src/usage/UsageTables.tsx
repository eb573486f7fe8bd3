// The usage tables: by day (newest first), by chat (a known chat opens on the map) and by project (a project
// opens its page). Every figure is compact, with the full number as its tooltip.

import type { ComponentChildren } from 'preact';
import { useApp, useLanguage } from '../app/context';
import { compactCount, fullCount, shortDate, usageDay } from '../i18n/format';
import { newestFirst, type UsageReport, type UsageSums } from './usageReport';

export type UsageList = 'days' | 'chats' | 'projects';

function Figure({ n }: { n: number }) {
  const { lang } = useLanguage();
  return <span title={fullCount(lang, n)}>{compactCount(lang, n)}</span>;
}

function Row({ main, sums, id }: { main: ComponentChildren; sums: UsageSums; id: string }) {
  return (
    <tr data-row={id}>
      <td class="usage-main">{main}</td>
      <td class="num">
        <Figure n={sums.output} />
      </td>
      <td class="num">
        <Figure n={sums.input_new} />
      </td>
      <td class="num muted">
        <Figure n={sums.cache_read} />
      </td>
    </tr>
  );
}

export function UsageTable({
  report,
  list,
  onOpenChat,
}: {
  report: UsageReport;
  list: UsageList;
  onOpenChat: (id: string) => void;
}) {
  const { t, lang } = useLanguage();
  const { openProject } = useApp();
  const chatsWord = t('usage.col.chats').toLowerCase();
  const chatCount = (n: number) => (n === 1 ? t('usage.chatsOne') : `${fullCount(lang, n)} ${chatsWord}`);
  const first = { days: 'usage.col.day', chats: 'usage.col.chat', projects: 'usage.col.project' }[list];
  let rows;
  if (list === 'days') {
    rows = newestFirst(report.days).map((d) => (
      <Row
        key={d.day}
        id={d.day}
        sums={d}
        main={<span>{`${shortDate(lang, usageDay(d.day))} · ${chatCount(d.chats)}`}</span>}
      />
    ));
  } else if (list === 'chats') {
    rows = report.chats.map((c) => (
      <Row
        key={c.id}
        id={c.id}
        sums={c}
        main={
          <>
            {c.known ? (
              <button type="button" class="link-button" title={t('usage.openChat')} onClick={() => onOpenChat(c.id)}>
                {c.title}
              </button>
            ) : (
              <span>{c.title}</span>
            )}
            <div class="muted small">{`${c.project_name ?? t('usage.noProject')} · ${shortDate(lang, usageDay(c.last_day))}`}</div>
          </>
        }
      />
    ));
  } else {
    rows = report.projects.map((p) => (
      <Row
        key={String(p.project_id)}
        id={String(p.project_id)}
        sums={p}
        main={
          <>
            {p.project_id !== null ? (
              <button type="button" class="link-button" onClick={() => openProject(p.project_id as number)}>
                {p.name}
              </button>
            ) : (
              <span>{t('usage.noProject')}</span>
            )}
            <div class="muted small">{chatCount(p.chats)}</div>
          </>
        }
      />
    ));
  }
  return (
    <table class="usage-table" data-list={list}>
      <thead>
        <tr>
          <th>{t(first)}</th>
          <th class="num">{t('usage.stat.output')}</th>
          <th class="num">{t('usage.stat.input')}</th>
          <th class="num">{t('usage.stat.cache')}</th>
        </tr>
      </thead>
      <tbody>{rows}</tbody>
    </table>
  );
}
