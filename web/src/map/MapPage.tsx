// The map page, the page's home: it loads the map and the settings, asks for a quick import on every visit (so
// chats from a session that just ended show up), keeps the project colours in step with the groups, holds the
// selected chat shared by the map and the table, and switches between the two.
//
// Its reads start as the pointer goes down on the sidebar's item (`readMapOnPress`), not at the click that comes
// with the release: the map's answer and, for the table, the rows' answer take a quarter of a second each on a
// large store, and a hand holds the button for about a tenth of one. The page takes them over as it mounts
// (app/prefetch.ts); a press released anywhere but on the item brings no page, and its reads are dropped.

import { useEffect, useLayoutEffect, useMemo, useState } from 'preact/hooks';
import { useApp, useLanguage } from '../app/context';
import { useDataLoader } from '../app/dataLoader';
import { updateColorGroups } from '../app/colors';
import { dropPrefetched, prefetch, takePrefetched } from '../app/prefetch';
import { homeMap, START_READS, TABLE_IDEAS } from '../app/startup';
import { groupActions } from '../app/groupActions';
import type { MapPageProps } from '../app/screens';
import type { MapMode } from '../app/storage';
import { commands } from '../shell/commands';
import { Choice } from '../ui/controls';
import { ErrorPage, LoadingPage } from '../ui/notes';
import { ChatPanel } from '../ui/ChatPanel';
import type { IdeaDragHandler } from '../ui/IdeaCard';
import { ChatPickerDialog } from '../ui/ChatPicker';
import { TableView } from '../table/TableView';
import { prepareNumbers } from '../i18n/translate';
import { MapView } from './MapView';
import { warmPlaces } from './placement';
import './map.css';

export type Selection = { kind: 'chat'; id: string } | null;

/** Starts the map page's reads for the page at `version` in `mode`; the page opened by the release takes them over. */
export function readMapOnPress(version: number, mode: MapMode): void {
  prefetch(START_READS.map, version, (signal) => homeMap(signal));
  if (mode === 'table') prefetch(TABLE_IDEAS, version, (signal) => commands.ideas(signal));
  const release = new AbortController();
  const released = () => {
    release.abort();
    // The click comes in the release's own task and puts the page in place at once, and the page takes the map's
    // read as it mounts; the rows wait for the table, which comes with the map's answer. So a map read still here
    // in the next task has no page to take it, nor its rows.
    setTimeout(() => {
      if (dropPrefetched(START_READS.map)) dropPrefetched(TABLE_IDEAS);
    }, 0);
  };
  window.addEventListener('pointerup', released, { signal: release.signal });
  window.addEventListener('pointercancel', released, { signal: release.signal });
}

export function MapPage(props: MapPageProps) {
  const { t } = useLanguage();
  const { refresh, version } = useApp();

  // The first answer was asked for at the page's start (app/startup.ts).
  const map = useDataLoader(() => takePrefetched(START_READS.map, version, homeMap));
  // A large map's places are worked out in a worker: it starts while the page waits for the answer. The counts'
  // number format is made then too, not in the first render with the answer.
  useEffect(() => {
    if (map.data) return;
    warmPlaces();
    prepareNumbers(t.lang);
  }, []);
  // The table's rows are asked for with the map it waits for, not after it (app/prefetch.ts). Only when the table
  // is opened: a refresh before the table took them makes the table ask itself, through its loader's queue. With
  // the map here already the table is put in place in this very commit and asks for its rows itself, before this
  // effect runs (a child's layout effects run first): a second read here was never taken, and kept 50,000 ideas
  // in the page for as long as the map page stayed open.
  useLayoutEffect(() => {
    if (props.mode === 'table' && !map.data) prefetch(TABLE_IDEAS, version, (signal) => commands.ideas(signal));
  }, [props.mode]);
  useEffect(() => () => void dropPrefetched(TABLE_IDEAS), []);
  const settings = useDataLoader(() => commands.getSettings());
  const [selection, setSelection] = useState<Selection>(() => (props.focusChat ? { kind: 'chat', id: props.focusChat } : null));

  // A quick import on every visit; only a run that saw chats can have changed what the map shows. It holds the
  // program's connection while it runs, so it is asked once the map has come: the map never waits behind it.
  const mapCame = map.data !== null || map.error !== null;
  useEffect(() => {
    if (!mapCame) return;
    commands.refreshImport().then(
      (counts) => {
        if (counts.chats > 0) refresh();
      },
      () => {},
    );
  }, [mapCame]);

  // Before the drawing: every dot of a group must take the group's colour in the same frame.
  useMemo(() => {
    if (map.data) updateColorGroups(map.data.projects, map.data.links);
  }, [map.data]);

  useEffect(() => {
    if (props.focusChat === null) return;
    setSelection(props.focusChat ? { kind: 'chat', id: props.focusChat } : null);
    props.onFocusChat();
  }, [props.focusChat]);

  const [picking, setPicking] = useState(false);
  const selected = selection?.id ?? null;
  const app = useApp();
  const actions = useMemo(() => (map.data ? groupActions(map.data, { ...app, t, commands }) : null), [map.data, app, t]);
  const select = (id: string | null) => setSelection(id ? { kind: 'chat', id } : null);

  const viewSwitch = (
    <div class="view-switch" data-tour="view-switch" onPointerDown={(e) => e.stopPropagation()}>
      <Choice
        label={t('view.switch')}
        value={props.mode}
        onChange={props.onMode}
        options={[
          { value: 'map', title: t('view.map') },
          { value: 'table', title: t('view.table') },
        ]}
      />
    </div>
  );

  // The map hands the panel its idea-drag handler; the table's panel has none.
  const panelFor = (onDragIdea?: IdeaDragHandler) => selected && map.data ? (
    <ChatPanel
      key={selected}
      id={selected}
      projects={map.data.projects}
      settings={settings.data}
      onShare={(ids, targets, name) => actions!.shareNow(() => commands.shareIdeas(ids, targets), name)}
      onClose={() => select(null)}
      onMap={props.mode === 'map'}
      onDragIdea={onDragIdea}
    />
  ) : null;

  let body;
  if (map.error && !map.data) body = <ErrorPage error={map.error} />;
  else if (!map.data) body = <LoadingPage />;
  else if (props.mode === 'table') {
    body = (
      <TableView
        data={map.data}
        selected={selected}
        onSelect={select}
        viewSwitch={viewSwitch}
        actions={actions}
        onGlobal={props.onGlobal}
        onReview={props.onReview}
        onPick={() => setPicking(true)}
        panel={panelFor()}
      />
    );
  } else {
    body = (
      <MapView
        data={map.data}
        settings={settings.data}
        integration={props.integration}
        onIntegration={props.onIntegration}
        selected={selected}
        onSelect={select}
        onGlobal={props.onGlobal}
        onReview={props.onReview}
        viewSwitch={viewSwitch}
        onPick={() => setPicking(true)}
        panel={panelFor}
      />
    );
  }
  return (
    <section class="map-page" data-screen="map" data-mode={props.mode}>
      {body}
      {picking && <ChatPickerDialog onClose={() => setPicking(false)} />}
    </section>
  );
}
