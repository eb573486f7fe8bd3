// The map's pointer state machine: a press on a chat, a project (its cluster or its name) or the background;
// after 4 px it becomes a pan, a group move, a project drag or a chat drag; the release is either a click or a
// drop. Bodies under the pointer are pinned so the springs leave them be; everything else keeps moving. An idea
// drag starts from a card of the chat panel instead and has no body on the map: a ghost follows the pointer.
// What a drop does is decided by the pure rules of drag.ts and carried out by the group actions.

import type { GroupActions } from '../app/groupActions';
import type { IdeaDragStart } from '../ui/IdeaCard';
import type { Translator } from '../i18n/translate';
import type { CairnMap, Share } from '../shell/records';
import type { Point } from '../app/storage';
import { allowedRadius, clampTo, dragHint, dropOf, findTarget, IDEA_SLOP, modeOf, validTargets, type Drag, type HintInfo } from './drag';
import { groupFrame } from './geometry';
import type { MapLayout } from './layout';
import type { MapPhysics } from './physics';
import type { Transform } from './transform';
import type { Hit } from './scene';

export const MOVE_SLOP = 4;

interface Press {
  kind: 'chat' | 'project' | 'pan' | 'idea';
  id: string | null;
  x: number;
  y: number;
  view: Transform;
  moved: boolean;
  start: Point | null;
  share: string | null;
  frame: number[] | null;
  members: Array<{ id: number; x: number; y: number }>;
  idea: IdeaDragStart | null;
}

export interface DragView {
  drag: Drag | null;
  hint: string | null;
  targets: number[];
}

export interface GestureDeps {
  t: Translator;
  physics: MapPhysics;
  view: () => Transform;
  /** The layout without the user's moves, and with them. */
  layout: () => MapLayout;
  placed: () => MapLayout;
  groups: () => number[][];
  data: () => CairnMap;
  actions: () => GroupActions;
  selected: () => string | null;
  boxRect: () => DOMRect | null;
  dockRect: () => DOMRect | null;
  paint: () => void;
  wake: () => void;
  cancelTween: () => void;
  panTo: (view: Transform, done: boolean) => void;
  select: (chat: string | null) => void;
  openProject: (id: number) => void;
  focusGroup: (members: number[]) => void;
  toastError: (message: string) => void;
  saveProjectOffsets: (changes: Record<string, Point>) => void;
  saveChatOffset: (chat: string, offset: Point) => void;
  onDrag: (view: DragView) => void;
  shareChat: (chat: string, targets: number[]) => Promise<Share[]>;
  shareIdeas: (ids: string[], targets: number[]) => Promise<Share[]>;
  /** Makes the ideas global together, with its toast. */
  makeGlobal: (ids: string[]) => Promise<void>;
  /** Where the pointer is during a drag, relative to the map box (the ghost follows it). */
  pointer: (at: Point) => void;
  clearSelection: () => void;
  /** Sends the pointer's further events to the map, wherever it goes. */
  capture: (pointerId: number) => void;
  /** A drop that acted hides the hint at once instead of letting it linger. */
  hideHint: () => void;
}

export class MapGestures {
  private press: Press | null = null;
  private drag: Drag | null = null;

  constructor(private deps: GestureDeps) {}

  get dragging(): boolean {
    return this.drag !== null;
  }

  get pressed(): boolean {
    return this.press !== null;
  }

  /** Whether the background is being dragged to pan the view. */
  get panning(): boolean {
    const p = this.press;
    return p !== null && p.kind === 'pan' && p.moved && p.frame === null;
  }

  private local(e: { clientX: number; clientY: number }): Point {
    const r = this.deps.boxRect();
    return { x: e.clientX - (r?.left ?? 0), y: e.clientY - (r?.top ?? 0) };
  }

  private world(screen: Point): Point {
    const v = this.deps.view();
    return { x: (screen.x - v.x) / v.k, y: (screen.y - v.y) / v.k };
  }

  private info(): HintInfo {
    const a = this.deps.actions();
    const data = this.deps.data();
    return {
      canLink: a.canLink,
      isPrivate: a.isPrivate,
      chatHasIdeas: (id) => (data.chats.find((c) => c.id === id)?.ideas ?? 0) > 0,
      nameOf: a.nameOf,
      groupLabel: a.groupLabel,
      membersOf: a.membersOf,
    };
  }

  /** A primary press on the map, with what lies under it (a chat, else a project, else the background). */
  down(e: PointerEvent, hit: Hit): void {
    const chat = hit.chat;
    const project = hit.project !== null ? String(hit.project) : null;
    const kind = chat ? 'chat' : project ? 'project' : 'pan';
    const id = chat ?? project;
    let start: Point | null = null;
    if (kind === 'chat') {
      const b = this.deps.physics.chats.get(id!);
      if (b) start = { x: b.x, y: b.y };
    } else if (kind === 'project') {
      const b = this.deps.physics.projects.get(Number(id));
      if (b) start = { x: b.x, y: b.y };
    }
    const frame = kind === 'pan' ? hit.frame : null;
    this.press = {
      kind,
      id,
      x: e.clientX,
      y: e.clientY,
      view: this.deps.view(),
      moved: false,
      start,
      share: kind === 'pan' ? hit.share : null,
      frame,
      members: (frame ?? []).map((m) => {
        const b = this.deps.physics.projects.get(m)!;
        return { id: m, x: b?.x ?? 0, y: b?.y ?? 0 };
      }),
      idea: null,
    };
    this.deps.cancelTween();
    this.deps.wake();
  }

  /** A press on an idea card of the chat panel: it becomes an idea drag once the pointer moves 5 px. */
  downOnIdea(e: PointerEvent, idea: IdeaDragStart): void {
    this.press = {
      kind: 'idea',
      id: idea.chat,
      x: e.clientX,
      y: e.clientY,
      view: this.deps.view(),
      moved: false,
      start: null,
      share: null,
      frame: null,
      members: [],
      idea,
    };
    this.deps.wake();
  }

  move(e: PointerEvent): void {
    const p = this.press;
    if (!p) return;
    const dx = e.clientX - p.x;
    const dy = e.clientY - p.y;
    if (!p.moved && Math.hypot(dx, dy) < (p.kind === 'idea' ? IDEA_SLOP : MOVE_SLOP)) return;
    if (!p.moved && p.kind === 'idea') {
      this.deps.clearSelection();
      // Taken only now: a plain click or double click on the card stays the card's.
      this.deps.capture(e.pointerId);
    }
    p.moved = true;
    this.deps.wake();
    this.deps.pointer(this.local(e));
    const k = this.deps.view().k;
    const physics = this.deps.physics;
    if (p.kind === 'pan') {
      if (p.frame) {
        for (const m of p.members) {
          const b = physics.projects.get(m.id);
          if (!b) continue;
          b.pinned = true;
          b.x = m.x + dx / k;
          b.y = m.y + dy / k;
        }
        this.deps.paint();
      } else {
        this.deps.panTo({ ...p.view, x: p.view.x + dx, y: p.view.y + dy }, false);
      }
      return;
    }
    if (p.kind === 'idea') {
      const idea = p.idea!;
      this.drag ??= {
        kind: 'idea',
        id: idea.chat,
        from: idea.from,
        over: null,
        picked: [],
        group: null,
        label: idea.label,
        ideas: idea.ids,
        global: false,
        out: false,
      };
      this.updateTarget(e);
      return;
    }
    if (!p.start) return;
    const a = this.deps.actions();
    if (!this.drag) {
      const data = this.deps.data();
      if (p.kind === 'project') {
        const from = Number(p.id);
        const members = a.membersOf(from);
        this.drag = {
          kind: 'project',
          id: p.id!,
          from,
          over: null,
          picked: [],
          group: members.length >= 2 ? [from, ...members.filter((m) => m !== from)] : null,
          label: a.nameOf(from),
          ideas: [],
          global: false,
          out: false,
        };
      } else {
        const chat = data.chats.find((c) => c.id === p.id);
        this.drag = {
          kind: 'chat',
          id: p.id!,
          from: chat?.project_id ?? -1,
          over: null,
          picked: [],
          group: null,
          label: chat?.title ?? '',
          ideas: [],
          global: false,
          out: false,
        };
      }
    }
    const drag = this.drag;
    if (drag.kind === 'project') {
      const b = physics.projects.get(drag.from);
      if (b) {
        b.pinned = true;
        b.x = p.start.x + dx / k;
        b.y = p.start.y + dy / k;
        if (drag.group) {
          const others = drag.group
            .slice(1)
            .map((id) => physics.projects.get(id))
            .filter((o) => o !== undefined)
            .map((o) => ({ x: o.x, y: o.y, reach: physics.reach(o.id) }));
          const frame = groupFrame(others, k);
          drag.out = !!frame && (b.x < frame.x0 || b.x > frame.x1 || b.y < frame.y0 || b.y > frame.y1);
        }
      }
    } else {
      const c = physics.chats.get(drag.id);
      const proj = c && physics.projects.get(c.project);
      if (c && proj) {
        const radius = allowedRadius(proj.r, c.r);
        const wanted = clampTo(p.start.x + dx / k, p.start.y + dy / k, proj.x, proj.y, radius);
        c.pinned = true;
        c.x = wanted.x;
        c.y = wanted.y;
        drag.out = wanted.d > radius + 14;
      }
    }
    this.updateTarget(e);
    this.deps.paint();
  }

  private updateTarget(e: PointerEvent): void {
    const drag = this.drag!;
    const physics = this.deps.physics;
    const k = this.deps.view().k;
    const screen = this.local(e);
    const box = this.deps.boxRect();
    const dock = this.deps.dockRect();
    const found = findTarget(drag, {
      world: this.world(screen),
      screen,
      dock: dock && box ? { x0: dock.left - box.left, y0: dock.top - box.top, x1: dock.right - box.left, y1: dock.bottom - box.top } : null,
      bodies: [...physics.projects.values()].map((b) => ({ id: b.id, x: b.x, y: b.y, reach: physics.reach(b.id) })),
      frames: this.deps
        .groups()
        .filter((m) => m.length >= 2)
        .map((members) => ({
          members,
          rect: groupFrame(
            members.map((id) => physics.projects.get(id)).filter((b) => b !== undefined).map((b) => ({ x: b.x, y: b.y, reach: physics.reach(b.id) })),
            k,
          ) ?? { x0: 0, y0: 0, x1: 0, y1: 0 },
        })),
      isPrivate: this.deps.actions().isPrivate,
    });
    drag.over = found.over;
    drag.global = found.global;
    if (e.shiftKey && modeOf(drag) === 'share' && found.over !== null && !drag.picked.includes(found.over)) drag.picked.push(found.over);
    const info = this.info();
    this.deps.onDrag({ drag: { ...drag, picked: [...drag.picked] }, hint: dragHint(drag, info, this.deps.t), targets: validTargets(drag, info) });
  }

  private unpin(): void {
    for (const b of this.deps.physics.projects.values()) b.pinned = false;
    for (const c of this.deps.physics.chats.values()) c.pinned = false;
  }

  /** Escape: a running drag is dropped without doing anything. */
  cancel(): boolean {
    const had = this.press !== null || this.drag !== null;
    this.press = null;
    this.drag = null;
    this.unpin();
    if (had) this.deps.onDrag({ drag: null, hint: null, targets: [] });
    this.deps.wake();
    return had;
  }

  async up(): Promise<void> {
    const p = this.press;
    const drag = this.drag;
    this.press = null;
    this.drag = null;
    if (!p) return;
    const physics = this.deps.physics;
    if (!p.moved) {
      if (p.kind !== 'idea') this.click(p);
      return;
    }
    if (p.kind === 'pan') {
      if (p.frame) {
        const layout = this.deps.layout();
        const changes: Record<string, Point> = {};
        for (const m of p.members) {
          const b = physics.projects.get(m.id);
          const home = layout.byProject.get(m.id);
          if (b && home) changes[String(m.id)] = { x: b.x - home.x, y: b.y - home.y };
        }
        this.unpin();
        this.deps.saveProjectOffsets(changes);
      } else {
        this.deps.panTo(this.deps.view(), true);
      }
      return;
    }
    this.unpin();
    this.deps.wake();
    if (!drag) return;
    this.deps.onDrag({ drag: null, hint: null, targets: [] });
    const a = this.deps.actions();
    const drop = dropOf(drag, this.info());
    if (drop.kind !== 'move') this.deps.hideHint();
    switch (drop.kind) {
      case 'global':
        return this.deps.makeGlobal(drag.ideas);
      case 'refuse':
        return this.deps.toastError(this.deps.t(drop.key));
      case 'leave':
        await a.leaveGroup(drag.from);
        return;
      case 'join':
        await a.joinGroup(drag.from, drop.target);
        return;
      case 'shareChat':
        await a.shareNow(() => this.deps.shareChat(drag.id, drop.targets));
        return;
      case 'shareIdeas':
        await a.shareNow(() => this.deps.shareIdeas(drag.ideas, drop.targets), drag.label);
        return;
      case 'move':
        break;
    }
    // Only a move: a grouped project springs back; a single project and a chat keep their new place; an idea
    // has nothing on the map to leave anywhere.
    if (drag.kind === 'idea') return;
    if (drag.kind === 'project') {
      if (drag.group) return;
      const b = physics.projects.get(drag.from);
      const home = this.deps.layout().byProject.get(drag.from);
      if (b && home) this.deps.saveProjectOffsets({ [String(drag.from)]: { x: b.x - home.x, y: b.y - home.y } });
      return;
    }
    const c = physics.chats.get(drag.id);
    const proj = c && physics.projects.get(c.project);
    const laid = this.deps.layout().byChat.get(drag.id);
    if (!c || !proj || !laid) return;
    const radius = allowedRadius(proj.r, c.r);
    // Relative to the cluster's placed centre, clamped, less where the layout put the chat in its cluster.
    const rel = clampTo(c.x - proj.hx, c.y - proj.hy, 0, 0, radius);
    this.deps.saveChatOffset(drag.id, { x: rel.x - (laid.node.x - laid.cluster.x), y: rel.y - (laid.node.y - laid.cluster.y) });
  }

  private click(p: Press): void {
    if (p.kind === 'chat') return this.deps.select(p.id);
    if (p.kind === 'project') return this.deps.openProject(Number(p.id));
    if (p.share) {
      const [chat, to] = p.share.split('>');
      const share = this.deps.data().shares.find((s) => s.chat === chat && String(s.to) === to);
      if (share) void this.deps.actions().unshareFrom(share.memories, share.to);
      return;
    }
    if (p.frame) {
      if (this.deps.selected()) this.deps.select(null);
      else this.deps.focusGroup(p.frame);
      return;
    }
    this.deps.select(null);
  }
}
