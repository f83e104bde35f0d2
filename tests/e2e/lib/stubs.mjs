// Stand-in executables for tools outside the system (xdg-open, dpkg, rpm).
// Each records its own argument list, one JSON line per start, into a log.
import fs from 'node:fs';
import path from 'node:path';
import { scratchDir } from './paths.mjs';

/**
 * Makes a directory of stub tools. `tools` maps a name to
 * { exit = 0, stdout = '', hang = false }.
 * Returns { dir, calls(name) -> [argv...], pids(name) -> [pid...] }.
 */
export function makeStubTools(tools) {
  const dir = scratchDir('qel-stubs-');
  const logDir = path.join(dir, 'log');
  fs.mkdirSync(logDir);
  for (const [name, spec] of Object.entries(tools)) {
    const { exit = 0, stdout = '', hang = false } = spec ?? {};
    const log = path.join(logDir, `${name}.jsonl`);
    const script = [
      `#!${process.execPath}`,
      `const fs = require('node:fs');`,
      `fs.appendFileSync(${JSON.stringify(log)}, JSON.stringify({ pid: process.pid, argv: process.argv.slice(2) }) + '\\n');`,
      `process.stdout.write(${JSON.stringify(stdout)});`,
      hang ? 'setInterval(() => {}, 1000);' : `process.exitCode = ${Number(exit)};`,
      '',
    ].join('\n');
    fs.writeFileSync(path.join(dir, name), script, { mode: 0o755 });
  }
  const read = (name) => {
    try {
      return fs
        .readFileSync(path.join(logDir, `${name}.jsonl`), 'utf8')
        .split('\n')
        .filter(Boolean)
        .map((line) => JSON.parse(line));
    } catch {
      return [];
    }
  };
  return {
    dir,
    calls: (name) => read(name).map((r) => r.argv),
    pids: (name) => read(name).map((r) => r.pid),
  };
}
