// Unit tests run under Node; the one Node interface they use (running a
// command through the real shell) is typed here rather than adding the whole
// Node type package to a browser project.
declare module 'node:child_process' {
  export function execFileSync(file: string, args: string[], options: { encoding: 'utf8' }): string;
}
