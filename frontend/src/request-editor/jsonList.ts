// The JSON list editor's rule: a text that parses as a list replaces the
// field; anything else keeps the field and shows the notice.
export const MSG_INCOMPLETE = 'JSON 형식을 완성하면 반영됩니다.';

export function listText(value: unknown): string {
  return JSON.stringify(Array.isArray(value) ? value : [], null, 2);
}

export function parseList(text: string): unknown[] | null {
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}
