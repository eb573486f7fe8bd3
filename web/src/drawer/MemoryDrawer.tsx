// Any idea, wherever it is listed, opens here: a side drawer over a scrim with its text, origin, related ideas,
// earlier versions and activity, where it can be edited, accepted, pinned, discarded, restored or copied.
//
// A "new idea" is created at once (as accepted, named "New idea", body "…") and opened fresh: closing it
// before its first save discards it again, so an idea created and left untouched does not stay. The same
// happens when the page goes away with the fresh idea still open.

import '../ui/pageParts.css';
import './drawer.css';
import { useEffect, useRef, useState } from 'preact/hooks';
import { runAction } from '../app/actions';
import { useApp, useLanguage } from '../app/context';
import { useDataLoader } from '../app/dataLoader';
import { useActionDeps } from '../app/useActionDeps';
import { primaryHeld } from '../shell/platform';
import { commands } from '../shell/commands';
import type { ScoredIdea } from '../shell/records';
import { useFocusTrap } from '../ui/focus';
import { RelatedList } from '../ui/RelatedList';
import { ErrorPage, LoadingPage } from '../ui/notes';
import { DrawerForm } from './DrawerForm';
import { DrawerHead } from './DrawerHead';
import { ActivitySection, BodySection, HistorySection, OriginSection } from './DrawerSections';
import { canCopy, editOf, formOf, type DrawerForm as Form, type MemoryDetail } from './drawerLogic';

export interface MemoryDrawerProps {
  id: string;
  fresh: boolean;
  onClose: () => void;
}

function selectedText(): string {
  return typeof window.getSelection === 'function' ? (window.getSelection()?.toString() ?? '') : '';
}

export function MemoryDrawer({ id, fresh, onClose }: MemoryDrawerProps) {
  const app = useApp();
  const { t } = useLanguage();
  const deps = useActionDeps();
  const { data, error } = useDataLoader(() => commands.memoryDetail(id) as Promise<MemoryDetail>, [id]);
  const related = useDataLoader<ScoredIdea[]>(() => commands.relatedIdeas(id), [id]).data;
  const [editing, setEditing] = useState(false);
  const [form, setForm] = useState<Form | null>(null);
  const [busy, setBusy] = useState(false);
  const saved = useRef(!fresh);
  const panel = useRef<HTMLDivElement>(null);
  const memory = data?.memory ?? null;

  const startEditing = () => {
    if (!memory) return;
    setForm(formOf(memory));
    setEditing(true);
  };

  // A fresh idea opens straight into editing once its detail has arrived.
  const freshOpened = useRef(false);
  useEffect(() => {
    if (fresh && memory && !freshOpened.current) {
      freshOpened.current = true;
      startEditing();
    }
  }, [memory]);

  // The drawer takes the focus and keeps Tab inside; closing gives it back to what opened the drawer.
  useFocusTrap(panel);
  useEffect(() => {
    panel.current?.focus();
  }, []);

  const discardUnsaved = () => {
    if (saved.current) return;
    saved.current = true;
    commands.archive(id).then(app.refresh, () => {});
  };
  const close = () => {
    discardUnsaved();
    onClose();
  };

  // Leaving a fresh idea unsaved in any other way (another idea opened in its place, the page going away)
  // discards it as well.
  useEffect(() => {
    window.addEventListener('pagehide', discardUnsaved);
    return () => {
      window.removeEventListener('pagehide', discardUnsaved);
      discardUnsaved();
    };
  }, []);

  const current = useRef({ editing, memory, close });
  current.current = { editing, memory, close };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const { editing, memory, close } = current.current;
      if (event.key === 'Escape') {
        event.preventDefault();
        if (editing) setEditing(false);
        else close();
        return;
      }
      if (primaryHeld(event) && event.key.toLowerCase() === 'c') {
        if (editing || !memory || selectedText() !== '' || !canCopy(memory)) return;
        event.preventDefault();
        app.copyIdeas([memory]);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const act = (action: () => Promise<unknown>) => void runAction(deps, action);
  const save = async () => {
    if (!form) return;
    setBusy(true);
    const answer = await runAction(deps, () => commands.editMemory(id, editOf(form)));
    setBusy(false);
    if (answer === undefined) return;
    saved.current = true;
    setEditing(false);
  };

  let content;
  if (!memory) {
    content = error ? <ErrorPage error={error} /> : <LoadingPage />;
  } else {
    content = (
      <>
        <DrawerHead
          memory={memory}
          editing={editing}
          onEdit={startEditing}
          onCopy={() => app.copyIdeas([memory])}
          onAct={act}
          onClose={close}
        />
        <div class="drawer-content">
          {editing && form ? (
            <DrawerForm
              form={form}
              onChange={setForm}
              writesBack={memory.author === 'import' && memory.source_path !== null}
              busy={busy}
              onSave={() => void save()}
              onCancel={() => setEditing(false)}
            />
          ) : (
            <>
              {error && <ErrorPage error={error} />}
              <BodySection body={memory.body} />
              <OriginSection
                memory={memory}
                onProject={(project) => {
                  close();
                  app.openProject(project);
                }}
              />
              {related && related.length > 0 && (
                <section class="drawer-section">
                  <h3 class="drawer-section-title">{t('ideas.relatedTo')}</h3>
                  <RelatedList items={related} />
                </section>
              )}
              <HistorySection versions={data!.versions} />
              <ActivitySection events={data!.events} />
            </>
          )}
        </div>
      </>
    );
  }

  return (
    <div class="drawer-layer">
      <div class="scrim" onClick={close} />
      <div
        class="drawer focus-anchor"
        role="dialog"
        aria-modal="true"
        aria-label={memory?.name ?? t('common.loading')}
        tabIndex={-1}
        ref={panel}
        data-memory={id}
      >
        {content}
      </div>
    </div>
  );
}
