// The page's modal alert dialog, which reports a failed action the user
// started, and the failure's message that such an alert carries as `{msg}`.

const hasText = (v: unknown): v is string => typeof v === 'string' && v !== '';

/** The `{msg}` of a failure alert. */
export function failureMessage(error: unknown): string {
  if (error instanceof Error && error.message !== '') return error.message;
  if (error !== null && typeof error === 'object') {
    const m = (error as { message?: unknown }).message;
    if (hasText(m)) return m;
  }
  if (hasText(error)) return error;
  return 'Unknown error';
}

/** Shows `text` in the page's alert dialog; where the page has none, nothing happens. */
export function showAlert(text: string): void {
  try {
    globalThis.alert?.(text);
  } catch {
    // no dialog in this page
  }
}
