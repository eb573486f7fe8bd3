// The settings page: Claude Code, updates, the cloud, ideas, the briefing size, the language, the tour, the
// trash and the data folder, one card each. The settings record is loaded once per refresh and every save
// sends it whole with the changed fields replaced; a failed save leaves the stored values to come back on the
// next refresh.

import { runAction } from '../app/actions';
import { useLanguage } from '../app/context';
import { useDataLoader } from '../app/dataLoader';
import { CloudCard, type SettingsPageProps } from '../app/screens';
import { useActionDeps } from '../app/useActionDeps';
import { commands } from '../shell/commands';
import type { Settings } from '../shell/records';
import { ErrorPage, LoadingPage } from '../ui/notes';
import { IntegrationCard } from './IntegrationCard';
import { RemovedSection } from './RemovedSection';
import { BriefingCard, DataCard, IdeasCard, LanguageCard, TourCard } from './SettingsCards';
import { UpdatesCard } from './UpdatesCard';
import { withChanges } from './settingsLogic';
import './settings.css';

export function SettingsPage({ integration, onIntegration, update, onUpdate, onLanguage, onTour }: SettingsPageProps) {
  const { t } = useLanguage();
  const deps = useActionDeps();
  const settings = useDataLoader(() => commands.getSettings());
  const info = useDataLoader(() => commands.appInfo());

  let body;
  if (!settings.data && settings.error) body = <ErrorPage error={settings.error} />;
  else if (!settings.data || (!info.data && !info.error)) body = <LoadingPage />;
  else {
    const current: Settings = settings.data;
    const save = (changes: Partial<Settings>) => runAction(deps, () => commands.saveSettings(withChanges(current, changes)));
    body = (
      <>
        <IntegrationCard integration={integration} onIntegration={onIntegration} />
        <UpdatesCard update={update} onUpdate={onUpdate} info={info.data} />
        <CloudCard />
        <IdeasCard settings={current} save={save} />
        <BriefingCard settings={current} save={save} />
        <LanguageCard
          settings={current}
          onChoose={(value) => {
            onLanguage(value);
            void save({ language: value });
          }}
        />
        <TourCard onTour={onTour} />
        <RemovedSection />
        <DataCard info={info.data} infoError={info.error} />
      </>
    );
  }
  return (
    <section class="page settings-page" data-screen="settings">
      <h1 class="page-title">{t('settings.title')}</h1>
      {body}
    </section>
  );
}
