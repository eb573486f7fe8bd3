// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import type { IntegrationStatus, Memory, Settings, UpdateStatus } from '../shell/records';
import type { Handler } from '../testing/fakeShell';
import { mount, type Mounted } from '../testing/screenHarness';
import type { DiscardedIdea } from '../ui/removal';
import { SettingsPage } from './SettingsPage';

const stored: Settings = { briefing_chars: 3000, language: 'auto', auto_ideas: true, catch_up_ideas: false, ideas_since: null };

const status = (over: Partial<IntegrationStatus> = {}): IntegrationStatus => ({
  claude_path: null,
  claude_version: null,
  installed: false,
  enabled: false,
  plugin_version: null,
  app_version: '0.6.10',
  update_available: false,
  tools_allowed: true,
  settings_path: '/home/u/.claude/settings.json',
  ...over,
});

const discarded = (n: number, nativeAt = -1): DiscardedIdea[] =>
  Array.from({ length: n }, (_, i) => ({
    ...({ id: `m${i}`, name: `Old idea ${i}`, project_name: null, updated_at: '2026-01-01T00:00:00Z' } as Memory),
    deletable: i !== nativeAt,
  }));

let page: Mounted;
let got: { language: string[]; integration: IntegrationStatus[]; update: UpdateStatus[]; tour: number };
afterEach(() => page?.unmount());

async function open(handlers: Record<string, Handler>, props: { integration?: IntegrationStatus | null; update?: UpdateStatus | null } = {}) {
  got = { language: [], integration: [], update: [], tour: 0 };
  page = await mount(
    <SettingsPage
      integration={props.integration ?? null}
      onIntegration={(s) => got.integration.push(s)}
      update={props.update ?? null}
      onUpdate={(s) => got.update.push(s)}
      onLanguage={(v) => got.language.push(v)}
      onTour={() => got.tour++}
    />,
    {
      get_settings: () => stored,
      save_settings: (args) => args.settings,
      removed: () => ({ projects: [], chats: [], ideas: [], ideas_total: 0 }),
      ...handlers,
    },
  );
}

const saves = () => page.shell.calls.filter((c) => c.name === 'save_settings').map((c) => c.args.settings);

describe('SettingsPage', () => {
  it('shows the real error of commands the program lacks, never a made-up status', async () => {
    await open({});
    expect(page.text('[data-card="integration"] [role=alert] .error-page-text')).toBe('Something went wrong' + 'Command integration_status not found');
    expect(page.text('[data-line="installed"]')).toBe('Version …');
    expect(page.text('[data-line="update-error"]')).toBe('Something went wrong: Command update_status not found');
    expect(page.text('[data-line="info-error"]')).toBe('Something went wrong: Command app_info not found');
    await page.click('[data-card="updates"] .button');
    expect(page.toasts.at(-1)).toEqual({ message: 'Something went wrong: Command check_updates not found', error: true, action: undefined });
  });

  it('disables install without Claude Code and says so', async () => {
    await open({}, { integration: status() });
    expect(page.text('[data-line="claude"]')).toBe('Claude Code was not found on this computer.');
    expect(page.$('[data-line="claude"] .status-dot')!.className).toContain('warn');
    expect((page.$('[data-card="integration"] .button.primary') as HTMLButtonElement).disabled).toBe(true);
  });

  it('installs with the tools choice and hands the answer to the page', async () => {
    const installed = status({ claude_path: '/usr/bin/claude', installed: true, enabled: true, plugin_version: '0.6.10' });
    await open({ install_integration: () => installed, set_tools_allowed: () => null }, { integration: status({ claude_path: '/usr/bin/claude' }) });
    await page.click('[data-card="integration"] [role=switch]');
    expect(got.integration).toEqual([status({ claude_path: '/usr/bin/claude', tools_allowed: false })]);
    await page.click('[data-card="integration"] .button.primary');
    expect(page.shell.calls.find((c) => c.name === 'install_integration')!.args).toEqual({ allowTools: false });
    expect(got.integration.at(-1)).toEqual(installed);
    expect(page.toasts.at(-1)!.message).toBe('Plugin installed. New Claude Code chats will use it.');
  });

  it('says up to date after a check that found nothing', async () => {
    await open({ check_updates: () => ({ current: '0.6.10', ready: null, location: 'ok' }) }, { update: { current: '0.6.10', ready: null, location: 'ok' } });
    await page.click('[data-card="updates"] .button');
    expect(page.toasts.at(-1)!.message).toBe("You're up to date");
    expect(got.update).toEqual([{ current: '0.6.10', ready: null, location: 'ok' }]);
  });

  it('saves the briefing size only on release, with the whole record', async () => {
    await open({});
    const slider = page.$('.slider') as HTMLInputElement;
    act(() => {
      slider.value = '4250';
      slider.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await page.flush();
    expect(page.text('.briefing-value')).toBe('4250 · ~1063 tokens');
    expect(saves()).toEqual([]);
    act(() => void slider.dispatchEvent(new Event('pointerup', { bubbles: true })));
    await page.flush();
    expect(saves()).toEqual([{ ...stored, briefing_chars: 4250 }]);
  });

  it('shows the size the program answers, even one it keeps from its environment', async () => {
    // As with CAIRNSTONE_BRIEFING_CHARS set: the program keeps answering its own size whatever is saved.
    await open({ get_settings: () => ({ ...stored, briefing_chars: 700 }), save_settings: () => ({ ...stored, briefing_chars: 700 }) });
    expect(page.text('.briefing-value')).toBe('700 · ~175 tokens');
    const slider = page.$('.slider') as HTMLInputElement;
    act(() => {
      slider.value = '5000';
      slider.dispatchEvent(new Event('input', { bubbles: true }));
    });
    act(() => void slider.dispatchEvent(new KeyboardEvent('keyup', { key: 'ArrowRight', bubbles: true })));
    await page.settle(() => page.text('.briefing-value').startsWith('700'));
    expect(saves()).toEqual([{ ...stored, briefing_chars: 5000 }]);
    expect(page.text('.briefing-value')).toBe('700 · ~175 tokens');
  });

  it('switches the language at once and saves it', async () => {
    await open({});
    const select = page.$('[data-card="language"] select') as HTMLSelectElement;
    act(() => {
      select.value = 'es';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await page.flush();
    expect(got.language).toEqual(['es']);
    expect(saves()).toEqual([{ ...stored, language: 'es' }]);
  });

  it('re-reads Claude Code and toasts the counts', async () => {
    await open({
      app_info: () => ({ data_dir: '/home/u/.local/share/Cairnstone', version: '0.6.10' }),
      refresh_import: () => ({ projects: 2, added: 3, updated: 1, archived: 0, unchanged: 9, chats: 4 }),
    });
    expect(page.text('[data-line="version"]')).toBe('Cairnstone 0.6.10');
    await page.click('[data-card="data"] .button');
    expect(page.toasts.at(-1)!.message).toBe('Read again: 3 new, 1 updated, 0 discarded');
  });

  it('folds 220 removed chats and 8 removed projects to six each, each with its own toggle', async () => {
    const chats = Array.from({ length: 220 }, (_, i) => ({
      id: `c${i}`, title: `Chat ${i}`, project_id: 1, project_name: 'one', removed_at: '2026-12-01T00:00:00Z', ideas: 0,
    }));
    const projects = Array.from({ length: 8 }, (_, i) => ({
      id: i + 1, name: `p${i}`, root: `/p${i}`, removed_at: '2026-12-01T00:00:00Z', chats: 0, ideas: 0,
    }));
    await open({ removed: () => ({ projects, chats, ideas: [], ideas_total: 0 }) });
    expect(page.$$('[data-chat]').length).toBe(6);
    expect(page.$$('[data-project]').length).toBe(6);
    const toggles = () => page.$$('.trash-toggle').map((b) => b.textContent);
    expect(toggles()).toEqual(['Show all 8', 'Show all 220']);
    await page.click('[data-trash="chats"] .trash-toggle');
    expect(page.$$('[data-chat]').length).toBe(220);
    expect(page.$$('[data-project]').length).toBe(6);
    expect(toggles()).toEqual(['Show all 8', 'Show fewer']);
  });

  it('folds a trash of seven ideas to six and never offers to delete a native one', async () => {
    await open({ removed: () => ({ projects: [], chats: [], ideas: discarded(7, 2), ideas_total: 7 }), delete_idea: () => null });
    expect(page.$$('[data-idea]').length).toBe(6);
    expect(page.text('.trash-toggle')).toBe('Show all 7');
    expect(page.$('[data-idea="m2"] .danger')).toBeNull();
    expect(page.text('[data-idea="m2"] .muted')).toContain('still in its Claude Code file');
    await page.click('.trash-toggle');
    expect(page.$$('[data-idea]').length).toBe(7);
    // Deleting asks first.
    await page.click('[data-idea="m0"] .danger');
    expect(page.shell.count('delete_idea')).toBe(0);
    await page.click('.dialog .button.danger');
    expect(page.shell.calls.find((c) => c.name === 'delete_idea')!.args).toEqual({ id: 'm0' });
  });
});
