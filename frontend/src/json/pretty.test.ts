import { describe, expect, it } from 'vitest';
import { PrettyFormatter, prettyJson } from './pretty';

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

describe('PrettyFormatter', () => {
  const samples = [
    '{"big":12345678901234567890123,"list":[1,{},[],{"a":[{"b":null}]}],"s":"x\\"y","e":{}}',
    '[[],[[]],{"k":[]},"",0]',
    '{}',
    '"just a string"',
  ];

  // Stopping after every possible number of lines and resuming must give the
  // very lines a single pass gives, including empty containers that close
  // right after a slice ended.
  it.each(samples)('resumes to the same lines in slices of any size: %s', (text) => {
    const whole = prettyJson(text)!.split('\n');
    for (let size = 1; size <= whole.length; size++) {
      const formatter = new PrettyFormatter(text);
      const lines: string[] = [];
      for (let guard = 0; formatter.state === 'running' && guard < 1000; guard++) lines.push(...formatter.step(size));
      expect(formatter.state).toBe('done');
      expect(lines).toEqual(whole);
    }
  });

  it('gives the first lines at once and finds a fault only when it gets there', () => {
    const text = '[' + Array.from({ length: 50 }, (_, i) => `{"i":${i}}`).join(',') + ',]';
    const formatter = new PrettyFormatter(text);
    expect(formatter.step(4)).toEqual(['[', '  {', '    "i": 0', '  },']);
    expect(formatter.state).toBe('running');
    formatter.step(Infinity);
    expect(formatter.state).toBe('invalid');
  });
});
