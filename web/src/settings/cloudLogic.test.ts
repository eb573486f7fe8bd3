import { describe, expect, it } from 'vitest';
import { makeTranslator } from '../i18n/translate';
import type { CloudStatus } from '../shell/records';
import { cloudStatusRecord } from '../testing/records';
import {
  cardParts,
  cloudErrorText,
  createSignInPoller,
  createStatusPoller,
  formatBytes,
  pendingSignIn,
  statusInterval,
  syncLine,
  type CardParts,
} from './cloudLogic';

const t = makeTranslator('en', true);
const es = makeTranslator('es', true);

const cloudStatus = cloudStatusRecord;

const signedIn = (over: Partial<CloudStatus> = {}) =>
  cloudStatus({ signed_in: true, email: 'ana@example.com', account_has_key: true, ...over });

describe('byte sizes', () => {
  const cases: Array<[bytes: number, shown: string]> = [
    [0, '0 KB'],
    [1, '1 KB'],
    [1024, '1 KB'],
    [1025, '2 KB'],
    [1536, '2 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [1572864, '1.5 MB'],
    [1024 * 1048576 - 1, '1024.0 MB'],
    [1024 * 1048576, '1.0 GB'],
    [4294967296, '4.0 GB'],
    [1.25 * 1024 * 1048576, '1.3 GB'],
  ];
  for (const [bytes, shown] of cases) it(`${bytes} bytes read ${shown}`, () => expect(formatBytes(bytes)).toBe(shown));
});

describe('error texts', () => {
  const cases: Array<[error: unknown, en: string, es: string]> = [
    ['wrong_key', "That isn't your account's key.", 'Esa no es la clave de tu cuenta.'],
    ['invalid_key', "The key doesn't look right (13 groups of 4).", 'La clave no parece correcta (13 grupos de 4).'],
    ['offline', "Can't reach Cairnstone Cloud. It will retry on its own.", 'No puedo conectar con Cairnstone Cloud. Volverá a intentarlo solo.'],
    ['teapot', 'Something went wrong: teapot', 'Algo ha fallado: teapot'],
    ['opening the database: disk I/O error', 'Something went wrong: opening the database: disk I/O error', 'Algo ha fallado: opening the database: disk I/O error'],
    [new Error('sign_in_expired'), 'Sign-in expired. Try again.', 'El inicio de sesión caducó. Inténtalo de nuevo.'],
  ];
  for (const [error, en, spanish] of cases) {
    it(`${String(error)} reads as its text in both languages`, () => {
      expect(cloudErrorText(t, error)).toBe(en);
      expect(cloudErrorText(es, error)).toBe(spanish);
    });
  }
});

describe('the parts a status draws', () => {
  const cases: Array<[name: string, status: CloudStatus | null, parts: CardParts]> = [
    ['nothing read yet', null, { account: 'loading', offline: false, key: 'none', syncDetails: false }],
    ['signed out', cloudStatus(), { account: 'signedOut', offline: false, key: 'none', syncDetails: false }],
    [
      'a sign-in waiting for approval',
      cloudStatus({ sign_in: { code: 'K7QX-1', url: 'http://127.0.0.1:9/link/K7QX-1' } }),
      { account: 'waiting', offline: false, key: 'none', syncDetails: false },
    ],
    ['the first computer of an account', signedIn({ account_has_key: false }), { account: 'signedIn', offline: false, key: 'enableFirst', syncDetails: false }],
    ['an account with a key elsewhere', signedIn(), { account: 'signedIn', offline: false, key: 'enterKey', syncDetails: false }],
    [
      'no account record yet asks for the key',
      signedIn({ account_has_key: null, offline: true }),
      { account: 'signedIn', offline: true, key: 'enterKey', syncDetails: false },
    ],
    ['the key here, sync off', signedIn({ has_key: true }), { account: 'signedIn', offline: false, key: 'keyed', syncDetails: false }],
    ['sync on', signedIn({ has_key: true, enabled: true }), { account: 'signedIn', offline: false, key: 'keyed', syncDetails: true }],
  ];
  for (const [name, status, parts] of cases) it(name, () => expect(cardParts(status)).toEqual(parts));

  it('polls the status only while sync is on, faster while it runs', () => {
    expect(statusInterval(null)).toBeNull();
    expect(statusInterval(signedIn({ has_key: true }))).toBeNull();
    expect(statusInterval(signedIn({ has_key: true, enabled: true }))).toBe(10000);
    expect(statusInterval(signedIn({ has_key: true, enabled: true, syncing: true }))).toBe(1500);
  });

  it('polls a sign-in only while it waits and this computer is signed out', () => {
    const link = { code: 'K7QX-1', url: 'http://127.0.0.1:9/link/K7QX-1' };
    expect(pendingSignIn(cloudStatus({ sign_in: link }))).toBe('K7QX-1');
    expect(pendingSignIn(cloudStatus())).toBeNull();
    expect(pendingSignIn(signedIn({ sign_in: link }))).toBeNull();
    expect(pendingSignIn(null)).toBeNull();
  });
});

describe('the sync line', () => {
  const now = Date.parse('2026-12-14T12:00:00Z');
  const on = (over: Partial<CloudStatus>) => signedIn({ has_key: true, enabled: true, ...over });
  const cases: Array<[name: string, status: CloudStatus, running: boolean, dot: string, text: string]> = [
    ['never synced, nothing counted', on({}), false, 'neutral', 'Not synced yet'],
    ['synced with nothing waiting', on({ last_sync_at: '2026-12-14T11:55:00Z', pending: 0 }), false, 'ok', 'Synced 5 min ago · Up to date'],
    ['changes waiting', on({ last_sync_at: '2026-12-14T11:59:30Z', pending: 3 }), false, 'ok', 'Synced just now · 3 changes waiting'],
    ['a run of the worker', on({ syncing: true, last_sync_at: '2026-12-14T11:00:00Z', pending: 2 }), false, 'ok', 'Syncing… · 2 changes waiting'],
    ['the card’s own run', on({ pending: 1 }), true, 'neutral', 'Syncing… · 1 change waiting'],
    ['a failed last run', on({ last_error: 'offline', last_sync_at: '2026-12-14T11:00:00Z' }), false, 'warn', 'Synced 1 h ago'],
  ];
  for (const [name, status, running, dot, text] of cases) {
    it(name, () => {
      const line = syncLine(t, status, running, now);
      expect([line.dot, line.text]).toEqual([dot, text]);
    });
  }

  it('shows the last error as its text, and usage with the last run when both are known', () => {
    const line = syncLine(
      t,
      on({
        last_error: 'quota_exceeded',
        usage: { items: 12, bytes: 1536 },
        limits: { items: 100000, bytes: 4294967296, devices: 5 },
        last_report: { pulled: 4, pushed: 7, conflicts: 0, kept_local: 0, errors: 0, at: '2026-12-14T11:00:00Z' },
      }),
      false,
      now,
    );
    expect(line.error).toBe("You've reached the storage limit.");
    expect(line.usage).toBe('12 items · 2 KB of 4.0 GB · Last sync: 4 in, 7 out');
  });

  it('leaves usage out while the account is unknown, and shows the last run alone', () => {
    const report = { pulled: 1, pushed: 0, conflicts: 0, kept_local: 0, errors: 0, at: '2026-12-14T11:00:00Z' };
    expect(syncLine(t, on({ usage: { items: 1, bytes: 1 } }), false, now).usage).toBeNull();
    expect(syncLine(t, on({ last_report: report }), false, now).usage).toBe('Last sync: 1 in, 0 out');
    expect(syncLine(es, on({ last_report: report }), false, now).usage).toBe('Última sincronización: 1 recibidos, 0 enviados');
  });
});

/** A call whose answers the test hands out one by one. */
function controlled<T>() {
  const waiting: Array<{ resolve: (value: T) => void; reject: (error: unknown) => void }> = [];
  return {
    calls: () => waiting.length,
    call: () => new Promise<T>((resolve, reject) => waiting.push({ resolve, reject })),
    answer: async (n: number, value: T) => {
      waiting[n].resolve(value);
      await new Promise((r) => setTimeout(r, 0));
    },
    fail: async (n: number, error: unknown) => {
      waiting[n].reject(error);
      await new Promise((r) => setTimeout(r, 0));
    },
  };
}

describe('status polling', () => {
  it('keeps one read in flight and carries on after a failure', async () => {
    const read = controlled<null>();
    const poller = createStatusPoller(read.call);
    void poller.tick();
    void poller.tick();
    void poller.tick();
    expect(read.calls()).toBe(1);
    await read.fail(0, 'offline');
    void poller.tick();
    expect(read.calls()).toBe(2);
  });
});

describe('sign-in polling', () => {
  function poller() {
    const poll = controlled<boolean>();
    const seen = { signedIn: 0, failures: [] as Array<[string, boolean]> };
    const p = createSignInPoller({
      poll: poll.call,
      signedIn: () => seen.signedIn++,
      failed: (error, announce) => seen.failures.push([String(error), announce]),
    });
    return { poll, seen, p };
  }

  it('keeps one poll in flight however slow the service answers', async () => {
    const { poll, seen, p } = poller();
    void p.tick();
    void p.tick();
    expect(poll.calls()).toBe(1);
    await poll.answer(0, false);
    void p.tick();
    expect(poll.calls()).toBe(2);
    await poll.answer(1, true);
    expect(seen.signedIn).toBe(1);
  });

  it('announces a failure once while it repeats, and again when it changes or after a round got through', async () => {
    const { poll, seen, p } = poller();
    const rounds: Array<boolean | string> = ['offline', 'offline', 'offline', 'sign_in_expired', 'offline', false, 'offline'];
    for (let i = 0; i < rounds.length; i++) {
      void p.tick();
      const r = rounds[i];
      if (typeof r === 'boolean') await poll.answer(i, r);
      else await poll.fail(i, r);
    }
    expect(seen.failures).toEqual([
      ['offline', true],
      ['offline', false],
      ['offline', false],
      ['sign_in_expired', true],
      ['offline', true],
      ['offline', true],
    ]);
    expect(seen.signedIn).toBe(0);
  });

  it('announces the first failure of a new link', async () => {
    const { poll, seen, p } = poller();
    void p.tick();
    await poll.fail(0, 'offline');
    p.reset();
    void p.tick();
    await poll.fail(1, 'offline');
    expect(seen.failures).toEqual([
      ['offline', true],
      ['offline', true],
    ]);
  });
});
