// Small loopback HTTP stand-ins for what lies outside the system (a daemon,
// a host on the LAN). They answer CORS for the page's origin and keep a list
// of the requests they saw.
import http from 'node:http';

export const PAGE_ORIGIN = 'qel://localhost';

/**
 * Starts a server on host:port. `routes` maps "METHOD /path" or "/path" to
 * a function (req, body) -> {status, headers, body} or to a plain JSON value.
 * Unknown paths answer 404. `cors: false` leaves the CORS headers out.
 */
export function startStandIn({ host = '127.0.0.1', port = 0, routes = {}, cors = true } = {}) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const body = Buffer.concat(chunks).toString('utf8');
      const url = new URL(req.url, `http://${req.headers.host || 'x'}`);
      requests.push({ method: req.method, path: url.pathname, headers: req.headers, body });
      const headers = {};
      if (cors) {
        headers['access-control-allow-origin'] = PAGE_ORIGIN;
        headers['access-control-allow-headers'] = 'authorization, content-type, x-qel-support-client';
        headers['access-control-allow-methods'] = 'GET, POST, PUT, PATCH, DELETE, OPTIONS';
        headers['access-control-allow-credentials'] = 'true';
        headers.vary = 'Origin';
      }
      if (req.method === 'OPTIONS') {
        res.writeHead(204, headers);
        res.end();
        return;
      }
      const route = routes[`${req.method} ${url.pathname}`] ?? routes[url.pathname];
      if (route === undefined) {
        res.writeHead(404, { ...headers, 'content-type': 'application/json' });
        res.end(JSON.stringify({ error: 'not found', code: 'not_found' }));
        return;
      }
      const answer = typeof route === 'function' ? await route(req, body) : { body: route };
      const status = answer.status ?? 200;
      let out = answer.body;
      const extra = { ...(answer.headers ?? {}) };
      if (!Buffer.isBuffer(out) && typeof out !== 'string') {
        out = JSON.stringify(out ?? null);
        extra['content-type'] ??= 'application/json';
      }
      res.writeHead(status, { ...headers, ...extra });
      res.end(out);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      const address = server.address();
      resolve({
        host,
        port: address.port,
        url: `http://${host}:${address.port}`,
        requests,
        hits: (p) => requests.filter((r) => r.path === p).length,
        close: () =>
          new Promise((done) => {
            server.closeAllConnections?.();
            server.close(() => done());
          }),
      });
    });
  });
}

// Run as a program: node standin.mjs HOST PORT — a daemon-like stand-in that
// answers /api/version (used inside another network namespace).
if (import.meta.url === `file://${process.argv[1]}`) {
  const [host = '127.0.0.1', port = '9847'] = process.argv.slice(2);
  const s = await startStandIn({ host, port: Number(port), routes: { '/api/version': { version: 'standin' } } });
  process.stdout.write(`listening ${s.url}\n`);
}
