// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { FakeShell } from './testing/fakeShell';

// The page's modules are evaluated in the order the entry imports them; what the start-up reads had asked for by
// the time the frame's module (and with it every screen) is evaluated is recorded here.
const seen = vi.hoisted(() => ({ callsWhenFrameLoaded: -1 }));
vi.mock('./app/App', () => {
  seen.callsWhenFrameLoaded = (window.__cairnstone as FakeShell).calls.length;
  return { App: () => null };
});

describe('the page entry', () => {
  it('sends the start-up reads before the frame and its screens are evaluated', async () => {
    const fake = new FakeShell({ overview: () => new Promise(() => {}) });
    window.__cairnstone = fake;
    document.body.innerHTML = '<div id="root"></div>';
    await import('./main');
    expect(seen.callsWhenFrameLoaded).toBe(6);
    expect(fake.calls.map((c) => c.name).sort()).toEqual(
      ['get_settings', 'integration_status', 'onboarding_done', 'overview', 'tour_done', 'update_status'].sort(),
    );
  });
});
