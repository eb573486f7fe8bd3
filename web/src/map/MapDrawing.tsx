// The vector drawing of the map, back to front: glow definitions, group frames, glows, share arrows, clusters,
// chats, the cut button and ripples. Every moving element carries a data marker and is drawn at the origin;
// the painter puts it in place every frame, so this component renders only when the data or the marks change.
// A large map appears at once and its share arrows stand still: animating them would repaint the whole drawing
// on every frame.

import { memo } from 'preact/compat';
import { colorIndex, projectColor } from '../app/colors';
import { groupKey } from '../app/groups';
import type { MapLayout } from './layout';
import type { MapShare } from '../shell/records';
import { chatDelay, clusterDelay, drawsMotion, shareDelaySeconds, shareKey } from './geometry';
import type { Ripple } from './ripples';
import type { DragMarks, DragMode } from './drag';

export interface DrawingProps {
  layout: MapLayout;
  groups: number[][];
  links: readonly { a: number; b: number }[];
  shares: readonly MapShare[];
  selected: string | null;
  selectedProject: number | null;
  focusedGroup: string | null;
  ripples: readonly Ripple[];
  cutLabel: (share: MapShare) => string;
  groupFocusLabel: string;
  /** The running drag's valid targets, and for a chat or idea drag the chat its arrows start from. */
  drop: DropMarks | null;
}

export interface DropMarks {
  chat: string | null;
  from: number;
  targets: readonly number[];
  /** Connect (a project is dragged) or share. */
  mode: DragMode;
  marks: DragMarks;
}

const PALETTE = 10;

function Definitions() {
  return (
    <defs>
      <marker id="map-arrow" viewBox="0 0 10 10" refX="8.5" refY="5" markerWidth="8" markerHeight="8" markerUnits="userSpaceOnUse" orient="auto-start-reverse">
        <path d="M2 1.5 8.5 5 2 8.5" fill="none" stroke="context-stroke" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round" />
      </marker>
      {Array.from({ length: PALETTE }, (_, i) => (
        <radialGradient id={`map-glow-${i}`} key={i}>
          <stop offset="0" stop-color={`var(--p${i})`} style={{ stopOpacity: 'var(--aura-core)' }} />
          <stop offset="0.5" stop-color={`var(--p${i})`} style={{ stopOpacity: 'var(--aura-mid)' }} />
          <stop offset="1" stop-color={`var(--p${i})`} style={{ stopOpacity: 0 }} />
        </radialGradient>
      ))}
    </defs>
  );
}

/** The glow of a project: the gradient of its colour's palette slot. */
function glowFill(id: number): string {
  return `url(#map-glow-${colorIndex(id)})`;
}

export const MapDrawing = memo(function MapDrawing(props: DrawingProps) {
  const { layout, groups, links, shares, selected, selectedProject, focusedGroup, ripples, drop } = props;
  const rippling = new Map<string, Ripple[]>();
  for (const r of ripples) rippling.set(r.chat, [...(rippling.get(r.chat) ?? []), r]);
  const motion = drawsMotion(layout.byChat.size);
  return (
    <svg class="map-svg" aria-hidden="true">
      <Definitions />
      <g data-world="">
        {groups
          .filter((members) => members.length >= 2)
          .map((members) => {
            const key = groupKey(members);
            const first = members[0];
            return (
              <rect
                key={key}
                class={focusedGroup === key ? 'map-frame focused' : 'map-frame'}
                data-frame={key}
                data-group={key}
                stroke={projectColor(first, 0.45)}
                fill={projectColor(first, 0.05)}
              >
                {focusedGroup !== key && <title>{props.groupFocusLabel}</title>}
              </rect>
            );
          })}
        <g class="map-glows">
          {links.map(({ a, b }) =>
            [0.25, 0.5, 0.75].map((at) => (
              <circle key={`${a}-${b}-${at}`} data-link-glow="" data-a={a} data-b={b} data-at={at} fill={glowFill(a)} />
            )),
          )}
          {layout.clusters.map((c) => (
            <circle key={c.project.id} data-glow={c.project.id} fill={glowFill(c.project.id)} />
          ))}
        </g>
        <g class="map-shares">
          {shares
            .filter((s) => layout.byChat.has(s.chat) && layout.byProject.has(s.to))
            .map((s) => {
              const from = layout.byChat.get(s.chat)!.cluster.project.id;
              const hot = selected === s.chat || selectedProject === s.to || selectedProject === from;
              const key = shareKey(s.chat, s.to);
              return (
                <g
                  key={key}
                  class={hot ? 'map-share hot' : 'map-share'}
                  data-share={key}
                  data-from={s.chat}
                  data-to={s.to}
                  style={{ color: projectColor(from) }}
                >
                  <path class="map-share-base" marker-end="url(#map-arrow)" />
                  <path
                    class={motion ? 'map-share-flow share-flow' : 'map-share-flow share-flow still'}
                    style={motion ? { animationDelay: `${shareDelaySeconds(key)}s` } : undefined}
                  />
                  <path class="map-share-hit" data-share-hit={key}>
                    <title>{props.cutLabel(s)}</title>
                  </path>
                </g>
              );
            })}
        </g>
        {layout.clusters.map((c, ci) => {
          const id = c.project.id;
          const target = drop?.targets.includes(id) ?? false;
          const lifted = drop !== null && drop.chat === null && drop.from === id;
          const lit = selectedProject === id || target || lifted;
          const marks = ['map-cluster'];
          if (motion) marks.push('grow-in');
          if (selectedProject === id) marks.push('selected');
          if (lifted) marks.push('lifted');
          if (target) marks.push('target', drop!.mode);
          if (drop?.marks.picked.includes(id)) marks.push('picked');
          if (drop?.marks.blocked.includes(id)) marks.push('blocked');
          if (drop?.marks.dim.includes(id)) marks.push('dim');
          return (
            <g
              key={id}
              class={marks.join(' ')}
              data-cluster={id}
              style={motion ? { animationDelay: `${clusterDelay(ci)}ms` } : undefined}
            >
              <circle
                class={['map-halo', lit && 'selected', target && 'target'].filter(Boolean).join(' ')}
                data-halo={id}
                fill={projectColor(id, lit ? 0.09 : 0.045)}
                stroke={projectColor(id, lit ? 0.75 : 0.26)}
              />
              {c.chats.map((n) => (
                <path key={n.chat.id} class="map-curve" data-curve={n.chat.id} stroke={projectColor(id, 0.18)} />
              ))}
            </g>
          );
        })}
        {layout.clusters.map((c, ci) =>
          c.chats.map((n, i) => {
            const chat = n.chat;
            const marks = ['map-chat'];
            if (chat.id === selected) marks.push('selected');
            if (chat.global_ideas > 0) marks.push('has-global');
            if (drop?.marks.dimChats.includes(c.project.id)) marks.push('dim');
            return (
              <g
                key={chat.id}
                class={marks.join(' ')}
                data-chat={chat.id}
                data-tour="chat"
                data-accepted={chat.ideas > 0 ? '' : undefined}
              >
                <g class={motion ? 'grow-in' : undefined} style={motion ? { animationDelay: `${chatDelay(ci, i)}ms` } : undefined}>
                  <circle class="map-chat-hit" r={n.r + 7} />
                  <circle class="map-dot" r={n.r} fill={projectColor(c.project.id, 0.92)} stroke={projectColor(c.project.id)} />
                  {chat.global_ideas > 0 && <circle class="map-global-dot" r={Math.max(1.6, 0.3 * n.r)} />}
                  {(rippling.get(chat.id) ?? []).map((r) => (
                    <circle key={r.key} class={`map-ripple ripple ${r.kind}`} r={n.r + 4} />
                  ))}
                </g>
              </g>
            );
          }),
        )}
        {drop?.chat &&
          drop.targets.map((to) => (
            <path
              key={to}
              class="map-drag-arrow"
              data-drag-arrow=""
              data-from={drop.chat!}
              data-to={to}
              marker-end="url(#map-arrow)"
              style={{ color: projectColor(drop.from) }}
            />
          ))}
        <g class="map-cut" data-cut="" style={{ display: 'none' }}>
          <circle r="10" />
          <path d="M-3.5 -3.5 3.5 3.5M3.5 -3.5-3.5 3.5" />
        </g>
      </g>
    </svg>
  );
});
