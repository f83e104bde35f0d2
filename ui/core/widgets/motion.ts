// Transitions respect the desktop's request for reduced motion.

function detectReducedMotion(): boolean {
  try {
    return typeof globalThis.matchMedia === 'function' && globalThis.matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

/** Fixed once when the page loads. */
export const prefersReducedMotion: boolean = detectReducedMotion();

/** The parameters as given, or with no duration when motion is to be reduced. */
export function motionParams<T extends object>(params: T, reduced: boolean = prefersReducedMotion): T & { duration?: number } {
  return reduced ? { ...params, duration: 0 } : params;
}
