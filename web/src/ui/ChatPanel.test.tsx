// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { mount, type Mounted } from '../testing/screenHarness';
import { ChatPanel } from './ChatPanel';

let page: Mounted;
afterEach(() => page?.unmount());

const detail = {
  id: 'c1',
  project: { id: 1, name: 'api', private: false },
  title: 'Fix the importer',
  started_at: null,
  last_active_at: null,
  ideas: [],
  proposed: [],
  shares: [],
};

describe('ChatPanel remove', () => {
  it('asks through the remove dialog and closes the panel once the chat is removed', async () => {
    let closed = 0;
    page = await mount(<ChatPanel id="c1" projects={[]} settings={null} onShare={async () => {}} onClose={() => (closed += 1)} />, {
      chat_detail: () => detail,
      preview_remove_chat: () => ({ chats: 1, ideas: 0, proposed: 0, global: 0 }),
      remove_chat: () => null,
    });
    const remove = page.$('.chat-panel-foot .button.danger')!;
    expect([remove.textContent, remove.title]).toEqual(['Remove', 'Remove this chat from Cairnstone']);
    await page.click('.chat-panel-foot .button.danger');
    expect(page.text('.dialog-title')).toBe('Remove this chat?');
    await page.click('.dialog .button:not(.danger)');
    expect(page.$('.dialog')).toBeNull();
    expect(closed).toBe(0);

    await page.click('.chat-panel-foot .button.danger');
    await page.settle(() => !(page.$('.dialog .button.danger') as HTMLButtonElement).disabled);
    await page.click('.dialog .button.danger');
    expect(page.shell.calls.find((c) => c.name === 'remove_chat')?.args).toEqual({ id: 'c1' });
    expect(closed).toBe(1);
    expect(page.toasts[0].message).toBe('Chat removed');
  });
});
