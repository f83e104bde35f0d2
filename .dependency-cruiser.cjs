// The import rule of the web application: imports point one way only,
//   ui/app  ->  feature folders  ->  ui/core  ->  ui/lib, ui/platform, ui/i18n, ui/themes
// A feature folder is any folder of ui/ other than app, core, lib, platform,
// i18n and themes. Run with `npm run check:imports`.

const base = '^ui/(lib|platform|i18n|themes)/';
const notFeature = '^ui/(app|core|lib|platform|i18n|themes)/';

/** @type {import('dependency-cruiser').IConfiguration} */
module.exports = {
  forbidden: [
    {
      name: 'not-to-app',
      comment: 'Only ui/main.ts mounts the app; nothing else imports ui/app (it imports everything else).',
      severity: 'error',
      from: { path: '^ui/', pathNot: ['^ui/main\\.ts$', '^ui/app/'] },
      to: { path: '^ui/app/' },
    },
    {
      name: 'core-not-to-features',
      comment:
        'ui/core must not import a feature folder: the feature registers itself (ui/<feature>/index.ts, ' +
        'imported by ui/app/compose.ts) into a slot of ui/core/shell/slots.ts or a loader of ui/core/daemon/loaders.ts.',
      severity: 'error',
      from: { path: '^ui/core/' },
      to: { path: '^ui/', pathNot: ['^ui/core/', base] },
    },
    {
      name: 'base-stays-below-core',
      comment:
        'ui/lib, ui/platform, ui/i18n and ui/themes are the bottom layer: they import each other at most, ' +
        'never ui/core, a feature folder or ui/app. Move what both sides need into ui/lib.',
      severity: 'error',
      from: { path: base },
      to: { path: '^ui/', pathNot: base },
    },
    {
      name: 'lib-imports-nothing',
      comment: 'ui/lib is shared by every folder and imports none of them.',
      severity: 'error',
      from: { path: '^ui/lib/' },
      to: { path: '^ui/', pathNot: '^ui/lib/' },
    },
    {
      name: 'features-not-to-each-other',
      comment:
        'A feature folder imports ui/core and the bottom layer, never another feature folder; ' +
        'what two features share belongs in ui/core (or ui/lib).',
      severity: 'error',
      from: { path: '^ui/([^/]+)/', pathNot: notFeature },
      to: { path: '^ui/[^/]+/', pathNot: [notFeature, '^ui/$1/'] },
    },
    {
      name: 'no-circular',
      comment: 'Modules must not import each other in a circle.',
      severity: 'error',
      from: { path: '^ui/' },
      to: { circular: true },
    },
  ],
  options: {
    doNotFollow: { path: 'node_modules' },
    exclude: { path: '^(node_modules|dist|build)' },
    tsConfig: { fileName: 'tsconfig.json' },
    tsPreCompilationDeps: true,
    enhancedResolveOptions: {
      extensions: ['.ts', '.svelte', '.js', '.mjs', '.json'],
      conditionNames: ['import', 'svelte', 'browser', 'default'],
    },
    reporterOptions: { text: { highlightFocused: true } },
  },
};
