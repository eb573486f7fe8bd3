// The map's second mode: the same projects, chats and shares as rows of ideas, grouped by project, chat, state
// or not at all, with folding sections, ticks and bulk actions. What is done here changes the map as well:
// both read the same commands. Fifty thousand ideas are a normal load: the sections and rows are one windowed
// list under a fixed line of column titles, so only the lines near the view are drawn.

import type { ComponentChildren } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { useApp, useLanguage } from '../app/context';
import { useDataLoader } from '../app/dataLoader';
import { takePrefetched, takeStale } from '../app/prefetch';
import { TABLE_IDEAS } from '../app/startup';
import { discardWithUndo, runAction } from '../app/actions';
import { projectColor } from '../app/colors';
import type { GroupActions } from '../app/groupActions';
import { stored, type TableGroupBy } from '../app/storage';
import { commands } from '../shell/commands';
import type { CairnMap, MapProject, Memory } from '../shell/records';
import { RemoveDialog } from '../ui/RemoveDialog';
import type { RemovalTarget } from '../ui/removal';
import { Choice } from '../ui/controls';
import { Icon } from '../ui/Icons';
import { EmptyNote, ErrorPage, LoadingPage } from '../ui/notes';
import { WindowedList } from '../ui/WindowedList';
import { useAfterPaint } from '../ui/afterPaint';
import { RowMenu, type MenuItem } from './RowMenu';
import { pickOptions, TableRow, type RowMenus } from './TableRow';
import { bulkOffer, buildRows, COLUMNS, gridTemplate, rowMinWidth, sections, tableLines, type Column, type TableLine, type Section } from './tableRows';
import './table.css';
import { countText } from '../i18n/translate';

export interface TableViewProps {
  data: CairnMap;
  selected: string | null;
  onSelect: (chat: string | null) => void;
  viewSwitch: ComponentChildren;
  actions: GroupActions | null;
  onGlobal: () => void;
  onReview: () => void;
  onPick: () => void;
  panel: ComponentChildren;
}

const MODES: TableGroupBy[] = ['project', 'chat', 'state', 'none'];

const COLUMN_TITLES: Partial<Record<Column, string>> = {
  idea: 'table.col.idea',
  state: 'table.col.state',
  chat: 'table.col.chat',
  project: 'table.col.project',
  shared: 'table.col.shared',
};

/** A guess at a line's height until it is drawn and measured. */
function lineEstimate(line: TableLine): number {
  if (line.kind === 'band') return 50;
  if (line.kind === 'head') return 48;
  return line.row.idea.description ? 52 : 36;
}

/** A group's name in its band: a button that turns into a field; Enter or leaving saves, Escape cancels. */
function BandName({ members, actions }: { members: number[]; actions: GroupActions | null }) {
  const { t } = useLanguage();
  const [editing, setEditing] = useState(false);
  const cancelled = useRef(false);
  const label = actions?.groupLabel(members) ?? '';
  if (!editing)
    return (
      <button type="button" class="table-band-name" title={t('map.group.rename')} disabled={!actions} onClick={() => {
          cancelled.current = false;
          setEditing(true);
        }}>
        {label}
      </button>
    );
  return (
    <input
      class="table-band-field"
      aria-label={t('map.group.rename')}
      maxLength={60}
      value={label}
      ref={(el) => {
        if (el && document.activeElement !== el) {
          el.focus();
          el.select();
        }
      }}
      onKeyDown={(event) => {
        if (event.key === 'Enter') (event.currentTarget as HTMLInputElement).blur();
        else if (event.key === 'Escape') {
          event.preventDefault();
          event.stopPropagation();
          cancelled.current = true;
          setEditing(false);
        }
      }}
      onBlur={(event) => {
        const text = (event.currentTarget as HTMLInputElement).value;
        setEditing(false);
        if (!cancelled.current && actions) void actions.renameGroup(members, text);
      }}
    />
  );
}

export function TableView(props: TableViewProps) {
  const { t } = useLanguage();
  const app = useApp();
  const { data } = props;
  const ideas = useDataLoader(
    (signal) => takePrefetched(TABLE_IDEAS, app.version, () => commands.ideas(signal), signal) as Promise<{ ideas: Memory[] }>,
    [],
    () => takeStale<{ ideas: Memory[] }>(TABLE_IDEAS, app.version),
  );
  // The full map (every project and chat) only completes the rows: the chats of projects the map page leaves out,
  // and the shares. It is read once the first rows have been drawn from the map page's own: asked as the table
  // was put in place, its 2.4 MB answer on a large store was taken in and the rows built again on the page's main
  // thread before or just after the first rows' frame.
  const rowsDrawn = useAfterPaint(ideas.data !== null);
  const full = useDataLoader(
    (signal) => (rowsDrawn ? commands.cairnMap({ days: null, include_empty: true }, signal) : Promise.resolve(null)),
    [rowsDrawn],
  );
  const [mode, setMode] = useState<TableGroupBy>(() => stored.tableGroupBy.read());
  const [folded, setFolded] = useState<string[]>(() => stored.tableCollapsed.read());
  const [ticked, setTicked] = useState<string[]>([]);

  const rows = useMemo(() => (ideas.data ? buildRows(ideas.data.ideas, full.data, data) : []), [ideas.data, full.data, data]);
  const list = useMemo(() => sections(mode, rows, data), [mode, rows, data]);
  const lines = useMemo(() => tableLines(list, new Set(folded)), [list, folded]);
  const tickedSet = useMemo(() => new Set(ticked), [ticked]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      const el = document.activeElement as HTMLElement | null;
      if (el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable)) return;
      if (props.selected) props.onSelect(null);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const fold = (key: string) => {
    const next = folded.includes(key) ? folded.filter((k) => k !== key) : [...folded, key];
    setFolded(next);
    stored.tableCollapsed.write(next);
  };
  const tick = (ids: string[], on: boolean) =>
    setTicked((was) => (on ? [...new Set([...was, ...ids])] : was.filter((id) => !ids.includes(id))));

  const deps = { ...app, t };
  const projects = full.data?.projects ?? data.projects;
  const allProjects = pickOptions(projects);
  const [removing, setRemoving] = useState<RemovalTarget | null>(null);
  const actions = props.actions;
  const menus: RowMenus = {
    chat: (c) => {
      const items: MenuItem[] = [{ label: t('table.openChat'), run: () => props.onSelect(c.id) }];
      const others = pickOptions(projects, (id) => id === c.project_id);
      if (actions && c.ideas > 0 && !actions.isPrivate(c.project_id) && others.length > 0)
        items.push({
          label: t('table.shareChat'),
          pick: { hint: t('share.pick'), multi: true, options: others, confirm: (ids) => void actions.shareNow(() => commands.shareChat(c.id, ids)) },
        });
      items.push({ label: t('remove.action'), danger: true, run: () => setRemoving({ kind: 'chat', id: c.id, name: c.title }) });
      return items;
    },
  };
  const projectMenu = (p: MapProject): MenuItem[] => {
    const items: MenuItem[] = [{ label: t('table.openProject'), run: () => app.openProject(p.id) }];
    if (actions && !p.private) {
      const options = projects
        .filter((q) => q.id !== p.id && !q.private && !actions.sameGroup(p.id, q.id))
        .map((q) => ({ id: q.id, name: q.name, note: actions.membersOf(q.id).length >= 2 ? actions.groupLabel(actions.membersOf(q.id)) : undefined }));
      if (options.length > 0)
        items.push({ label: t('table.groupWith'), pick: { hint: t('table.groupWith.pick'), options, confirm: ([id]) => void actions.joinGroup(p.id, id) } });
    }
    if (actions && actions.membersOf(p.id).length >= 2)
      items.push({ label: t('table.leave', { group: actions.groupLabel(actions.membersOf(p.id)) }), run: () => void actions.leaveGroup(p.id) });
    items.push({ label: t('remove.action'), danger: true, run: () => setRemoving({ kind: 'project', id: p.id, name: p.name }) });
    return items;
  };
  const names = new Map(projects.map((p) => [p.id, p.name]));
  for (const p of data.projects) if (!names.has(p.id)) names.set(p.id, p.name);
  const tickedRows = ticked.length === 0 ? [] : rows.filter((r) => tickedSet.has(r.idea.id));
  const offer = bulkOffer(tickedRows, (id) => props.actions?.isPrivate(id) ?? false);
  const bulk = async (run: () => Promise<unknown>) => {
    setTicked([]);
    await run();
  };

  const sectionHead = (s: Section) => {
    if (s.kind === 'band') {
      return (
        <div class="table-band" key={s.key} style={{ color: projectColor(s.members[0]) }}>
          <BandName members={s.members} actions={props.actions} />
          <span class="table-muted">{t('table.group.sub', { n: s.members.length })}</span>
        </div>
      );
    }
    const rowsOf = 'rows' in s ? s.rows : [];
    const allTicked = rowsOf.length > 0 && rowsOf.every((r) => tickedSet.has(r.idea.id));
    let title: ComponentChildren;
    if (s.kind === 'project') {
      const p = s.project;
      title = (
        <>
          <span class="map-project-dot" style={{ background: projectColor(p.id) }} />
          {p.private && <Icon name="lock" size={12} />}
          <button type="button" class="table-section-name" title={p.name} onClick={() => app.openProject(p.id)}>
            <span class="table-section-text">{p.name}</span>
          </button>
          {p.private && <span class="table-muted">{t('table.private')}</span>}
          <span class="table-counts">
            {p.accepted === 0 ? t('map.group.none') : p.accepted === 1 ? t('map.group.idea') : t('map.group.ideas', { n: p.accepted })}
            {p.proposed > 0 && <span class="warn"> · {t('map.group.proposed', { n: p.proposed })}</span>}
            {p.shared_in > 0 && <span title={countText(t, 'map.group.sharedIn', p.shared_in)}> → {p.shared_in}</span>}
          </span>
          <RowMenu label={t('table.more')} small items={projectMenu(p)} />
        </>
      );
    } else if (s.kind === 'state') {
      title = (
        <span class="table-section-name">
          {t(s.state === 'proposed' ? 'table.state.proposedMany' : s.state === 'accepted' ? 'table.state.acceptedMany' : 'table.state.globalMany')}{' '}
          <span class="count">{s.rows.length}</span>
        </span>
      );
    } else if (s.kind === 'chat') {
      const c = s.chat;
      title = c ? (
        <>
          <button
            type="button"
            class="table-section-name"
            title={c.title}
            onClick={() => props.onSelect(c.id === props.selected ? null : c.id)}
          >
            <span class="map-project-dot" style={{ background: projectColor(c.project_id) }} />
            <span class="table-section-text">{c.title}</span>
          </button>
          <RowMenu label={t('table.more')} small items={menus.chat(c)} />
        </>
      ) : (
        <span class="table-section-name" title={t('table.noChat.hint')}>
          {t('table.noChat')} <span class="count">{s.rows.length}</span>
        </span>
      );
    } else if (s.kind === 'noProject') {
      title = (
        <span class="table-section-name">
          {t('table.noProject')} <span class="count">{s.rows.length}</span>
        </span>
      );
    } else {
      title = null;
    }
    return (
      <div class="table-section-head" data-section={s.key}>
        <input
          type="checkbox"
          aria-label={t('table.selectAll')}
          title={t('table.selectAll')}
          checked={allTicked}
          ref={(el) => {
            if (el) el.indeterminate = !allTicked && rowsOf.some((r) => tickedSet.has(r.idea.id));
          }}
          onChange={() => tick(rowsOf.map((r) => r.idea.id), !allTicked)}
        />
        <button
          type="button"
          class={folded.includes(s.key) ? 'table-fold folded' : 'table-fold'}
          aria-label={t('table.fold')}
          aria-expanded={!folded.includes(s.key)}
          onClick={() => fold(s.key)}
        >
          <Icon name="arrow" size={12} />
        </button>
        {title}
      </div>
    );
  };

  let body: ComponentChildren;
  if (ideas.error || full.error) body = <ErrorPage error={(ideas.error ?? full.error)!} />;
  else if (!ideas.data) body = <LoadingPage />;
  else if (data.projects.length === 0 && rows.length === 0) body = <EmptyNote>{t('map.empty')}</EmptyNote>;
  else if (rows.length === 0) body = <EmptyNote>{t('table.empty')}</EmptyNote>;
  else {
    const renderLine = (at: number) => {
      const line = lines[at];
      if (line.kind !== 'row') return sectionHead(line.section);
      const { row } = line;
      const on = tickedSet.has(row.idea.id);
      return (
        <TableRow
          row={row}
          mode={mode}
          ticked={on}
          onTick={() => tick([row.idea.id], !on)}
          selected={props.selected}
          onSelect={props.onSelect}
          actions={props.actions}
          names={names}
          projects={projects}
          menus={menus}
        />
      );
    };
    body = (
      <>
        <div class="table-titles" style={{ gridTemplateColumns: gridTemplate(mode), minWidth: rowMinWidth(mode) }}>
          {COLUMNS[mode].map((c) => (
            <span key={c} class={`table-title-${c}`}>
              {COLUMN_TITLES[c] ? t(COLUMN_TITLES[c]!) : ''}
            </span>
          ))}
        </div>
        <WindowedList
          class="table-lines"
          count={lines.length}
          rowKey={(at) => lines[at].key}
          estimate={(at) => lineEstimate(lines[at])}
          renderRow={renderLine}
        />
      </>
    );
  }

  return (
    <>
    <div class="table-view" data-view="table" style={{ right: props.panel ? '400px' : undefined }}>
      <div class="table-head">
        <h1 class="page-title">{t('map.title')}</h1>
        {props.viewSwitch}
      </div>
      <p class="map-hint">{t('table.hint')}</p>
      <div class="map-stats">
        <span>
          <b>{data.projects.length}</b> {t(data.projects.length === 1 ? 'map.stat.project' : 'map.stat.projects')}
        </span>
        <span>
          <b>{data.chats.length}</b> {t(data.chats.length === 1 ? 'map.stat.chat' : 'map.stat.chats')}
        </span>
        <button type="button" class="table-stat" disabled={data.proposed === 0} onClick={props.onReview}>
          <b>{data.proposed}</b> {t('map.stat.proposed')}
        </button>
        <button type="button" class="table-stat" title={t('map.globalDock.hint')} onClick={props.onGlobal}>
          <b>{data.global}</b> {t('map.stat.global')}
        </button>
        <button type="button" class="button small" onClick={props.onPick}>
          {t('pick.open')}
        </button>
        {data.asked > 0 && <span class="map-waiting">{data.asked === 1 ? t('pick.waitingOne') : t('pick.waiting', { n: data.asked })}</span>}
      </div>
      <div class="table-groupby view-switch">
        <span class="table-muted">{t('table.groupBy')}</span>
        <Choice
          label={t('table.groupBy')}
          value={mode}
          onChange={(next) => {
            setMode(next);
            stored.tableGroupBy.write(next);
          }}
          options={MODES.map((m) => ({ value: m, title: t(`table.by.${m}`) }))}
        />
      </div>
      <div class="table-body" data-mode={mode}>
        {body}
      </div>
      {tickedRows.length > 0 && (
        <div class="bulk-bar table-bulk" role="toolbar">
          <span>{tickedRows.length === 1 ? t('table.selected.one') : t('table.selected', { n: tickedRows.length })}</span>
          {offer.accept.length > 0 && (
            <button
              type="button"
              class="button small primary"
              onClick={() =>
                bulk(() =>
                  runAction(
                    deps,
                    () => Promise.all(offer.accept.map((r) => commands.approve(r.idea.id))),
                    offer.accept.length === 1 ? t('idea.toast.accepted') : t('table.accepted.n', { n: offer.accept.length }),
                  ),
                )
              }
            >
              {t('table.accept.n', { n: offer.accept.length })}
            </button>
          )}
          {props.actions && offer.copy.length > 0 && allProjects.length > 0 && (
            <RowMenu
              label={t('table.copyTo')}
              text={t('table.copyTo')}
              items={[
                {
                  label: t('table.copyTo'),
                  pick: {
                    hint: t('table.copyTo.pick'),
                    options: allProjects,
                    confirm: ([id]) => void bulk(() => props.actions!.copyTo(offer.copy.map((r) => r.idea), id)),
                  },
                },
              ]}
            />
          )}
          {props.actions && offer.move.length > 0 && allProjects.length > 0 && (
            <RowMenu
              label={t('table.moveTo')}
              text={t('table.moveTo')}
              items={[
                {
                  label: t('table.moveTo'),
                  pick: {
                    hint: t('table.moveTo.pick'),
                    options: allProjects,
                    confirm: ([id]) =>
                      void bulk(() => props.actions!.moveTo(offer.move.filter((r) => r.idea.project_id !== id).map((r) => r.idea), id)),
                  },
                },
              ]}
            />
          )}
          {props.actions && offer.share.length > 0 && allProjects.length > 0 && (
            <RowMenu
              label={t('table.shareIdea')}
              text={t('table.shareIdea')}
              items={[
                {
                  label: t('table.shareIdea'),
                  pick: {
                    hint: t('share.pick'),
                    multi: true,
                    options: allProjects,
                    confirm: (ids) =>
                      void bulk(() =>
                        props.actions!.shareNow(
                          () => commands.shareIdeas(offer.share.map((r) => r.idea.id), ids),
                          offer.share.length === 1 ? offer.share[0].idea.name : undefined,
                        ),
                      ),
                  },
                },
              ]}
            />
          )}
          {offer.global.length > 0 && (
            <button
              type="button"
              class="button small"
              onClick={() =>
                bulk(() =>
                  runAction(
                    deps,
                    () => Promise.all(offer.global.map((r) => commands.makeGlobal(r.idea.id))),
                    offer.global.length === 1 ? t('idea.toast.global') : t('table.global.n', { n: offer.global.length }),
                  ),
                )
              }
            >
              {t('table.makeGlobal')}
            </button>
          )}
          <button
            type="button"
            class="button small danger"
            onClick={() =>
              bulk(() =>
                discardWithUndo(
                  deps,
                  commands,
                  offer.discard.map((r) => r.idea),
                  offer.discard.length === 1 ? t('idea.toast.discarded') : t('table.discarded.n', { n: offer.discard.length }),
                ),
              )
            }
          >
            {t('idea.discard')}
          </button>
          <button type="button" class="icon-button" aria-label={t('table.unselect')} title={t('table.unselect')} onClick={() => setTicked([])}>
            <Icon name="x" />
          </button>
        </div>
      )}
    </div>
    {props.panel}
    {removing && (
      <RemoveDialog
        what={removing}
        onClose={() => setRemoving(null)}
        onDone={() => {
          if (removing.kind === 'chat' && removing.id === props.selected) props.onSelect(null);
        }}
      />
    )}
    </>
  );
}
