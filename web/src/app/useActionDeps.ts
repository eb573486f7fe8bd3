// What runAction needs from the page, gathered for a component: the refresh, the toast and the translator.

import { useApp, useLanguage } from './context';
import type { ActionDeps } from './actions';

export function useActionDeps(): ActionDeps {
  const { refresh, toast } = useApp();
  const { t } = useLanguage();
  return { refresh, toast, t };
}
