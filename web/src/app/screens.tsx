// The screens the frame shows, with the props the frame hands them. Each stands here as an empty frame until
// its own module takes its place; the frame depends only on these names and props.

import type { Memory, IntegrationStatus, Overview, UpdateStatus } from '../shell/records';
import type { MapMode } from './storage';

function Unbuilt({ name }: { name: string }) {
  return <section class="page" data-screen={name} />;
}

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
export { MapPage } from '../map/MapPage';

export interface UsagePageProps {
  onOpenChat: (chatId: string) => void;
}
export function UsagePage(_: UsagePageProps) {
  return <Unbuilt name="usage" />;
}

export function InboxPage() {
  return <Unbuilt name="inbox" />;
}

export interface IdeasPageProps {
  searchFocus: number;
}
export function IdeasPage(_: IdeasPageProps) {
  return <Unbuilt name="ideas" />;
}

export function GlobalPage() {
  return <Unbuilt name="global" />;
}

export interface ProjectPageProps {
  id: number;
  onBack: () => void;
}
export function ProjectPage({ id }: ProjectPageProps) {
  return <Unbuilt name={`project-${id}`} />;
}

export interface SettingsPageProps {
  integration: IntegrationStatus | null;
  onIntegration: (status: IntegrationStatus) => void;
  update: UpdateStatus | null;
  onUpdate: (status: UpdateStatus) => void;
  onLanguage: (value: string) => void;
  onTour: () => void;
}
export function SettingsPage(_: SettingsPageProps) {
  return <Unbuilt name="settings" />;
}

export interface OnboardingProps {
  onDone: (status: IntegrationStatus | null) => void;
}
export function Onboarding(_: OnboardingProps) {
  return <Unbuilt name="onboarding" />;
}

export interface TourProps {
  onShowMap: () => void;
  onClose: () => void;
}
export function Tour(_: TourProps) {
  return null;
}

export interface MemoryDrawerProps {
  id: string;
  fresh: boolean;
  onClose: () => void;
}
export function MemoryDrawer(_: MemoryDrawerProps) {
  return null;
}

export interface ClipBarProps {
  clip: Memory[];
  projectId: number | null;
  overview: Overview | null;
  onClear: () => void;
}
export function ClipBar(_: ClipBarProps) {
  return null;
}

export interface PasteHandlerProps {
  clip: Memory[];
  projectId: number | null;
  overview: Overview | null;
}
export function PasteHandler(_: PasteHandlerProps) {
  return null;
}

export function UpdateNote(_: { version: string }) {
  return null;
}

export function MoveNote(_: { location: string }) {
  return null;
}
