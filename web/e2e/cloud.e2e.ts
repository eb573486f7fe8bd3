import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Locator } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { daysAgo, writeChat, writeMemory } from './claudeFixture';
import { startFakeCloud, type FakeCloud } from './cloudFixture';
import { nav, openSession, toast, type Session } from './fixture';
import { OUTPUT } from './harness';

const CWD = '/nonexistent-cairn/garden';
const EMAIL = 'ana@example.com';
const RECOVERY = /^([A-Z2-7]{4}-){12}[A-Z2-7]{3}[AQ]$/;
// Well formed, but not the key of any account here.
const OTHER_KEY = 'BCDE-FGHJ-KLMN-PQRS-TUVW-XYZ2-3456-7BCD-EFGH-JKLM-NPQR-STUV-WXYA';

let s: Session;
let cloud: FakeCloud;
let card: Locator;
let recoveryKey = '';
const invoked: string[] = [];

beforeAll(async () => {
  cloud = await startFakeCloud();
  s = await openSession(
    (claude) => {
      writeChat(claude, CWD, '0d0d0d0d-1111-4222-8333-000000000001', 'Plan the beds', [
        { at: daysAgo(1), prompt: 'Plan the beds', output: 100, input: 10 },
      ]);
      writeMemory(claude, CWD, 'soil.md', 'Soil first', 'feedback', 'Test the soil before planting.');
    },
    { CAIRNSTONE_CLOUD_URL: cloud.url, CAIRNSTONE_SECRETS: 'db' },
  );
  const origin = new URL(s.bridge.url).origin;
  await s.page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
  s.page.on('request', (request) => {
    const match = /\/invoke\/([a-z_]+)/.exec(request.url());
    if (match) invoked.push(match[1]);
  });
  await nav(s.page, 'settings').click();
  card = s.page.locator('[data-card="cloud"]');
  await card.locator('[data-part]').first().waitFor();
});

afterAll(async () => {
  await s?.close();
  cloud?.stop();
});

const language = () => s.page.locator('[data-card="language"] select');
const status = () => s.bridge.call('cloud_status', { refresh: false }) as Promise<{ signed_in: boolean; enabled: boolean; has_key: boolean }>;

/** The card alone, in English and in Spanish. */
async function shoot(name: string): Promise<void> {
  mkdirSync(OUTPUT, { recursive: true });
  await card.screenshot({ path: join(OUTPUT, `cloud-${name}-en.png`), animations: 'disabled' });
  await language().selectOption('es');
  await card.locator('.card-title', { hasText: 'Cairnstone Cloud' }).waitFor();
  await s.page.locator('.settings-page .page-title', { hasText: 'Ajustes' }).waitFor();
  await card.screenshot({ path: join(OUTPUT, `cloud-${name}-es.png`), animations: 'disabled' });
  await language().selectOption('en');
  await s.page.locator('.settings-page .page-title', { hasText: 'Settings' }).waitFor();
}

/** Leaves the settings and comes back, so the card opens afresh and reads a refreshed status. */
async function reopen(): Promise<void> {
  await nav(s.page, 'usage').click();
  await s.page.locator('[data-screen="settings"]').waitFor({ state: 'detached' });
  await nav(s.page, 'settings').click();
  await card.locator('[data-part]').first().waitFor();
}

async function typeKey(text: string): Promise<void> {
  const field = card.locator('.cloud-key-input');
  await field.fill(text);
  await card.locator('button', { hasText: 'Join' }).click();
}

describe('the cloud card against the real commands and the stand-in service', () => {
  it('offers to sign in while signed out', async () => {
    await card.locator('[data-part="signed-out"] .button.primary', { hasText: 'Sign in' }).waitFor();
    expect(await card.locator('[data-line="privacy"]').textContent()).toContain('encrypted');
    await shoot('signed-out');
  });

  it('shows the sign-in code and turns signed in once the service approves it', async () => {
    await card.locator('button', { hasText: 'Sign in' }).click();
    const code = card.locator('[data-line="link-code"]');
    await code.waitFor();
    const codes = (await cloud.get('/links')) as string[];
    expect(await code.textContent()).toBe(codes.at(-1));
    await shoot('waiting');
    await cloud.post('/approve', { email: EMAIL });
    await card.locator('[data-line="signed-in"]', { hasText: `Signed in as ${EMAIL}` }).waitFor({ timeout: 15_000 });
    expect((await status()).signed_in).toBe(true);
    // The account has no key yet: this is its first computer.
    await card.locator('[data-part="enable-first"]').waitFor();
    await shoot('enable-first');
  });

  it('turns sync on with a new key and syncs now', async () => {
    await card.locator('button', { hasText: 'Turn on sync' }).click();
    await toast(s.page, 'Sync is on');
    await card.locator('[data-line="sync"]', { hasText: 'Synced' }).waitFor();
    expect(await cloud.get(`/key-id?email=${encodeURIComponent(EMAIL)}`)).toMatch(/^[0-9a-f]{32}$/);
    expect(await status()).toMatchObject({ enabled: true, has_key: true });
    await card.locator('button', { hasText: 'Sync now' }).click();
    await toast(s.page, 'Synced: ');
    expect(await cloud.requests()).toContain('POST /v1/sync/push');
    await card.locator('[data-line="usage"]').waitFor();
    await shoot('sync-on');
  });

  it('shows the recovery key, copies it and hides it again', async () => {
    await card.locator('button', { hasText: 'Show recovery key' }).click();
    const shown = card.locator('[data-line="recovery-key"]');
    await shown.waitFor();
    recoveryKey = (await shown.textContent()) ?? '';
    expect(recoveryKey).toMatch(RECOVERY);
    await shoot('recovery-key');
    await card.locator('button', { hasText: 'Copy' }).click();
    await toast(s.page, 'Recovery key copied');
    expect(await s.page.evaluate(() => navigator.clipboard.readText())).toBe(recoveryKey);
    await card.locator('button', { hasText: 'Hide' }).click();
    await shown.waitFor({ state: 'detached' });
  });

  it('turns sync off and on with the switch, and shows when the service cannot be reached', async () => {
    const toggle = card.locator('[data-part="sync"] [role=switch]');
    await toggle.click();
    await card.locator('[data-line="sync"]').waitFor({ state: 'detached' });
    expect((await status()).enabled).toBe(false);
    // With sync off the card reads no status on a timer, so the refreshed status it read on opening stays.
    await cloud.post('/offline');
    await reopen();
    await card.locator('[data-line="offline"]').waitFor();
    await shoot('offline');
    await cloud.post('/online');
    await reopen();
    await card.locator('[data-line="signed-in"]').waitFor();
    expect(await card.locator('[data-line="offline"]').count()).toBe(0);
    await toggle.click();
    await card.locator('[data-line="sync"]').waitFor();
    expect((await status()).enabled).toBe(true);
  });

  it('signs out, and a sign-in the service lets expire says so', async () => {
    await card.locator('button', { hasText: 'Sign out' }).click();
    await card.locator('[data-part="signed-out"]').waitFor();
    expect((await status()).signed_in).toBe(false);
    await card.locator('button', { hasText: 'Sign in' }).click();
    await card.locator('[data-line="link-code"]').waitFor();
    await cloud.post('/expire');
    await toast(s.page, 'Sign-in expired. Try again.');
    await card.locator('[data-part="signed-out"]').waitFor();
  });

  it('asks for the key on another sign-in, refuses a wrong or malformed one and joins with the right one', async () => {
    await card.locator('button', { hasText: 'Sign in' }).click();
    await card.locator('[data-line="link-code"]').waitFor();
    await cloud.post('/approve', { email: EMAIL });
    await card.locator('[data-part="enter-key"]').waitFor({ timeout: 15_000 });
    expect(await card.locator('button', { hasText: 'Join' }).isDisabled()).toBe(true);
    await shoot('enter-key');
    await typeKey(OTHER_KEY);
    await toast(s.page, "That isn't your account's key.");
    await typeKey('ABCD-EFGH');
    await toast(s.page, "The key doesn't look right (13 groups of 4).");
    expect((await status()).has_key).toBe(false);
    await typeKey(`  ${recoveryKey.toLowerCase()}  `);
    await toast(s.page, 'Sync is on');
    await card.locator('[data-line="sync"]').waitFor();
    expect(await status()).toMatchObject({ enabled: true, has_key: true });
  });

  it('resets a lost key only after the user agrees', async () => {
    // Without the key on this computer the card offers the reset beside the key field.
    await card.locator('button', { hasText: 'Sign out' }).click();
    await card.locator('button', { hasText: 'Sign in' }).click();
    await card.locator('[data-line="link-code"]').waitFor();
    await cloud.post('/approve', { email: EMAIL });
    await card.locator('[data-part="enter-key"]').waitFor({ timeout: 15_000 });
    const before = invoked.length;
    s.page.once('dialog', (dialog) => {
      expect(dialog.message()).toContain('Reset the cloud copy with a new key?');
      void dialog.dismiss();
    });
    await card.locator('button', { hasText: 'Lost the key?' }).click();
    // Give a wrongly sent command the time to show up before saying none was sent.
    await s.page.waitForTimeout(500);
    expect(invoked.slice(before)).not.toContain('cloud_reset');
    expect(await cloud.requests()).not.toContain('POST /v1/sync/reset');
    s.page.once('dialog', (dialog) => void dialog.accept());
    await card.locator('button', { hasText: 'Lost the key?' }).click();
    await card.locator('[data-line="sync"]').waitFor();
    expect(await cloud.requests()).toContain('POST /v1/sync/reset');
    await card.locator('button', { hasText: 'Show recovery key' }).click();
    const fresh = await card.locator('[data-line="recovery-key"]').textContent();
    expect(fresh).toMatch(RECOVERY);
    expect(fresh).not.toBe(recoveryKey);
  });

  it('deletes the account from its confirmation box', async () => {
    await card.locator('button', { hasText: 'Delete account' }).click();
    const box = card.locator('[data-part="delete-confirm"]');
    await box.waitFor();
    expect(await box.locator('li').count()).toBe(3);
    await shoot('delete');
    await box.locator('button', { hasText: 'Cancel' }).click();
    await box.waitFor({ state: 'detached' });
    await card.locator('button', { hasText: 'Delete account' }).click();
    await box.locator('button', { hasText: 'Delete for good' }).click();
    await toast(s.page, 'Account deleted');
    await card.locator('[data-part="signed-out"]').waitFor();
    expect(await cloud.requests()).toContain('DELETE /v1/me');
  });

  it('raised no script error, console error or policy violation', () => {
    expect(s.problems).toEqual([]);
  });
});
