// Re-indents JSON text without parsing it into JavaScript values, so every
// literal stays byte for byte what the server sent: integers past 2^53, "1.0",
// "1e3", escapes and duplicate keys survive. Shared by the response viewer
// and the importers.

const OPEN = new Set(['{', '[']);

function isSpace(c: number): boolean {
  return c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;
}

// Ends of a string token starting at `start` (the opening quote); -1 when the
// string is not closed.
function stringEnd(text: string, start: number): number {
  for (let i = start + 1; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x5c) i++;
    else if (c === 0x22) return i + 1;
    else if (c < 0x20) return -1;
  }
  return -1;
}

const LITERAL = /-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?|true|false|null/y;

// Returns the text indented by `indent` spaces, or null when it is not one
// complete JSON value (so callers show it as it is).
export function prettyJson(text: string, indent = 2): string | null {
  const out: string[] = [];
  const stack: string[] = [];
  // What may come next: a value, a key, a colon, a comma or close, or the end.
  let expect: 'value' | 'key' | 'key-or-close' | 'value-or-close' | 'colon' | 'comma-or-close' | 'end' = 'value';
  // One line break plus indentation per depth, built once.
  const pads: string[] = [];
  const pad = (depth: number) => (pads[depth] ??= '\n' + ' '.repeat(depth * indent));
  let i = 0;
  const n = text.length;
  // Chunks are joined once: building one huge string by += is slower.
  while (i < n) {
    const c = text.charCodeAt(i);
    if (isSpace(c)) {
      i++;
      continue;
    }
    const ch = text[i];
    if (expect === 'end') return null;
    if (expect === 'colon') {
      if (ch !== ':') return null;
      out.push(': ');
      expect = 'value';
      i++;
      continue;
    }
    if (expect === 'comma-or-close') {
      if (ch === ',') {
        out.push(',' + pad(stack.length));
        // After a comma a key (object) or a value (list) is required; a close is not.
        expect = stack[stack.length - 1] === '{' ? 'key' : 'value';
        i++;
        continue;
      }
      if ((ch === '}' && stack[stack.length - 1] === '{') || (ch === ']' && stack[stack.length - 1] === '[')) {
        stack.pop();
        out.push(pad(stack.length) + ch);
        expect = stack.length === 0 ? 'end' : 'comma-or-close';
        i++;
        continue;
      }
      return null;
    }
    if ((expect === 'key-or-close' || expect === 'value-or-close') && (ch === '}' || ch === ']')) {
      const top = stack[stack.length - 1];
      if ((ch === '}' && top !== '{') || (ch === ']' && top !== '[')) return null;
      // An empty container stays on one line: drop the line break pushed at its opening.
      out.pop();
      out.push(top + ch);
      stack.pop();
      expect = stack.length === 0 ? 'end' : 'comma-or-close';
      i++;
      continue;
    }
    if (expect === 'key' || expect === 'key-or-close') {
      if (ch !== '"') return null;
      const end = stringEnd(text, i);
      if (end < 0) return null;
      out.push(text.slice(i, end));
      i = end;
      expect = 'colon';
      continue;
    }
    // A value.
    if (OPEN.has(ch)) {
      stack.push(ch);
      out.push(ch + pad(stack.length));
      expect = ch === '{' ? 'key-or-close' : 'value-or-close';
      i++;
      continue;
    }
    if (ch === '"') {
      const end = stringEnd(text, i);
      if (end < 0) return null;
      out.push(text.slice(i, end));
      i = end;
    } else {
      LITERAL.lastIndex = i;
      const m = LITERAL.exec(text);
      if (!m) return null;
      out.push(m[0]);
      i += m[0].length;
    }
    expect = stack.length === 0 ? 'end' : 'comma-or-close';
  }
  if (expect !== 'end') return null;
  return out.join('');
}
