// Finds the string values of a JSON text with their offsets and the key they
// stand under, without turning the text into JavaScript values: the secret
// separation replaces single string literals in place and leaves every other
// byte as written (integers past 2^53, 1.0, 1e3, duplicate keys, spacing).
//
// Collection bodies often hold unquoted variable references such as
// {"id": {{userId}}}; a `{{…}}` in a value or key position counts as a value
// (or key) of its own, as if a valid stand-in were there.

export interface StringValue {
  // Offsets of the literal including its quotes: text.slice(start, end).
  start: number;
  end: number;
  // The decoded key of the enclosing object member; null inside a list or at
  // the top.
  key: string | null;
}

export const TOO_DEEP = 'JSON 본문의 계층이 너무 깊습니다.';
const MAX_DEPTH = 50;

const NUMBER = /-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?/y;
const TEMPLATE = /\{\{[^{}]*\}\}/y;

function isSpace(c: number): boolean {
  return c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;
}

// The next character a string scan must look at: a quote, a backslash or a
// control character; everything between is skipped in one search.
const STRING_STOP = /["\\\x00-\x1f]/g;

// End offset of the string literal opening at `start`, or -1 when it is not
// a valid JSON string (unclosed, raw control character, bad escape).
function stringEnd(text: string, start: number): number {
  for (let i = start + 1; i < text.length; i++) {
    STRING_STOP.lastIndex = i;
    if (!STRING_STOP.test(text)) return -1;
    i = STRING_STOP.lastIndex - 1;
    const c = text.charCodeAt(i);
    if (c === 0x22) return i + 1;
    if (c < 0x20) return -1;
    if (c === 0x5c) {
      const e = text[i + 1];
      if (e === 'u') {
        if (!/^[0-9a-fA-F]{4}$/.test(text.slice(i + 2, i + 6))) return -1;
        i += 5;
      } else if (e !== undefined && '"\\/bfnrt'.includes(e)) {
        i++;
      } else {
        return -1;
      }
    }
  }
  return -1;
}

export function decodeString(literal: string): string {
  return literal.includes('\\') ? (JSON.parse(literal) as string) : literal.slice(1, -1);
}

// The string values of `text` under object keys (only those whose key
// `wanted` accepts, when given), in text order; null when the text is not one
// JSON value (references allowed as above). Throws TOO_DEEP when containers
// nest more than 50 levels.
export function scanJsonStrings(text: string, wanted?: (key: string) => boolean): StringValue[] | null {
  const found: StringValue[] = [];
  // Per open container: true for an object. Keys of the open objects.
  const stack: boolean[] = [];
  const keys: (string | null)[] = [];
  const n = text.length;
  let i = 0;
  // 0: a value; 1: a key or "}"; 2: a value or "]"; 3: ":"; 4: "," or a close;
  // 5: nothing more; 6: a key.
  let expect = 0;

  const afterValue = () => {
    expect = stack.length === 0 ? 5 : 4;
  };

  while (i < n) {
    const c = text.charCodeAt(i);
    if (isSpace(c)) {
      i++;
      continue;
    }
    switch (expect) {
      case 0:
      case 2: {
        if (expect === 2 && c === 0x5d) {
          stack.pop();
          keys.pop();
          i++;
          afterValue();
          break;
        }
        if (c === 0x22) {
          const end = stringEnd(text, i);
          if (end < 0) return null;
          const key = stack.length > 0 && stack[stack.length - 1] ? keys[keys.length - 1] : null;
          if (!wanted || (key !== null && wanted(key))) found.push({ start: i, end, key });
          i = end;
          afterValue();
          break;
        }
        if (c === 0x7b && text.charCodeAt(i + 1) === 0x7b) {
          TEMPLATE.lastIndex = i;
          if (!TEMPLATE.test(text)) return null;
          i = TEMPLATE.lastIndex;
          afterValue();
          break;
        }
        if (c === 0x7b || c === 0x5b) {
          if (stack.length >= MAX_DEPTH) throw new Error(TOO_DEEP);
          stack.push(c === 0x7b);
          keys.push(null);
          i++;
          expect = c === 0x7b ? 1 : 2;
          break;
        }
        if (text.startsWith('true', i) || text.startsWith('null', i)) {
          i += 4;
          afterValue();
          break;
        }
        if (text.startsWith('false', i)) {
          i += 5;
          afterValue();
          break;
        }
        NUMBER.lastIndex = i;
        if (!NUMBER.test(text)) return null;
        i = NUMBER.lastIndex;
        afterValue();
        break;
      }
      case 1:
      case 6: {
        if (expect === 1 && c === 0x7d) {
          stack.pop();
          keys.pop();
          i++;
          afterValue();
          break;
        }
        if (c === 0x22) {
          const end = stringEnd(text, i);
          if (end < 0) return null;
          keys[keys.length - 1] = decodeString(text.slice(i, end));
          i = end;
          expect = 3;
          break;
        }
        if (c === 0x7b && text.charCodeAt(i + 1) === 0x7b) {
          TEMPLATE.lastIndex = i;
          if (!TEMPLATE.test(text)) return null;
          keys[keys.length - 1] = null;
          i = TEMPLATE.lastIndex;
          expect = 3;
          break;
        }
        return null;
      }
      case 3:
        if (c !== 0x3a) return null;
        i++;
        expect = 0;
        break;
      case 4: {
        const inObject = stack[stack.length - 1];
        if (c === 0x2c) {
          i++;
          expect = inObject ? 6 : 0;
          break;
        }
        if (c === (inObject ? 0x7d : 0x5d)) {
          stack.pop();
          keys.pop();
          i++;
          afterValue();
          break;
        }
        return null;
      }
      default:
        return null;
    }
    // A literal glued to the next token ("truex", "1.0.0") is not JSON.
    if (expect >= 4 && i < n && /[A-Za-z0-9_.]/.test(text[i])) return null;
  }
  return expect === 5 ? found : null;
}

// `text` with each [start, end) range replaced by its text; ranges must be in
// order and not overlap.
export function spliceRanges(text: string, edits: { start: number; end: number; text: string }[]): string {
  if (edits.length === 0) return text;
  let out = '';
  let at = 0;
  for (const edit of edits) {
    out += text.slice(at, edit.start) + edit.text;
    at = edit.end;
  }
  return out + text.slice(at);
}
