// Everything around the drawing: the toolbar with the counts, the global dock, the zoom controls, the hint
// bubble, the drag ghost, the tooltip of a hovered chat and the rail card with the next thing to do.

import type { ComponentChildren, Ref } from 'preact';
import { useState } from 'preact/hooks';
import { projectColor } from '../app/colors';
import { useApp, useLanguage } from '../app/context';
import { runAction } from '../app/actions';
import { commands } from '../shell/commands';
import type { CairnMap, IntegrationStatus, MapChat, Settings } from '../shell/records';
import { relativeTime } from '../i18n/format';
import { Spinner } from '../ui/notes';
import type { RailCard } from './rail';
import { countText } from '../i18n/translate';

const stop = (event: Event) => event.stopPropagation();

export function MapToolbar({
  data,
  viewSwitch,
  onPick,
  toolbarRef,
}: {
  data: CairnMap;
  viewSwitch: ComponentChildren;
  onPick?: () => void;
  toolbarRef: Ref<HTMLDivElement>;
}) {
  const { t } = useLanguage();
  const projects = data.projects.length;
  const chats = data.chats.length;
  return (
    <div class="map-toolbar" ref={toolbarRef} onPointerDown={stop} onDblClick={stop}>
      <div class="map-title-row">
        <h1 class="page-title">{t('map.title')}</h1>
        {viewSwitch}
      </div>
      <p class="map-hint">{t('map.hint')}</p>
      <div class="map-stats">
        <span>
          <b>{projects}</b> {t(projects === 1 ? 'map.stat.project' : 'map.stat.projects')}
        </span>
        <span>
          <b>{chats}</b> {t(chats === 1 ? 'map.stat.chat' : 'map.stat.chats')}
        </span>
        <span class={data.proposed > 0 ? 'warn' : undefined}>
          <b>{data.proposed}</b> {t('map.stat.proposed')}
        </span>
        <span>
          <b>{data.global}</b> {t('map.stat.global')}
        </span>
        {onPick && (
          <button type="button" class="button small" onClick={onPick}>
            {t('pick.open')}
          </button>
        )}
        {data.asked > 0 && (
          <span class="map-waiting">{data.asked === 1 ? t('pick.waitingOne') : t('pick.waiting', { n: data.asked })}</span>
        )}
      </div>
    </div>
  );
}

export function GlobalDock({
  count,
  pulse,
  drop,
  onOpen,
  onHover,
}: {
  count: number;
  pulse: boolean;
  /** During a drag: ready for an idea, armed with an idea over it, dim for anything else. */
  drop: 'ready' | 'armed' | 'dim' | null;
  onOpen: () => void;
  onHover: (over: boolean) => void;
}) {
  const { t } = useLanguage();
  return (
    <button
      type="button"
      class={['global-dock map-dock', pulse && 'pulse', drop].filter(Boolean).join(' ')}
      data-tour="global"
      data-drop={drop ?? undefined}
      title={t('map.globalDock.hint')}
      onPointerDown={stop}
      onDblClick={stop}
      onClick={onOpen}
      onPointerEnter={() => onHover(true)}
      onPointerLeave={() => onHover(false)}
    >
      <span class="map-dock-disc">{count}</span>
      <span class="map-dock-text">
        <b>{t('map.globalDock')}</b>
        <span>{drop === 'ready' || drop === 'armed' ? t('map.globalDock.drop') : t('map.globalDock.sub')}</span>
      </span>
    </button>
  );
}

export function ZoomControls({
  right,
  focused,
  onZoom,
  onFit,
}: {
  right: number;
  focused: boolean;
  onZoom: (factor: number) => void;
  onFit: () => void;
}) {
  const { t } = useLanguage();
  return (
    <div class="map-zoom" style={{ right: `${right}px` }} onPointerDown={stop} onDblClick={stop}>
      <button type="button" class="map-zoom-step" data-zoom="out" aria-label="−" onClick={() => onZoom(1 / 1.3)}>
        −
      </button>
      <button
        type="button"
        class="map-zoom-fit"
        data-zoom="fit"
        title={focused ? t('map.showAllHint') : undefined}
        onClick={onFit}
      >
        {focused ? t('map.showAll') : t('map.fit')}
      </button>
      <button type="button" class="map-zoom-step" data-zoom="in" aria-label="+" onClick={() => onZoom(1.3)}>
        +
      </button>
    </div>
  );
}

/** Beside the pointer during an idea drag (or a chat taken out of its cluster): what is dragged and where to. */
export function DragGhost({ ghostRef, place, label, count }: { ghostRef: Ref<HTMLDivElement>; place: string; label: string; count: number }) {
  return (
    <div class="map-ghost" ref={ghostRef} style={{ transform: place }} aria-hidden="true">
      <span class="map-ghost-arrow">→</span>
      <span class="map-ghost-label">{label}</span>
      {count > 0 && <span class="map-ghost-count">{count}</span>}
    </div>
  );
}

export function HintBubble({ usable, text }: { usable: number; text: ComponentChildren | null }) {
  const { t } = useLanguage();
  return (
    <div class="map-hint-bubble" role="status" style={{ left: `${usable / 2}px`, bottom: `${usable < 980 ? 72 : 22}px` }}>
      {text ?? (
        <>
          <b>{t('map.tidy.key')}</b> {t('map.tidy.rest')}
        </>
      )}
    </div>
  );
}

export function ChatTooltip({ chat, projectName, x, y }: { chat: MapChat; projectName: string; x: number; y: number }) {
  const { t } = useLanguage();
  return (
    <div class="map-tooltip" style={{ transform: `translate(${x + 14}px, ${y + 14}px)` }}>
      <div class="map-tooltip-title">{chat.title}</div>
      <div class="map-tooltip-meta">
        <span class="map-project-dot" style={{ background: projectColor(chat.project_id) }} />
        {projectName} · {relativeTime(t, chat.last_active_at)}
      </div>
      <div class="map-tooltip-meta">{chat.ideas === 1 ? t('map.group.idea') : t('map.group.ideas', { n: chat.ideas })}</div>
    </div>
  );
}

/** The card that says what the plugin needs, with the button that installs or reinstalls it. */
export function PluginCard({
  state,
  status,
  onIntegration,
}: {
  state: 'missing' | 'outdated';
  status: IntegrationStatus;
  onIntegration: (status: IntegrationStatus) => void;
}) {
  const { t } = useLanguage();
  const app = useApp();
  const [busy, setBusy] = useState(false);
  const install = async () => {
    setBusy(true);
    const answer = await runAction({ ...app, t }, () => commands.installIntegration(status.tools_allowed), t('settings.restart'));
    setBusy(false);
    if (answer) onIntegration(answer);
  };
  return (
    <div class="map-card" data-card="plugin">
      <h2>{state === 'missing' ? t('map.plugin.missing') : t('map.plugin.outdated')}</h2>
      <p>
        {state === 'missing'
          ? t('map.plugin.missingBody')
          : t('map.plugin.outdatedBody', { have: status.plugin_version ?? '?', want: status.app_version })}
      </p>
      <button type="button" class="button primary" disabled={busy} onClick={install}>
        {busy && <Spinner />}
        {state === 'missing' ? t('settings.install') : t('settings.reinstall')}
      </button>
    </div>
  );
}

export function MapRail({
  card,
  integration,
  onIntegration,
  settings,
  onReview,
  railRef,
}: {
  card: RailCard;
  integration: IntegrationStatus | null;
  onIntegration: (status: IntegrationStatus) => void;
  settings: Settings | null;
  onReview: () => void;
  railRef: Ref<HTMLDivElement>;
}) {
  const { t } = useLanguage();
  const app = useApp();
  const [busy, setBusy] = useState(false);
  if (!card) return null;
  let body: ComponentChildren;
  if (card.kind === 'plugin' && integration) {
    body = <PluginCard state={card.state} status={integration} onIntegration={onIntegration} />;
  } else if (card.kind === 'review') {
    body = (
      <div class="map-card" data-card="review">
        <h2>{countText(t, 'map.next.review', card.n)}</h2>
        <p>{t('map.next.reviewBody')}</p>
        <button type="button" class="button primary" onClick={onReview}>
          {t('map.next.reviewCta')}
        </button>
      </div>
    );
  } else if (card.kind === 'generate') {
    const start = async () => {
      if (!settings) return;
      setBusy(true);
      await runAction({ ...app, t }, () => commands.saveSettings({ ...settings, catch_up_ideas: true }), t('map.next.started'));
      setBusy(false);
    };
    body = (
      <div class="map-card" data-card="generate">
        <h2>{countText(t, 'map.next.generate', card.n)}</h2>
        {card.catchingUp ? (
          <p>{t('map.next.catchingUp')}</p>
        ) : (
          <>
            <p>{t('map.next.generateBody')}</p>
            <button type="button" class="button primary" disabled={busy || !settings} onClick={start}>
              {busy && <Spinner />}
              {t('map.next.generateCta')}
            </button>
          </>
        )}
      </div>
    );
  } else {
    return null;
  }
  return (
    <div class="map-rail" ref={railRef} onPointerDown={stop} onDblClick={stop}>
      {body}
    </div>
  );
}
