// The root of the page: start-up reads, the page context, the change-marker polling, the program's events,
// the frame's shortcut, navigation and the overlays. Screens stand in the main area and read everything they
// need through the contexts.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { useAfterPaint } from '../ui/afterPaint';
import { useAwaitShortly } from '../ui/awaitShortly';
import { RunQueue } from './dataLoader';
import { watchInput } from './inputPause';
import { takePrefetched } from './prefetch';
import { START_READS, START_VERSION } from './startup';
import { commands } from '../shell/commands';
import { pageInterface } from '../shell/pageInterface';
import { isMac } from '../shell/platform';
import type { IntegrationStatus, Memory, Overview, UpdateStatus } from '../shell/records';
import { browserLanguage, chooseLanguage, makeTranslator, type Lang } from '../i18n/translate';
import { AppContext, LanguageContext, type AppContextValue, type ToastAction } from './context';
import { frameShortcut } from './keys';
import { isUnreachable } from './failure';
import { createMarkerPoller, MARKER_INTERVAL_MS } from './markerPoll';
import { OfflineNote } from './OfflineNote';
import { stored, type MapMode } from './storage';
import { Sidebar, type View } from './Sidebar';
import { ToastHost, type Toast } from './toasts';
import {
  ClipBar,
  GlobalPage,
  IdeasPage,
  InboxPage,
  MapPage,
  MemoryDrawer,
  Onboarding,
  PasteHandler,
  ProjectPage,
  SettingsPage,
  Tour,
  UsagePage,
  readInboxOnPress,
  readMapOnPress,
} from './screens';

function DragStrip() {
  return <div class="drag-strip" data-drag-region="" />;
}

export function App() {
  const [language, setLanguage] = useState<Lang>(() => chooseLanguage(null, browserLanguage()));
  const [ready, setReady] = useState(false);
  const [onboarded, setOnboarded] = useState(true);
  const [tourOpen, setTourOpen] = useState(false);
  const [view, setView] = useState<View>({ name: 'map' });
  const [mapMode, setMapMode] = useState<MapMode>(() => stored.mapMode.read());
  const [projectTab, setProjectTab] = useState<number | null>(null);
  const [focusChat, setFocusChat] = useState<string | null>(null);
  const [drawer, setDrawer] = useState<{ id: string; fresh: boolean } | null>(null);
  const [clip, setClip] = useState<Memory[]>([]);
  const [searchFocus, setSearchFocus] = useState(0);
  const [version, setVersion] = useState(0);
  const [overview, setOverview] = useState<Overview | null>(null);
  const [integration, setIntegration] = useState<IntegrationStatus | null>(null);
  const [update, setUpdate] = useState<UpdateStatus | null>(null);
  const [toast, setToast] = useState<Toast | null>(null);

  const t = useMemo(() => makeTranslator(language, isMac), [language]);
  // Listeners that live as long as the page read the translator of the moment through this.
  const tRef = useRef(t);
  tRef.current = t;

  const refresh = useCallback(() => setVersion((v) => v + 1), []);
  const serial = useRef(0);
  const showToast = useCallback((message: string, error = false, action?: ToastAction) => {
    serial.current += 1;
    setToast({ serial: serial.current, message, error, action });
  }, []);
  const hideToast = useCallback(() => setToast(null), []);

  const show = useCallback((next: View) => {
    setView(next);
    if (next.name === 'project') setProjectTab(next.id);
  }, []);

  const context = useMemo<AppContextValue>(
    () => ({
      version,
      refresh,
      openMemory: (id, fresh = false) => setDrawer({ id, fresh }),
      openProject: (id) => show({ name: 'project', id }),
      toast: showToast,
      clip,
      copyIdeas: (list) => {
        setClip(list);
        showToast(
          list.length === 1 ? tRef.current('clip.oneCopied', { name: list[0].name }) : tRef.current('clip.copied', { n: list.length }),
        );
      },
    }),
    [version, refresh, show, showToast, clip],
  );

  // Start-up reads, all started at once (before the first render, app/startup.ts, when the page was started by
  // main.tsx). Taken over right after the first render, not after the first paint as an effect would: the frame
  // with the counts is drawn as soon as the answers are in.
  useLayoutEffect(() => {
    const start = <T,>(key: string, load: () => Promise<T>) => takePrefetched(key, START_VERSION, load);
    Promise.all([
      start(START_READS.settings, commands.getSettings),
      start(START_READS.onboarded, commands.onboardingDone),
      start(START_READS.tourDone, commands.tourDone).catch(() => true),
    ])
      .then(([settings, onboardingDone, tourDone]) => {
        setLanguage(chooseLanguage(settings.language, browserLanguage()));
        setOnboarded(onboardingDone);
        setTourOpen(!tourDone);
      })
      .catch(() => {
        // Without the flags the frame opens as for a known user, without the tour.
      })
      .finally(() => setReady(true));
    start(START_READS.integration, commands.integrationStatus).then(setIntegration, () => {});
    start(START_READS.update, commands.updateStatus).then(setUpdate, () => {});
  }, []);

  // The screens' reloads wait for pauses in the user's input.
  useLayoutEffect(() => watchInput(), []);

  // The program's events.
  useEffect(() => {
    const shell = pageInterface();
    // A shell that cannot listen leaves the page without these updates; nothing else depends on them.
    const listen = (event: string, callback: (payload: unknown) => void) => {
      try {
        return shell.listen(event, callback);
      } catch {
        return () => {};
      }
    };
    const unlisten = [
      listen('update-ready', (payload) => setUpdate(payload as UpdateStatus)),
      listen('plugin-updated', (payload) => {
        const status = payload as IntegrationStatus;
        setIntegration(status);
        showToast(tRef.current('update.pluginFollowed', { v: status.plugin_version ?? status.app_version }));
      }),
    ];
    return () => unlisten.forEach((stop) => stop());
  }, [showToast]);

  // Changes made by other processes. The same poll tells whether the program answers at all: while it does not,
  // a note says so (the screens would otherwise go on showing their last data as if current), and when it answers
  // again every screen reloads.
  const [unreachable, setUnreachable] = useState(false);
  const poll = useRef<() => void>(() => {});
  useEffect(() => {
    let away = false;
    const poller = createMarkerPoller(
      () => commands.changeMarker(),
      refresh,
      (answered, failure) => {
        if (!answered && isUnreachable(failure)) {
          away = true;
          setUnreachable(true);
        } else if (answered && away) {
          away = false;
          setUnreachable(false);
          refresh();
          showToast(tRef.current('common.reconnected'));
        }
      },
    );
    poll.current = () => void poller.tick();
    const timer = setInterval(() => void poller.tick(), MARKER_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [refresh]);

  // The overview feeds the sidebar, the project tab and the clip bar; a newer read supersedes an older one, and
  // refreshes while one is under way ask for one more read after it (RunQueue).
  const overviewRuns = useRef(new RunQueue());
  useLayoutEffect(() => {
    let current = true;
    const cancel = overviewRuns.current.ask(() =>
      takePrefetched(START_READS.overview, version, commands.overview).then(
        (answer) => current && setOverview(answer),
        () => {},
      ),
    );
    return () => {
      current = false;
      cancel();
    };
  }, [version]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (frameShortcut(event) !== 'search') return;
      event.preventDefault();
      show({ name: 'ideas' });
      setSearchFocus((n) => n + 1);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [show]);

  const onMapMode = useCallback((mode: MapMode) => {
    setMapMode(mode);
    stored.mapMode.write(mode);
  }, []);

  const closeTour = useCallback(() => {
    setTourOpen(false);
    commands.finishTour().catch(() => {});
  }, []);

  const shownProject = view.name === 'project' ? view.id : null;
  // The frame is built once with its counts, unless the overview is late (ui/awaitShortly.ts); the screen, whose
  // first mount costs several times the frame's, in the frames after it.
  const frameDue = useAwaitShortly(ready && onboarded, overview !== null);
  const screenShown = useAfterPaint(frameDue);

  let screen;
  switch (view.name) {
    case 'map':
      screen = (
        <MapPage
          mode={mapMode}
          onMode={onMapMode}
          onGlobal={() => show({ name: 'global' })}
          onReview={() => show({ name: 'inbox' })}
          integration={integration}
          onIntegration={setIntegration}
          focusChat={focusChat}
          onFocusChat={() => setFocusChat(null)}
        />
      );
      break;
    case 'usage':
      screen = (
        <UsagePage
          onOpenChat={(chat) => {
            setFocusChat(chat);
            show({ name: 'map' });
          }}
        />
      );
      break;
    case 'inbox':
      screen = <InboxPage />;
      break;
    case 'ideas':
      screen = <IdeasPage searchFocus={searchFocus} />;
      break;
    case 'global':
      screen = <GlobalPage />;
      break;
    case 'project':
      screen = <ProjectPage key={view.id} id={view.id} onBack={() => show({ name: 'map' })} />;
      break;
    case 'settings':
      screen = (
        <SettingsPage
          integration={integration}
          onIntegration={setIntegration}
          update={update}
          onUpdate={setUpdate}
          onLanguage={(value) => setLanguage(chooseLanguage(value, browserLanguage()))}
          onTour={() => {
            show({ name: 'map' });
            setTourOpen(true);
          }}
        />
      );
      break;
  }

  return (
    <LanguageContext.Provider value={{ t, lang: language }}>
      <AppContext.Provider value={context}>
        {ready &&
          (!onboarded ? (
            <>
              <DragStrip />
              <Onboarding
                onDone={(status) => {
                  if (status) setIntegration(status);
                  setOnboarded(true);
                  refresh();
                }}
              />
            </>
          ) : (
            frameDue && (
              <>
                <DragStrip />
                <div class="frame" data-view={view.name}>
                  <Sidebar
                    view={view}
                    projectTab={projectTab}
                    overview={overview}
                    integration={integration}
                    update={update}
                    onShow={show}
                    onPressInbox={() => readInboxOnPress(version)}
                    onPressMap={() => readMapOnPress(version, mapMode)}
                    onCloseProjectTab={() => {
                      if (shownProject !== null && shownProject === projectTab) show({ name: 'map' });
                      setProjectTab(null);
                    }}
                  />
                  <main class="main">{screenShown && screen}</main>
                </div>
                {drawer && (
                  <MemoryDrawer key={drawer.id} id={drawer.id} fresh={drawer.fresh} onClose={() => setDrawer(null)} />
                )}
                {clip.length > 0 && (
                  <ClipBar clip={clip} projectId={shownProject} overview={overview} onClear={() => setClip([])} />
                )}
                <PasteHandler clip={clip} projectId={shownProject} overview={overview} />
                {unreachable && <OfflineNote onRetry={() => poll.current()} />}
                <ToastHost toast={toast} onHide={hideToast} />
              </>
            )
          ))}
        {frameDue && tourOpen && (
          <Tour
            onShowMap={() => {
              // The tour shows the map for this page only; the stored mode stays as the user chose it.
              setMapMode('map');
              show({ name: 'map' });
            }}
            onChat={(chat) => setFocusChat(chat ?? '')}
            onClose={closeTour}
          />
        )}
      </AppContext.Provider>
    </LanguageContext.Provider>
  );
}
