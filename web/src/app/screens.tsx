// The screens the frame shows, with the props the frame hands them. Each stands here as an empty frame until
// its own module takes its place; the frame depends only on these names and props.

import type { IntegrationStatus, UpdateStatus } from '../shell/records';
import type { MapMode } from './storage';

export interface MapPageProps {
  mode: MapMode;
  onMode: (mode: MapMode) => void;
  onGlobal: () => void;
  onReview: () => void;
  integration: IntegrationStatus | null;
  onIntegration: (status: IntegrationStatus) => void;
  focusChat: string | null;
  onFocusChat: () => void;
}
export { MapPage, readMapOnPress } from '../map/MapPage';

export interface UsagePageProps {
  onOpenChat: (chatId: string) => void;
}
export { UsagePage } from '../usage/UsagePage';

export { InboxPage, readInboxOnPress } from '../review/InboxPage';

export { IdeasPage, type IdeasPageProps } from '../ideas/IdeasPage';
export { GlobalPage } from '../ideas/GlobalPage';

export interface ProjectPageProps {
  id: number;
  onBack: () => void;
}
export { ProjectPage } from '../project/ProjectPage';

export interface SettingsPageProps {
  integration: IntegrationStatus | null;
  onIntegration: (status: IntegrationStatus) => void;
  update: UpdateStatus | null;
  onUpdate: (status: UpdateStatus) => void;
  onLanguage: (value: string) => void;
  onTour: () => void;
}
export { SettingsPage } from '../settings/SettingsPage';

export { CloudCard } from '../settings/CloudCard';

export { Onboarding, type OnboardingProps } from '../onboarding/Onboarding';

export { Tour, type TourProps } from '../tour/Tour';

export { MemoryDrawer, type MemoryDrawerProps } from '../drawer/MemoryDrawer';
export { ClipBar, PasteHandler, type ClipBarProps } from '../drawer/ClipBar';

export { MoveNote, UpdateNote } from '../settings/UpdateNotes';
