// Where a secret might have been written: the files of the test's private
// /tmp (home, runtime and web view data), but for the keyring's own.
import fs from 'node:fs';
import path from 'node:path';
import { repoRoot } from './paths.mjs';

/**
 * The files that hold `needle` in UTF-8 or UTF-16 (the form in which the web
 * view keeps its storage). The checkout, which may sit under /tmp, is left
 * out: its files hold the tests' own passwords.
 */
export function filesHolding(needle) {
  const forms = [Buffer.from(needle, 'utf8'), Buffer.from(needle, 'utf16le')];
  const hits = [];
  const walk = (dir) => {
    let entries;
    try {
      entries = fs.readdirSync(dir, { withFileTypes: true });
    } catch {
      return; // gone meanwhile
    }
    for (const entry of entries) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) {
        if (entry.name !== 'keyrings' && full !== repoRoot) walk(full);
      } else if (entry.isFile()) {
        let data;
        try {
          data = fs.readFileSync(full);
        } catch {
          continue;
        }
        if (forms.some((form) => data.includes(form))) hits.push(full);
      }
    }
  };
  walk(process.env.TMPDIR || '/tmp');
  return hits;
}
