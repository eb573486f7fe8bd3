// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { mount, type Mounted } from '../testing/screenHarness';
import { memoryRecord } from '../testing/records';
import { IdeaCard, type IdeaDragStart } from './IdeaCard';

let page: Mounted;
afterEach(() => page?.unmount());

const open = { id: 1, name: 'api', private: false };
const projects = [open, { id: 2, name: 'web', private: false }];

async function card(over: { private?: boolean; scope?: string; status?: string; draggable?: boolean } = {}) {
  const presses: IdeaDragStart[] = [];
  const idea = memoryRecord({ id: 'm1', name: 'Use WAL', description: 'Readers never wait', scope: over.scope ?? 'project', status: over.status ?? 'reviewed' });
  page = await mount(
    <IdeaCard
      idea={idea}
      chatProject={{ ...open, private: over.private ?? false }}
      shares={[]}
      projects={projects}
      onShare={async () => {}}
      onMap
      chat="c1"
      onDragIdea={over.draggable === false ? undefined : (_event, start) => presses.push(start)}
    />,
    {},
  );
  return presses;
}

function press(selector: string, button = 0) {
  const target = page.$(selector)!;
  act(() => {
    target.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button, clientX: 5, clientY: 5 }));
  });
}

describe('IdeaCard dragging', () => {
  it('hands a press on the card body to the map, with the idea, its name, its chat and its project', async () => {
    const presses = await card();
    expect(page.$('.idea-card-grip')).not.toBeNull();
    expect(page.$('.idea-card')!.title).toBe('Drag onto a project to share it, or onto Global to make it global');
    press('.idea-card-description');
    expect(presses).toEqual([{ ids: ['m1'], label: 'Use WAL', chat: 'c1', from: 1 }]);
  });

  it('leaves presses on its own controls, and other buttons than the primary one, to them', async () => {
    const presses = await card();
    press('.idea-card-name');
    press('[data-action="discard"]');
    press('.idea-card-description', 2);
    expect(presses).toEqual([]);
  });

  const fixed: Array<[string, Parameters<typeof card>[0]]> = [
    ['an idea of a private project', { private: true }],
    ['a global idea', { scope: 'global' }],
    ['a card outside the map', { draggable: false }],
  ];
  for (const [name, over] of fixed) {
    it(`never drags ${name}`, async () => {
      const presses = await card(over);
      expect(page.$('.idea-card-grip')).toBeNull();
      expect(page.$('.idea-card')!.title).toBe('');
      press('.idea-card-description');
      expect(presses).toEqual([]);
    });
  }
});
