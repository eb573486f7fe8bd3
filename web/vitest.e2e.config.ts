import { defineConfig } from 'vitest/config';

// The browser suite: Debian's Chromium drives the built page served by the test bridge, which answers with
// the program's real commands on a scratch database. One file at a time: each starts its own bridge.
export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // A polled expectation waits for the page to settle (focus moved by an effect, a drawing that follows
    // physics): on a loaded machine that takes longer than the default second.
    expect: { poll: { timeout: 5_000 } },
  },
});
