import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { viteSingleFile } from 'vite-plugin-singlefile';

const fontDir = fileURLToPath(new URL('./node_modules/@fontsource/hanken-grotesk/files', import.meta.url));

export default defineConfig({
  base: './',
  plugins: [react(), viteSingleFile({ removeViteModuleLoader: true })],
  resolve: { alias: { '@hanken': fontDir } },
  build: {
    outDir: 'dist',
    // the editor's web view is the system WebKit, which can be a few years old
    target: ['safari14', 'chrome87'],
    emptyOutDir: true,
    // everything, fonts included, goes into the one document
    assetsInlineLimit: 100_000_000,
    cssCodeSplit: false,
    modulePreload: false,
    reportCompressedSize: false,
  },
  test: {
    include: ['tests/unit/**/*.test.js'],
    environment: 'node',
  },
});
