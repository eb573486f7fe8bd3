// Copied ideas and where they can go. The clip lives in the page (not the system clipboard): Primary+C in the
// drawer fills it, the clip bar and Primary+V paste it into a project as ideas of that project's own. A paste
// never empties the clip, so the same ideas can go to several projects.

import { failureText, type ActionDeps } from '../app/actions';
import type { Commands } from '../shell/commands';
import type { Memory, Overview, OverviewProject } from '../shell/records';

type Clipped = Pick<Memory, 'id' | 'project_id'>;

export interface PasteTargets {
  /** The shown project, when the clip can be pasted there. */
  here: OverviewProject | null;
  /** The other projects of the overview the clip can be pasted into. */
  others: OverviewProject[];
}

/** The single project every clipped idea comes from, or null when they come from several or none. */
export function sourceProject(clip: readonly Clipped[]): number | null {
  const first = clip[0]?.project_id ?? null;
  return first !== null && clip.every((idea) => idea.project_id === first) ? first : null;
}

export function pasteTargets(clip: readonly Clipped[], shown: number | null, overview: Overview | null): PasteTargets {
  const projects = overview?.projects ?? [];
  const source = sourceProject(clip);
  const listed = shown === null ? undefined : projects.find((project) => project.id === shown);
  return {
    here: listed && source !== shown ? listed : null,
    others: projects.filter((project) => project.id !== shown && project.id !== source),
  };
}

/**
 * Copies the ideas into the project. Copies made: a toast with Undo, which discards every copy together, and
 * true. The project already holds them all: a note and false. A failure: the error toast and false.
 */
export async function pasteIdeas(
  deps: ActionDeps,
  commands: Commands,
  ideas: readonly Clipped[],
  project: Pick<OverviewProject, 'id' | 'name'>,
): Promise<boolean> {
  let copies: Memory[];
  try {
    copies = await commands.copyIdeas(
      ideas.map((idea) => idea.id),
      project.id,
    );
  } catch (error) {
    deps.toast(failureText(deps.t, error), true);
    return false;
  }
  deps.refresh();
  if (copies.length === 0) {
    deps.toast(deps.t('clip.nothing', { name: project.name }));
    return false;
  }
  const message =
    copies.length === 1
      ? deps.t('clip.pastedOne', { name: project.name })
      : deps.t('clip.pasted', { n: copies.length, name: project.name });
  deps.toast(message, false, {
    label: deps.t('common.undo'),
    run: async () => {
      try {
        await Promise.all(copies.map((copy) => commands.archive(copy.id)));
      } catch (error) {
        deps.toast(failureText(deps.t, error), true);
      }
      deps.refresh();
    },
  });
  return true;
}
