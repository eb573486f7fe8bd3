// The names over the drawing, in screen pixels: a tag per group (its name, renamable, and a zoom toggle), a
// tag per project (name, lock, counts; a bare hidden element while the collision pass hides it), the chat names
// that the label placement gave a side, and a focusable spot over each chat the keyboard reaches (Enter opens
// its panel). Positions are written by the painter; this component only says what each element reads.

import { useEffect, useRef } from 'preact/hooks';
import { projectColor } from '../app/colors';
import { groupKey } from '../app/groups';
import { useLanguage } from '../app/context';
import { Icon } from '../ui/Icons';
import { memo } from '../ui/memo';
import type { MapLayout } from './layout';
import { cutTitle } from './geometry';
import type { Side } from './labels';
import { tagTexts } from './tagSize';

export interface GroupEdit {
  key: string;
  ids: number[];
  text: string;
}

export interface LabelsProps {
  layout: MapLayout;
  groups: number[][];
  groupLabel: (members: number[]) => string;
  focusedGroup: string | null;
  onFocusGroup: (members: number[] | null) => void;
  edit: GroupEdit | null;
  onEdit: (edit: GroupEdit | null) => void;
  onRename: (edit: GroupEdit) => void;
  sides: ReadonlyMap<string, Side>;
  /** Chats with a focus spot, in the order Tab walks them. */
  spots: readonly string[];
  onSelectChat: (id: string) => void;
  selected: string | null;
  hovered: string | null;
  onOpenProject: (id: number) => void;
  /** Valid drop targets of the running drag, and whether it connects or shares. */
  targets: number[];
  dropMode: 'connect' | 'share' | null;
  /** The project a running drag comes from: its name stays lit while the others step back. */
  dragFrom: number | null;
  /** The drawing appears at once (a map too large to animate): so do the names. */
  still: boolean;
  /** Projects whose tag the collision pass left shown; the others' tags are not built. */
  shownTags: ReadonlySet<number>;
}

const stop = (event: Event) => event.stopPropagation();

function GroupNameField({ edit, onEdit, onRename }: { edit: GroupEdit; onEdit: LabelsProps['onEdit']; onRename: LabelsProps['onRename'] }) {
  const field = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, []);
  const finish = () => {
    if (done.current) return;
    done.current = true;
    onRename(edit);
    onEdit(null);
  };
  return (
    <input
      ref={field}
      class="map-group-field"
      value={edit.text}
      maxLength={60}
      size={Math.max([...edit.text].length + 1, 8)}
      onInput={(e) => onEdit({ ...edit, text: (e.target as HTMLInputElement).value })}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          finish();
        } else if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          done.current = true;
          onEdit(null);
        }
      }}
      onBlur={finish}
    />
  );
}

type ProjectTagsProps = Pick<LabelsProps, 'shownTags' | 'targets' | 'dropMode' | 'dragFrom' | 'onOpenProject'> & {
  clusters: MapLayout['clusters'];
};

/** A tag per project, built again only when the projects, the collision pass or a drag change them. */
const ProjectTags = memo(function ProjectTags(props: ProjectTagsProps) {
  const { t } = useLanguage();
  return (
    <>
      {props.clusters.map((c) => {
        const p = c.project;
        const target = props.targets.includes(p.id);
        // A tag the collision pass hides is a bare element: where it stands is all the painter needs of it.
        if (!props.shownTags.has(p.id)) return <button type="button" key={p.id} class="map-project-tag hidden" data-project-tag={p.id} />;
        const texts = tagTexts(p, t, target, props.dropMode);
        return (
          <button
            type="button"
            key={p.id}
            class="map-project-tag"
            data-project-tag={p.id}
            data-tour="project"
            data-target={target ? '' : undefined}
            data-source={props.dragFrom === p.id ? '' : undefined}
            // A pointer press on the name is the map's (a click opens, a drag moves); the keyboard opens here.
            onClick={(e) => e.detail === 0 && props.onOpenProject(p.id)}
          >
            {/* The dot is the name's own mark (`--dot`), not an element: a large map's first frame makes every tag. */}
            <span class="map-project-name" title={p.name} style={{ '--dot': projectColor(p.id) }}>
              <span class="map-project-text">{texts.name}</span>
              {texts.locked && <Icon name="lock" size={12} />}
            </span>
            <span class="map-project-counts">
              {texts.ideas}
              {texts.proposed !== null && (
                <>
                  {' · '}
                  <span class="warn">{texts.proposed}</span>
                </>
              )}
              {texts.pill !== null ? (
                <span class="map-drop-pill">{texts.pill}</span>
              ) : (
                texts.sharedIn !== null && (
                  <span class="map-shared-in" title={texts.sharedIn.title}>
                    {texts.sharedIn.text}
                  </span>
                )
              )}
            </span>
          </button>
        );
      })}
    </>
  );
});

type ChatSpotsProps = Pick<LabelsProps, 'spots' | 'selected' | 'onSelectChat'> & { byChat: MapLayout['byChat'] };

const ChatSpots = memo(function ChatSpots({ byChat, spots, selected, onSelectChat }: ChatSpotsProps) {
  return (
    <>
      {spots.map((id) => {
        const n = byChat.get(id)?.node;
        if (!n) return null;
        return (
          <button
            type="button"
            key={id}
            class={id === selected ? 'map-chat-spot selected' : 'map-chat-spot'}
            data-chat-spot=""
            data-chat={id}
            data-tour="chat"
            data-accepted={n.chat.ideas > 0 ? '' : undefined}
            aria-label={n.chat.title}
            aria-pressed={id === selected}
            // A pointer press is the map's (a click selects, a drag moves); the keyboard selects here.
            onClick={(e) => e.detail === 0 && onSelectChat(id)}
          />
        );
      })}
    </>
  );
});

/** Each chat's place in the map's own order (project by project), worked out once per layout. */
const chatOrders = new WeakMap<MapLayout, Map<string, number>>();

function chatOrder(layout: MapLayout): Map<string, number> {
  let order = chatOrders.get(layout);
  if (!order) {
    order = new Map();
    for (const c of layout.clusters) for (const n of c.chats) order.set(n.chat.id, order.size);
    chatOrders.set(layout, order);
  }
  return order;
}

/**
 * The chats that have a name, in the map's own order: a later name is drawn over an earlier one (the hovered
 * chat's over whatever it covers), so the order is the map's and not the placement's. Walking the named chats
 * alone, not every chat of the map, keeps a rest's render to the few hundred names: the large map has 10,000
 * chats, and going over all of them on every pan's rest was most of its render.
 */
export function namedChats(layout: MapLayout, sides: ReadonlyMap<string, Side>): string[] {
  const order = chatOrder(layout);
  const named: string[] = [];
  for (const id of sides.keys()) if (order.has(id)) named.push(id);
  return named.sort((a, b) => order.get(a)! - order.get(b)!);
}

type ChatTagsProps = Pick<LabelsProps, 'layout' | 'sides' | 'selected' | 'hovered'>;

const ChatTags = memo(function ChatTags({ layout, sides, selected, hovered }: ChatTagsProps) {
  return (
    <>
      {namedChats(layout, sides).map((id) => {
        const n = layout.byChat.get(id)!.node;
        const lit = id === selected || id === hovered;
        return (
          <div key={id} class={lit ? 'map-chat-tag lit' : 'map-chat-tag'} data-chat-tag={id} data-side={sides.get(id)}>
            {cutTitle(n.chat.title)}
          </div>
        );
      })}
    </>
  );
});

export function MapLabels(props: LabelsProps) {
  const { t } = useLanguage();
  const { layout, sides, selected, hovered } = props;
  return (
    // A marker, not a class: the painter sets the box's `moving` class itself, which a class written here would
    // drop.
    <div class="map-labels" data-still={props.still ? '' : undefined}>
      {props.groups
        .filter((members) => members.length >= 2 && members.every((id) => layout.byProject.has(id)))
        .map((members) => {
          const key = groupKey(members);
          const focused = props.focusedGroup === key;
          const editing = props.edit?.key === key ? props.edit : null;
          const label = props.groupLabel(members);
          return (
            <div
              key={key}
              class="map-group-tag"
              data-group-tag={key}
              data-tour="group"
              style={{ color: projectColor(members[0]) }}
              onPointerDown={stop}
              onDblClick={stop}
            >
              {editing ? (
                <GroupNameField edit={editing} onEdit={props.onEdit} onRename={props.onRename} />
              ) : (
                <button
                  type="button"
                  class="map-group-name"
                  title={t('map.group.rename')}
                  onClick={() => props.onEdit({ key, ids: [...members].sort((a, b) => a - b), text: label })}
                >
                  {label}
                </button>
              )}
              <button
                type="button"
                class="map-group-zoom"
                title={focused ? t('map.showAllHint') : t('map.group.focus')}
                aria-label={focused ? t('map.showAllHint') : t('map.group.focus')}
                onClick={() => props.onFocusGroup(focused ? null : members)}
              >
                <Icon name={focused ? 'x' : 'search'} size={12} />
              </button>
            </div>
          );
        })}
      <ProjectTags
        clusters={layout.clusters}
        shownTags={props.shownTags}
        targets={props.targets}
        dropMode={props.dropMode}
        dragFrom={props.dragFrom}
        onOpenProject={props.onOpenProject}
      />
      <ChatSpots byChat={layout.byChat} spots={props.spots} selected={selected} onSelectChat={props.onSelectChat} />
      <ChatTags layout={layout} sides={sides} selected={selected} hovered={hovered} />
    </div>
  );
}
