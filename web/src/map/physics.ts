// The springs that make the map breathe: every project is pulled toward its laid-out home (plus a slow drift),
// linked projects keep their distance, and every chat is pulled toward its place around its project. A chat
// the user holds away from home tugs its project a little. Bodies are plain numbers; the view paints them.
// With reduced motion nothing drifts, so the bodies settle at home and stay still.

import type { MapLayout } from './layout';
import { phaseOf } from './layout';

export const STEP_SECONDS = 1 / 60;
export const HOME_SPRING = 0.045;
export const LINK_SPRING = 0.024;
export const CHAT_SPRING = 0.1;
export const CHAT_PULL = 0.004;
export const CHAT_PULL_HELD = 0.02;
export const DAMPING = 0.82;
export const REST = 0.2;

export interface ProjectBody {
  id: number;
  x: number;
  y: number;
  vx: number;
  vy: number;
  hx: number;
  hy: number;
  ph: number;
  pinned: boolean;
  r: number;
}

export interface ChatBody {
  id: string;
  x: number;
  y: number;
  vx: number;
  vy: number;
  /** Home offset from the project's centre. */
  hx: number;
  hy: number;
  ph: number;
  pinned: boolean;
  r: number;
  project: number;
}

export interface LinkSpring {
  a: number;
  b: number;
  rest: number;
}

/** The slow wander of a body around its home; nothing when drift is off. */
export function drift(floating: boolean, t: number, phase: number, amplitude: number, frequency: number): { x: number; y: number } {
  if (!floating) return { x: 0, y: 0 };
  const a = t * frequency * 2 * Math.PI;
  return {
    x: amplitude * (0.7 * Math.sin(a * (1 + 0.5 * phase) + 12.7 * phase) + 0.3 * Math.sin(2.3 * a + 3.1 * phase)),
    y: amplitude * (0.7 * Math.cos(a * (0.83 + 0.4 * phase) + 5.3 * phase) + 0.3 * Math.cos(1.9 * a + 8.9 * phase)),
  };
}

export class MapPhysics {
  projects = new Map<number, ProjectBody>();
  chats = new Map<string, ChatBody>();
  /** Chats of each project, for the chat pull and the reach. */
  private chatsOf = new Map<number, ChatBody[]>();
  links: LinkSpring[] = [];
  floating = false;
  t = 0;

  /** Takes a new layout: known bodies keep where they are and how they move, new ones start at home at rest. */
  sync(layout: MapLayout, links: readonly { a: number; b: number }[], floating: boolean): void {
    this.floating = floating;
    const projects = new Map<number, ProjectBody>();
    const chats = new Map<string, ChatBody>();
    const chatsOf = new Map<number, ChatBody[]>();
    for (const c of layout.clusters) {
      const id = c.project.id;
      const known = this.projects.get(id);
      const body: ProjectBody = known ?? { id, x: c.x, y: c.y, vx: 0, vy: 0, hx: c.x, hy: c.y, ph: phaseOf(id), pinned: false, r: c.r };
      body.hx = c.x;
      body.hy = c.y;
      body.r = c.r;
      projects.set(id, body);
      const list: ChatBody[] = [];
      for (const node of c.chats) {
        const hx = node.x - c.x;
        const hy = node.y - c.y;
        const was = this.chats.get(node.chat.id);
        const chat: ChatBody = was ?? {
          id: node.chat.id,
          x: node.x,
          y: node.y,
          vx: 0,
          vy: 0,
          hx,
          hy,
          ph: phaseOf(node.chat.id),
          pinned: false,
          r: node.r,
          project: id,
        };
        chat.hx = hx;
        chat.hy = hy;
        chat.r = node.r;
        chat.project = id;
        chats.set(chat.id, chat);
        list.push(chat);
      }
      chatsOf.set(id, list);
    }
    this.projects = projects;
    this.chats = chats;
    this.chatsOf = chatsOf;
    this.links = [];
    for (const { a, b } of links) {
      const pa = projects.get(a);
      const pb = projects.get(b);
      if (!pa || !pb) continue;
      this.links.push({ a, b, rest: Math.hypot(pb.hx - pa.hx, pb.hy - pa.hy) });
    }
  }

  step(): void {
    this.t += STEP_SECONDS;
    const force = new Map<number, { x: number; y: number }>();
    for (const p of this.projects.values()) {
      const d = drift(this.floating, this.t, p.ph, 3.4, 0.085);
      force.set(p.id, { x: (p.hx + d.x - p.x) * HOME_SPRING, y: (p.hy + d.y - p.y) * HOME_SPRING });
    }
    for (const link of this.links) {
      const a = this.projects.get(link.a)!;
      const b = this.projects.get(link.b)!;
      const dx = b.x - a.x;
      const dy = b.y - a.y;
      const d = Math.hypot(dx, dy) || 1;
      const s = (d - link.rest) * LINK_SPRING;
      const fa = force.get(a.id)!;
      const fb = force.get(b.id)!;
      fa.x += (dx / d) * s;
      fa.y += (dy / d) * s;
      fb.x -= (dx / d) * s;
      fb.y -= (dy / d) * s;
    }
    for (const c of this.chats.values()) {
      const p = this.projects.get(c.project);
      if (!p) continue;
      const k = c.pinned ? CHAT_PULL_HELD : CHAT_PULL;
      const f = force.get(p.id)!;
      f.x += (c.x - (p.x + c.hx)) * k;
      f.y += (c.y - (p.y + c.hy)) * k;
    }
    for (const p of this.projects.values()) {
      if (p.pinned) {
        p.vx = 0;
        p.vy = 0;
        continue;
      }
      const f = force.get(p.id)!;
      p.vx = (p.vx + f.x) * DAMPING;
      p.vy = (p.vy + f.y) * DAMPING;
      p.x += p.vx;
      p.y += p.vy;
    }
    for (const c of this.chats.values()) {
      if (c.pinned) {
        c.vx = 0;
        c.vy = 0;
        continue;
      }
      const p = this.projects.get(c.project)!;
      const d = drift(this.floating, this.t, c.ph, 2.4, 0.12);
      c.vx = (c.vx + (p.x + c.hx + d.x - c.x) * CHAT_SPRING) * DAMPING;
      c.vy = (c.vy + (p.y + c.hy + d.y - c.y) * CHAT_SPRING) * DAMPING;
      c.x += c.vx;
      c.y += c.vy;
    }
  }

  restless(): boolean {
    for (const p of this.projects.values()) if (p.pinned || Math.abs(p.vx) + Math.abs(p.vy) > REST) return true;
    for (const c of this.chats.values()) if (c.pinned || Math.abs(c.vx) + Math.abs(c.vy) > REST) return true;
    return false;
  }

  /** How far a project's cluster reaches from its centre: frames, glows, arrows and drops use it. */
  reach(id: number): number {
    const p = this.projects.get(id);
    if (!p) return 0;
    let reach = p.r;
    for (const c of this.chatsOf.get(id) ?? []) reach = Math.max(reach, Math.hypot(c.hx, c.hy) + c.r + 10);
    return reach;
  }
}
