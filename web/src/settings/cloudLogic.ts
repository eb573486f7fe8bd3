// The cloud card's rules, apart from the markup: which parts of the card a status draws, how often the card
// reads the status again, the sync line, byte sizes, the text of an error code, and the two pollers.
//
// Both pollers keep one call in flight at a time. The program answers a status with its pending count, which it
// finds by preparing (and encrypting) the whole push list; and a sign-in poll can wait on the network for up
// to its 30 s timeout. Starting a new call every tick regardless would pile them up on a slow machine or link.

import { relativeTime } from '../i18n/format';
import { countText, type Translator } from '../i18n/translate';
import { errorText } from '../shell/pageInterface';
import type { CloudStatus } from '../shell/records';

export const SIGN_IN_POLL_MS = 2000;
/** After a sign-in could not reach the service, it is asked again this often until it gets through. */
export const SIGN_IN_RETRY_MS = 5000;
export const STATUS_SYNCING_MS = 1500;
export const STATUS_IDLE_MS = 10000;

/** The card's actions; while one runs, every button of the card is disabled. */
export type CloudAction = 'signin' | 'cancel' | 'signout' | 'enable' | 'reset' | 'toggle' | 'sync' | 'delete';

export type Dot = 'ok' | 'warn' | 'neutral';

const KB = 1024;
const MB = 1024 * KB;
const GB = 1024 * MB;

/** 1536 -> "2 KB", 1572864 -> "1.5 MB": GB and MB with one decimal, KB rounded up. */
export function formatBytes(bytes: number): string {
  if (bytes >= GB) return `${(bytes / GB).toFixed(1)} GB`;
  if (bytes >= MB) return `${(bytes / MB).toFixed(1)} MB`;
  return `${Math.ceil(bytes / KB)} KB`;
}

/** The text of a failed cloud call: its code's own text, else "Something went wrong: " and what it said. */
export function cloudErrorText(t: Translator, error: unknown): string {
  const code = errorText(error);
  const key = `cloud.err.${code}`;
  const text = t(key);
  return text === key ? `${t('common.error')}: ${code}` : text;
}

export type AccountPart = 'loading' | 'signedOut' | 'waiting' | 'signedIn';
export type KeyPart = 'none' | 'enableFirst' | 'enterKey' | 'keyed';

export interface CardParts {
  account: AccountPart;
  offline: boolean;
  /** Signed in: turning sync on for the first computer, joining with the key, or the sync controls. */
  key: KeyPart;
  /** The status line, usage and "sync now": only while sync is on. */
  syncDetails: boolean;
}

/** Which parts of the card a status draws, in the card's order. */
export function cardParts(status: CloudStatus | null): CardParts {
  if (!status) return { account: 'loading', offline: false, key: 'none', syncDetails: false };
  const offline = status.offline;
  if (!status.signed_in) {
    return { account: status.sign_in ? 'waiting' : 'signedOut', offline, key: 'none', syncDetails: false };
  }
  let key: KeyPart;
  if (status.has_key) key = 'keyed';
  else key = status.account_has_key === false ? 'enableFirst' : 'enterKey';
  return { account: 'signedIn', offline, key, syncDetails: key === 'keyed' && status.enabled };
}

/** How often the card reads the status while sync is on; null when it does not poll. */
export function statusInterval(status: CloudStatus | null): number | null {
  if (!status?.enabled) return null;
  return status.syncing ? STATUS_SYNCING_MS : STATUS_IDLE_MS;
}

/** A pending sign-in is polled only while this computer is not signed in. */
export function pendingSignIn(status: CloudStatus | null): string | null {
  return status && !status.signed_in && status.sign_in ? status.sign_in.code : null;
}

export interface SyncLine {
  dot: Dot;
  text: string;
  /** The text of the last run's error code, when the last run failed. */
  error: string | null;
  /** Items and size of the cloud copy against the account's limit, and the last run's counts. */
  usage: string | null;
}

/** The sync status of a computer with sync on: dot, state, pending changes, last error and usage. */
export function syncLine(t: Translator, status: CloudStatus, syncRunning: boolean, now: number = Date.now()): SyncLine {
  const dot: Dot = status.last_error ? 'warn' : status.last_sync_at ? 'ok' : 'neutral';
  let text: string;
  if (status.syncing || syncRunning) text = t('cloud.syncing');
  else if (status.last_sync_at) text = t('cloud.synced', { when: relativeTime(t, status.last_sync_at, now) });
  else text = t('cloud.never');
  if (status.pending !== null) {
    text += ` · ${status.pending === 0 ? t('cloud.upToDate') : countText(t, 'cloud.pending', status.pending)}`;
  }
  const parts: string[] = [];
  if (status.usage && status.limits) {
    parts.push(t('cloud.usage', { items: status.usage.items, size: formatBytes(status.usage.bytes), limit: formatBytes(status.limits.bytes) }));
  }
  if (status.last_report) {
    parts.push(t('cloud.lastRun', { pulled: status.last_report.pulled, pushed: status.last_report.pushed }));
  }
  return {
    dot,
    text,
    error: status.last_error ? cloudErrorText(t, status.last_error) : null,
    usage: parts.length > 0 ? parts.join(' · ') : null,
  };
}

export interface Poller {
  /** One round; skipped while the previous round is still waiting for its answer. */
  tick(): Promise<void>;
}

/** Status reads on a timer: one at a time, a failure ignored (the last status stays). */
export function createStatusPoller(read: () => Promise<unknown>): Poller {
  let pending = false;
  return {
    async tick() {
      if (pending) return;
      pending = true;
      try {
        await read();
      } catch {
        // The next round tries again.
      } finally {
        pending = false;
      }
    },
  };
}

export interface SignInPollHooks {
  poll: () => Promise<boolean>;
  /** The service approved the link: this computer is signed in. */
  signedIn: () => void;
  /** A failed round; `announce` is false when the previous round failed with the same code. */
  failed: (error: unknown, announce: boolean) => void;
}

export interface SignInPoller extends Poller {
  /** A new link: its first failure is announced whatever the last one was. */
  reset(): void;
}

/**
 * Polls a pending sign-in. Offline, every round fails with "offline" for as long as the link lives (ten
 * minutes); the user hears of it once, and again only when the failure changes or after a round got through.
 */
export function createSignInPoller(hooks: SignInPollHooks): SignInPoller {
  let pending = false;
  let lastCode: string | null = null;
  return {
    reset() {
      lastCode = null;
    },
    async tick() {
      if (pending) return;
      pending = true;
      try {
        let done: boolean;
        try {
          done = await hooks.poll();
        } catch (error) {
          const code = errorText(error);
          const announce = code !== lastCode;
          lastCode = code;
          hooks.failed(error, announce);
          return;
        }
        lastCode = null;
        if (done) hooks.signedIn();
      } finally {
        pending = false;
      }
    },
  };
}
