import { defineConfig } from 'vitest/config';
import type { Plugin } from 'vite';

// The program compiles exactly three files into itself (the page, one script, one style sheet) and serves
// them under a policy that allows no inline script and no other origin. So the build makes one chunk and one
// sheet with fixed names, inlines nothing as a separate file, and copies no public folder.

// While developing with `npm run dev` there is no program behind the page: this plugin puts the in-memory
// stand-in of the page interface in front of the page's script. It never takes part in a build.
function devShell(): Plugin {
  return {
    name: 'cairnstone-dev-shell',
    apply: 'serve',
    transformIndexHtml: () => [
      { tag: 'script', attrs: { type: 'module', src: '/dev/fakeShell.ts' }, injectTo: 'head' },
    ],
  };
}

export default defineConfig(({ command }) => ({
  publicDir: false,
  plugins: command === 'serve' && !process.env.VITEST ? [devShell()] : [],
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    cssCodeSplit: false,
    assetsInlineLimit: 100_000_000,
    modulePreload: false,
    sourcemap: false,
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/index.js',
        assetFileNames: 'assets/index[extname]',
      },
    },
  },
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
    environment: 'node',
  },
}));
