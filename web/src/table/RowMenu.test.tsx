// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { mount, type Mounted } from '../testing/screenHarness';
import { RowMenu, type MenuItem } from './RowMenu';

let page: Mounted;
afterEach(() => page?.unmount());

const options = [
  { id: 1, name: 'api' },
  { id: 2, name: 'web', private: true },
  { id: 3, name: 'docs', note: 'Group 1' },
];

const labels = () => page.$$('.row-menu [role^=menuitem]').map((b) => b.textContent);

describe('RowMenu', () => {
  it('runs a plain item and closes; a single pick confirms the clicked option at once', async () => {
    const done: string[] = [];
    const items: MenuItem[] = [
      { label: 'Make global', run: () => done.push('global') },
      { label: 'Copy to…', pick: { hint: 'Copy to which project?', options, confirm: (ids) => done.push(`copy ${ids}`) } },
      { label: 'Discard', danger: true, run: () => done.push('discard') },
    ];
    page = await mount(<RowMenu label="More actions" items={items} />, {});
    expect(page.$('.row-menu')).toBeNull();
    await page.click('.row-menu-trigger');
    expect(labels()).toEqual(['Make global', 'Copy to…', 'Discard']);
    expect(page.$('.row-menu .danger')?.textContent).toBe('Discard');
    await page.click('.row-menu [role=menuitem]');
    expect(done).toEqual(['global']);
    expect(page.$('.row-menu')).toBeNull();

    await page.click('.row-menu-trigger');
    page.$$('.row-menu [role=menuitem]')[1].click();
    await page.flush();
    expect(page.text('.row-menu-back')).toBe('Copy to…');
    expect(page.text('.row-menu-hint')).toBe('Copy to which project?');
    expect(labels()).toEqual(['api', 'web', 'docsGroup 1']);
    expect(page.$$('.row-menu [data-project="2"] svg')).toHaveLength(1);
    await page.click('.row-menu-back');
    expect(labels()).toEqual(['Make global', 'Copy to…', 'Discard']);
    page.$$('.row-menu [role=menuitem]')[1].click();
    await page.flush();
    await page.click('.row-menu [data-project="3"]');
    expect(done).toEqual(['global', 'copy 3']);
    expect(page.$('.row-menu')).toBeNull();
  });

  it('opens a lone pick at once; a multiple pick toggles and confirms the chosen', async () => {
    let confirmed: number[] = [];
    const items: MenuItem[] = [{ label: 'Share with…', pick: { hint: 'Share with…', multi: true, options, confirm: (ids) => (confirmed = ids) } }];
    page = await mount(<RowMenu label="Share with…" text="Share with…" items={items} />, {});
    await page.click('.button.small');
    expect(page.$('.row-menu-back')).toBeNull();
    expect(page.text('.row-menu-title')).toBe('Share with…');
    const confirm = () => page.$('.row-menu-confirm') as HTMLButtonElement;
    expect([confirm().disabled, confirm().textContent]).toEqual([true, 'Share with 0']);
    await page.click('.row-menu [data-project="1"]');
    await page.click('.row-menu [data-project="3"]');
    await page.click('.row-menu [data-project="1"]');
    await page.click('.row-menu [data-project="2"]');
    expect(page.$$('.row-menu [aria-checked=true]').map((b) => b.dataset.project)).toEqual(['2', '3']);
    expect(confirm().textContent).toBe('Share with 2');
    await page.click('.row-menu-confirm');
    expect(confirmed).toEqual([3, 2]);
    expect(page.$('.row-menu')).toBeNull();
  });

  it('closes on Escape (focus back on the trigger), a press outside and a wheel turn, but not a press inside', async () => {
    const items: MenuItem[] = [{ label: 'Open', run: () => {} }, { label: 'Remove', run: () => {} }];
    page = await mount(<RowMenu label="More actions" items={items} />, {});
    const trigger = page.$('.row-menu-trigger')!;
    const fire = async (target: EventTarget, event: Event) => {
      await act(() => {
        target.dispatchEvent(event);
      });
      await page.flush();
    };
    await page.click('.row-menu-trigger');
    await fire(window, new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(page.$('.row-menu')).toBeNull();
    expect(document.activeElement).toBe(trigger);

    await page.click('.row-menu-trigger');
    await fire(page.$('.row-menu')!, new PointerEvent('pointerdown', { bubbles: true }));
    expect(page.$('.row-menu')).not.toBeNull();
    await fire(document.body, new PointerEvent('pointerdown', { bubbles: true }));
    expect(page.$('.row-menu')).toBeNull();

    await page.click('.row-menu-trigger');
    await fire(document.body, new WheelEvent('wheel', { bubbles: true }));
    expect(page.$('.row-menu')).toBeNull();
  });
});
