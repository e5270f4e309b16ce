// The proto file list is typed as one text: names separated by commas.
export function splitProtoList(text: string): string[] {
  return text
    .split(',')
    .map((name) => name.trim())
    .filter((name) => name.length > 0);
}

export function joinProtoList(list: unknown): string {
  return Array.isArray(list) ? list.join(', ') : '';
}
