// The first start: what the program does, the import of what Claude Code already knows, how ideas are saved,
// what to do with past chats, the Claude Code plugin, and the record that onboarding is done. Every failure
// shows the command's own text and lets the user go back, retry or go on; nothing pretends to have worked.

import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { useLanguage } from '../app/context';
import { commands } from '../shell/commands';
import { errorText } from '../shell/pageInterface';
import type { IntegrationStatus } from '../shell/records';
import { ChatPicker } from '../ui/ChatPicker';
import { Choice } from '../ui/controls';
import { BrandMark } from '../ui/Icons';
import { ErrorPage, Spinner } from '../ui/notes';
import { applyChoices, MARKS, markIndex, pickLabel, type History, type Mode, type Step } from './choices';
import './onboarding.css';
import { countText } from '../i18n/translate';

export interface OnboardingProps {
  /** Hands the frame the plugin's status after an install, or null when it was skipped. */
  onDone: (status: IntegrationStatus | null) => void;
}

export function Onboarding({ onDone }: OnboardingProps) {
  const { t } = useLanguage();
  const [step, setStep] = useState<Step>('welcome');
  const [found, setFound] = useState<{ projects: number; memories: number } | null>(null);
  const [pending, setPending] = useState(0);
  const [mode, setMode] = useState<Mode>('auto');
  const [history, setHistory] = useState<History>('fresh');
  const [picked, setPicked] = useState<string[]>([]);
  const [queuedBefore, setQueuedBefore] = useState(0);
  const [allowTools, setAllowTools] = useState(true);
  const [status, setStatus] = useState<IntegrationStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const fail = (failure: unknown) => setError(errorText(failure));

  // Each step replaces the card's content, and with it the button that had the focus: the new step's title takes
  // the focus, so the keyboard goes on from the top of the step and a screen reader reads it.
  const title = useRef<HTMLHeadingElement>(null);
  useEffect(() => {
    title.current?.focus({ preventScroll: true });
  }, [step]);

  const start = async () => {
    setStep('scan');
    setError(null);
    await commands.refreshImport().catch(fail);
    await commands.overview().then((o) => setFound({ projects: o.projects.length, memories: o.memories }), fail);
    await commands.cairnMap({ days: null, include_empty: false }).then((m) => setPending(m.pending), fail);
  };

  /** Saves the choices; a failure is shown on the next step, which comes all the same. */
  const saveChoices = async (then: Step) => {
    setBusy(true);
    setError(null);
    try {
      const settings = await commands.getSettings();
      await commands.saveSettings(applyChoices(settings, mode, pending, history, new Date()));
    } catch (failure) {
      fail(failure);
    }
    setBusy(false);
    setStep(then);
  };

  const queuePicked = async () => {
    setBusy(true);
    setError(null);
    try {
      await commands.askChatIdeas(picked);
      setStep('connect');
    } catch (failure) {
      fail(failure);
    }
    setBusy(false);
  };

  const install = async () => {
    setBusy(true);
    setError(null);
    try {
      setStatus(await commands.installIntegration(allowTools));
      setStep('done');
    } catch (failure) {
      fail(failure);
    }
    setBusy(false);
  };

  const finish = async (handOver: IntegrationStatus | null) => {
    setBusy(true);
    setError(null);
    try {
      await commands.finishOnboarding();
    } catch (failure) {
      fail(failure);
      setBusy(false);
      return;
    }
    onDone(handOver);
  };

  const back = (to: Step) => {
    setError(null);
    setStep(to);
  };

  const callout = error !== null && <ErrorPage error={error} />;
  let body;
  switch (step) {
    case 'welcome':
      body = (
        <>
          <h1 class="onboarding-title focus-anchor" tabIndex={-1} ref={title}>{t('onboarding.welcome')}</h1>
          <p class="onboarding-body">{t('onboarding.welcomeBody')}</p>
          <Buttons>
            <button type="button" class="button primary" onClick={() => void start()}>
              {t('onboarding.start')}
            </button>
          </Buttons>
        </>
      );
      break;
    case 'scan':
      body = (
        <>
          <h1 class="onboarding-title focus-anchor" tabIndex={-1} ref={title}>{found ? t('onboarding.found', found) : t('onboarding.scanning')}</h1>
          {found && <p class="onboarding-body">{t('onboarding.foundBody', found)}</p>}
          {!found && error === null && (
            <div class="onboarding-wait" aria-busy="true">
              <Spinner />
            </div>
          )}
          {callout}
          <Buttons>
            <button
              type="button"
              class="button primary"
              disabled={!found && error === null}
              onClick={() => back('ideas')}
            >
              {t('onboarding.next')}
            </button>
          </Buttons>
        </>
      );
      break;
    case 'ideas':
      body = (
        <>
          <h1 class="onboarding-title focus-anchor" tabIndex={-1} ref={title}>{t('onboarding.ideas')}</h1>
          <p class="onboarding-body">{t('onboarding.ideasBody')}</p>
          <Choice<Mode>
            value={mode}
            onChange={setMode}
            label={t('onboarding.ideas')}
            options={[
              { value: 'auto', title: t('ideas.auto'), hint: t('ideas.autoHint') },
              { value: 'ask', title: t('ideas.ask'), hint: t('ideas.askHint') },
            ]}
          />
          {callout}
          <Buttons>
            <button
              type="button"
              class="button primary"
              disabled={busy}
              onClick={() => (pending > 0 ? back('history') : void saveChoices('connect'))}
            >
              {t('onboarding.next')}
            </button>
          </Buttons>
        </>
      );
      break;
    case 'history':
      body = (
        <>
          <h1 class="onboarding-title focus-anchor" tabIndex={-1} ref={title}>{countText(t, 'onboarding.history', pending)}</h1>
          <p class="onboarding-body">{t('onboarding.historyBody')}</p>
          <Choice<History>
            value={history}
            onChange={setHistory}
            label={countText(t, 'onboarding.history', pending)}
            options={[
              { value: 'all', title: t('history.all'), hint: t('history.allHint') },
              { value: 'pick', title: t('history.pick'), hint: t('history.pickHint') },
              { value: 'fresh', title: t('history.fresh'), hint: t('history.freshHint') },
            ]}
          />
          {callout}
          <Buttons>
            <button type="button" class="button" disabled={busy} onClick={() => back('ideas')}>
              {t('onboarding.back')}
            </button>
            <button
              type="button"
              class="button primary"
              disabled={busy}
              onClick={() => void saveChoices(history === 'pick' ? 'pick' : 'connect')}
            >
              {t('onboarding.next')}
            </button>
          </Buttons>
        </>
      );
      break;
    case 'pick': {
      const [key, params] = pickLabel(picked.length, queuedBefore);
      body = (
        <>
          <h1 class="onboarding-title focus-anchor" tabIndex={-1} ref={title}>{t('pick.title')}</h1>
          <p class="onboarding-body">{t('pick.body')}</p>
          <div class="onboarding-picker">
            <ChatPicker picked={picked} onChange={setPicked} preselect={3} onQueued={setQueuedBefore} />
          </div>
          {callout}
          <Buttons>
            <button type="button" class="button" disabled={busy} onClick={() => back('history')}>
              {t('onboarding.back')}
            </button>
            <button type="button" class="button primary" disabled={busy} onClick={() => void queuePicked()}>
              {busy && <Spinner />}
              {t(key, params)}
            </button>
          </Buttons>
        </>
      );
      break;
    }
    case 'connect':
      body = (
        <>
          <h1 class="onboarding-title focus-anchor" tabIndex={-1} ref={title}>{t('onboarding.connect')}</h1>
          <p class="onboarding-body">{t('onboarding.connectBody')}</p>
          <label class="onboarding-check">
            <input
              type="checkbox"
              checked={allowTools}
              disabled={busy}
              onChange={(e) => setAllowTools((e.currentTarget as HTMLInputElement).checked)}
            />
            <span>
              <span>{t('settings.allowTools')}</span>
              <span class="muted small onboarding-hint">
                {t('settings.allowToolsHint', { path: status?.settings_path ?? '~/.claude/settings.json' })}
              </span>
            </span>
          </label>
          {callout}
          <Buttons>
            <button type="button" class="button" disabled={busy} data-action="skip" onClick={() => void finish(null)}>
              {t('onboarding.skip')}
            </button>
            <button type="button" class="button primary" disabled={busy} data-action="install" onClick={() => void install()}>
              {busy && <Spinner />}
              {busy ? t('onboarding.installing') : t('settings.install')}
            </button>
          </Buttons>
        </>
      );
      break;
    case 'done':
      body = (
        <>
          <h1 class="onboarding-title focus-anchor" tabIndex={-1} ref={title}>{t('onboarding.done')}</h1>
          <p class="onboarding-body">{mode === 'ask' ? t('onboarding.doneBodyAsk') : t('onboarding.doneBody')}</p>
          {callout}
          <Buttons>
            <button type="button" class="button primary" disabled={busy} onClick={() => void finish(status)}>
              {t('onboarding.open')}
            </button>
          </Buttons>
        </>
      );
      break;
  }

  const lit = markIndex(step);
  return (
    <section class="onboarding" data-screen="onboarding" data-step={step}>
      <div class="onboarding-card">
        <div class="onboarding-head">
          <BrandMark size={36} />
          <ol class="onboarding-marks" aria-label={`${lit + 1} / ${MARKS.length}`}>
            {MARKS.map((mark, i) => (
              <li key={mark} class={i <= lit ? 'onboarding-mark lit' : 'onboarding-mark'} />
            ))}
          </ol>
        </div>
        {body}
      </div>
    </section>
  );
}

function Buttons({ children }: { children: ComponentChildren }) {
  return <div class="onboarding-buttons">{children}</div>;
}
