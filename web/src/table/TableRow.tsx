// One idea's row of the table: its tick, name and description, state, chat, project, shares, and the accept
// button with the idea menu. The cells follow the grouping's columns; long texts end in "…" within their cell.

import { useApp, useLanguage } from '../app/context';
import { discardWithUndo, runAction, type ActionDeps } from '../app/actions';
import { projectColor } from '../app/colors';
import type { GroupActions } from '../app/groupActions';
import type { TableGroupBy } from '../app/storage';
import { commands } from '../shell/commands';
import type { MapChat, MapProject } from '../shell/records';
import { Icon } from '../ui/Icons';
import { RowMenu, type MenuItem, type PickOption } from './RowMenu';
import { COLUMNS, gridTemplate, rowMinWidth, type Row } from './tableRows';

type Translate = ReturnType<typeof useLanguage>['t'];

export const pickOptions = (projects: readonly MapProject[], skip: (id: number) => boolean = () => false): PickOption[] =>
  projects.filter((p) => !skip(p.id)).map((p) => ({ id: p.id, name: p.name, private: p.private }));

/** The idea menu of a row: share, make global, copy, move, discard, each only where it applies. */
export function ideaMenu(row: Row, projects: readonly MapProject[], actions: GroupActions | null, deps: ActionDeps, t: Translate): MenuItem[] {
  const { idea } = row;
  const items: MenuItem[] = [];
  const own = idea.project_id;
  if (actions && row.state === 'accepted' && row.project !== null && !actions.isPrivate(row.project)) {
    const options = pickOptions(projects, (id) => id === own || id === row.project || row.shares.includes(id));
    if (options.length > 0)
      items.push({
        label: t('table.shareIdea'),
        pick: { hint: t('share.pick'), multi: true, options, confirm: (ids) => void actions.shareNow(() => commands.shareIdeas([idea.id], ids), idea.name) },
      });
  }
  if (row.state !== 'global') {
    items.push({ label: t('table.makeGlobal'), run: () => void runAction(deps, () => commands.makeGlobal(idea.id), t('idea.toast.global')) });
    const others = pickOptions(projects, (id) => id === own);
    if (actions && others.length > 0) {
      items.push({ label: t('table.copyTo'), pick: { hint: t('table.copyTo.pick'), options: others, confirm: ([id]) => void actions.copyTo([idea], id) } });
      items.push({ label: t('table.moveTo'), pick: { hint: t('table.moveTo.pick'), options: others, confirm: ([id]) => void actions.moveTo([idea], id) } });
    }
  }
  items.push({ label: t('idea.discard'), danger: true, run: () => void discardWithUndo(deps, commands, [idea], t('idea.toast.discarded')) });
  return items;
}

export interface RowMenus {
  chat: (chat: MapChat) => MenuItem[];
}

export interface TableRowProps {
  row: Row;
  mode: TableGroupBy;
  ticked: boolean;
  onTick: () => void;
  /** The chat shared with the map, and its setter. */
  selected: string | null;
  onSelect: (chat: string | null) => void;
  actions: GroupActions | null;
  /** Every project's name by id. */
  names: ReadonlyMap<number, string>;
  projects: readonly MapProject[];
  menus: RowMenus;
}

export function TableRow({ row, mode, ticked, onTick, selected, onSelect, actions, names, projects, menus }: TableRowProps) {
  const { t } = useLanguage();
  const app = useApp();
  const { idea, chat } = row;
  const cols = COLUMNS[mode];
  const color = row.project !== null ? projectColor(row.project) : 'var(--border-strong)';
  const marks = ['table-row'];
  if (chat && chat.id === selected) marks.push('chat-selected');
  if (ticked) marks.push('ticked');
  const name = (id: number) => names.get(id) ?? idea.project_name ?? '?';
  return (
    <div class={marks.join(' ')} style={{ gridTemplateColumns: gridTemplate(mode), minWidth: rowMinWidth(mode), borderLeftColor: color }} data-row={idea.id}>
      {cols.includes('sel') && <input type="checkbox" aria-label={t('table.select')} checked={ticked} onChange={onTick} />}
      <div class="table-idea">
        <button type="button" class="table-idea-name" title={idea.name} onClick={() => app.openMemory(idea.id)}>
          {row.state === 'proposed' && <span class="signal-dot" />}
          <span class="table-idea-text">{idea.name}</span>
        </button>
        {idea.description && <div class="table-idea-description">{idea.description}</div>}
      </div>
      {cols.includes('state') && (
        <span class={`table-state ${row.state}`}>
          {row.state === 'global' && <Icon name="global" size={12} />}
          {row.state === 'accepted' && <Icon name="check" size={12} />}
          {row.state === 'proposed' ? t('table.state.proposed') : row.state === 'global' ? t('idea.isGlobal') : t('idea.accepted')}
        </span>
      )}
      {cols.includes('chat') &&
        (chat ? (
          <span class="table-chat-cell">
          <button
            type="button"
            class="table-chat"
            title={t('table.openChat')}
            onClick={() => onSelect(chat.id === selected ? null : chat.id)}
          >
            <span class={chat.ideas > 0 ? 'map-project-dot' : 'map-project-dot hollow'} style={{ background: chat.ideas > 0 ? projectColor(chat.project_id) : undefined, borderColor: projectColor(chat.project_id) }} />
            <span class="table-chat-title">{chat.title}</span>
          </button>
          <RowMenu label={t('table.more')} small items={menus.chat(chat)} />
          </span>
        ) : (
          <span class="table-muted" title={t('table.noChat.hint')}>
            {t('table.noChat')}
          </span>
        ))}
      {cols.includes('project') &&
        (row.project !== null ? (
          <button type="button" class="table-chat" onClick={() => app.openProject(row.project!)}>
            <span class="map-project-dot" style={{ background: projectColor(row.project) }} />
            {name(row.project)}
          </button>
        ) : (
          <span class="table-muted">{t('table.noProject')}</span>
        ))}
      <div class="table-shared">
        {row.state === 'global' ? (
          <span class="table-muted">{t('table.everywhere')}</span>
        ) : (
          row.shares.map((to) => (
            <span class="share-chip" key={to}>
              <span class="map-project-dot" style={{ background: projectColor(to) }} />
              {name(to)}
              <button
                type="button"
                class="share-chip-remove"
                aria-label={t('idea.unshare', { name: name(to) })}
                onClick={() => actions?.unshareFrom([idea.id], to)}
              >
                <Icon name="x" size={10} />
              </button>
            </span>
          ))
        )}
      </div>
      <div class="table-act">
        {row.state === 'proposed' && (
          <button
            type="button"
            class="chip-button"
            title={t('idea.acceptHint')}
            onClick={() => runAction({ ...app, t }, () => commands.approve(idea.id), t('idea.toast.accepted'))}
          >
            {t('idea.accept')}
          </button>
        )}
        <RowMenu label={t('table.more')} small items={ideaMenu(row, projects, actions, { ...app, t }, t)} />
      </div>
    </div>
  );
}

