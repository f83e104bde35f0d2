import { describe, expect, it } from 'vitest';
import { fitRouteView, idleView } from './camera';
import { MapEngine, type BaseScene, type MapHost, type MapRenderer, type MapServer, type RouteScene } from './engine';
import type { MapLabel } from './labels';
import { projectMercator } from './projection';

const VSYNC = 1000 / 60;

/** A page clock: animation frames at 60 Hz, timers at their due time. */
class FakeHost implements MapHost {
  now = 0;
  size = { width: 400, height: 400 };
  private nextId = 1;
  private frames = new Map<number, (t: number) => void>();
  private timers = new Map<number, { at: number; cb: () => void }>();

  requestFrame(cb: (t: number) => void): number {
    const id = this.nextId++;
    this.frames.set(id, cb);
    return id;
  }
  cancelFrame(id: number): void {
    this.frames.delete(id);
  }
  setTimer(cb: () => void, ms: number): number {
    const id = this.nextId++;
    this.timers.set(id, { at: this.now + ms, cb });
    return id;
  }
  clearTimer(id: number): void {
    this.timers.delete(id);
  }
  measure() {
    return this.size;
  }
  random() {
    return 0;
  }
  get pending(): number {
    return this.frames.size + this.timers.size;
  }

  /** Runs frames and timers in time order for `ms` milliseconds. */
  advance(ms: number): void {
    const end = this.now + ms;
    for (;;) {
      const vsync = this.frames.size > 0 ? Math.floor(this.now / VSYNC + 1) * VSYNC : Infinity;
      let timer: [number, { at: number; cb: () => void }] | null = null;
      for (const entry of this.timers) if (!timer || entry[1].at < timer[1].at) timer = entry;
      const next = Math.min(vsync, timer ? timer[1].at : Infinity);
      if (next > end) break;
      this.now = next;
      if (timer && timer[1].at === next) {
        this.timers.delete(timer[0]);
        timer[1].cb();
      } else {
        const due = [...this.frames.values()];
        this.frames.clear();
        for (const cb of due) cb(this.now);
      }
    }
    this.now = end;
  }
}

class Recorder implements MapRenderer {
  bases: BaseScene[] = [];
  routes: RouteScene[] = [];
  drawBase(scene: BaseScene): void {
    this.bases.push(scene);
  }
  drawRoute(scene: RouteScene): void {
    this.routes.push(scene);
  }
}

const tokyo: MapServer = { id: 'jp', name: 'Tokyo', lat: 35.68, lon: 139.69 };
const paris: MapServer = { id: 'fr', name: 'Paris', lat: 48.85, lon: 2.35 };
const berlin: MapServer = { id: 'de', name: 'Berlin', lat: 52.52, lon: 13.4 };

function setup(servers: MapServer[] = [tokyo, paris]) {
  const host = new FakeHost();
  const renderer = new Recorder();
  let labels: MapLabel[] = [];
  const engine = new MapEngine(host, renderer, (l) => (labels = l));
  engine.setServers(servers);
  engine.start();
  return { host, renderer, engine, labels: () => labels };
}

describe('frame loop', () => {
  it('eases to the idle view at most 15 frames a second, then goes fully idle', () => {
    const { host, renderer, engine } = setup();
    host.advance(1000);
    expect(engine.stats.frames).toBeGreaterThanOrEqual(13);
    expect(engine.stats.frames).toBeLessThanOrEqual(16);
    host.advance(20_000);
    expect(engine.running).toBe(false);
    expect(host.pending).toBe(0);
    expect(engine.camera).toEqual(engine.cameraTarget);
    expect(engine.cameraTarget).toEqual(idleView(projectMercator(tokyo.lat, tokyo.lon), 1));
    // the final, settled position was drawn, as the last frame of the move
    expect(renderer.bases.at(-1)!.camera).toEqual(engine.cameraTarget);
    expect(renderer.bases.at(-1)!.moving).toBe(false);
    expect(renderer.bases.slice(0, -1).every((b) => b.moving)).toBe(true);
    const frames = engine.stats.frames;
    host.advance(5_000);
    expect(engine.stats.frames).toBe(frames);
  });

  it('a change of input wakes the idle loop', () => {
    const { host, engine } = setup();
    host.advance(20_000);
    const draws = engine.stats.baseDraws;
    engine.setServers([tokyo, paris, berlin]);
    expect(engine.running).toBe(true);
    host.advance(1000);
    expect(engine.stats.baseDraws).toBeGreaterThan(draws);
    expect(engine.running).toBe(false);
  });

  it('pauses under a panel or a hidden page and resumes where it stopped', () => {
    const { host, engine } = setup();
    engine.setConnectedServerId('jp');
    host.advance(300);
    engine.setActive(false);
    expect(host.pending).toBe(0);
    const cam = { ...engine.camera };
    const frames = engine.stats.frames;
    engine.setServers([tokyo, paris, berlin]);
    engine.setTraffic({ up: 1e6, down: 1e6 });
    host.advance(5000);
    expect(host.pending).toBe(0);
    expect(engine.stats.frames).toBe(frames);
    expect(engine.camera).toEqual(cam);
    engine.setActive(true);
    host.advance(200);
    expect(engine.stats.frames).toBeGreaterThan(frames);

    engine.setHidden(true);
    expect(host.pending).toBe(0);
    engine.setHidden(false);
    expect(engine.running).toBe(true);
  });

  it('draws nothing in a container of 10 px or less', () => {
    const host = new FakeHost();
    host.size = { width: 10, height: 300 };
    const renderer = new Recorder();
    const engine = new MapEngine(host, renderer);
    engine.setServers([tokyo]);
    engine.start();
    host.advance(3000);
    expect(renderer.bases).toHaveLength(0);
    expect(renderer.routes).toHaveLength(0);
  });
});

describe('connected', () => {
  it('draws the arc in about 1.1 s, then moves particles by traffic, without redrawing the base', () => {
    const { host, engine } = setup();
    engine.setUserLocation({ lat: 48.85, lon: 2.35 });
    engine.setConnectedServerId('jp');
    host.advance(1000);
    expect(engine.arcProgress).toBeGreaterThan(0.8);
    expect(engine.arcProgress).toBeLessThan(1);
    host.advance(10_000);
    expect(engine.arcProgress).toBe(1);
    expect(engine.running).toBe(true);
    expect(engine.camera).toEqual(engine.cameraTarget);

    const bases = engine.stats.baseDraws;
    engine.setTraffic({ up: 1_048_576, down: 0 });
    const before = engine.phases;
    const frames = engine.stats.frames;
    host.advance(2000);
    const steps = (engine.stats.frames - frames) * 4; // 15 fps = 4 steps of 60 Hz
    const after = engine.phases;
    const moved = (a: number, b: number) => (b - a + 1) % 1;
    expect(moved(before.up, after.up)).toBeCloseTo((0.01 * steps) % 1, 1);
    expect(moved(before.down, after.down)).toBeCloseTo((0.002 * steps) % 1, 2);
    expect(engine.stats.baseDraws).toBe(bases);
  });

  it('frames the route, and a new server starts the arc anew', () => {
    const { host, engine } = setup();
    engine.setUserLocation({ lat: 48.85, lon: 2.35 });
    engine.setConnectedServerId('jp');
    const user = projectMercator(48.85, 2.35);
    expect(engine.cameraTarget).toEqual(fitRouteView(projectMercator(tokyo.lat, tokyo.lon), user, 1));
    host.advance(5000);
    expect(engine.arcProgress).toBe(1);
    engine.setConnectedServerId('fr');
    expect(engine.arcProgress).toBe(0);
  });

  it('an id that is not in the list shows the idle view and no route, and keeps running', () => {
    const { host, renderer, engine } = setup();
    engine.setUserLocation({ lat: 0, lon: 0 });
    engine.setConnectedServerId('gone');
    host.advance(20_000);
    expect(engine.running).toBe(true);
    expect(renderer.routes.at(-1)!.to).toBeNull();
    expect(renderer.bases.at(-1)!.connectedId).toBeNull();
  });

  it('under reduced graphics the camera jumps and the arc is whole at once', () => {
    const { host, engine } = setup();
    engine.setLowGraphics(true);
    engine.setUserLocation({ lat: 48.85, lon: 2.35 });
    engine.setConnectedServerId('jp');
    expect(engine.camera).toEqual(engine.cameraTarget);
    expect(engine.arcProgress).toBe(1);
    host.advance(500);
    expect(engine.phases.pulse).toBeGreaterThan(0);
  });

  it('labels: connected server and user below scale 2.2; no "You" without a location', () => {
    const { host, engine, labels } = setup([tokyo, { id: 'ph', name: 'Manila', lat: 14.6, lon: 121 }]);
    engine.setConnectedServerId('jp');
    host.advance(5000);
    expect(engine.camera.scale).toBe(5);
    expect(labels().map((l) => [l.key, l.kind])).toEqual([
      ['jp', 'active'],
      ['ph', 'server'],
    ]);
    engine.setUserLocation({ lat: 51.5, lon: -0.12 });
    host.advance(5000);
    expect(engine.camera.scale).toBeLessThan(2.2);
    expect(labels().map((l) => [l.key, l.kind, l.name])).toEqual([
      ['jp', 'active', 'Tokyo'],
      ['you', 'user', 'You'],
    ]);
  });
});

describe('idle focus', () => {
  it('is picked again once servers arrive, and anew after every disconnect', () => {
    const host = new FakeHost();
    const engine = new MapEngine(host, new Recorder());
    engine.start();
    const fixed = { ...engine.cameraTarget };
    engine.setServers([paris]);
    expect(engine.cameraTarget.cx).toBeCloseTo(projectMercator(paris.lat, paris.lon).x, 12);
    expect(engine.cameraTarget).not.toEqual(fixed);
    engine.setServers([tokyo, paris]);
    expect(engine.cameraTarget.cx).toBeCloseTo(projectMercator(paris.lat, paris.lon).x, 12);
    engine.setConnectedServerId('fr');
    engine.setConnectedServerId(null);
    expect(engine.cameraTarget.cx).toBeCloseTo(projectMercator(tokyo.lat, tokyo.lon).x, 12);
  });
});
