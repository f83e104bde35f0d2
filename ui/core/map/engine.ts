// The map's frame loop: camera, arc progress, particle phases and the
// decision of what to redraw. Drawing itself is the renderer's.

import { ARC_SPEED, PULSE_SPEED, particleSpeed } from './arc';
import {
  INITIAL_CAMERA,
  camerasEqual,
  easeFraction,
  easeView,
  fitRouteView,
  idleView,
  pickFocus,
} from './camera';
import { ALL_LABELS_SCALE, placeLabels, type LabelCandidate, type LabelLayout, type MapLabel } from './labels';
import { projectIfValid, toScreen, type MapCamera, type Point } from './projection';

export interface MapServer {
  id: string;
  name: string;
  lat: number;
  lon: number;
  [key: string]: unknown;
}

export interface GeoPoint {
  lat: number;
  lon: number;
}

export interface Traffic {
  up: number;
  down: number;
}

export interface PlacedServer {
  id: string;
  name: string;
  point: Point;
}

/** What the base layer shows. */
export interface BaseScene {
  camera: MapCamera;
  /** The camera is still easing towards its target (this is not its last frame). */
  moving: boolean;
  width: number;
  height: number;
  servers: readonly PlacedServer[];
  connectedId: string | null;
  user: Point | null;
}

/** The route from the user to the server, with its animation state. */
export interface RouteScene {
  camera: MapCamera;
  width: number;
  height: number;
  /** null when there is no arc to show (no server, no user, or progress 0). */
  from: Point | null;
  to: Point | null;
  progress: number;
  pulse: number;
  upPhase: number;
  downPhase: number;
}

export interface MapRenderer {
  /** Graticule, land, dots; called only when the camera, the size or an input changed. */
  drawBase(scene: BaseScene): void;
  /** Arc, pulse and particles; called every drawn frame. */
  drawRoute(scene: RouteScene): void;
}

export interface MapHost {
  requestFrame(cb: (time: number) => void): number;
  cancelFrame(id: number): void;
  setTimer(cb: () => void, ms: number): number;
  clearTimer(id: number): void;
  /** The container's size in CSS pixels. */
  measure(): { width: number; height: number };
  random(): number;
  /** How big the name pills are and which cards cover the map; without it pills are not fitted. */
  labelLayout?(): LabelLayout;
}

const FRAME_60 = 1000 / 60;
const FRAME_CAP = 1000 / 15;
const LONGEST_STEP = 100;

export class MapEngine {
  private destroyed = false;
  private active = true;
  private hidden = false;
  private lowGraphics = false;

  private placed: PlacedServer[] = [];
  private connectedId: string | null = null;
  private connected: PlacedServer | null = null;
  private user: Point | null = null;
  private traffic: Traffic = { up: 0, down: 0 };

  private current: MapCamera = { ...INITIAL_CAMERA };
  private target: MapCamera = { ...INITIAL_CAMERA };
  private drawnCamera: MapCamera | null = null;
  private focus: Point | null = null;
  private focusFromEmptyList = false;

  private progress = 0;
  private upPhase = 0;
  private downPhase = 0;
  private pulse = 0;

  private width = 0;
  private height = 0;
  private dirty = true;

  private frameId: number | null = null;
  private timerId: number | null = null;
  private lastDrawn: number | null = null;
  private labels: MapLabel[] = [];

  /** Frames drawn and base-layer redraws, for tests and benchmarks. */
  readonly stats = { frames: 0, baseDraws: 0 };

  constructor(
    private readonly host: MapHost,
    private readonly renderer: MapRenderer,
    private readonly onLabels: (labels: MapLabel[]) => void = () => {},
  ) {}

  // ---- inputs -------------------------------------------------------------

  setServers(list: readonly MapServer[]): void {
    this.placed = [];
    for (const s of list) {
      if (s === null || typeof s !== 'object') continue;
      const point = projectIfValid(s.lat, s.lon);
      if (point) this.placed.push({ id: String(s.id ?? ''), name: String(s.name ?? ''), point });
    }
    this.resolveConnected();
    this.changed();
  }

  setConnectedServerId(id: string | null): void {
    if (id === this.connectedId) return;
    this.connectedId = id;
    this.progress = 0;
    this.resolveConnected();
    this.changed();
  }

  setUserLocation(loc: GeoPoint | null): void {
    this.user = loc ? projectIfValid(loc.lat, loc.lon) : null;
    this.changed();
  }

  /** Traffic only sets the particle speed; it never redraws the base layer. */
  setTraffic(traffic: Traffic | null | undefined): void {
    this.traffic = { up: traffic?.up ?? 0, down: traffic?.down ?? 0 };
  }

  setLowGraphics(low: boolean): void {
    if (low === this.lowGraphics) return;
    this.lowGraphics = low;
    this.changed();
  }

  setActive(active: boolean): void {
    if (active === this.active) return;
    this.active = active;
    this.pauseChanged();
  }

  setHidden(hidden: boolean): void {
    if (hidden === this.hidden) return;
    this.hidden = hidden;
    this.pauseChanged();
  }

  /** Theme, land data or container size changed: redraw everything. */
  invalidate(): void {
    this.changed();
  }

  destroy(): void {
    this.destroyed = true;
    this.halt();
  }

  /** Starts the loop at the next animation frame. */
  start(): void {
    this.retarget();
    this.kick();
  }

  get camera(): Readonly<MapCamera> {
    return this.current;
  }

  get cameraTarget(): Readonly<MapCamera> {
    return this.target;
  }

  get arcProgress(): number {
    return this.progress;
  }

  get phases(): { up: number; down: number; pulse: number } {
    return { up: this.upPhase, down: this.downPhase, pulse: this.pulse };
  }

  /** True while a frame or a pacing timer is pending. */
  get running(): boolean {
    return this.frameId !== null || this.timerId !== null;
  }

  // ---- loop ---------------------------------------------------------------

  private get paused(): boolean {
    return !this.active || this.hidden;
  }

  private resolveConnected(): void {
    this.connected =
      this.connectedId === null ? null : (this.placed.find((s) => s.id === this.connectedId) ?? null);
  }

  private changed(): void {
    this.dirty = true;
    this.retarget();
    if (this.paused) this.halt();
    else this.kick();
  }

  private pauseChanged(): void {
    if (this.paused) {
      this.halt();
      return;
    }
    this.dirty = true;
    this.retarget();
    this.kick();
  }

  private halt(): void {
    if (this.frameId !== null) this.host.cancelFrame(this.frameId);
    if (this.timerId !== null) this.host.clearTimer(this.timerId);
    this.frameId = null;
    this.timerId = null;
    this.lastDrawn = null;
  }

  private aspect(): number {
    return this.width > 0 ? this.height / this.width : 1;
  }

  private retarget(): void {
    const a = this.aspect();
    if (this.connected) {
      this.focus = null;
      this.target = fitRouteView(this.connected.point, this.user, a);
      return;
    }
    if (this.focus === null || (this.focusFromEmptyList && this.placed.length > 0)) {
      this.focus = pickFocus(
        this.placed.map((s) => s.point),
        () => this.host.random(),
      );
      this.focusFromEmptyList = this.placed.length === 0;
    }
    this.target = idleView(this.focus, a);
  }

  private kick(): void {
    if (this.destroyed || this.paused) return;
    if (this.lowGraphics) {
      this.current = { ...this.target };
      this.progress = this.connectedId !== null ? 1 : 0;
    }
    if (this.frameId !== null || this.timerId !== null) return;
    this.frameId = this.host.requestFrame((t) => this.frame(t));
  }

  private pace(delay: number): void {
    this.timerId = this.host.setTimer(() => {
      this.timerId = null;
      this.kick();
    }, Math.max(0, delay));
  }

  private frame(time: number): void {
    this.frameId = null;
    if (this.destroyed || this.paused) {
      this.halt();
      return;
    }
    const elapsed = this.lastDrawn === null ? FRAME_60 : time - this.lastDrawn;
    if (this.lastDrawn !== null && elapsed < FRAME_CAP - 1) {
      this.pace(FRAME_CAP - elapsed - 4);
      return;
    }
    const f = Math.min(Math.max(elapsed, 0), LONGEST_STEP) / FRAME_60;

    this.current = easeView(this.current, this.target, easeFraction(f));

    if (this.connectedId !== null) {
      if (this.progress < 1) {
        this.progress = Math.min(1, this.progress + ARC_SPEED * f);
      } else {
        this.upPhase = (this.upPhase + particleSpeed(this.traffic.up) * f) % 1;
        this.downPhase = (this.downPhase + particleSpeed(this.traffic.down) * f) % 1;
        this.pulse = (this.pulse + PULSE_SPEED * f) % 1;
      }
    }

    let sizeChanged = false;
    const { width, height } = this.host.measure();
    if (
      width > 10 &&
      height > 10 &&
      (Math.abs(width - this.width) > 2 || Math.abs(height - this.height) > 2)
    ) {
      this.width = width;
      this.height = height;
      sizeChanged = true;
      this.retarget();
    }

    if (this.width > 10 && this.height > 10) {
      const moved = this.drawnCamera === null || !camerasEqual(this.drawnCamera, this.current);
      if (moved || this.dirty || sizeChanged) {
        this.dirty = false;
        this.drawnCamera = { ...this.current };
        this.drawBase();
      }
      this.renderer.drawRoute(this.routeScene());
      this.stats.frames++;
    }
    this.lastDrawn = time;

    if (this.connectedId === null && camerasEqual(this.current, this.target)) {
      this.lastDrawn = null;
      return;
    }
    this.pace(FRAME_CAP - 4);
  }

  private drawBase(): void {
    this.stats.baseDraws++;
    const scene: BaseScene = {
      camera: { ...this.current },
      moving: !camerasEqual(this.current, this.target),
      width: this.width,
      height: this.height,
      servers: this.placed,
      connectedId: this.connected ? this.connected.id : null,
      user: this.user,
    };
    this.renderer.drawBase(scene);
    this.updateLabels();
  }

  private updateLabels(): void {
    const cam = this.current;
    const w = this.width;
    const h = this.height;
    const connected = this.connected;
    const user = this.user;
    const placed = this.placed;
    function* candidates(): Generator<LabelCandidate> {
      if (connected) {
        yield { key: connected.id, name: connected.name, kind: 'active', point: toScreen(cam, connected.point, w, h) };
      }
      if (user) yield { key: 'you', name: 'You', kind: 'user', point: toScreen(cam, user, w, h) };
      if (cam.scale >= ALL_LABELS_SCALE) {
        for (const s of placed) {
          if (s === connected) continue;
          yield { key: s.id, name: s.name, kind: 'server', point: toScreen(cam, s.point, w, h) };
        }
      }
    }
    const next = placeLabels(candidates(), w, h, this.host.labelLayout?.());
    if (!sameLabels(next, this.labels)) {
      this.labels = next;
      this.onLabels(next);
    }
  }

  private routeScene(): RouteScene {
    const cam = this.current;
    const ends = this.connected && this.user;
    return {
      camera: { ...cam },
      width: this.width,
      height: this.height,
      from: ends ? this.user : null,
      to: ends && this.connected ? this.connected.point : null,
      progress: this.progress,
      pulse: this.pulse,
      upPhase: this.upPhase,
      downPhase: this.downPhase,
    };
  }
}

function sameLabels(a: MapLabel[], b: MapLabel[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i];
    const y = b[i];
    if (x.key !== y.key || x.name !== y.name || x.kind !== y.kind || x.x !== y.x || x.y !== y.y || x.dx !== y.dx || x.dy !== y.dy) return false;
  }
  return true;
}
