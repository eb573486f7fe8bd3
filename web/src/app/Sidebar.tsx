// The sidebar: brand, the views, the project tab of the last project opened, and at the foot the update notes,
// usage and settings. Counts come from the last overview; every item carries its tour anchor.

import type { ComponentChildren } from 'preact';
import { useLanguage } from './context';
import { projectColor } from './colors';
import { Icon, BrandMark, type IconName } from '../ui/Icons';
import { shortcutLabel } from '../shell/platform';
import type { IntegrationStatus, Overview, UpdateStatus } from '../shell/records';
import { MoveNote, UpdateNote } from './screens';

export type ViewName = 'map' | 'ideas' | 'project' | 'inbox' | 'global' | 'usage' | 'settings';
export type View = { name: Exclude<ViewName, 'project'> } | { name: 'project'; id: number };

function Item({
  view,
  icon,
  label,
  active,
  onClick,
  onPress,
  children,
}: {
  view: ViewName;
  icon: IconName;
  label: string;
  active: boolean;
  onClick: () => void;
  /** The primary button went down on the item: its click comes when the button is released. */
  onPress?: () => void;
  children?: ComponentChildren;
}) {
  return (
    <button
      type="button"
      class={active ? 'nav-item active' : 'nav-item'}
      data-tour={`nav-${view}`}
      aria-current={active ? 'page' : undefined}
      onClick={onClick}
      onPointerDown={onPress && ((event) => event.button === 0 && onPress())}
    >
      <Icon name={icon} />
      <span class="nav-label">{label}</span>
      {children}
    </button>
  );
}

export interface SidebarProps {
  view: View;
  projectTab: number | null;
  overview: Overview | null;
  integration: IntegrationStatus | null;
  update: UpdateStatus | null;
  onShow: (view: View) => void;
  /** A press on the inbox's item while another screen shows (the read can start before the click). */
  onPressInbox: () => void;
  /** The same on the map's item. */
  onPressMap: () => void;
  onCloseProjectTab: () => void;
}

export function Sidebar({ view, projectTab, overview, integration, update, onShow, onPressInbox, onPressMap, onCloseProjectTab }: SidebarProps) {
  const { t } = useLanguage();
  const tabProject = projectTab === null ? undefined : overview?.projects.find((p) => p.id === projectTab);
  const showingTab = view.name === 'project' && view.id === projectTab;
  // A project that the overview no longer lists (it was removed) loses its tab unless it is on screen.
  const tabVisible = projectTab !== null && (!overview || tabProject !== undefined || showingTab);
  const settingsDot = integration !== null && (!integration.installed || integration.update_available);

  return (
    <nav class="sidebar">
      <div class="brand">
        <BrandMark size={18} />
        <span class="brand-name">Cairnstone</span>
      </div>
      <Item view="ideas" icon="search" label={t('nav.ideas')} active={view.name === 'ideas'} onClick={() => onShow({ name: 'ideas' })}>
        <span class="keycap">{shortcutLabel('K')}</span>
      </Item>
      <Item
        view="map"
        icon="map"
        label={t('nav.map')}
        active={view.name === 'map'}
        onClick={() => onShow({ name: 'map' })}
        onPress={view.name === 'map' ? undefined : onPressMap}
      />
      {tabVisible && projectTab !== null && (
        <div class={showingTab ? 'nav-item project-tab active' : 'nav-item project-tab'} data-tour="nav-project">
          <button type="button" class="project-tab-open" onClick={() => onShow({ name: 'project', id: projectTab })}>
            <span class="dot" style={{ background: projectColor(projectTab) }} />
            <span class="nav-label">{tabProject?.name ?? '…'}</span>
            {tabProject && tabProject.new_memories > 0 && <span class="badge">{tabProject.new_memories}</span>}
          </button>
          <button type="button" class="project-tab-close" aria-label={t('common.close')} title={t('common.close')} onClick={onCloseProjectTab}>
            <Icon name="x" size={12} />
          </button>
        </div>
      )}
      <Item
        view="inbox"
        icon="review"
        label={t('nav.inbox')}
        active={view.name === 'inbox'}
        onClick={() => onShow({ name: 'inbox' })}
        onPress={view.name === 'inbox' ? undefined : onPressInbox}
      >
        {overview && overview.inbox > 0 ? (
          <span class="badge badge-signal">{overview.inbox}</span>
        ) : overview && overview.suggestions > 0 ? (
          <span class="signal-dot" title={t('inbox.suggestions')} />
        ) : null}
      </Item>
      <Item view="global" icon="global" label={t('nav.global')} active={view.name === 'global'} onClick={() => onShow({ name: 'global' })}>
        {overview && <span class="count">{overview.global}</span>}
      </Item>
      <div class="sidebar-foot">
        {update && update.location !== 'ok' && <MoveNote location={update.location} />}
        {update?.ready && <UpdateNote version={update.ready} />}
        <Item view="usage" icon="usage" label={t('nav.usage')} active={view.name === 'usage'} onClick={() => onShow({ name: 'usage' })} />
        <Item view="settings" icon="settings" label={t('nav.settings')} active={view.name === 'settings'} onClick={() => onShow({ name: 'settings' })}>
          {settingsDot && <span class="signal-dot" />}
        </Item>
      </div>
    </nav>
  );
}
