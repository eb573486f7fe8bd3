// The table view of the map's data: the same projects, chats and ideas as rows.

import type { ComponentChildren } from 'preact';
import { useLanguage } from '../app/context';
import type { CairnMap } from '../shell/records';

export interface TableViewProps {
  data: CairnMap;
  selected: string | null;
  onSelect: (chat: string | null) => void;
  viewSwitch: ComponentChildren;
}

export function TableView({ viewSwitch }: TableViewProps) {
  const { t } = useLanguage();
  return (
    <div class="table-view" data-view="table">
      <div class="table-head">
        <h1 class="page-title">{t('map.title')}</h1>
        {viewSwitch}
      </div>
    </div>
  );
}
