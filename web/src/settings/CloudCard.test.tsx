// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import type { CloudStatus } from '../shell/records';
import type { Handler } from '../testing/fakeShell';
import { cloudStatusRecord } from '../testing/records';
import { mount, type Mounted } from '../testing/screenHarness';
import { CloudCard } from './CloudCard';

const KEY = 'ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567-ABCD-EFGH-IJKL-MNOP-QRSA';
const LINK = { code: 'K7QX-1', url: 'http://127.0.0.1:9/link/K7QX-1' };

let card: Mounted;
let status: CloudStatus;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
});
afterEach(() => {
  card?.unmount();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const signedIn = (over: Partial<CloudStatus> = {}) =>
  cloudStatusRecord({ signed_in: true, email: 'ana@example.com', account_has_key: true, ...over });

async function open(start: CloudStatus, handlers: Record<string, Handler> = {}, lang: 'en' | 'es' = 'en') {
  status = start;
  card = await mount(<CloudCard />, { cloud_status: () => status, ...handlers }, lang);
}

const statusReads = () => card.shell.calls.filter((c) => c.name === 'cloud_status').map((c) => c.args.refresh);
const button = (text: string) => {
  const found = card.$$('[data-card="cloud"] button').find((b) => b.textContent === text);
  if (!found) throw new Error(`no button ${text}`);
  return found as HTMLButtonElement;
};
const press = async (text: string) => {
  act(() => button(text).click());
  await card.flush();
};
const tick = async (ms: number) => {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
  await card.flush();
};

describe('CloudCard', () => {
  it('reads the quick status, then the refreshed one, and waits with a spinner until the first', async () => {
    let answer: (s: CloudStatus) => void = () => {};
    card = await mount(<CloudCard />, { cloud_status: () => new Promise<CloudStatus>((resolve) => (answer = resolve)) });
    expect(card.text('[data-card="cloud"] .loading-line')).toBe('Loading…');
    answer(cloudStatusRecord());
    await card.flush();
    answer(cloudStatusRecord());
    await card.flush();
    expect(statusReads()).toEqual([false, true]);
    expect(card.$('[data-part="signed-out"]')).not.toBeNull();
  });

  it('keeps the last status when a read fails', async () => {
    let fail = false;
    await open(signedIn({ has_key: true }), { cloud_status: () => (fail ? Promise.reject('database is locked') : status) });
    fail = true;
    await card.click('[data-part="sync"] [role=switch]');
    expect(statusReads().at(-1)).toBe(true);
    expect(card.toasts.at(-1)!.message).toBe('Something went wrong: Command cloud_enable not found');
    expect(card.text('[data-line="signed-in"]')).toBe('Signed in as ana@example.com');
  });

  it('signs in: the code is shown, polled every two seconds, and the card turns signed in once approved', async () => {
    let approved = false;
    await open(cloudStatusRecord(), {
      cloud_sign_in: () => {
        status = cloudStatusRecord({ sign_in: LINK });
        return LINK;
      },
      cloud_sign_in_poll: () => {
        if (!approved) return false;
        status = signedIn({ account_has_key: false });
        return true;
      },
    });
    await press('Sign in');
    expect(card.text('[data-line="link-code"]')).toBe('K7QX-1');
    const refreshes = card.refreshes();
    await tick(2000);
    await tick(2000);
    expect(card.shell.count('cloud_sign_in_poll')).toBe(2);
    approved = true;
    await tick(2000);
    expect(card.text('[data-line="signed-in"]')).toBe('Signed in as ana@example.com');
    expect(card.refreshes()).toBe(refreshes + 1);
    await tick(6000);
    expect(card.shell.count('cloud_sign_in_poll')).toBe(3);
  });

  it('toasts a failing poll once while it keeps failing the same way, and stops when the link is gone', async () => {
    await open(cloudStatusRecord({ sign_in: LINK }), {
      cloud_sign_in_poll: () => Promise.reject('offline'),
    });
    await tick(2000);
    await tick(2000);
    await tick(2000);
    expect(card.toasts).toEqual([{ message: "Can't reach Cairnstone Cloud. It will retry on its own.", error: true, action: undefined }]);
    card.shell.handlers.cloud_sign_in_poll = () => {
      status = cloudStatusRecord();
      return Promise.reject('sign_in_expired');
    };
    await tick(2000);
    expect(card.toasts.at(-1)).toEqual({ message: 'Sign-in expired. Try again.', error: true, action: undefined });
    expect(card.$('[data-part="signed-out"]')).not.toBeNull();
    const polls = card.shell.count('cloud_sign_in_poll');
    await tick(6000);
    expect(card.shell.count('cloud_sign_in_poll')).toBe(polls);
  });

  it('retries a sign-in that could not reach the service, as its message promises', async () => {
    // "It will retry on its own" was shown, and nothing ever retried.
    let reachable = false;
    await open(cloudStatusRecord(), {
      cloud_sign_in: () => {
        if (!reachable) return Promise.reject('offline');
        status = cloudStatusRecord({ sign_in: LINK });
        return LINK;
      },
      cloud_sign_in_poll: () => false,
    });
    await press('Sign in');
    expect(card.toasts).toEqual([{ message: "Can't reach Cairnstone Cloud. It will retry on its own.", error: true, action: undefined }]);
    await tick(5000);
    await tick(5000);
    expect(card.shell.count('cloud_sign_in')).toBe(3);
    expect(card.toasts).toHaveLength(1);
    reachable = true;
    await tick(5000);
    expect(card.text('[data-line="link-code"]')).toBe('K7QX-1');
    const tries = card.shell.count('cloud_sign_in');
    await tick(15000);
    expect(card.shell.count('cloud_sign_in')).toBe(tries);
  });

  it('stops retrying a sign-in when the service refuses it', async () => {
    let answer = 'offline';
    await open(cloudStatusRecord(), { cloud_sign_in: () => Promise.reject(answer) });
    await press('Sign in');
    answer = 'too_many_devices';
    await tick(5000);
    expect(card.toasts.at(-1)!.message).toBe('Your account already has the most computers allowed. Sign out on one of them.');
    const tries = card.shell.count('cloud_sign_in');
    await tick(15000);
    expect(card.shell.count('cloud_sign_in')).toBe(tries);
  });

  it('never starts a poll while the last one is still waiting', async () => {
    await open(cloudStatusRecord({ sign_in: LINK }), { cloud_sign_in_poll: () => new Promise(() => {}) });
    await tick(10000);
    expect(card.shell.count('cloud_sign_in_poll')).toBe(1);
  });

  it('disables every button while an action runs, then reads the status and refreshes the page', async () => {
    let finish: () => void = () => {};
    await open(signedIn({ account_has_key: false }), {
      cloud_enable: (args) =>
        new Promise((resolve) => {
          finish = () => {
            status = signedIn({ has_key: true, enabled: true, last_sync_at: new Date().toISOString(), pending: 0 });
            resolve(status);
          };
          expect(args).toEqual({ code: null });
        }),
    });
    await press('Turn on sync');
    const buttons = card.$$('[data-card="cloud"] button') as HTMLButtonElement[];
    expect(buttons.length).toBeGreaterThan(2);
    expect(buttons.every((b) => b.disabled)).toBe(true);
    expect(card.$('[data-part="enable-first"] .spinner')).not.toBeNull();
    const reads = statusReads().length;
    const refreshes = card.refreshes();
    finish();
    await card.flush();
    expect(statusReads().slice(reads)).toEqual([true]);
    expect(card.refreshes()).toBe(refreshes + 1);
    expect(card.toasts.at(-1)!.message).toBe('Sync is on');
    expect(card.text('[data-line="sync"]')).toBe('Synced just now · Up to date');
  });

  it('joins with the typed key, trimmed, and shows the text of a refused one', async () => {
    await open(signedIn(), { cloud_enable: (args) => Promise.reject(args.code === KEY ? 'wrong_key' : 'invalid_key') });
    const join = () => button('Join');
    expect(join().disabled).toBe(true);
    const field = card.$('.cloud-key-input') as HTMLInputElement;
    const type = async (text: string) => {
      act(() => {
        field.value = text;
        field.dispatchEvent(new Event('input', { bubbles: true }));
      });
      await card.flush();
    };
    await type('   ');
    expect(join().disabled).toBe(true);
    await type(`  ${KEY}  `);
    await press('Join');
    expect(card.shell.calls.find((c) => c.name === 'cloud_enable')!.args).toEqual({ code: KEY });
    expect(card.toasts.at(-1)).toEqual({ message: "That isn't your account's key.", error: true, action: undefined });
    await type('nonsense');
    act(() => void field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    await card.flush();
    expect(card.toasts.at(-1)!.message).toBe("The key doesn't look right (13 groups of 4).");
  });

  it('resets a lost key only when the user says yes', async () => {
    await open(signedIn(), { cloud_reset: () => status });
    const ask = vi.fn((_question?: string) => false);
    window.confirm = ask;
    await press('Lost the key? Start over with a new one');
    expect(ask).toHaveBeenCalledWith('Reset the cloud copy with a new key? Your other computers will need the new key to keep syncing.');
    expect(card.shell.count('cloud_reset')).toBe(0);
    ask.mockReturnValue(true);
    await press('Lost the key? Start over with a new one');
    expect(card.shell.count('cloud_reset')).toBe(1);
  });

  it('turns sync off and on with the switch and syncs now with the counts in a toast', async () => {
    await open(signedIn({ has_key: true, enabled: true, pending: 2 }), {
      cloud_disable: () => {
        status = { ...status, enabled: false };
        return null;
      },
      cloud_enable: () => {
        status = { ...status, enabled: true };
        return status;
      },
      cloud_sync_now: () => ({ pulled: 3, pushed: 2, conflicts: 0, kept_local: 0, errors: 0, at: '2026-12-14T12:00:00Z' }),
    });
    await press('↻Sync now');
    expect(card.toasts.at(-1)!.message).toBe('Synced: 3 received, 2 sent');
    await card.click('[data-part="sync"] [role=switch]');
    expect(card.shell.count('cloud_disable')).toBe(1);
    expect(card.$('[data-line="sync"]')).toBeNull();
    await card.click('[data-part="sync"] [role=switch]');
    expect(card.shell.calls.filter((c) => c.name === 'cloud_enable').map((c) => c.args)).toEqual([{ code: null }]);
    expect(card.$('[data-line="sync"]')).not.toBeNull();
  });

  it('reads the status every ten seconds while sync is on, every 1.5 s while it runs, one read at a time', async () => {
    await open(signedIn({ has_key: true, enabled: true }));
    const reads = statusReads().length;
    await tick(10000);
    expect(statusReads().length).toBe(reads + 1);
    status = { ...status, syncing: true };
    await tick(10000);
    expect(card.text('[data-line="sync"]')).toBe('Syncing…');
    const before = statusReads().length;
    await tick(3000);
    expect(statusReads().length).toBe(before + 2);
    card.shell.handlers.cloud_status = () => new Promise(() => {});
    await tick(6000);
    expect(statusReads().length).toBe(before + 3);
  });

  it('shows, copies and hides the recovery key', async () => {
    const written: string[] = [];
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: (text: string) => (written.push(text), Promise.resolve()) },
    });
    await open(signedIn({ has_key: true }), { cloud_recovery_code: () => KEY });
    await press('Show recovery key');
    expect(card.text('[data-line="recovery-key"]')).toBe(KEY);
    await press('Copy');
    expect(written).toEqual([KEY]);
    expect(card.toasts.at(-1)!.message).toBe('Recovery key copied');
    await press('Hide');
    expect(card.$('[data-line="recovery-key"]')).toBeNull();
  });

  it('falls back to the copy command when the clipboard refuses', async () => {
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: () => Promise.reject(new Error('not allowed')) },
    });
    const copied: string[] = [];
    (document as unknown as { execCommand: (c: string) => boolean }).execCommand = (command: string) => {
      copied.push(`${command}:${(document.activeElement as HTMLTextAreaElement | null)?.value ?? ''}`);
      return true;
    };
    await open(signedIn({ has_key: true }), { cloud_recovery_code: () => KEY });
    await press('Show recovery key');
    await press('Copy');
    expect(copied.map((c) => c.split(':')[0])).toEqual(['copy']);
    expect(card.toasts.at(-1)!.message).toBe('Recovery key copied');
    expect(document.querySelector('textarea')).toBeNull();
  });

  it('toasts the text of a key that cannot be read', async () => {
    await open(signedIn({ has_key: true }), { cloud_recovery_code: () => Promise.reject('no_key') });
    await press('Show recovery key');
    expect(card.toasts.at(-1)).toEqual({ message: 'The cloud copy was reset from another computer. Type the new key.', error: true, action: undefined });
  });

  it('deletes the account from its confirmation box, which closes once signed out', async () => {
    await open(signedIn({ has_key: true }), {
      cloud_delete_account: () => {
        status = cloudStatusRecord();
        return null;
      },
    });
    await press('Delete account');
    expect(card.shell.count('cloud_delete_account')).toBe(0);
    expect(card.text('[data-part="delete-confirm"] .cloud-box-title')).toBe('Delete your Cairnstone Cloud account?');
    expect(card.$$('[data-part="delete-confirm"] li').length).toBe(3);
    await press('Cancel');
    expect(card.$('[data-part="delete-confirm"]')).toBeNull();
    await press('Delete account');
    await press('Delete for good');
    expect(card.toasts.at(-1)!.message).toBe('Account deleted');
    expect(card.$('[data-part="signed-out"]')).not.toBeNull();
  });

  it('says when the service cannot be reached, and names an unknown code', async () => {
    await open(signedIn({ has_key: true, enabled: true, offline: true, last_error: 'teapot' }));
    expect(card.text('[data-line="offline"]')).not.toBe('');
    expect(card.text('[data-line="sync-error"]')).toBe('Something went wrong: teapot');
    expect(card.$('[data-line="sync"] .status-dot')!.className).toContain('warn');
  });

  it('drops answers that arrive after the card was closed', async () => {
    let answer: () => void = () => {};
    await open(cloudStatusRecord(), {});
    card.shell.handlers.cloud_sign_in = () => new Promise((_, reject) => (answer = () => reject('offline')));
    await press('Sign in');
    const toasts = card.toasts.length;
    card.unmount();
    answer();
    await new Promise((r) => setTimeout(r, 0));
    expect(card.toasts.length).toBe(toasts);
  });

  it('speaks Spanish', async () => {
    await open(signedIn({ has_key: true, enabled: true, pending: 0, last_sync_at: new Date().toISOString() }), {}, 'es');
    expect(card.text('[data-line="signed-in"]')).toBe('Sesión iniciada como ana@example.com');
    expect(card.text('[data-line="sync"]')).toBe('Sincronizado ahora · Al día');
  });
});
