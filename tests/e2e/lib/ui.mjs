// What a user sees and does in the program's window, over WebDriver: texts
// of the English catalog, finding elements by what they show, clicking and
// typing.
import fs from 'node:fs';
import path from 'node:path';
import { repoRoot, waitFor } from './paths.mjs';

/** Program environment for an English user interface. */
export const ENGLISH = { LANG: 'C.UTF-8', LANGUAGE: null, LC_ALL: null, LC_MESSAGES: null };

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

let catalogCache = null;

/** The English catalog (ui/i18n/en.ts) as a plain key → text map. */
export function englishCatalog() {
  if (catalogCache) return catalogCache;
  const source = fs.readFileSync(path.join(repoRoot, 'ui/i18n/en.ts'), 'utf8');
  const entries = {};
  // One entry a line: 'key': 'text', or 'key': "text",
  const line = /^\s*'([A-Za-z0-9_.]+)':\s*('(?:[^'\\]|\\.)*'|"(?:[^"\\]|\\.)*")\s*,?\s*$/gm;
  for (const m of source.matchAll(line)) {
    entries[m[1]] = new Function(`return ${m[2]};`)();
  }
  catalogCache = entries;
  return entries;
}

/** The English text of `key` with its {name} placeholders filled. */
export function text(key, params = {}) {
  const value = englishCatalog()[key];
  if (value === undefined) throw new Error(`no English text for ${key}`);
  return value.replace(/\{(\w+)\}/g, (whole, name) => (name in params ? String(params[name]) : whole));
}

function xpathLiteral(value) {
  if (!value.includes("'")) return `'${value}'`;
  if (!value.includes('"')) return `"${value}"`;
  return `concat('${value.split("'").join(`', "'", '`)}')`;
}

/** Whether an element matching `selector` is on screen (laid out, not display: none). */
export const shown = (app, selector) =>
  app.execute('const e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0;', selector);

/** Element handles of the page, found by CSS or by the text a user reads. */
export class Screen {
  constructor(app) {
    this.app = app;
    this.session = app.session;
  }

  async findAll(using, value) {
    const found = await this.session.cmd('POST', '/elements', { using, value });
    return found.map((e) => e[ELEMENT]);
  }

  /** The one visible element matching a CSS selector, or null. */
  async css(selector) {
    for (const id of await this.findAll('css selector', selector)) {
      if (await this.displayed(id)) return id;
    }
    return null;
  }

  /** A visible button whose text is `label` (whitespace-trimmed), or null. */
  async button(label) {
    for (const id of await this.findAll('xpath', `//button[normalize-space(.)=${xpathLiteral(label)}]`)) {
      if (await this.displayed(id)) return id;
    }
    return null;
  }

  async displayed(id) {
    try {
      return await this.session.cmd('GET', `/element/${id}/displayed`);
    } catch {
      return false;
    }
  }

  waitCss(selector, timeoutMs = 10000) {
    return waitFor(() => this.css(selector), { timeoutMs, what: `an element ${selector}` });
  }

  waitButton(label, timeoutMs = 10000) {
    return waitFor(() => this.button(label), { timeoutMs, what: `the button "${label}"` });
  }

  async click(id) {
    await this.session.cmd('POST', `/element/${id}/click`, {});
  }

  async clickButton(label) {
    await this.click(await this.waitButton(label));
  }

  /** Replaces the text of an input as a user would: select all, delete, type. */
  async type(id, value) {
    await this.session.cmd('POST', `/element/${id}/click`, {});
    await this.session.cmd('POST', `/element/${id}/value`, { text: '\uE009a\uE009\uE003' });
    if (value !== '') await this.session.cmd('POST', `/element/${id}/value`, { text: value });
  }

  /** Presses Enter in an input. */
  async enter(id) {
    await this.session.cmd('POST', `/element/${id}/value`, { text: '\uE007' });
  }

  async value(id) {
    return this.session.cmd('GET', `/element/${id}/property/value`);
  }

  async textOf(id) {
    return this.session.cmd('GET', `/element/${id}/text`);
  }

  /** The visible text of the whole page. */
  pageText() {
    return this.app.execute('return document.body.innerText');
  }

  /** Waits until the visible page text contains `wanted`. */
  waitText(wanted, timeoutMs = 10000) {
    return waitFor(async () => (await this.pageText()).includes(wanted), {
      timeoutMs,
      what: `the text "${wanted}" on screen`,
    });
  }
}

/**
 * Every key and value of the page's local and session storage, as
 * [storage, key, value] rows.
 */
export function webStorage(app) {
  return app.execute(`
    const rows = [];
    for (const kind of ['localStorage', 'sessionStorage']) {
      const s = window[kind];
      for (let i = 0; i < s.length; i++) {
        const key = s.key(i);
        rows.push([kind, key, s.getItem(key)]);
      }
    }
    return rows;
  `);
}
