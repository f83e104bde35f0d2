import { afterEach, describe, expect, it } from 'vitest';
import { startSimulator, type SimOptions, type Simulator } from './qeld-sim.mjs';

const running: Simulator[] = [];

async function start(options: SimOptions = {}): Promise<Simulator> {
  const sim = await startSimulator({ connectMs: 50, timing: { changeMs: 5, restartMs: 200 }, ...options });
  running.push(sim);
  return sim;
}

afterEach(async () => {
  await Promise.all(running.splice(0).map((s) => s.close()));
});

async function call(sim: Simulator, method: string, path: string, body?: unknown) {
  const init: RequestInit = { method, signal: AbortSignal.timeout(5000) };
  if (body !== undefined) {
    init.body = typeof body === 'string' ? body : JSON.stringify(body);
    init.headers = { 'Content-Type': 'application/json' };
  }
  const res = await fetch(sim.url + path, init);
  return { status: res.status, body: await res.json() };
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function answers(sim: Simulator): Promise<boolean> {
  try {
    await fetch(`${sim.url}/api/version`, { signal: AbortSignal.timeout(1000) });
    return true;
  } catch {
    return false;
  }
}

describe('listen restarts', () => {
  it('a restart that never comes back stays away until the test brings it back', async () => {
    const sim = await start({ controlPort: 0 });
    sim.control.setState({ listen_restart: 'gone' });
    expect((await call(sim, 'POST', '/api/listen', { interface: 'wlan0', username: 'a', password: 'b' })).status).toBe(200);
    await sleep(600);
    expect(await answers(sim)).toBe(false);
    expect((await fetch(`${sim.controlUrl}/__sim/`).then((r) => r.json())).away).toBe('refuse');
    await sim.control.comeBack();
    expect(await answers(sim)).toBe(true);

    sim.control.setState({ listen_restart: 'back' });
    await call(sim, 'POST', '/api/listen', { interface: null });
    await sleep(150);
    expect(await answers(sim)).toBe(false);
    await sleep(400);
    expect(await answers(sim)).toBe(true);
    expect((await call(sim, 'GET', '/api/listen')).body).toEqual({ interface: null, username: 'a', ip: '' });
    expect(() => sim.control.setState({ listen_restart: 'sometimes' })).toThrow(/listen_restart/);
  });
});

describe('interfaces and router', () => {
  it('interfaces come and go; the listen settings keep naming one that went away', async () => {
    const sim = await start({ timing: { changeMs: 5, restartMs: 10 } });
    await call(sim, 'POST', '/api/listen', { interface: 'wlan0', username: 'a', password: 'b' });
    await sleep(200);
    sim.control.setState({ interfaces: [{ name: 'eth0', ip: '192.168.1.23', wan: true }, { name: 'usb0', ip: '', available: false }] });
    expect((await call(sim, 'GET', '/api/listen')).body).toEqual({ interface: 'wlan0', username: 'a', ip: '' });
    expect((await call(sim, 'GET', '/api/interfaces')).body.interfaces).toEqual([
      { name: 'eth0', ip: '192.168.1.23' },
      { name: 'usb0', ip: '' },
    ]);
    const router = (await call(sim, 'GET', '/api/router')).body;
    expect(router.interfaces[1]).toEqual({ name: 'usb0', ip: '', addresses: [], available: false, wan: false });
    expect(router.detected_wan).toBe('eth0');
    expect((await call(sim, 'POST', '/api/router', { enabled: true, lan_interfaces: ['usb0'], wan_interface: null })).body.code).toBe('interface_unavailable');

    sim.control.setState({ interfaces: 'desktop' });
    expect((await call(sim, 'GET', '/api/listen')).body.ip).toBe('192.168.1.57');
    expect(() => sim.control.setState({ interfaces: [{ ip: '1.2.3.4' }] })).toThrow(/name/);
  });

  it('logs the body as sent, and refuses LAN DNS while port 53 is taken', async () => {
    const sim = await start();
    const sent = '{"enabled":true,"lan_interfaces":["wlan0"],"wan_interface":null}';
    expect((await call(sim, 'POST', '/api/router', sent)).status).toBe(200);
    const logged = sim.control.requests().find((r) => r.path === '/api/router' && r.method === 'POST')!;
    expect(logged.raw).toBe(sent);
    expect((await call(sim, 'GET', '/api/status')).body.router_enabled).toBe(true);

    sim.control.setState({ router_dns: { port53_available: false } });
    const refused = await call(sim, 'POST', '/api/router/dns', { enabled: true, port: 53 });
    expect([refused.status, refused.body.code]).toEqual([409, 'port_in_use']);
    expect((await call(sim, 'GET', '/api/router')).body.dns).toMatchObject({ enabled: false, port53_available: false });
  });

  it('an OpenWrt router sees its own interfaces', async () => {
    const sim = await start({ platform: 'openwrt' });
    const router = (await call(sim, 'GET', '/api/router')).body;
    expect([router.openwrt, router.wan_interfaces, router.detected_wan]).toEqual([true, ['wan'], 'wan']);
  });
});
