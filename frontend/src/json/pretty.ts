// Re-indents JSON text without parsing it into JavaScript values, so every
// literal stays byte for byte what the server sent: integers past 2^53, "1.0",
// "1e3", escapes and duplicate keys survive. Shared by the response viewer
// and the importers.
//
// The formatter produces lines, not one string: the response viewer's
// document is a list of lines, and splitting a 20 MB text again costs as much
// as formatting it.

// What may come next.
const VALUE = 0;
const KEY = 1;
const KEY_OR_CLOSE = 2;
const VALUE_OR_CLOSE = 3;
const COLON = 4;
const COMMA_OR_CLOSE = 5;
const END = 6;

const C_QUOTE = 0x22;
const C_COMMA = 0x2c;
const C_COLON = 0x3a;
const C_LBRACKET = 0x5b;
const C_RBRACKET = 0x5d;
const C_LBRACE = 0x7b;
const C_RBRACE = 0x7d;

function isSpace(c: number): boolean {
  return c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;
}

// End of a string token starting at `start` (the opening quote); -1 when the
// string is not closed.
function stringEnd(text: string, start: number): number {
  for (let i = start + 1; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x5c) i++;
    else if (c === C_QUOTE) return i + 1;
    else if (c < 0x20) return -1;
  }
  return -1;
}

const LITERAL = /-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?|true|false|null/y;

// A formatter that can stop and resume: `step` makes up to `maxLines` more
// lines (whole lines only; the line being built stays inside), so a large text
// is formatted in slices between which the page keeps answering.
export class PrettyFormatter {
  // 'running' while text is left, 'done' after one complete JSON value,
  // 'invalid' once a fault showed up.
  state: 'running' | 'done' | 'invalid' = 'running';
  private i = 0;
  private expect = VALUE;
  private line = '';
  private readonly stack: number[] = [];
  private readonly pads: string[] = [''];

  constructor(
    private readonly text: string,
    private readonly indent = 2,
  ) {}

  private pad(depth: number): string {
    return (this.pads[depth] ??= ' '.repeat(depth * this.indent));
  }

  step(maxLines: number): string[] {
    const lines: string[] = [];
    if (this.state !== 'running') return lines;
    const { text, stack } = this;
    const n = text.length;
    // Locals in the loop, written back when it stops: much faster than fields.
    let { i, expect, line } = this;
    const fail = () => {
      this.state = 'invalid';
      return lines;
    };
    while (i < n) {
      const c = text.charCodeAt(i);
      if (isSpace(c)) {
        i++;
        continue;
      }
      if (lines.length >= maxLines) {
        this.i = i;
        this.expect = expect;
        this.line = line;
        return lines;
      }
      if (expect === END) return fail();
      if (expect === COLON) {
        if (c !== C_COLON) return fail();
        line += ': ';
        expect = VALUE;
        i++;
        continue;
      }
      const top = stack.length > 0 ? stack[stack.length - 1] : 0;
      if (expect === COMMA_OR_CLOSE) {
        if (c === C_COMMA) {
          lines.push(line + ',');
          line = this.pad(stack.length);
          // After a comma a key (object) or a value (list) is required; a close is not.
          expect = top === C_LBRACE ? KEY : VALUE;
          i++;
          continue;
        }
        if ((c === C_RBRACE && top === C_LBRACE) || (c === C_RBRACKET && top === C_LBRACKET)) {
          stack.pop();
          lines.push(line);
          line = this.pad(stack.length) + (c === C_RBRACE ? '}' : ']');
          expect = stack.length === 0 ? END : COMMA_OR_CLOSE;
          i++;
          continue;
        }
        return fail();
      }
      if ((expect === KEY_OR_CLOSE || expect === VALUE_OR_CLOSE) && (c === C_RBRACE || c === C_RBRACKET)) {
        if ((c === C_RBRACE) !== (top === C_LBRACE)) return fail();
        // An empty container stays on one line: its opening line is still
        // being built, because the break after an opening is made lazily.
        line = line + (c === C_RBRACE ? '}' : ']');
        stack.pop();
        expect = stack.length === 0 ? END : COMMA_OR_CLOSE;
        i++;
        continue;
      }
      if (expect === KEY || expect === KEY_OR_CLOSE) {
        if (expect === KEY_OR_CLOSE) {
          lines.push(line);
          line = this.pad(stack.length);
        }
        if (c !== C_QUOTE) return fail();
        const end = stringEnd(text, i);
        if (end < 0) return fail();
        line += text.slice(i, end);
        i = end;
        expect = COLON;
        continue;
      }
      if (expect === VALUE_OR_CLOSE) {
        lines.push(line);
        line = this.pad(stack.length);
      }
      // A value.
      if (c === C_LBRACE || c === C_LBRACKET) {
        stack.push(c);
        line += c === C_LBRACE ? '{' : '[';
        expect = c === C_LBRACE ? KEY_OR_CLOSE : VALUE_OR_CLOSE;
        i++;
        continue;
      }
      if (c === C_QUOTE) {
        const end = stringEnd(text, i);
        if (end < 0) return fail();
        line += text.slice(i, end);
        i = end;
      } else {
        LITERAL.lastIndex = i;
        const m = LITERAL.exec(text);
        if (!m) return fail();
        line += m[0];
        i += m[0].length;
      }
      expect = stack.length === 0 ? END : COMMA_OR_CLOSE;
    }
    this.i = i;
    if (expect !== END) return fail();
    lines.push(line);
    this.line = '';
    this.state = 'done';
    return lines;
  }
}

// All lines of `text` indented by `indent` spaces, or null when it is not one
// complete JSON value.
export function prettyLines(text: string, indent = 2): string[] | null {
  const formatter = new PrettyFormatter(text, indent);
  const lines = formatter.step(Infinity);
  return formatter.state === 'done' ? lines : null;
}

// The text indented by `indent` spaces, or null when it is not one complete
// JSON value.
export function prettyJson(text: string, indent = 2): string | null {
  return prettyLines(text, indent)?.join('\n') ?? null;
}
