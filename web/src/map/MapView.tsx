// The map view: the layout of the data with the user's own moves, the spring simulation, its animation loop
// and the view transform, drawn on one canvas from a plain scene with the names (and the keyboard's way to
// the chats) as elements over it. Positions never go through a re-render: the painter draws them every frame,
// and the pointer finds what it is over by a hit test of the scene. The hover's marks have a canvas of their own
// over the scene's, so a pointer move draws only them. Everything here lives while the map is shown; leaving the
// map or switching to the table drops it, and the next visit starts again from the layout.

import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from 'preact/hooks';
import { useApp, useLanguage } from '../app/context';
import { groupKey, groupsOf } from '../app/groups';
import { stored, type OffsetMap } from '../app/storage';
import { commands } from '../shell/commands';
import { pageInterface } from '../shell/pageInterface';
import type { CairnMap, IntegrationStatus, Settings } from '../shell/records';
import { useAfterPaint } from '../ui/afterPaint';
import { EmptyNote } from '../ui/notes';
import { applyOffsets, layoutMap, placeInputOf, pruneOffsets } from './layout';
import { useProjectPlaces } from './placement';
import { ChatLabelIndex, chatSpots, chatTagsToHide, groupTagsToHide, placeChatLabels, resolveTags, withHovered, type ScreenTag } from './labels';
import { hitTest, type Hit, type SceneDrop, type SceneMarks } from './scene';
import { MapLoop } from './loop';
import { ChatTooltip, DragGhost, GlobalDock, HintBubble, MapRail, MapToolbar, ZoomControls } from './MapChrome';
import { MapLabels, type GroupEdit } from './MapLabels';
import { tagFonts, tagSize, tagTexts, TextRuler } from './tagSize';
import { Painter } from './paint';
import { MapPhysics } from './physics';
import { railCard } from './rail';
import { newRipples, RIPPLE_MS, type Ripple } from './ripples';
import {
  between,
  clustersBounds,
  fit,
  fitSignature,
  FOCUS_EXTRA_TOP,
  SHOW_ALL_MS,
  TIDY_MS,
  topInset,
  usableWidth,
  wheelFactor,
  zoomAbout,
  type Box,
  type Transform,
} from './transform';
import { useReducedMotion } from './motion';
import { drawsMotion } from './geometry';
import { groupActions } from '../app/groupActions';
import { MapGestures, type DragView } from './gestures';
import { dragMarks, ghostOf, modeOf } from './drag';
import { runAction } from '../app/actions';
import type { IdeaDragHandler } from '../ui/IdeaCard';

export interface MapViewProps {
  data: CairnMap;
  settings: Settings | null;
  integration: IntegrationStatus | null;
  onIntegration: (status: IntegrationStatus) => void;
  selected: string | null;
  onSelect: (chat: string | null) => void;
  onGlobal: () => void;
  onReview: () => void;
  viewSwitch: ComponentChildren;
  /** The chat panel of the selected chat, drawn over the right edge; its idea cards start idea drags here. */
  panel: (onDragIdea: IdeaDragHandler) => ComponentChildren;
  onPick?: () => void;
}

const NO_SPOTS: readonly string[] = [];
const NO_TAGS: ReadonlySet<number> = new Set();

const sameMembers = (a: ReadonlySet<number>, b: ReadonlySet<number>) => a.size === b.size && [...a].every((id) => b.has(id));

/** Measures the tags' texts in the fonts the page gives them: the names' serif, the family the tags inherit. */
function rulerFor(root: HTMLElement | null): TextRuler {
  const labels = root?.querySelector('.map-labels');
  const serif = root ? getComputedStyle(root).getPropertyValue('--font-serif').trim() : '';
  return new TextRuler(tagFonts(serif || 'serif', labels ? getComputedStyle(labels).fontFamily : 'sans-serif'));
}

/** The ghost sits 14 px right of and below the pointer. */
const ghostPlace = (at: { x: number; y: number }) => `translate(${at.x + 14}px, ${at.y + 14}px)`;

export function MapView(props: MapViewProps) {
  const { data, selected } = props;
  const { t } = useLanguage();
  const app = useApp();
  const reduced = useReducedMotion();

  const boxRef = useRef<HTMLDivElement>(null);
  const toolbarRef = useRef<HTMLDivElement>(null);
  const railRef = useRef<HTMLDivElement>(null);
  const [box, setBox] = useState<Box>({ width: 800, height: 600 });
  const [toolbarHeight, setToolbarHeight] = useState<number | null>(null);
  const [railBottom, setRailBottom] = useState<number | null>(null);

  // Offsets are read once when the map opens.
  const [offsets, setOffsets] = useState<{ projects: OffsetMap; chats: OffsetMap }>(() => ({
    projects: stored.mapOffsets.read(),
    chats: stored.chatOffsets.read(),
  }));

  // Stored at once (not when the page next renders), and only for projects and chats still on the map.
  const offsetsRef = useRef(offsets);
  offsetsRef.current = offsets;
  const saveOffsets = (next: { projects: OffsetMap; chats: OffsetMap }) => {
    const known = latestData.current;
    const pruned = {
      projects: pruneOffsets(next.projects, (id) => known.projects.some((p) => String(p.id) === id)),
      chats: pruneOffsets(next.chats, (id) => known.chats.some((c) => c.id === id)),
    };
    offsetsRef.current = pruned;
    stored.mapOffsets.write(pruned.projects);
    stored.chatOffsets.write(pruned.chats);
    setOffsets(pruned);
  };
  const latestData = useRef(data);
  latestData.current = data;

  // The projects' places come from a worker for a large map; until then the frame shows without the map.
  const placeInput = useMemo(() => placeInputOf(data), [data]);
  const places = useProjectPlaces(placeInput);
  const layout = useMemo(() => (places ? layoutMap(data, places) : layoutMap({ projects: [], chats: [], links: [] })), [data, places]);
  const placed = useMemo(() => applyOffsets(layout, offsets.projects, offsets.chats), [layout, offsets]);
  const groups = useMemo(() => groupsOf(data.projects, data.links), [data]);
  // Projects that join a group give up their own stored place: the group lays them out together.
  const actions = useMemo(
    () =>
      groupActions(data, { ...app, t, commands }, (members) => {
        const projects = { ...offsetsRef.current.projects };
        for (const id of members) delete projects[String(id)];
        saveOffsets({ ...offsetsRef.current, projects });
      }),
    [data, app, t],
  );

  const physics = useRef(new MapPhysics()).current;
  const painter = useRef(new Painter(() => boxRef.current)).current;
  const view = useRef<Transform>({ x: 0, y: 0, k: 1 });
  // A copy of the view for what depends on it between frames (label places, tag collisions): the view as of
  // the last rest, with a render asked for when it changes. The automatic fit is known while rendering (below)
  // and that render places everything for it, so storing the fitted view asks for no render of its own: on the
  // large map that second render went over every name again before the first frame (web/bench/mapSpeed.mjs).
  const settledView = useRef<Transform>(view.current);
  const [, viewChanged] = useReducer((n: number) => n + 1, 0);
  const setViewState = useCallback((next: Transform) => {
    if (settledView.current === next) return;
    settledView.current = next;
    viewChanged(1);
  }, []);
  const viewState = settledView.current;
  const tagShifts = useRef(new Map<number, { dx: number; dy: number }>());
  const [focusedGroup, setFocusedGroup] = useState<string | null>(null);
  const [hovered, setHoveredState] = useState<{ id: string; x: number; y: number } | null>(null);
  // The hovered chat as of the last pointer move, not the last render: on a large map a render can lag
  // behind several moves, and a move back onto the chat that was just left must show its tooltip again.
  const hoveredNow = useRef<string | null>(null);
  const setHovered = (next: { id: string; x: number; y: number } | null) => {
    hoveredNow.current = next?.id ?? null;
    setHoveredState(next);
  };
  const hoveredShare = useRef<string | null>(null);
  const [dragView, setDragView] = useState<DragView>({ drag: null, hint: null, targets: [] });
  const [edit, setEdit] = useState<GroupEdit | null>(null);
  const [ripples, setRipples] = useState<Ripple[]>([]);
  const [pulse, setPulse] = useState(false);
  const [dockHover, setDockHover] = useState(false);
  const [hint, setHint] = useState(false);

  const dragRef = useRef<DragView['drag']>(null);
  dragRef.current = dragView.drag;
  // The ghost follows the pointer without a re-render: its place is written straight into its style.
  const ghostRef = useRef<HTMLDivElement>(null);
  const ghostAt = useRef({ x: 0, y: 0 });
  // A press on an idea card; once it becomes a drag the map takes the pointer, so the drag can leave the panel.
  const dragIdea = useCallback<IdeaDragHandler>((event, idea) => {
    setHovered(null);
    gestures.current!.downOnIdea(event, idea);
  }, []);
  // Drawn again only when the page draws it anew, not on every hover or drag step of the map.
  const panelNode = useMemo(() => (selected !== null ? props.panel(dragIdea) : null), [props.panel, selected]);
  const panelOpen = panelNode !== null && panelNode !== undefined;
  const usable = usableWidth(box, panelOpen);
  const card = railCard(data, props.integration, props.settings, selected !== null);
  const inset = topInset(toolbarHeight, card ? railBottom : null);

  // What the drawing marks, as of the last render; the painter reads it on every frame.
  const marks = useRef<Omit<SceneMarks, 'leaving' | 'hoveredShare' | 'hoveredProject'>>({
    selected: null,
    hoveredChat: null,
    focusedGroup: null,
    dockHover: false,
    drop: null,
    ripples: [],
  });
  const hoveredProject = useRef<number | null>(null);
  const world = useRef({ layout: placed, groups, links: data.links, shares: data.shares });
  world.current = { layout: placed, groups, links: data.links, shares: data.shares };
  const extras = () => {
    const drag = dragRef.current;
    return {
      view: view.current,
      tagShifts: tagShifts.current,
      ...world.current,
      marks: {
        ...marks.current,
        leaving: drag?.kind === 'project' && drag.out ? drag.from : null,
        hoveredShare: drag ? null : hoveredShare.current,
        hoveredProject: drag ? null : hoveredProject.current,
      },
    };
  };
  const paint = useCallback(() => painter.paint(physics, extras()), [painter, physics]);

  // The window's focus: from the shell when the page runs inside it, else from the page's own events.
  const focused = useRef(true);
  const loop = useRef<MapLoop | null>(null);
  if (!loop.current) {
    loop.current = new MapLoop({
      requestFrame: (cb) => requestAnimationFrame(cb),
      cancelFrame: (h) => cancelAnimationFrame(h),
      now: () => performance.now(),
      restless: () => physics.restless(),
      floating: () => physics.floating,
      focused: () => focused.current,
      step: () => physics.step(),
      paint: () => paintRef.current(),
    });
  }
  const paintRef = useRef(paint);
  paintRef.current = paint;
  useEffect(() => {
    const shell = pageInterface();
    try {
      focused.current = shell.isFocused();
    } catch {
      focused.current = document.hasFocus();
    }
    const onFocus = (now: boolean) => {
      focused.current = now;
      if (now) loop.current!.start();
    };
    let unlisten = () => {};
    try {
      unlisten = shell.onFocusChanged(onFocus);
    } catch {
      // Without the shell's signal the page's own focus events below are enough.
    }
    const focus = () => onFocus(true);
    const blur = () => onFocus(false);
    window.addEventListener('focus', focus);
    window.addEventListener('blur', blur);
    return () => {
      unlisten();
      window.removeEventListener('focus', focus);
      window.removeEventListener('blur', blur);
      loop.current!.stop();
    };
  }, []);

  // The box, the toolbar and the rail are measured continuously.
  useLayoutEffect(() => {
    const measure = () => {
      const el = boxRef.current;
      if (el) setBox({ width: el.clientWidth, height: el.clientHeight });
      if (toolbarRef.current) setToolbarHeight(toolbarRef.current.offsetHeight);
      setRailBottom(railRef.current ? railRef.current.offsetTop + railRef.current.offsetHeight : null);
    };
    measure();
    const observer = new ResizeObserver(measure);
    for (const el of [boxRef.current, toolbarRef.current, railRef.current]) if (el) observer.observe(el);
    return () => observer.disconnect();
  }, [card?.kind]);

  // The simulation follows the placed layout; every new layout wakes the loop.
  useLayoutEffect(() => {
    // A map too large to draw at 30 frames a second rests instead of drifting: every drifting frame draws
    // the whole scene again.
    physics.sync(placed, data.links, !reduced && drawsMotion(placed.byChat.size));
    loop.current!.start();
  }, [placed, data.links, reduced]);
  // The canvas takes the style's colours, which follow the colour scheme.
  useEffect(() => {
    const scheme = window.matchMedia?.('(prefers-color-scheme: dark)');
    const restyle = () => {
      painter.restyle();
      paintRef.current();
    };
    scheme?.addEventListener?.('change', restyle);
    return () => scheme?.removeEventListener?.('change', restyle);
  }, []);
  // An automatic fit only when the set of projects, their chats, the links, the box or the inset change. It is
  // known while rendering, so the names are placed for it and the scene is drawn once, in the fitted view: the
  // first frame of a large map used to draw the whole scene and place the chats' names twice, first for the
  // view before the fit (web/bench/mapSpeed.mjs).
  const signature = useRef('');
  const fitted = useMemo(() => fit(placed.bounds, box, usable, inset), [placed, box, usable, inset]);
  const sig = useMemo(() => fitSignature(placed, data.links, box, inset), [placed, data.links, box, inset]);
  const refit = sig !== signature.current;
  const shownView = refit ? fitted : viewState;
  useLayoutEffect(() => {
    if (!refit) return;
    signature.current = sig;
    cancelTween();
    setFocusedGroup(null);
    // This render showed the fitted view already.
    settledView.current = fitted;
    setView(fitted, true);
  }, [sig, fitted]);

  // Every drawing may have added or dropped elements: find them again and put them in place. The scene is
  // drawn again only when it changed: a render for the hovered chat's tooltip and name leaves it as it is.
  const paintChanged = () => painter.paintChanged(physics, extras());
  useLayoutEffect(() => {
    painter.collect();
    paintChanged();
  });

  // Tweens between two views; a press, a wheel turn or a new tween cancels the running one.
  const tween = useRef<number | null>(null);
  const cancelTween = () => {
    if (tween.current !== null) cancelAnimationFrame(tween.current);
    tween.current = null;
  };
  // Names are placed again once the view rests: a wheel turn or a pan only moves what is drawn.
  const viewTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // A view change draws once per frame, however many wheel or pointer events arrive in between. Where the moved
  // bitmap cannot stand in, the sharp drawing for the view starts once the view held still for a frame: a wheel
  // turn moves the view every frame, and each frame that left the bitmap's range built the scene again for a
  // drawing the next notch dropped (bench/window_page_bench.sh, wheel zoom).
  const viewFrame = useRef<number | null>(null);
  const paintView = () => {
    if (viewFrame.current !== null) return;
    const asked = performance.now();
    const frame = (shown: Transform | null) => {
      viewFrame.current = requestAnimationFrame(() => {
        viewFrame.current = null;
        // The animation loop may have painted the whole map, with this view, since.
        if (painter.paintedAt >= asked) return;
        const now = view.current;
        if (painter.paintView(physics, extras(), now === shown)) frame(now);
      });
    };
    frame(null);
  };
  useEffect(() => () => {
    if (viewFrame.current !== null) cancelAnimationFrame(viewFrame.current);
    painter.dispose();
  }, []);
  const setView = useCallback((next: Transform, settle = false) => {
    view.current = next;
    paintView();
    if (viewTimer.current) clearTimeout(viewTimer.current);
    if (settle) setViewState(next);
    else viewTimer.current = setTimeout(() => setViewState(view.current), 120);
  }, []);
  const cancelTweenRef = useRef(cancelTween);
  cancelTweenRef.current = cancelTween;
  const tweenTo = (target: Transform, ms: number) => {
    cancelTween();
    if (reduced) {
      setView(target, true);
      return;
    }
    const from = view.current;
    const start = performance.now();
    const frame = () => {
      const u = (performance.now() - start) / ms;
      view.current = between(from, target, u);
      painter.paintView(physics, extras());
      if (u < 1) tween.current = requestAnimationFrame(frame);
      else {
        tween.current = null;
        setViewState(view.current);
      }
    };
    tween.current = requestAnimationFrame(frame);
  };

  // The wheel and the buttons zoom out as far as the whole map needs.
  const leastRef = useRef(1);
  leastRef.current = fitted.k;
  const showAll = () => {
    setFocusedGroup(null);
    tweenTo(fit(placed.bounds, box, usable, inset), SHOW_ALL_MS);
  };
  const focusGroup = (members: number[] | null) => {
    if (!members) return showAll();
    setFocusedGroup(groupKey(members));
    tweenTo(fit(clustersBounds(placed, members), box, usable, inset, FOCUS_EXTRA_TOP), SHOW_ALL_MS);
  };
  const focusGroupRef = useRef(focusGroup);
  focusGroupRef.current = focusGroup;
  const tidy = () => {
    saveOffsets({ projects: {}, chats: {} });
    setFocusedGroup(null);
    tweenTo(fit(layout.bounds, box, usable, inset), TIDY_MS);
  };

  // Ripples where ideas arrived since the last data.
  const previous = useRef<CairnMap | null>(null);
  useEffect(() => {
    const before = previous.current;
    previous.current = data;
    if (reduced || !before) return;
    const added = newRipples(before.chats, data.chats, Date.now());
    if (added.length === 0) return;
    setRipples((list) => [...list, ...added]);
    const global = added.some((r) => r.kind === 'global');
    if (global) setPulse(true);
    loop.current!.activity();
    const timer = setTimeout(() => {
      const gone = new Set(added.map((r) => r.key));
      setRipples((list) => list.filter((r) => !gone.has(r.key)));
      if (global) setPulse(false);
    }, RIPPLE_MS);
    return () => clearTimeout(timer);
  }, [data]);

  // Chat names: which ones and on which side, from the view between frames; and which chats the keyboard
  // reaches from here.
  const labelChats = useMemo(
    () =>
      placed.clusters.flatMap((c) =>
        c.chats.map((n) => ({ id: n.chat.id, x: n.x, y: n.y, r: n.r, title: n.chat.title, proposed: n.chat.proposed, accepted: n.chat.ideas })),
      ),
    [placed],
  );
  const labelProjects = useMemo(() => placed.clusters.map((c) => ({ x: c.x, y: c.y, r: c.r, name: c.project.name })), [placed]);
  const labelIndex = useMemo(() => new ChatLabelIndex(labelChats), [labelChats]);
  // Placed without the hovered chat, whose name is then added over the others: a pointer move onto a chat never
  // places the names again (on the large map that took a frame of its own, and the names jumped).
  const placedSides = useMemo(
    () =>
      placeChatLabels(
        {
          chats: labelChats,
          projects: labelProjects,
          selected,
          hovered: null,
          view: shownView,
          usableWidth: usable,
          inset,
          height: box.height,
        },
        labelIndex,
      ),
    [labelChats, labelIndex, labelProjects, shownView, usable, inset, box.height, selected],
  );
  const sides = useMemo(() => withHovered(placedSides, hovered?.id ?? null), [placedSides, hovered?.id]);
  // The keyboard's spots are see-through: the map's first frame goes without them and they follow in the frame
  // after. On the large map they were 300 of the first frame's elements, made, styled and laid out before the
  // map could show (web/bench/mapSpeed.mjs).
  const spotsDue = useAfterPaint(placed.clusters.length > 0);
  const spots = useMemo(
    () => (spotsDue ? chatSpots({ chats: labelChats, selected, view: shownView, usableWidth: usable, inset, height: box.height }, labelIndex) : NO_SPOTS),
    [spotsDue, labelChats, labelIndex, shownView, usable, inset, box.height, selected],
  );

  // Project names that collide move or give way; chat names under a project name give way. A project's tag is
  // built only once this pass has left it shown: its size is worked out from its texts, so the pass needs no
  // element of it but where it stands.
  const [shownTags, setShownTags] = useState<ReadonlySet<number>>(NO_TAGS);
  const ruler = useRef<TextRuler | null>(null);
  const dropMode = dragView.drag ? modeOf(dragView.drag) : null;
  // Worked out once per tag while its texts stay the same: the pass runs again on every hovered chat.
  const tagSizes = useMemo(() => new Map<number, { w: number; h: number }>(), [placed, dragView.targets, dropMode, t]);
  useLayoutEffect(() => {
    tagShifts.current = new Map();
    painter.collect();
    painter.placeTags(physics, extras());
    ruler.current ??= rulerFor(boxRef.current);
    const { measure } = ruler.current;
    const projectOf = new Map(placed.clusters.map((c) => [c.project.id, c.project]));
    const sizeOf = (id: number) => {
      let size = tagSizes.get(id);
      if (!size) tagSizes.set(id, (size = tagSize(tagTexts(projectOf.get(id)!, t, dragView.targets.includes(id), dropMode), measure)));
      return size;
    };
    const { projects, chats, groups: groupTags } = painter.tagBoxes(sizeOf);
    const tags: ScreenTag[] = projects.map(({ id, box }) => {
      const p = projectOf.get(id)!;
      return { id, box, weight: p.accepted + p.proposed, target: dragView.targets.includes(id) };
    });
    const places = resolveTags(tags);
    const shown = new Set<number>();
    for (const { id } of projects) {
      const place = places.get(id)!;
      if (!place.hidden) shown.add(id);
      if (place.dx !== 0 || place.dy !== 0) tagShifts.current.set(id, { dx: place.dx, dy: place.dy });
    }
    setShownTags((was) => (sameMembers(was, shown) ? was : shown));
    const hide = chatTagsToHide(
      chats.map(({ id, box }) => ({
        id,
        box,
        highlighted: id === selected || id === hovered?.id,
      })),
      tags,
      places,
    );
    for (const { id, el } of chats) el.classList.toggle('hidden', hide.has(id));
    const weightOf = new Map(tags.map((tag) => [tag.id, tag.weight]));
    const hideGroups = groupTagsToHide(
      groupTags.map(({ members, box }) => ({
        key: groupKey(members),
        box,
        weight: members.reduce((sum, id) => sum + (weightOf.get(id) ?? 0), 0),
        keep: groupKey(members) === focusedGroup || edit?.key === groupKey(members),
      })),
      tags,
      places,
    );
    for (const { members, el } of groupTags) el.classList.toggle('hidden', hideGroups.has(groupKey(members)));
    paintChanged();
  }, [sides, shownView, placed, dragView.targets, dropMode, focusedGroup, edit?.key, t]);

  // Pointer: wheel zoom about the pointer; presses, drags and drops go through the gesture machine.
  const local = (event: { clientX: number; clientY: number }) => {
    const r = boxRef.current!.getBoundingClientRect();
    return { x: event.clientX - r.left, y: event.clientY - r.top };
  };
  const onWheel = (event: WheelEvent) => {
    event.preventDefault();
    cancelTween();
    const at = local(event);
    setView(zoomAbout(view.current, wheelFactor(event.deltaY, event.ctrlKey), at.x, at.y, leastRef.current));
    loop.current!.activity();
  };
  useEffect(() => {
    const el = boxRef.current;
    if (!el) return;
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  });

  const latest = useRef({ data, layout, placed, groups, actions, selected });
  latest.current = { data, layout, placed, groups, actions, selected };
  const hintTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const gestures = useRef<MapGestures | null>(null);
  if (!gestures.current) {
    gestures.current = new MapGestures({
      t,
      physics,
      view: () => view.current,
      layout: () => latest.current.layout,
      placed: () => latest.current.placed,
      groups: () => latest.current.groups,
      data: () => latest.current.data,
      actions: () => latest.current.actions,
      selected: () => latest.current.selected,
      boxRect: () => boxRef.current?.getBoundingClientRect() ?? null,
      dockRect: () => boxRef.current?.querySelector('.map-dock')?.getBoundingClientRect() ?? null,
      paint: () => paintRef.current(),
      wake: () => loop.current!.activity(),
      cancelTween: () => cancelTweenRef.current(),
      panTo: (next, done) => {
        view.current = next;
        paintViewRef.current();
        if (done) setViewState(next);
      },
      select: (id) => propsRef.current.onSelect(id),
      openProject: (id) => app.openProject(id),
      focusGroup: (members) => focusGroupRef.current(members),
      toastError: (message) => app.toast(message, true),
      saveProjectOffsets: (changes) => saveOffsets({ ...offsetsRef.current, projects: { ...offsetsRef.current.projects, ...changes } }),
      saveChatOffset: (id, at) => saveOffsets({ ...offsetsRef.current, chats: { ...offsetsRef.current.chats, [id]: at } }),
      onDrag: (next) => {
        setDragView((was) =>
          was.hint === next.hint &&
          was.targets.join() === next.targets.join() &&
          !!was.drag === !!next.drag &&
          was.drag?.out === next.drag?.out &&
          was.drag?.global === next.drag?.global &&
          was.drag?.over === next.drag?.over &&
          was.drag?.picked.join() === next.drag?.picked.join()
            ? was
            : next,
        );
        if (hintTimer.current) clearTimeout(hintTimer.current);
        if (next.drag) setHint(true);
        else hintTimer.current = setTimeout(() => setHint(false), 3800);
      },
      shareChat: (id, targets) => commands.shareChat(id, targets),
      shareIdeas: (ideas, targets) => commands.shareIdeas(ideas, targets),
      makeGlobal: async (ideas) => {
        await runAction({ ...app, t }, () => Promise.all(ideas.map((id) => commands.makeGlobal(id))), t('idea.toast.global'));
      },
      pointer: (at) => {
        ghostAt.current = at;
        if (ghostRef.current) ghostRef.current.style.transform = ghostPlace(at);
      },
      clearSelection: () => window.getSelection()?.removeAllRanges(),
      capture: (id) => boxRef.current?.setPointerCapture?.(id),
      hideHint: () => {
        if (hintTimer.current) clearTimeout(hintTimer.current);
        setHint(false);
      },
    });
  }
  const paintViewRef = useRef(paintView);
  paintViewRef.current = paintView;
  const propsRef = useRef(props);
  propsRef.current = props;

  // What the pointer is over: a chat's or a project's element over the drawing, else the drawing's own hit
  // test of the scene at that point.
  const hitOf = (event: PointerEvent | MouseEvent): Hit => {
    const target = event.target as Element;
    const spot = (target.closest?.('[data-chat]') as HTMLElement | null)?.dataset.chat ?? null;
    if (spot) return { chat: spot, project: null, share: null, frame: null };
    const tag = (target.closest?.('[data-project-tag]') as HTMLElement | null)?.dataset.projectTag;
    if (tag !== undefined) return { chat: null, project: Number(tag), share: null, frame: null };
    const scene = painter.scene;
    if (!scene || target.closest?.('.map-labels > *')) return { chat: null, project: null, share: null, frame: null };
    const at = local(event);
    const v = view.current;
    return hitTest(scene, { x: (at.x - v.x) / v.k, y: (at.y - v.y) / v.k }, v.k);
  };
  const onPointerDown = (event: PointerEvent) => {
    if (event.button !== 0) return;
    setHovered(null);
    gestures.current!.down(event, hitOf(event));
    (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
  };
  // The tooltip follows the pointer over one chat without a re-render.
  const tooltipAt = useRef({ x: 0, y: 0 });
  const onPointerMove = (event: PointerEvent) => {
    loop.current!.activity();
    gestures.current!.move(event);
    if (gestures.current!.pressed) return;
    const hit = hitOf(event);
    const over = hit.chat !== null || hit.project !== null || hit.share !== null;
    if (boxRef.current) boxRef.current.style.cursor = over ? 'pointer' : hit.frame ? 'zoom-in' : '';
    // One drawing of the hover for the move, whatever of it changed: drawn once for the share and once more for
    // the project, the second cleared all the first drew, and a window that composites nothing painted the
    // scene and every name again under both (bench/window_page_bench.sh, the pointer move after idling).
    const shareChanged = hoverShare(hit.chat === null && hit.project === null ? hit.share : null);
    if (hoverProject(hit.chat === null ? hit.project : null) || shareChanged) painter.paintHover(extras());
    const at = local(event);
    tooltipAt.current = at;
    const id = hit.chat;
    if (!id) {
      if (hoveredNow.current !== null) setHovered(null);
      return;
    }
    if (hoveredNow.current === id) {
      const tip = boxRef.current?.querySelector<HTMLElement>('.map-tooltip');
      if (tip) tip.style.transform = `translate(${at.x + 14}px, ${at.y + 14}px)`;
      return;
    }
    setHovered({ id, x: at.x, y: at.y });
  };
  const onPointerUp = () => void gestures.current!.up();
  const onDoubleClick = (event: MouseEvent) => {
    const hit = hitOf(event);
    if (hit.chat !== null || hit.project !== null || hit.frame !== null) return;
    if ((event.target as Element).closest('.map-labels > *')) return;
    tidy();
  };

  // Escape clears the selection, else shows the whole map again.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      const el = document.activeElement as HTMLElement | null;
      if (el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable)) return;
      if (gestures.current!.cancel()) return;
      if (selected) props.onSelect(null);
      else if (focusedGroup) showAll();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const rename = (e: GroupEdit) => void actions.renameGroup(e.ids, e.text);

  // Hovering a share arrow shows its cut button; leaving it hides the button after a moment, so the pointer
  // can reach it. Its tooltip is the cut text, on the map box while the pointer is on the line.
  // Whether the hovered share changed at once; the caller draws the hover then.
  const shareTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const hoverShare = (key: string | null): boolean => {
    const box = boxRef.current;
    if (key !== null) {
      if (shareTimer.current) clearTimeout(shareTimer.current);
      shareTimer.current = null;
      if (box) box.title = cutText(key);
      if (hoveredShare.current === key) return false;
      hoveredShare.current = key;
      return true;
    }
    if (box && box.title) box.title = '';
    if (hoveredShare.current === null || shareTimer.current !== null) return false;
    shareTimer.current = setTimeout(() => {
      shareTimer.current = null;
      hoveredShare.current = null;
      painter.paintHover(extras());
    }, 350);
    return false;
  };
  // Whether the hovered project changed; the caller draws the hover then.
  const hoverProject = (project: number | null): boolean => {
    if (project === hoveredProject.current) return false;
    hoveredProject.current = project;
    return true;
  };
  const cutText = (key: string) => {
    const [chat, to] = key.split('>');
    const share = latest.current.data.shares.find((s) => s.chat === chat && String(s.to) === to);
    if (!share) return '';
    const name = latest.current.data.projects.find((p) => p.id === share.to)?.name ?? '?';
    return share.ideas === 1 ? t('map.cut.shareOne', { name }) : t('map.cut.share', { n: share.ideas, name });
  };
  // A share that left the data is no longer hovered.
  if (hoveredShare.current && !data.shares.some((s) => `${s.chat}>${s.to}` === hoveredShare.current)) hoveredShare.current = null;
  const hoveredChat = hovered && hovered.id !== selected ? layout.byChat.get(hovered.id) : undefined;
  const ghost = ghostOf(dragView.drag, dragView.targets);
  // Kept the same between pointer moves, so the drawing is drawn again only when the targets change.
  const drag = dragView.drag;
  const dragKey = drag ? `${drag.kind}:${drag.id}:${dragView.targets.join()}:${drag.over}:${drag.picked.join()}` : '';
  const dropMarks = useMemo<SceneDrop | null>(() => {
    if (!drag) return null;
    const projects = placed.clusters.map((c) => c.project.id);
    return {
      chat: drag.kind === 'project' ? null : drag.id,
      from: drag.from,
      targets: dragView.targets,
      mode: modeOf(drag),
      marks: dragMarks(drag, dragView.targets, projects, (id) => actions.membersOf(id)),
    };
  }, [dragKey, placed, actions]);
  marks.current = {
    selected,
    hoveredChat: hovered?.id ?? null,
    focusedGroup,
    dockHover,
    drop: dropMarks,
    ripples,
  };

  return (
    <div
      class={['map-box', dockHover && 'dock-hover', dragView.drag && 'dragging'].filter(Boolean).join(' ')}
      ref={boxRef}
      data-focused-group={focusedGroup ?? undefined}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={() => gestures.current!.cancel()}
      onPointerLeave={() => {
        setHovered(null);
        hoverShare(null);
        // A project's shares drawn strong while the pointer was over it go with the pointer, not with its next
        // move into the box: left drawn, that move cleared and drew them again with its own hover.
        if (hoverProject(null)) painter.paintHover(extras());
      }}
      onDblClick={onDoubleClick}
    >
      <canvas class="map-canvas" aria-hidden="true" />
      <canvas class="map-overlay" aria-hidden="true" />
      <MapLabels
        layout={placed}
        groups={groups}
        groupLabel={(members) => actions.groupLabel(members)}
        targets={dragView.targets}
        dropMode={dropMode}
        dragFrom={dragView.drag?.from ?? null}
        focusedGroup={focusedGroup}
        onFocusGroup={focusGroup}
        edit={edit}
        onEdit={setEdit}
        onRename={rename}
        sides={sides}
        spots={spots}
        onSelectChat={props.onSelect}
        selected={selected}
        hovered={hovered?.id ?? null}
        onOpenProject={app.openProject}
        still={!drawsMotion(placed.byChat.size)}
        shownTags={shownTags}
      />
      {data.projects.length === 0 && (
        <div class="map-empty">
          <EmptyNote>{t('map.empty')}</EmptyNote>
        </div>
      )}
      <MapToolbar data={data} viewSwitch={props.viewSwitch} onPick={props.onPick} toolbarRef={toolbarRef} />
      <MapRail
        card={card}
        integration={props.integration}
        onIntegration={props.onIntegration}
        settings={props.settings}
        onReview={props.onReview}
        railRef={railRef}
      />
      <GlobalDock
        count={data.global}
        pulse={pulse}
        drop={dragView.drag ? (dragView.drag.kind === 'idea' ? (dragView.drag.global ? 'armed' : 'ready') : 'dim') : null}
        onOpen={props.onGlobal}
        onHover={setDockHover}
      />
      <ZoomControls
        right={panelOpen ? 416 : 16}
        focused={focusedGroup !== null}
        onZoom={(factor) => {
          cancelTween();
          setView(zoomAbout(view.current, factor, usable / 2, box.height / 2, leastRef.current));
        }}
        onFit={showAll}
      />
      {(hint || dragView.drag) && <HintBubble usable={usable} text={dragView.hint} />}
      {hoveredChat && (
        <ChatTooltip chat={hoveredChat.node.chat} projectName={hoveredChat.cluster.project.name} x={tooltipAt.current.x} y={tooltipAt.current.y} />
      )}
      {ghost && <DragGhost ghostRef={ghostRef} place={ghostPlace(ghostAt.current)} label={ghost.label} count={ghost.count} />}
      {panelOpen && panelNode}
    </div>
  );
}
