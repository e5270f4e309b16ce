// What the page keeps of a run result. `get_response` answers the whole
// record, whose `bodyBase64` repeats the body in base64 (a third larger); the
// page shows it only for images, so it keeps it only for them.
import type { RunResult } from './types';

export function isImageType(contentType: string | undefined): boolean {
  return (contentType ?? '').toLowerCase().startsWith('image/');
}

export function forDisplay(result: RunResult): RunResult {
  if (!result || !result.bodyBase64 || isImageType(result.contentType)) return result;
  const { bodyBase64: _dropped, ...kept } = result;
  return kept;
}
