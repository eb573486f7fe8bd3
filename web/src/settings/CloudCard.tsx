// The cloud card: sign-in with a device link, turning sync on (a new key for the first computer, the recovery
// key for the others), the sync switch and status, sync now, the recovery key, a reset for a lost key, sign-out
// and deleting the account. Everything it draws comes from the program's cloud status, which it reads on
// opening (the quick local status, then one refreshed from the service), after every action, while a sign-in
// waits for approval and while sync is on. Failures arrive as short codes and are shown as their texts.

import { useEffect, useRef, useState } from 'preact/hooks';
import { useApp, useLanguage } from '../app/context';
import { commands } from '../shell/commands';
import type { CloudStatus } from '../shell/records';
import { copyText } from '../ui/clipboard';
import { Spinner } from '../ui/notes';
import { AccountLine, DeleteBox, EnableFirst, KeyEntry, RecoveryKey, SignedOut, SyncControls, Waiting } from './CloudParts';
import { errorText } from '../shell/pageInterface';
import {
  SIGN_IN_POLL_MS,
  SIGN_IN_RETRY_MS,
  cardParts,
  cloudErrorText,
  createSignInPoller,
  createStatusPoller,
  pendingSignIn,
  statusInterval,
  type CloudAction,
} from './cloudLogic';

export function CloudCard() {
  const { t } = useLanguage();
  const { refresh, toast } = useApp();
  const [status, setStatus] = useState<CloudStatus | null>(null);
  const [running, setRunning] = useState<CloudAction | null>(null);
  const [keyText, setKeyText] = useState('');
  const [shownKey, setShownKey] = useState<string | null>(null);
  const [confirmingDelete, setConfirmingDelete] = useState(false);

  // Timers and answers outlive a render: they read the newest translator and page hooks through this ref and
  // drop whatever arrives after the card was closed.
  const latest = useRef({ t, refresh, toast, live: true });
  latest.current = { ...latest.current, t, refresh, toast };
  const runningNow = useRef<CloudAction | null>(null);
  const reads = useRef({ issued: 0, shown: 0 });

  // A read's answer is shown unless a read issued later was already shown: the refreshed status asked for on
  // opening must not be replaced by the quick one when the quick one happens to answer last.
  const load = useRef(async (refreshed: boolean) => {
    const order = ++reads.current.issued;
    try {
      const next = await commands.cloudStatus(refreshed);
      if (!latest.current.live || order < reads.current.shown) return;
      reads.current.shown = order;
      setStatus(next);
    } catch {
      // The last status stays.
    }
  }).current;

  const statusPoller = useRef(createStatusPoller(() => load(false))).current;
  const signInPoller = useRef(
    createSignInPoller({
      poll: () => commands.cloudSignInPoll(),
      signedIn: () => {
        if (!latest.current.live) return;
        void load(true);
        latest.current.refresh();
      },
      failed: (error, announce) => {
        if (!latest.current.live) return;
        if (announce) latest.current.toast(cloudErrorText(latest.current.t, error), true);
        void load(false);
      },
    }),
  ).current;

  useEffect(() => {
    void load(false).then(() => load(true));
    return () => {
      latest.current.live = false;
    };
  }, []);

  const waitingCode = pendingSignIn(status);
  useEffect(() => {
    if (!waitingCode) return;
    signInPoller.reset();
    const timer = setInterval(() => void signInPoller.tick(), SIGN_IN_POLL_MS);
    return () => clearInterval(timer);
  }, [waitingCode]);

  const interval = statusInterval(status);
  useEffect(() => {
    if (interval === null) return;
    const timer = setInterval(() => void statusPoller.tick(), interval);
    return () => clearInterval(timer);
  }, [interval]);

  const signedIn = status?.signed_in ?? false;
  useEffect(() => {
    if (!signedIn) setConfirmingDelete(false);
  }, [signedIn]);
  const hasKey = status?.has_key ?? false;
  useEffect(() => {
    if (!hasKey) setShownKey(null);
  }, [hasKey]);

  // After any action, failed or not: the card is free again and reads the status afresh.
  function settle() {
    runningNow.current = null;
    if (latest.current.live) {
      setRunning(null);
      void load(true);
    }
    latest.current.refresh();
  }

  async function run<T>(name: CloudAction, call: () => Promise<T>, message?: (answer: T) => string) {
    if (runningNow.current) return;
    runningNow.current = name;
    setRunning(name);
    try {
      const answer = await call();
      if (latest.current.live && message) latest.current.toast(message(answer));
    } catch (error) {
      if (latest.current.live) latest.current.toast(cloudErrorText(latest.current.t, error), true);
    } finally {
      settle();
    }
  }

  // A sign-in that could not reach the service says it will retry on its own ("cloud.err.offline"), so it does:
  // every few seconds, while this computer is still signed out, without a toast for each round; a different
  // failure ends the retries and is shown.
  const [signInAgain, setSignInAgain] = useState(false);
  const signIn = async (again: boolean) => {
    if (runningNow.current) return;
    runningNow.current = 'signin';
    setRunning('signin');
    try {
      await commands.cloudSignIn();
      if (latest.current.live) setSignInAgain(false);
    } catch (error) {
      const offline = errorText(error) === 'offline';
      if (latest.current.live) {
        if (!again || !offline) latest.current.toast(cloudErrorText(latest.current.t, error), true);
        setSignInAgain(offline);
      }
    } finally {
      settle();
    }
  };
  const signedOut = cardParts(status).account === 'signedOut';
  useEffect(() => {
    if (!signInAgain || !signedOut) return;
    const timer = setInterval(() => void signIn(true), SIGN_IN_RETRY_MS);
    return () => clearInterval(timer);
  }, [signInAgain, signedOut]);

  const enabledToast = () => t('cloud.enabledToast');
  const busy = running !== null;
  const parts = cardParts(status);

  let body;
  if (!status) {
    body = (
      <div class="loading-line">
        <Spinner />
        {t('common.loading')}
      </div>
    );
  } else {
    body = (
      <>
        {parts.account === 'signedOut' && <SignedOut running={running} onSignIn={() => void signIn(false)} />}
        {parts.account === 'waiting' && (
          <Waiting
            code={status.sign_in!.code}
            busy={busy}
            onReopen={() => void run('signin', () => commands.cloudSignIn())}
            onCancel={() => void run('cancel', () => commands.cloudSignOut())}
          />
        )}
        {parts.account === 'signedIn' && (
          <AccountLine email={status.email ?? ''} busy={busy} onSignOut={() => void run('signout', () => commands.cloudSignOut())} />
        )}
        {parts.offline && (
          <p class="cloud-offline warn-text" data-line="offline">
            {t('cloud.offline')}
          </p>
        )}
        {parts.key === 'enableFirst' && (
          <EnableFirst running={running} onEnable={() => void run('enable', () => commands.cloudEnable(null), enabledToast)} />
        )}
        {parts.key === 'enterKey' && (
          <KeyEntry
            value={keyText}
            busy={busy}
            running={running}
            onInput={setKeyText}
            onJoin={() => {
              const code = keyText.trim();
              if (code === '') return;
              void run('enable', () => commands.cloudEnable(code), enabledToast);
            }}
            onLostKey={() => {
              if (window.confirm(t('cloud.resetConfirm'))) void run('reset', () => commands.cloudReset());
            }}
          />
        )}
        {parts.key === 'keyed' && (
          <>
            <SyncControls
              status={status}
              details={parts.syncDetails}
              running={running}
              onToggle={(on) => void run('toggle', () => (on ? commands.cloudEnable(null) : commands.cloudDisable()))}
              onSyncNow={() =>
                void run('sync', () => commands.cloudSyncNow(), (report) => t('cloud.syncedToast', { pulled: report.pulled, pushed: report.pushed }))
              }
            />
            <RecoveryKey
              shown={shownKey}
              busy={busy}
              onShow={async () => {
                try {
                  const code = await commands.cloudRecoveryCode();
                  if (latest.current.live) setShownKey(code);
                } catch (error) {
                  toast(cloudErrorText(t, error), true);
                }
              }}
              onCopy={async () => {
                try {
                  await copyText(shownKey ?? '');
                  toast(t('cloud.copied'));
                } catch (error) {
                  toast(cloudErrorText(t, error), true);
                }
              }}
              onHide={() => setShownKey(null)}
            />
          </>
        )}
        {parts.account === 'signedIn' && (
          <DeleteBox
            open={confirmingDelete}
            busy={busy}
            running={running}
            onOpen={() => setConfirmingDelete(true)}
            onCancel={() => setConfirmingDelete(false)}
            onConfirm={() => void run('delete', () => commands.cloudDeleteAccount(), () => t('cloud.deletedToast'))}
          />
        )}
      </>
    );
  }

  return (
    <section class="card cloud-card" data-card="cloud" data-state={parts.account}>
      <h2 class="card-title">{t('cloud.title')}</h2>
      <p class="card-hint">{t('cloud.intro')}</p>
      {body}
      <p class="cloud-privacy muted small" data-line="privacy">
        {t('cloud.privacy')}
      </p>
    </section>
  );
}
