#!/usr/bin/env node
// update-server: a stand-in for the desktop update server, for tests only.
//
//   node sim/update-server.mjs --listen 127.0.0.1:443 --dir DIR [--host NAME]
//        [--stable 26.10.39] [--beta 26.11.0-beta.1]
//
// It serves over https with a throw-away certificate authority and signs its
// packages with a throw-away minisign key, both made at start in DIR (see
// update_keys.mjs): DIR/ca.pem is the authority to trust, DIR/minisign.pub.b64
// the public key (base64 of the .pub file) that the program must check
// against. What it serves, per channel ("stable" under /linux/desktop/,
// "beta" under /linux/beta/desktop/):
//   GET  <base>              the listing: a JSON array of package addresses
//                            (with a few elements that are not text)
//   GET  <base>update.json   the release JSON of the channel's AppImage
//   GET  /files/<name>       a package file
// Packages are small shell scripts by default (an "AppImage" that records its
// start); --appimage FILE serves FILE's bytes as every channel's AppImage.
//
// Test controls, plain JSON over the same https port:
//   POST /__updates/release   {channel, version, notes, appimage_base64}: replace a channel's release
//   POST /__updates/signature {mode}: "good", "none", "other-key", "other-bytes",
//                             "bad-comment", "malformed"
//   POST /__updates/fault     {truncate, status, path, rate, redirect_http}: misbehave on
//                             /files/ (truncate: cut the body short; status: answer it;
//                             rate: bytes per second; redirect_http: 302 to http)
//   POST /__updates/reset     back to good signatures and no faults
//   GET  /__updates/requests  the paths asked for; DELETE clears
// The same operations are methods of `control` from startUpdateServer().
import https from 'node:https';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeMinisignKey, makeTestCertificate, signFile } from './update_keys.mjs';

const ARCH = 'x86_64';

/** The default package: an "AppImage" that notes its start and then sleeps. */
export function scriptPackage(version) {
  return Buffer.from(
    [
      '#!/bin/sh',
      `# qel-desktop ${version} (update stand-in package)`,
      'echo "$$" > "${QEL_STANDIN_MARK:-/dev/null}"',
      'exec sleep 600',
      '',
    ].join('\n'),
  );
}

/**
 * Starts the stand-in. Options: host ("127.0.0.1"), port (0: any), name (the
 * host name in the certificate and the addresses, default host), dir (made
 * when absent), releases ({stable, beta}: versions), appimage (Buffer: the
 * AppImage served for every release).
 * Resolves to {origin, caFile, pubkeyBase64, control, close()}.
 */
export async function startUpdateServer(options = {}) {
  const host = options.host ?? '127.0.0.1';
  const name = options.name ?? host;
  const dir = options.dir ?? fs.mkdtempSync('/tmp/qel-update-server-');
  fs.mkdirSync(dir, { recursive: true });
  const tls = makeTestCertificate(dir, name);
  const key = makeMinisignKey(path.join(dir, 'key'));
  const otherKey = makeMinisignKey(path.join(dir, 'other-key'));
  const filesDir = path.join(dir, 'files');
  fs.mkdirSync(filesDir, { recursive: true });

  const state = {
    origin: '',
    releases: {},
    signatureMode: 'good',
    fault: {},
    requests: [],
  };

  function publish(channel, version, notes = `Release ${version}`, appimage = options.appimage) {
    const files = {};
    for (const ext of ['AppImage', 'deb', 'rpm']) {
      const file = `qel-desktop-${version}-${ARCH}.${ext}`;
      const bytes = ext === 'AppImage' ? (appimage ?? scriptPackage(version)) : Buffer.from(`${ext} package ${version}\n`);
      fs.writeFileSync(path.join(filesDir, file), bytes, { mode: 0o644 });
      files[ext] = file;
    }
    const appimageFile = path.join(filesDir, files.AppImage);
    state.releases[channel] = {
      version,
      notes,
      files,
      signatures: {
        good: signFile(key, appimageFile),
        'other-key': signFile(otherKey, appimageFile),
      },
    };
  }
  publish('stable', options.releases?.stable ?? '26.10.39');
  publish('beta', options.releases?.beta ?? '26.11.1');

  function signatureFor(release) {
    switch (state.signatureMode) {
      case 'none':
        return undefined;
      case 'other-key':
        return release.signatures['other-key'];
      case 'other-bytes': {
        const other = path.join(dir, 'other-bytes.bin');
        fs.writeFileSync(other, 'not the package\n');
        return signFile(key, other);
      }
      case 'bad-comment': {
        const text = Buffer.from(release.signatures.good, 'base64').toString('utf8');
        return Buffer.from(text.replace('\ntrusted comment: ', '\ntrusted comment: changed ')).toString('base64');
      }
      case 'malformed':
        return Buffer.from('untrusted comment: nothing\nnot a signature\n').toString('base64');
      default:
        return release.signatures.good;
    }
  }

  function listing(channel) {
    const out = [42, null, { url: 'ignored' }];
    for (const [ch, release] of Object.entries(state.releases)) {
      if (ch !== channel) continue;
      for (const file of Object.values(release.files)) out.push(`${state.origin}/files/${file}`);
    }
    // An older package and one for another architecture, to be passed over.
    out.push(`${state.origin}/files/qel-desktop-26.9.1-${ARCH}.AppImage`);
    out.push(`${state.origin}/files/qel-desktop-99.0.0-aarch64.AppImage`);
    return out;
  }

  function releaseJson(channel) {
    const release = state.releases[channel];
    const entry = { url: `${state.origin}/files/${release.files.AppImage}` };
    const signature = signatureFor(release);
    if (signature !== undefined) entry.signature = signature;
    return {
      version: release.version,
      notes: release.notes,
      pub_date: '2026-12-01T00:00:00Z',
      platforms: { [`linux-${ARCH}`]: entry },
    };
  }

  const control = {
    release({ channel = 'stable', version, notes, appimage_base64 }) {
      publish(channel, version, notes, appimage_base64 ? Buffer.from(appimage_base64, 'base64') : undefined);
    },
    signature({ mode = 'good' } = {}) {
      state.signatureMode = mode;
    },
    fault(fault = {}) {
      state.fault = { ...fault };
    },
    reset() {
      state.signatureMode = 'good';
      state.fault = {};
    },
    requests: () => [...state.requests],
    clearRequests() {
      state.requests.length = 0;
    },
    packagePath: (channel = 'stable', ext = 'AppImage') => path.join(filesDir, state.releases[channel].files[ext]),
    release_of: (channel) => state.releases[channel],
  };

  const send = (res, status, body, headers = {}) => {
    const text = typeof body === 'string' ? body : JSON.stringify(body);
    res.writeHead(status, {
      'Content-Type': typeof body === 'string' ? 'text/plain' : 'application/json',
      'Content-Length': Buffer.byteLength(text),
      'Access-Control-Allow-Origin': '*',
      'Cache-Control': 'no-store',
      ...headers,
    });
    res.end(text);
  };

  async function serveFile(req, res, file) {
    const fault = state.fault;
    if (fault.path && !req.url.startsWith(fault.path)) return serveFileBytes(res, file, {});
    if (fault.redirect_http) {
      res.writeHead(302, { Location: `http://${name}${req.url}`, 'Content-Length': 0 });
      return res.end();
    }
    if (fault.status) return send(res, fault.status, `fault ${fault.status}`);
    return serveFileBytes(res, file, fault);
  }

  async function serveFileBytes(res, file, fault) {
    const full = path.join(filesDir, path.basename(file));
    if (!fs.existsSync(full)) return send(res, 404, 'no such file');
    const size = fs.statSync(full).size;
    res.writeHead(200, {
      'Content-Type': 'application/octet-stream',
      'Content-Length': size,
      'Access-Control-Allow-Origin': '*',
    });
    const limit = fault.truncate ? Math.floor(size / 2) : size;
    const rate = fault.rate ?? 0;
    const fd = fs.openSync(full, 'r');
    try {
      const chunk = Buffer.alloc(64 * 1024);
      let sent = 0;
      while (sent < limit) {
        const n = fs.readSync(fd, chunk, 0, Math.min(chunk.length, limit - sent), sent);
        if (n <= 0) break;
        const ok = res.write(chunk.subarray(0, n));
        sent += n;
        if (!ok) await new Promise((resolve) => res.once('drain', resolve));
        if (rate > 0) await new Promise((resolve) => setTimeout(resolve, (n / rate) * 1000));
        if (res.destroyed) return;
      }
    } finally {
      fs.closeSync(fd);
    }
    if (limit < size) res.destroy();
    else res.end();
  }

  const server = https.createServer({ key: tls.key, cert: tls.cert }, async (req, res) => {
    const url = new URL(req.url, 'https://x');
    state.requests.push(`${req.method} ${url.pathname}`);
    let body = null;
    if (req.method === 'POST') {
      let text = '';
      for await (const piece of req) text += piece;
      try {
        body = text ? JSON.parse(text) : {};
      } catch {
        return send(res, 400, { error: 'bad JSON' });
      }
    }
    try {
      if (req.method === 'OPTIONS') return send(res, 204, '', { 'Access-Control-Allow-Methods': 'GET' });
      if (url.pathname.startsWith('/__updates/')) {
        const op = url.pathname.slice('/__updates/'.length);
        if (op === 'requests') {
          if (req.method === 'DELETE') control.clearRequests();
          return send(res, 200, control.requests());
        }
        if (req.method === 'POST' && ['release', 'signature', 'fault', 'reset'].includes(op)) {
          control[op](body);
          return send(res, 200, { ok: true });
        }
        return send(res, 404, { error: 'unknown control' });
      }
      if (req.method !== 'GET') return send(res, 405, 'method not allowed');
      if (url.pathname === '/linux/desktop/') return send(res, 200, listing('stable'));
      if (url.pathname === '/linux/beta/desktop/') return send(res, 200, listing('beta'));
      if (url.pathname === '/linux/desktop/update.json') return send(res, 200, releaseJson('stable'));
      if (url.pathname === '/linux/beta/desktop/update.json') return send(res, 200, releaseJson('beta'));
      if (url.pathname.startsWith('/files/')) return serveFile(req, res, url.pathname.slice('/files/'.length));
      return send(res, 404, 'not found');
    } catch (error) {
      if (!res.headersSent) send(res, 500, { error: String(error?.message ?? error) });
      else res.destroy();
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, host, resolve);
  });
  const port = server.address().port;
  state.origin = port === 443 ? `https://${name}` : `https://${name}:${port}`;
  return {
    origin: state.origin,
    dir,
    caFile: tls.caFile,
    pubkeyBase64: key.pubBase64,
    control,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
}

function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = () => argv[++i];
    if (arg === '--listen') {
      const [h, p] = value().split(':');
      out.host = h;
      out.port = Number(p);
    } else if (arg === '--dir') out.dir = value();
    else if (arg === '--host') out.name = value();
    else if (arg === '--stable') (out.releases ??= {}).stable = value();
    else if (arg === '--beta') (out.releases ??= {}).beta = value();
    else if (arg === '--appimage') out.appimage = fs.readFileSync(value());
    else throw new Error(`unknown argument ${arg}`);
  }
  return out;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const server = await startUpdateServer(parseArgs(process.argv.slice(2)));
  // One line that a starter can read: where it is and what to trust.
  console.log(JSON.stringify({ origin: server.origin, caFile: server.caFile, pubkeyBase64: server.pubkeyBase64, dir: server.dir }));
  const stop = () => server.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
