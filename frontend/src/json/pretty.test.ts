import { describe, expect, it } from 'vitest';
import { prettyJson } from './pretty';

describe('prettyJson', () => {
  it('keeps every literal byte for byte', () => {
    const text = '{"big":12345678901234567890123,"f":1.0,"e":1e3,"neg":-0.50E-2,"s":"a\\"b\\u00e9","k":1,"k":2}';
    expect(prettyJson(text)).toBe(
      [
        '{',
        '  "big": 12345678901234567890123,',
        '  "f": 1.0,',
        '  "e": 1e3,',
        '  "neg": -0.50E-2,',
        '  "s": "a\\"b\\u00e9",',
        '  "k": 1,',
        '  "k": 2',
        '}',
      ].join('\n'),
    );
  });

  it('indents nesting and keeps empty containers on one line', () => {
    expect(prettyJson(' [ {"a":[1,{}]}, [], "x" ] ')).toBe(
      '[\n  {\n    "a": [\n      1,\n      {}\n    ]\n  },\n  [],\n  "x"\n]',
    );
    expect(prettyJson('true')).toBe('true');
  });

  it.each([
    ['trailing comma in object', '{"a":1,}'],
    ['trailing comma in list', '[1,]'],
    ['missing colon', '{"a" 1}'],
    ['unclosed', '{"a":[1,2}'],
    ['two values', '{} {}'],
    ['leading zero', '01'],
    ['bare word', 'hello'],
    ['unclosed string', '"abc'],
    ['control character in string', '"a\nb"'],
    ['key not a string', '{a:1}'],
    ['empty', ''],
  ])('refuses %s', (_name, text) => {
    expect(prettyJson(text)).toBeNull();
  });
});
