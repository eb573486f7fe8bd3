// The names over the drawing, in screen pixels: a tag per group (its name, renamable, and a zoom toggle), a
// tag per project (name, lock, counts; a bare hidden element while the collision pass hides it), the chat names
// that the label placement gave a side, and a focusable spot over each chat the keyboard reaches (Enter opens
// its panel). Positions are written by the painter; this component only says what each element reads.

import { useEffect, useRef } from 'preact/hooks';
import { projectColor } from '../app/colors';
import { groupKey } from '../app/groups';
import { useLanguage } from '../app/context';
import { Icon } from '../ui/Icons';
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
      {layout.clusters.map((c) => {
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
      {props.spots.map((id) => {
        const n = layout.byChat.get(id)?.node;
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
            onClick={(e) => e.detail === 0 && props.onSelectChat(id)}
          />
        );
      })}
      {layout.clusters.map((c) =>
        c.chats.map((n) => {
          const side = sides.get(n.chat.id);
          if (!side) return null;
          const lit = n.chat.id === selected || n.chat.id === hovered;
          return (
            <div key={n.chat.id} class={lit ? 'map-chat-tag lit' : 'map-chat-tag'} data-chat-tag={n.chat.id} data-side={side}>
              {cutTitle(n.chat.title)}
            </div>
          );
        }),
      )}
    </div>
  );
}
