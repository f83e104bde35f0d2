// Spreading work over frames.

/**
 * Runs `run` in the frame after the coming one, and gives back what cancels
 * it: a frame callback asked for outside a frame runs before the coming frame
 * is drawn, and the one it asks for in turn runs in the frame after. Without
 * frames (no animation-frame scheduling), at once.
 */
export function afterNextFrame(run: () => void): () => void {
  if (typeof requestAnimationFrame !== 'function') {
    run();
    return () => {};
  }
  let id = requestAnimationFrame(() => {
    id = requestAnimationFrame(run);
  });
  return () => cancelAnimationFrame(id);
}
