// The character-cell look of the terminal theme: land becomes ":" inside
// and "+" along the coasts, one character per cell.

export interface Cell {
  w: number;
  h: number;
}

/** Alpha above this (of 255) makes a cell land. */
const LAND_ALPHA = 12;

/**
 * Two lines of text per grid row: ":" for land cells whose four neighbours
 * are land, "+" for land cells on an edge; blanks elsewhere. A neighbour
 * outside the grid counts as the nearest edge cell.
 */
export function terminalLines(land: ArrayLike<boolean>, cols: number, rows: number): { inner: string[]; edge: string[] } {
  const at = (c: number, r: number) =>
    land[Math.min(rows - 1, Math.max(0, r)) * cols + Math.min(cols - 1, Math.max(0, c))];
  const inner: string[] = [];
  const edge: string[] = [];
  for (let r = 0; r < rows; r++) {
    let a = '';
    let b = '';
    for (let c = 0; c < cols; c++) {
      if (!land[r * cols + c]) {
        a += ' ';
        b += ' ';
      } else if (at(c - 1, r) && at(c + 1, r) && at(c, r - 1) && at(c, r + 1)) {
        a += ':';
        b += ' ';
      } else {
        a += ' ';
        b += '+';
      }
    }
    inner.push(a);
    edge.push(b);
  }
  return { inner, edge };
}

/** Land flags of a grid from RGBA pixel data, one pixel per cell. */
export function landCells(rgba: ArrayLike<number>, cells: number): boolean[] {
  const out = new Array<boolean>(cells);
  for (let i = 0; i < cells; i++) out[i] = rgba[i * 4 + 3] > LAND_ALPHA;
  return out;
}

/** Cell metrics and the scratch canvas, kept between frames. */
export class TerminalGrid {
  private cellFont = '';
  private cellSize: Cell = { w: 0, h: 0 };
  private scratch: HTMLCanvasElement | null = null;

  cell(ctx: CanvasRenderingContext2D, font: string, ratio: number): Cell {
    if (font !== this.cellFont) {
      ctx.save();
      ctx.font = font;
      const w = ctx.measureText('M').width;
      ctx.restore();
      this.cellFont = font;
      this.cellSize = { w: w > 0 ? w : 6.6 * ratio, h: 13 * ratio };
    }
    return this.cellSize;
  }

  /** Replaces what `canvas` shows (graticule and land) by characters. */
  toCharacters(canvas: HTMLCanvasElement, ctx: CanvasRenderingContext2D, font: string, ratio: number, colour: string): void {
    const W = canvas.width;
    const H = canvas.height;
    const cell = this.cell(ctx, font, ratio);
    const cols = Math.ceil(W / cell.w);
    const rows = Math.ceil(H / cell.h);
    if (cols <= 0 || rows <= 0) return;
    const scratch = this.scratch ?? document.createElement('canvas');
    this.scratch = scratch;
    if (scratch.width !== cols || scratch.height !== rows) {
      scratch.width = cols;
      scratch.height = rows;
    }
    const sctx = scratch.getContext('2d', { willReadFrequently: true });
    if (!sctx) return;
    sctx.clearRect(0, 0, cols, rows);
    sctx.drawImage(canvas, 0, 0, W, H, 0, 0, cols, rows);
    const cells = landCells(sctx.getImageData(0, 0, cols, rows).data, cols * rows);
    const { inner, edge } = terminalLines(cells, cols, rows);

    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, W, H);
    ctx.font = font;
    ctx.textAlign = 'left';
    ctx.textBaseline = 'top';
    ctx.fillStyle = colour;
    for (let r = 0; r < rows; r++) {
      const y = r * cell.h;
      ctx.globalAlpha = 0.65;
      if (inner[r].trim() !== '') ctx.fillText(inner[r], 0, y);
      ctx.globalAlpha = 1;
      if (edge[r].trim() !== '') ctx.fillText(edge[r], 0, y);
    }
    ctx.globalAlpha = 1;
  }
}
