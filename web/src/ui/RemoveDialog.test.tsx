// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { mount, type Mounted } from '../testing/screenHarness';
import { RemoveDialog } from './RemoveDialog';

let page: Mounted;
afterEach(() => page?.unmount());

const confirmButton = () => page.$('.dialog .button.danger') as HTMLButtonElement;

describe('RemoveDialog', () => {
  it('waits for the preview, removes, runs the caller step and offers Undo', async () => {
    let answer: (value: unknown) => void = () => {};
    const steps: string[] = [];
    page = await mount(
      <RemoveDialog what={{ kind: 'project', id: 4, name: 'web' }} onClose={() => steps.push('close')} onDone={() => steps.push('done')} />,
      {
        preview_remove_project: () => new Promise((resolve) => (answer = resolve)),
        remove_project: () => null,
        restore_project: () => null,
      },
    );
    expect(confirmButton().disabled).toBe(true);
    answer({ chats: 1, ideas: 1, proposed: 2, global: 0 });
    await page.flush();
    expect(page.$$('.remove-body p').map((p) => p.textContent)[1]).toBe('3 ideas go with it. 2 of them are still to review.');
    await page.click('.dialog .button.danger');
    expect(steps).toEqual(['close', 'done']);
    expect(page.refreshes()).toBe(1);
    const toast = page.toasts[0];
    expect([toast.message, toast.action?.label]).toEqual(['Project removed', 'Undo']);
    await toast.action!.run();
    await page.flush();
    expect(page.shell.calls.map((c) => c.name)).toEqual(['preview_remove_project', 'remove_project', 'restore_project']);
    expect(page.toasts[1].message).toBe('Restored');
  });

  it('stays open with the error when the removal fails, and never confirms without a preview', async () => {
    const steps: string[] = [];
    page = await mount(<RemoveDialog what={{ kind: 'chat', id: 'c1', name: 'Fix it' }} onClose={() => steps.push('close')} />, {
      preview_remove_chat: () => ({ chats: 1, ideas: 0, proposed: 0, global: 0 }),
      remove_chat: () => {
        throw 'chat c1 not found';
      },
    });
    await page.click('.dialog .button.danger');
    expect(steps).toEqual([]);
    expect(page.toasts).toEqual([{ message: 'Something went wrong: chat c1 not found', error: true, action: undefined }]);
    expect(confirmButton().disabled).toBe(false);
    page.unmount();

    page = await mount(<RemoveDialog what={{ kind: 'chat', id: 'c1', name: 'Fix it' }} onClose={() => {}} />, {});
    expect(confirmButton().disabled).toBe(true);
  });
});
