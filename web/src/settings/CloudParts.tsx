// The pieces of the cloud card, one per state it can draw. They only show what they are given and report
// clicks; the card decides which pieces a status draws and runs the commands.

import { useLanguage } from '../app/context';
import type { CloudStatus } from '../shell/records';
import { Switch } from '../ui/controls';
import { Spinner } from '../ui/notes';
import { syncLine, type CloudAction } from './cloudLogic';

interface Running {
  running: CloudAction | null;
}

export function SignedOut({ running, onSignIn }: Running & { onSignIn: () => void }) {
  const { t } = useLanguage();
  return (
    <div class="cloud-part" data-part="signed-out">
      <button type="button" class="button primary" disabled={running !== null} onClick={onSignIn}>
        {running === 'signin' && <Spinner />}
        {t('cloud.signIn')}
      </button>
      <p class="muted small">{t('cloud.signInHint')}</p>
    </div>
  );
}

export function Waiting({
  code,
  busy,
  onReopen,
  onCancel,
}: {
  code: string;
  busy: boolean;
  onReopen: () => void;
  onCancel: () => void;
}) {
  const { t } = useLanguage();
  return (
    <div class="cloud-part" data-part="waiting">
      <p>{t('cloud.waiting')}</p>
      <div class="cloud-code-row">
        <span class="cloud-code mono selectable" data-line="link-code">
          {code}
        </span>
        <Spinner />
      </div>
      <div class="card-buttons">
        <button type="button" class="button" disabled={busy} onClick={onReopen}>
          {t('cloud.reopen')}
        </button>
        <button type="button" class="button" disabled={busy} onClick={onCancel}>
          {t('cloud.cancel')}
        </button>
      </div>
    </div>
  );
}

export function AccountLine({ email, busy, onSignOut }: { email: string; busy: boolean; onSignOut: () => void }) {
  const { t } = useLanguage();
  return (
    <div class="setting-row spread cloud-account" data-part="account">
      <span class="status-line" data-line="signed-in">
        <span class="status-dot ok" />
        {t('cloud.signedInAs', { email })}
      </span>
      <button type="button" class="button small" disabled={busy} onClick={onSignOut}>
        {t('cloud.signOut')}
      </button>
    </div>
  );
}

export function EnableFirst({ running, onEnable }: Running & { onEnable: () => void }) {
  const { t } = useLanguage();
  return (
    <div class="cloud-part" data-part="enable-first">
      <button type="button" class="button primary" disabled={running !== null} onClick={onEnable}>
        {running === 'enable' && <Spinner />}
        {t('cloud.enableFirst')}
      </button>
      <p class="muted small">{t('cloud.enableFirstHint')}</p>
    </div>
  );
}

export function KeyEntry({
  value,
  busy,
  running,
  onInput,
  onJoin,
  onLostKey,
}: Running & {
  value: string;
  busy: boolean;
  onInput: (value: string) => void;
  onJoin: () => void;
  onLostKey: () => void;
}) {
  const { t } = useLanguage();
  return (
    <div class="cloud-box" data-part="enter-key">
      <div class="cloud-box-title">{t('cloud.enterKey')}</div>
      <p class="muted small">{t('cloud.enterKeyHint')}</p>
      <div class="cloud-key-row">
        <input
          class="cloud-key-input mono"
          value={value}
          placeholder={t('cloud.keyPlaceholder')}
          aria-label={t('cloud.enterKey')}
          spellcheck={false}
          autocomplete="off"
          autocapitalize="characters"
          onInput={(e) => onInput((e.target as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !busy) onJoin();
          }}
        />
        <button type="button" class="button primary" disabled={busy || value.trim() === ''} onClick={onJoin}>
          {running === 'enable' && <Spinner />}
          {t('cloud.join')}
        </button>
      </div>
      <button type="button" class="link-button muted small cloud-lost" disabled={busy} onClick={onLostKey}>
        {running === 'reset' && <Spinner />}
        {t('cloud.lostKey')}
      </button>
    </div>
  );
}

export function SyncControls({
  status,
  details,
  running,
  onToggle,
  onSyncNow,
}: Running & {
  status: CloudStatus;
  details: boolean;
  onToggle: (on: boolean) => void;
  onSyncNow: () => void;
}) {
  const { t } = useLanguage();
  const line = details ? syncLine(t, status, running === 'sync') : null;
  return (
    <div class="cloud-part" data-part="sync">
      <div class="setting-row">
        <Switch on={status.enabled} label={t('cloud.syncThisMac')} disabled={running !== null} onChange={onToggle} />
        <div>
          <div>{t('cloud.syncThisMac')}</div>
          <div class="muted small">{t('cloud.syncThisMacHint')}</div>
        </div>
      </div>
      {line && (
        <div class="cloud-sync">
          <div class="setting-row spread">
            <div>
              <div class="status-line" data-line="sync">
                <span class={`status-dot ${line.dot}`} data-dot={line.dot} />
                {line.text}
              </div>
              {line.error && (
                <div class="warn-text small selectable" data-line="sync-error">
                  {line.error}
                </div>
              )}
              {line.usage && (
                <div class="muted small" data-line="usage">
                  {line.usage}
                </div>
              )}
            </div>
            <button type="button" class="button" disabled={running !== null || status.syncing} onClick={onSyncNow}>
              {running === 'sync' ? <Spinner /> : <span aria-hidden="true">↻</span>}
              {t('cloud.syncNow')}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

export function RecoveryKey({
  shown,
  busy,
  onShow,
  onCopy,
  onHide,
}: {
  shown: string | null;
  busy: boolean;
  onShow: () => void;
  onCopy: () => void;
  onHide: () => void;
}) {
  const { t } = useLanguage();
  if (shown === null) {
    return (
      <div class="setting-row" data-part="recovery">
        <button type="button" class="button small" disabled={busy} onClick={onShow}>
          {t('cloud.showKey')}
        </button>
      </div>
    );
  }
  return (
    <div class="cloud-box" data-part="recovery">
      <div class="cloud-code cloud-recovery mono selectable" data-line="recovery-key">
        {shown}
      </div>
      <p class="muted small">{t('cloud.keyHint')}</p>
      <div class="card-buttons">
        <button type="button" class="button small" disabled={busy} onClick={onCopy}>
          {t('cloud.copy')}
        </button>
        <button type="button" class="button small" disabled={busy} onClick={onHide}>
          {t('cloud.hideKey')}
        </button>
      </div>
    </div>
  );
}

export function DeleteBox({
  open,
  busy,
  running,
  onOpen,
  onCancel,
  onConfirm,
}: Running & {
  open: boolean;
  busy: boolean;
  onOpen: () => void;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const { t } = useLanguage();
  if (!open) {
    return (
      <div class="setting-row cloud-delete" data-part="delete">
        <button type="button" class="button small danger" disabled={busy} onClick={onOpen}>
          {t('cloud.deleteAccount')}
        </button>
      </div>
    );
  }
  return (
    <div class="cloud-box cloud-box-danger" data-part="delete-confirm" role="group" aria-label={t('cloud.deleteTitle')}>
      <div class="cloud-box-title">{t('cloud.deleteTitle')}</div>
      <ul class="cloud-points">
        <li>{t('cloud.deleteCopy')}</li>
        <li>{t('cloud.deleteMacs')}</li>
        <li>{t('cloud.deleteLocal')}</li>
      </ul>
      <p class="small">{t('cloud.deleteFinal')}</p>
      <div class="card-buttons">
        <button type="button" class="button danger" disabled={busy} onClick={onConfirm}>
          {running === 'delete' && <Spinner />}
          {t('cloud.deleteConfirm')}
        </button>
        <button type="button" class="button" disabled={busy} onClick={onCancel}>
          {t('cloud.cancel')}
        </button>
      </div>
    </div>
  );
}
