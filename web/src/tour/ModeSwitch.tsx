// How ideas are saved, chosen inside the tour: the settings are read once; a choice shows at once and is saved
// in the background; a refused save puts the earlier choice back. Nothing is shown until the settings are known.

import { useEffect, useState } from 'preact/hooks';
import { useLanguage } from '../app/context';
import { commands } from '../shell/commands';
import type { Settings } from '../shell/records';
import { Choice } from '../ui/controls';

export function ModeSwitch() {
  const { t } = useLanguage();
  const [settings, setSettings] = useState<Settings | null>(null);
  useEffect(() => {
    commands.getSettings().then(setSettings, () => {});
  }, []);
  if (!settings) return null;

  const choose = (auto: boolean) => {
    if (auto === settings.auto_ideas) return;
    const before = settings;
    const next = { ...settings, auto_ideas: auto };
    setSettings(next);
    commands.saveSettings(next).then(setSettings, () => setSettings(before));
  };
  return (
    <div class="mode-switch">
      <Choice
        value={settings.auto_ideas}
        onChange={choose}
        options={[
          { value: true, title: t('ideas.auto') },
          { value: false, title: t('ideas.ask') },
        ]}
      />
    </div>
  );
}
