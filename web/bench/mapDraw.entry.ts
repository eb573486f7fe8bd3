// The map's canvas drawing alone, timed in the page: bundled by mapDraw.mjs and run on the scene the page drew.
import { CanvasPainter, PALETTE_SIZE, type Palette } from '../src/map/canvas';
import { clipArrow } from '../src/map/geometry';
import type { Scene } from '../src/map/scene';
import type { Transform } from '../src/map/transform';

const palette: Palette = {
  slots: Array.from({ length: PALETTE_SIZE }, (_, i) => `hsl(${i * 36}, 60%, 50%)`),
  auraCore: 0.16,
  auraMid: 0.06,
  text: '#1a1916',
  raised: '#ffffff',
  danger: '#bb3333',
  ok: '#338833',
};

/** Milliseconds to draw a scene and have it rasterised (a one-pixel read waits for the raster). */
function drawOnce(painter: CanvasPainter, canvas: HTMLCanvasElement, scene: Scene, view: Transform, width: number, height: number): number {
  const t0 = performance.now();
  painter.draw(canvas, scene, { view, width, height, dpr: 1, flow: null });
  canvas.getContext('2d')!.getImageData(0, 0, 1, 1);
  return performance.now() - t0;
}

(window as unknown as { mapDraw: unknown }).mapDraw = (scene: Scene, view: Transform, width: number, height: number, reps: number) => {
  const painter = new CanvasPainter();
  painter.setPalette(palette);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const variants: Record<string, Scene> = {
    all: scene,
    'no glows': { ...scene, glows: [] },
    'no shares': { ...scene, shares: [] },
    'no chats': { ...scene, chats: [] },
    'no frames': { ...scene, frames: [] },
  };
  const rows: Array<{ zoom: number; k: number; variant: string; ms: number[]; arrows: number; length: number }> = [];
  for (const zoom of [1, 2, 4, 8, 16]) {
    // Zoomed about the box's centre from the fitted view.
    const cx = width / 2;
    const cy = height / 2;
    const k = view.k * zoom;
    const v = { x: cx - ((cx - view.x) / view.k) * k, y: cy - ((cy - view.y) / view.k) * k, k };
    // How many share arrows cross the screen, and their length on it.
    const box = { x0: -v.x / k, y0: -v.y / k, x1: (width - v.x) / k, y1: (height - v.y) / k };
    let arrows = 0;
    let length = 0;
    for (const s of scene.shares) {
      const part = clipArrow(s.arrow, box, 12 / k, 12 / k);
      if (!part) continue;
      arrows++;
      length += Math.hypot(part.end.x - part.start.x, part.end.y - part.start.y) * k;
    }
    for (const [variant, s] of Object.entries(variants)) {
      drawOnce(painter, canvas, s, v, width, height);
      const ms = Array.from({ length: reps }, () => drawOnce(painter, canvas, s, v, width, height));
      rows.push({ zoom, k, variant, ms, arrows, length });
    }
  }
  return rows;
};
