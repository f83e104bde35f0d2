import { describe, expect, it } from 'vitest';
import { MAX_LAYER_STRETCH, layerTransform } from './renderer';
import { toScreen, type MapCamera, type Point } from './projection';

const W = 1000;
const H = 1200;
const cam = (cx: number, cy: number, scale: number): MapCamera => ({ cx, cy, scale });

describe('reusing the land layer while the camera moves', () => {
  it.each([
    ['the same camera', cam(0.5, 0.4, 1), cam(0.5, 0.4, 1)],
    ['zooming in on the centre', cam(0.5, 0.4, 1), cam(0.5, 0.4, 1.5)],
    ['zooming in off centre', cam(0.5, 0.4, 1), cam(0.6, 0.35, 1.4)],
    ['panning inside a wider view', cam(0.5, 0.5, 2), cam(0.52, 0.49, 2.5)],
  ])('carries every point where the new camera draws it: %s', (_name, from, to) => {
    const t = layerTransform(from, to, W, H);
    expect(t).not.toBeNull();
    const points: Point[] = [
      { x: from.cx, y: from.cy },
      { x: to.cx, y: to.cy },
      { x: to.cx - 0.1 / to.scale, y: to.cy + 0.2 / to.scale },
    ];
    for (const p of points) {
      const before = toScreen(from, p, W, H);
      const after = toScreen(to, p, W, H);
      expect(before.x * t!.s + t!.tx).toBeCloseTo(after.x, 6);
      expect(before.y * t!.s + t!.ty).toBeCloseTo(after.y, 6);
    }
  });

  it.each([
    ['zooming out would leave the edges empty', cam(0.5, 0.4, 2), cam(0.5, 0.4, 1.9)],
    ['enlarging past the limit would blur', cam(0.5, 0.4, 1), cam(0.5, 0.4, MAX_LAYER_STRETCH * 1.01)],
    ['panning would uncover a side', cam(0.5, 0.4, 1), cam(0.7, 0.4, 1.1)],
    ['a degenerate camera', cam(0.5, 0.4, 0), cam(0.5, 0.4, 1)],
  ])('draws afresh when %s', (_name, from, to) => {
    expect(layerTransform(from, to, W, H)).toBeNull();
  });
});
