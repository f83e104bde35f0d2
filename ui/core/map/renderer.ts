// Draws the map on three stacked canvases: the base (graticule, land, dots),
// the route (the arc) and the overlay (pulse and particles).

import { arcControlPoint, arcLength, particleParams, quadPoint } from './arc';
import type { BaseScene, MapRenderer, RouteScene } from './engine';
import { paletteFor, rgba, type MapPalette } from './palettes';
import { mercatorX, mercatorY, toScreen, type MapCamera, type Point } from './projection';
import { TerminalGrid } from './terminal';

export interface MapTheme {
  id: string;
  palette: MapPalette;
  terminal: boolean;
  /** "r, g, b" of the success and the accent colour. */
  successRgb: string;
  accentRgb: string;
  terminalFont: string;
}

export const DEFAULT_TERMINAL_FONT = 'monospace';

const MERIDIANS = [-180, -150, -120, -90, -60, -30, 0, 30, 60, 90, 120, 150];
const PARALLELS = [75, 60, 45, 30, 15, 0, -15, -30, -45, -60];
const DOT_MARGIN = 10;

type Ctx = CanvasRenderingContext2D;

function context(canvas: HTMLCanvasElement | null | undefined): Ctx | null {
  try {
    return canvas?.getContext('2d') ?? null;
  } catch {
    return null;
  }
}

function makeCanvas(): HTMLCanvasElement {
  return document.createElement('canvas');
}

function setBacking(canvas: HTMLCanvasElement, w: number, h: number): boolean {
  if (canvas.width === w && canvas.height === h) return false;
  canvas.width = w;
  canvas.height = h;
  return true;
}

/** How far a land layer may be enlarged before it is drawn afresh. */
export const MAX_LAYER_STRETCH = 1.6;

/**
 * The transform that carries a land layer drawn for camera `from` to camera
 * `to` on a W × H backing (scale s, then offset tx, ty), or null when the
 * layer cannot stand in: it would have to shrink, be enlarged more than
 * MAX_LAYER_STRETCH, or leave part of the view uncovered.
 */
export function layerTransform(
  from: MapCamera,
  to: MapCamera,
  W: number,
  H: number,
): { s: number; tx: number; ty: number } | null {
  const k0 = from.scale * W;
  const k1 = to.scale * W;
  if (!(k0 > 0) || !(k1 > 0)) return null;
  const s = k1 / k0;
  if (s < 1 - 1e-9 || s > MAX_LAYER_STRETCH) return null;
  const eps = 1e-9;
  const inside = (c0: number, c1: number, half: number) =>
    c1 - half / k1 >= c0 - half / k0 - eps && c1 + half / k1 <= c0 + half / k0 + eps;
  if (!inside(from.cx, to.cx, W / 2) || !inside(from.cy, to.cy, H / 2)) return null;
  return {
    s,
    tx: (W / 2) * (1 - s) + (from.cx - to.cx) * k1,
    ty: (H / 2) * (1 - s) + (from.cy - to.cy) * k1,
  };
}

function latY(cam: MapCamera, lat: number, w: number, h: number): number {
  // x is irrelevant for a parallel; project at the view's own centre.
  return (mercatorY(lat) - cam.cy) * cam.scale * w + h / 2;
}

function lonX(cam: MapCamera, lon: number, w: number, h: number): number {
  return toScreen(cam, { x: mercatorX(lon), y: cam.cy }, w, h).x;
}

export class CanvasMapRenderer implements MapRenderer {
  private theme: MapTheme = {
    id: 'midnight',
    palette: paletteFor('midnight'),
    terminal: false,
    successRgb: '34, 211, 167',
    accentRgb: '59, 130, 246',
    terminalFont: DEFAULT_TERMINAL_FONT,
  };
  private ratio = 1;
  private low = false;
  private land: Path2D | null = null;
  private landVersion = 0;
  private landMarked = false;

  private landLayer: HTMLCanvasElement | null = null;
  private landKey = '';
  // What the land layer was drawn for, apart from the camera, and its camera.
  private landFrame = '';
  private landCamera: MapCamera | null = null;
  private routeKey = '';
  private routeHoldsArc = false;
  // The part of the overlay that holds drawings (backing pixels), or null
  // when it is empty. Each frame clears only that part: the page then
  // repaints the particles' and the pulse's surroundings, not the whole map.
  // A canvas gets its pixel buffer on the first drawing call, so while
  // disconnected the overlay (like the route) is never touched and holds no
  // memory.
  private overlayDirty: { x0: number; y0: number; x1: number; y1: number } | null = null;
  private particles: { key: string; up: HTMLCanvasElement; down: HTMLCanvasElement; size: number } | null = null;
  private grid = new TerminalGrid();

  constructor(
    private readonly base: HTMLCanvasElement,
    private readonly route: HTMLCanvasElement,
    private readonly overlay: HTMLCanvasElement,
  ) {}

  setTheme(theme: MapTheme, ratio: number): void {
    this.theme = theme;
    this.ratio = Math.min(2, Math.max(0.5, ratio || 1));
  }

  setLowGraphics(low: boolean): void {
    this.low = low;
  }

  setLand(path: Path2D | null): void {
    this.land = path;
    this.landVersion++;
  }

  private get glows(): boolean {
    return !this.low && !this.theme.terminal;
  }

  private backing(width: number, height: number): { W: number; H: number } {
    const W = Math.round(width * this.ratio);
    const H = Math.round(height * this.ratio);
    setBacking(this.base, W, H);
    if (setBacking(this.route, W, H)) {
      this.routeHoldsArc = false;
      this.routeKey = '';
    }
    if (setBacking(this.overlay, W, H)) this.overlayDirty = null;
    return { W, H };
  }

  // ---- base layer -----------------------------------------------------------

  drawBase(scene: BaseScene): void {
    const { W, H } = this.backing(scene.width, scene.height);
    const ctx = context(this.base);
    if (!ctx || W === 0 || H === 0) return;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, W, H);
    // While the camera eases, the land drawn for an earlier frame is
    // enlarged and moved instead of drawn again: drawing the coastlines
    // takes tens of milliseconds without graphics acceleration. The last
    // frame of the move draws them afresh.
    const moved = scene.moving ? this.movedLandLayer(scene.camera, W, H) : null;
    if (moved) {
      ctx.setTransform(moved.s, 0, 0, moved.s, moved.tx, moved.ty);
      ctx.drawImage(moved.layer, 0, 0);
      ctx.setTransform(1, 0, 0, 1, 0, 0);
    } else {
      const landLayer = this.landLayerFor(scene.camera, W, H);
      if (landLayer) ctx.drawImage(landLayer, 0, 0);
    }
    this.drawDots(ctx, scene, W, H);
  }

  private movedLandLayer(
    cam: MapCamera,
    W: number,
    H: number,
  ): { layer: HTMLCanvasElement; s: number; tx: number; ty: number } | null {
    // The terminal theme's characters would be stretched with the land.
    if (!this.landLayer || !this.landCamera || this.theme.terminal) return null;
    if (this.landFrame !== this.frameKey(W, H)) return null;
    const t = layerTransform(this.landCamera, cam, W, H);
    return t ? { layer: this.landLayer, ...t } : null;
  }

  private frameKey(W: number, H: number): string {
    return [W, H, this.ratio, this.theme.id, this.theme.terminalFont, this.landVersion].join('|');
  }

  /** Graticule and land for one camera and size, kept while neither changes. */
  private landLayerFor(cam: MapCamera, W: number, H: number): HTMLCanvasElement | null {
    const frame = this.frameKey(W, H);
    const key = [cam.cx, cam.cy, cam.scale, frame].join('|');
    if (this.landLayer && key === this.landKey) return this.landLayer;
    const layer = this.landLayer ?? makeCanvas();
    this.landLayer = layer;
    setBacking(layer, W, H);
    const ctx = context(layer);
    if (!ctx) return null;
    this.landKey = key;
    this.landFrame = frame;
    this.landCamera = { ...cam };
    const r = this.ratio;
    const pal = this.theme.palette;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, W, H);

    ctx.strokeStyle = pal.graticule;
    ctx.lineWidth = r;
    ctx.beginPath();
    const top = Math.max(0, latY(cam, 75, W, H));
    const bottom = Math.min(H, latY(cam, -60, W, H));
    for (const lon of MERIDIANS) {
      const x = lonX(cam, lon, W, H);
      if (x < 0 || x > W) continue;
      ctx.moveTo(x, top);
      ctx.lineTo(x, bottom);
    }
    for (const lat of PARALLELS) {
      const y = latY(cam, lat, W, H);
      if (y < 0 || y > H) continue;
      ctx.moveTo(0, y);
      ctx.lineTo(W, y);
    }
    ctx.stroke();

    if (this.land) {
      const k = cam.scale * W;
      const copies = [0];
      if (cam.cx - 0.5 / cam.scale < 0.05) copies.push(-1);
      if (cam.cx + 0.5 / cam.scale > 0.95) copies.push(1);
      ctx.fillStyle = pal.land;
      ctx.strokeStyle = pal.coast;
      ctx.lineWidth = (1.1 * r) / k;
      for (const c of copies) {
        ctx.setTransform(k, 0, 0, k, W / 2 - cam.cx * k + c * k, H / 2 - cam.cy * k);
        ctx.fill(this.land, 'evenodd');
        ctx.stroke(this.land);
      }
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      if (!this.landMarked) {
        // For the start-up benchmark: when the land first stood on the map.
        this.landMarked = true;
        globalThis.performance?.mark?.('map-land');
      }
    }

    if (this.theme.terminal) this.grid.toCharacters(layer, ctx, this.terminalFont(), r, pal.coast);
    return layer;
  }

  private terminalFont(): string {
    return `${11 * this.ratio}px ${this.theme.terminalFont || DEFAULT_TERMINAL_FONT}`;
  }

  private drawDots(ctx: Ctx, scene: BaseScene, W: number, H: number): void {
    const r = this.ratio;
    const { palette, successRgb, accentRgb, terminal } = this.theme;
    const glows = this.glows;
    const inside = (p: Point) =>
      p.x >= -DOT_MARGIN && p.x <= W + DOT_MARGIN && p.y >= -DOT_MARGIN && p.y <= H + DOT_MARGIN;

    if (terminal) {
      ctx.font = this.terminalFont();
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
    }
    const ordinary = rgba(palette.dotRgb, 0.85);
    const ordinaryGlow = rgba(palette.dotRgb, 0.8);
    let batch: Point[] = [];
    const flush = () => {
      if (batch.length === 0) return;
      if (terminal) {
        ctx.fillStyle = ordinary;
        for (const p of batch) ctx.fillText('+', p.x, p.y);
      } else {
        ctx.shadowBlur = glows ? 6 * r : 0;
        ctx.shadowColor = glows ? ordinaryGlow : 'transparent';
        ctx.fillStyle = ordinary;
        ctx.beginPath();
        for (const p of batch) {
          ctx.moveTo(p.x + 2.6 * r, p.y);
          ctx.arc(p.x, p.y, 2.6 * r, 0, Math.PI * 2);
        }
        ctx.fill();
      }
      batch = [];
    };
    const single = (p: Point, rgb: string, radius: number, glow: number, glyph: string) => {
      if (terminal) {
        ctx.fillStyle = rgba(rgb, 1);
        ctx.fillText(glyph, p.x, p.y);
        return;
      }
      ctx.shadowBlur = glows ? glow * r : 0;
      ctx.shadowColor = glows ? rgba(rgb, 0.8) : 'transparent';
      ctx.fillStyle = rgba(rgb, 1);
      ctx.beginPath();
      ctx.arc(p.x, p.y, radius * r, 0, Math.PI * 2);
      ctx.fill();
    };

    for (const s of scene.servers) {
      const p = toScreen(scene.camera, s.point, W, H);
      if (!inside(p)) continue;
      if (scene.connectedId !== null && s.id === scene.connectedId) {
        flush();
        single(p, successRgb, 4, 10, '@');
      } else {
        batch.push(p);
      }
    }
    flush();
    if (scene.user) {
      const p = toScreen(scene.camera, scene.user, W, H);
      if (inside(p)) single(p, accentRgb, 3.2, 8, '@');
    }
    ctx.shadowBlur = 0;
    ctx.shadowColor = 'transparent';
  }

  // ---- route and overlay ----------------------------------------------------

  drawRoute(scene: RouteScene): void {
    const { W, H } = this.backing(scene.width, scene.height);
    const overlay = context(this.overlay);
    const route = context(this.route);
    if (!overlay || !route || W === 0 || H === 0) return;
    const dirty = this.overlayDirty;
    if (dirty) {
      overlay.setTransform(1, 0, 0, 1, 0, 0);
      const x0 = Math.max(0, Math.floor(dirty.x0) - 2);
      const y0 = Math.max(0, Math.floor(dirty.y0) - 2);
      overlay.clearRect(x0, y0, Math.min(W, Math.ceil(dirty.x1) + 2) - x0, Math.min(H, Math.ceil(dirty.y1) + 2) - y0);
      this.overlayDirty = null;
    }

    if (!scene.from || !scene.to || scene.progress <= 0) {
      if (this.routeHoldsArc) {
        route.setTransform(1, 0, 0, 1, 0, 0);
        route.clearRect(0, 0, W, H);
        this.routeHoldsArc = false;
        this.routeKey = '';
      }
      return;
    }

    const from = toScreen(scene.camera, scene.from, W, H);
    const to = toScreen(scene.camera, scene.to, W, H);
    const control = arcControlPoint(from, to);
    const length = arcLength(from, control, to);
    const { arcRgb } = this.theme.palette;
    const terminal = this.theme.terminal;
    const r = this.ratio;

    const key = [W, H, r, from.x, from.y, to.x, to.y, arcRgb, scene.progress, this.low, terminal, this.theme.terminalFont].join('|');
    if (key !== this.routeKey) {
      this.routeKey = key;
      this.routeHoldsArc = true;
      route.setTransform(1, 0, 0, 1, 0, 0);
      route.clearRect(0, 0, W, H);
      if (terminal) this.drawTerminalArc(route, from, control, to, length, scene.progress, arcRgb);
      else this.drawArc(route, from, control, to, length, scene.progress, arcRgb);
    }

    if (scene.progress < 1) return;

    const { successRgb, accentRgb } = this.theme;
    const params = particleParams(scene.upPhase, scene.downPhase);
    if (terminal) {
      const cell = this.grid.cell(overlay, this.terminalFont(), r);
      overlay.font = this.terminalFont();
      overlay.textAlign = 'left';
      overlay.textBaseline = 'top';
      const star = (t: number, rgb: string) => {
        const p = quadPoint(from, control, to, t);
        const x = Math.floor(p.x / cell.w) * cell.w;
        const y = Math.floor(p.y / cell.h) * cell.h;
        overlay.fillStyle = rgba(rgb, 1);
        overlay.fillText('*', x, y);
        this.markOverlay(x - cell.w, y - cell.h, 3 * cell.w, 3 * cell.h);
      };
      for (const t of params.up) star(t, successRgb);
      for (const t of params.down) star(t, accentRgb);
      return;
    }

    const radius = (5 + 14 * scene.pulse) * r;
    this.markOverlay(to.x - radius - 2 * r, to.y - radius - 2 * r, 2 * radius + 4 * r, 2 * radius + 4 * r);
    overlay.beginPath();
    overlay.arc(to.x, to.y, radius, 0, Math.PI * 2);
    overlay.lineWidth = 1.5 * r;
    overlay.strokeStyle = rgba(successRgb, 0.5 * (1 - scene.pulse));
    overlay.stroke();

    const images = this.particleImages();
    if (!images) return;
    const half = images.size / 2;
    const particle = (t: number, image: HTMLCanvasElement) => {
      const p = quadPoint(from, control, to, t);
      overlay.drawImage(image, p.x - half, p.y - half);
      this.markOverlay(p.x - half, p.y - half, images.size, images.size);
    };
    for (const t of params.up) particle(t, images.up);
    for (const t of params.down) particle(t, images.down);
  }

  private markOverlay(x: number, y: number, w: number, h: number): void {
    const d = this.overlayDirty;
    if (!d) this.overlayDirty = { x0: x, y0: y, x1: x + w, y1: y + h };
    else {
      d.x0 = Math.min(d.x0, x);
      d.y0 = Math.min(d.y0, y);
      d.x1 = Math.max(d.x1, x + w);
      d.y1 = Math.max(d.y1, y + h);
    }
  }

  private drawArc(ctx: Ctx, from: Point, control: Point, to: Point, length: number, progress: number, rgb: string): void {
    const r = this.ratio;
    const glows = !this.low;
    ctx.lineCap = 'round';
    ctx.setLineDash(progress < 1 ? [length * progress, length + 10] : []);
    const stroke = (width: number, alpha: number, glow: number, glowAlpha: number) => {
      ctx.beginPath();
      ctx.moveTo(from.x, from.y);
      ctx.quadraticCurveTo(control.x, control.y, to.x, to.y);
      ctx.lineWidth = width * r;
      ctx.strokeStyle = rgba(rgb, alpha);
      ctx.shadowBlur = glows ? glow * r : 0;
      ctx.shadowColor = glows ? rgba(rgb, glowAlpha) : 'transparent';
      ctx.stroke();
    };
    stroke(6, 0.2, 14, 0.4);
    stroke(1.5, 0.65, 4, 0.6);
    ctx.setLineDash([]);
    ctx.shadowBlur = 0;
    ctx.shadowColor = 'transparent';
  }

  private drawTerminalArc(
    ctx: Ctx,
    from: Point,
    control: Point,
    to: Point,
    length: number,
    progress: number,
    rgb: string,
  ): void {
    const cell = this.grid.cell(ctx, this.terminalFont(), this.ratio);
    const n = Math.max(1, Math.ceil(length / cell.w));
    const seen = new Set<string>();
    ctx.font = this.terminalFont();
    ctx.textAlign = 'left';
    ctx.textBaseline = 'top';
    ctx.fillStyle = rgba(rgb, 0.85);
    for (let u = 0; u <= n * progress; u++) {
      const p = quadPoint(from, control, to, u / n);
      const col = Math.floor(p.x / cell.w);
      const row = Math.floor(p.y / cell.h);
      const id = `${col},${row}`;
      if (seen.has(id)) continue;
      seen.add(id);
      ctx.fillText('.', col * cell.w, row * cell.h);
    }
  }

  private particleImages(): { up: HTMLCanvasElement; down: HTMLCanvasElement; size: number } | null {
    const r = this.ratio;
    const { successRgb, accentRgb } = this.theme;
    const key = [successRgb, accentRgb, r, this.low].join('|');
    if (this.particles && this.particles.key === key) return this.particles;
    const size = Math.ceil(64 * r);
    const make = (canvas: HTMLCanvasElement, rgb: string): HTMLCanvasElement | null => {
      canvas.width = size;
      canvas.height = size;
      const ctx = context(canvas);
      if (!ctx) return null;
      ctx.clearRect(0, 0, size, size);
      ctx.shadowBlur = this.low ? 0 : 10 * r;
      ctx.shadowColor = this.low ? 'transparent' : rgba(rgb, 0.8);
      ctx.fillStyle = rgba(rgb, 0.9);
      ctx.beginPath();
      ctx.arc(size / 2, size / 2, 2.5 * r, 0, Math.PI * 2);
      ctx.fill();
      return canvas;
    };
    const up = make(this.particles?.up ?? makeCanvas(), successRgb);
    const down = make(this.particles?.down ?? makeCanvas(), accentRgb);
    if (!up || !down) return null;
    this.particles = { key, up, down, size };
    return this.particles;
  }
}
