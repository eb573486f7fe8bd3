// The tokens Claude Code spent, read from its transcripts by the program's usage scan: totals, a bar per day
// and tables by day, chat and project for 7 days, 30 days or all time. The report is read on opening, on a
// period change, on every refresh and whenever the background scan announces new figures; a report that was
// never scanned asks for one scan on its own. A failed read or scan keeps the figures already shown.

import { useEffect, useRef, useState } from 'preact/hooks';
import { useLanguage } from '../app/context';
import { useDataLoader } from '../app/dataLoader';
import { useEvent } from '../app/useEvent';
import { compactCount, fullCount, longDate, relativeTime, usageDay } from '../i18n/format';
import { commands } from '../shell/commands';
import { errorText } from '../shell/pageInterface';
import { Icon } from '../ui/Icons';
import { EmptyNote, ErrorPage, LoadingPage, Spinner } from '../ui/notes';
import { Tabs } from '../ui/Tabs';
import { UsageChart } from './UsageChart';
import { UsageTable, type UsageList } from './UsageTables';
import { bars, chartSlots, daySeries, neverScanned, seriesCap, type Period, type UsageReport } from './usageReport';
import './usage.css';

const PERIODS: Array<{ period: Period; key: string }> = [
  { period: 7, key: 'usage.period.7' },
  { period: 30, key: 'usage.period.30' },
  { period: null, key: 'usage.period.all' },
];

const LISTS: Array<{ list: UsageList; key: string }> = [
  { list: 'days', key: 'usage.byDay' },
  { list: 'chats', key: 'usage.byChat' },
  { list: 'projects', key: 'usage.byProject' },
];

function Stat({ label, n, apart }: { label: string; n: number; apart?: boolean }) {
  const { lang } = useLanguage();
  return (
    <div class={apart ? 'usage-stat apart' : 'usage-stat'}>
      <div class="usage-stat-value" title={fullCount(lang, n)}>
        {compactCount(lang, n)}
      </div>
      <div class="muted small">{label}</div>
    </div>
  );
}

export function UsagePage({ onOpenChat }: { onOpenChat: (chatId: string) => void }) {
  const { t, lang } = useLanguage();
  const [period, setPeriod] = useState<Period>(30);
  const [list, setList] = useState<UsageList>('days');
  const [report, setReport] = useState<UsageReport | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [announced, setAnnounced] = useState(0);
  const askedForScan = useRef(false);
  // A scan answers for the period it was asked with; once the period changed, its answer is dropped.
  const shownPeriod = useRef<Period>(period);
  shownPeriod.current = period;

  useEvent('usage-updated', () => setAnnounced((n) => n + 1));
  const loaded = useDataLoader(() => commands.usageReport(period) as Promise<UsageReport>, [period, announced]);
  useEffect(() => {
    if (loaded.data) {
      setReport(loaded.data);
      setError(null);
    }
  }, [loaded.data]);
  useEffect(() => {
    if (loaded.error) setError(loaded.error);
  }, [loaded.error]);

  // A scan is a read of Claude Code's files, not a change of the program's data: its answer replaces the
  // report here and nothing else needs to reload.
  const scan = async () => {
    const asked = period;
    setBusy(true);
    try {
      const fresh = (await commands.usageRefresh(asked)) as UsageReport;
      if (shownPeriod.current !== asked) return;
      setReport(fresh);
      setError(null);
    } catch (failure) {
      if (shownPeriod.current === asked) setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  useEffect(() => {
    if (report && neverScanned(report) && !askedForScan.current) {
      askedForScan.current = true;
      void scan();
    }
  }, [report]);

  let body;
  if (!report) body = error ? <ErrorPage error={error} /> : <LoadingPage />;
  else if (neverScanned(report) && (busy || !error)) {
    // The first scan reads every transcript once; until it answers there are no figures to show, not zeros.
    body = (
      <div class="loading-page usage-counting" aria-busy="true" data-state="counting">
        <Spinner />
        <span>{t('usage.counting')}</span>
      </div>
    );
  } else {
    const series = daySeries(report.days, new Date(), seriesCap(period));
    body = (
      <>
        {error && (
          <div class="usage-error">
            <ErrorPage error={error} onRetry={() => void scan()} />
          </div>
        )}
        <div class="usage-stats">
          <Stat label={t('usage.stat.output')} n={report.totals.output} />
          <Stat label={t('usage.stat.input')} n={report.totals.input_new} />
          <Stat label={t('usage.stat.chats')} n={report.chats.length} />
          <Stat label={t('usage.stat.cache')} n={report.totals.cache_read} apart />
        </div>
        <p class="muted small">{t('usage.hint')}</p>
        {report.days.length === 0 ? (
          <EmptyNote>{t('usage.empty')}</EmptyNote>
        ) : (
          <>
            <UsageChart bars={bars(series)} slots={chartSlots(period, series.length)} />
            <Tabs
              items={LISTS.map((item) => ({ value: item.list, label: t(item.key) }))}
              chosen={list}
              onChoose={setList}
            />
            <UsageTable report={report} list={list} onOpenChat={onOpenChat} />
          </>
        )}
        <p class="usage-foot muted small">
          {report.since && (
            <>
              {t('usage.since', { date: longDate(lang, usageDay(report.since)) })}
              <br />
            </>
          )}
          {t('usage.scope')}
        </p>
      </>
    );
  }

  return (
    <section class="page usage-page" data-screen="usage">
      <header class="usage-head">
        <div>
          <h1 class="page-title">{t('usage.title')}</h1>
          <p class="muted">{t('usage.subtitle')}</p>
        </div>
        <button type="button" class="button" disabled={busy} onClick={() => void scan()} data-action="usage-update">
          {busy ? <Spinner /> : <Icon name="spark" size={14} />}
          {busy ? t('usage.updating') : t('usage.update')}
        </button>
      </header>
      <div class="usage-periods">
        <div class="segmented" role="radiogroup" aria-label={t('usage.title')}>
          {PERIODS.map((item) => (
            <button
              type="button"
              role="radio"
              key={String(item.period)}
              data-period={String(item.period)}
              aria-checked={item.period === period}
              class={item.period === period ? 'segment chosen' : 'segment'}
              onClick={() => setPeriod(item.period)}
            >
              {t(item.key)}
            </button>
          ))}
        </div>
        <span class="muted small" data-line="updated">
          {report?.updated_at ? t('usage.updated', { when: relativeTime(t, report.updated_at) }) : t('usage.never')}
        </span>
      </div>
      {body}
    </section>
  );
}
