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

/**
 * Lets go of the elements that transitions animated. In this engine an
 * element that was ever animated by script stays in memory for the life of
 * the page, with its whole subtree once removed (and, through its handlers,
 * the state of the component that drew it), unless its animation is
 * cancelled and then cut from the element. Transitions leave such
 * animations behind at every opening of a panel: the one that holds their
 * last frame, and a short one for the delay. So every animation made by
 * script is cut from its element once it is cancelled, and a transition's
 * animation is cancelled when the transition ends: after an intro the last
 * frame is the element's own style, so nothing changes on screen, and an
 * element whose outro ended is removed in the same task, before anything is
 * drawn. Returns what undoes it.
 */
export function releaseFinishedTransitions(root: Document = document): () => void {
  const proto = (root.defaultView?.Element ?? Element).prototype;
  const original = proto.animate;
  if (typeof original !== 'function') return () => {};
  proto.animate = function (this: Element, ...args: Parameters<Element['animate']>): Animation {
    const animation = original.apply(this, args);
    animation.addEventListener('cancel', () => cut(animation), { once: true });
    return animation;
  };
  const ended = (event: Event) => {
    const element = event.target;
    if (!(element instanceof Element) || typeof element.getAnimations !== 'function') return;
    for (const animation of element.getAnimations()) {
      if (animation.playState !== 'finished' || isDeclarative(animation)) continue;
      animation.onfinish = null;
      animation.cancel();
      cut(animation);
    }
  };
  // Capturing: the events do not bubble, but every one passes the document.
  root.addEventListener('introend', ended, true);
  root.addEventListener('outroend', ended, true);
  return () => {
    proto.animate = original;
    root.removeEventListener('introend', ended, true);
    root.removeEventListener('outroend', ended, true);
  };
}

function cut(animation: Animation): void {
  animation.onfinish = null;
  const effect = animation.effect;
  if (effect !== null && 'target' in effect) (effect as KeyframeEffect).target = null;
  animation.effect = null;
}

/** An animation of the style sheet's own (a CSS animation or transition), which the engine manages. */
function isDeclarative(animation: Animation): boolean {
  return (
    (typeof CSSAnimation === 'function' && animation instanceof CSSAnimation) ||
    (typeof CSSTransition === 'function' && animation instanceof CSSTransition)
  );
}
