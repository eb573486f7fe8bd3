// The Claude Code card: whether `claude` was found, whether the plugin is installed and enabled, the switch for
// the tool-permission rule, and install, reinstall and uninstall. The status is the page's own copy; the
// commands' answers replace it. When the page has no status yet, the card reads it and shows why it failed.

import { useEffect, useState } from 'preact/hooks';
import { runAction } from '../app/actions';
import { useLanguage } from '../app/context';
import { useDataLoader } from '../app/dataLoader';
import { useActionDeps } from '../app/useActionDeps';
import { commands } from '../shell/commands';
import type { IntegrationStatus } from '../shell/records';
import { Switch } from '../ui/controls';
import { ErrorPage, Spinner } from '../ui/notes';
import { integrationLines } from './settingsLogic';

export function IntegrationCard({
  integration,
  onIntegration,
}: {
  integration: IntegrationStatus | null;
  onIntegration: (status: IntegrationStatus) => void;
}) {
  const { t } = useLanguage();
  const deps = useActionDeps();
  const [busy, setBusy] = useState(false);
  // A refused switch keeps the user's choice on screen until the status is read again.
  const [toolsChoice, setToolsChoice] = useState<boolean | null>(null);
  useEffect(() => setToolsChoice(null), [integration]);

  const read = useDataLoader<IntegrationStatus | null>(
    () => (integration ? Promise.resolve(null) : commands.integrationStatus()),
    [integration === null],
  );
  useEffect(() => {
    if (!integration && read.data) onIntegration(read.data);
  }, [read.data]);

  let body;
  if (!integration) {
    body = read.error ? (
      <ErrorPage error={read.error} />
    ) : (
      <div class="loading-line">
        <Spinner />
        {t('common.loading')}
      </div>
    );
  } else {
    const lines = integrationLines(t, integration);
    const tools = toolsChoice ?? integration.tools_allowed;
    const install = async (run: () => Promise<IntegrationStatus>, message?: string) => {
      setBusy(true);
      const status = await runAction(deps, run, message);
      setBusy(false);
      if (status) onIntegration(status);
    };
    body = (
      <>
        <div class="status-line" data-line="claude">
          <span class={`status-dot ${lines.claude.dot}`} />
          {lines.claude.text}
        </div>
        <div class="status-line" data-line="plugin">
          <span class={`status-dot ${lines.plugin.dot}`} />
          {lines.plugin.text}
        </div>
        <div class="setting-row">
          <Switch
            on={tools}
            label={t('settings.allowTools')}
            onChange={async (value) => {
              setToolsChoice(value);
              const done = await runAction(deps, () => commands.setToolsAllowed(value));
              if (done !== undefined) onIntegration({ ...integration, tools_allowed: value });
            }}
          />
          <div>
            <div>{t('settings.allowTools')}</div>
            <div class="muted small">{t('settings.allowToolsHint', { path: integration.settings_path })}</div>
          </div>
        </div>
        <div class="card-buttons">
          <button
            type="button"
            class="button primary"
            disabled={busy || !lines.canInstall}
            onClick={() => void install(() => commands.installIntegration(tools), t('settings.restart'))}
          >
            {busy && <Spinner />}
            {integration.installed ? t('settings.reinstall') : t('settings.install')}
          </button>
          {integration.installed && (
            <button
              type="button"
              class="button danger"
              disabled={busy}
              onClick={() => void install(() => commands.uninstallIntegration())}
            >
              {t('settings.uninstall')}
            </button>
          )}
        </div>
      </>
    );
  }
  return (
    <section class="card" data-card="integration">
      <h2 class="card-title">{t('settings.integration')}</h2>
      {body}
    </section>
  );
}
