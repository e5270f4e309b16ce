import { describe, expect, it } from 'vitest';
import { cliPath, desktopMcpConfig, webMcpConfig } from './mcpConfig';

describe('MCP configuration', () => {
  it.each([
    ['C:\\Program Files\\Corvane\\Corvane.exe', 'C:\\Program Files\\Corvane\\Corvane CLI.exe'],
    ['/opt/Corvane/Corvane', '/opt/Corvane/Corvane CLI'],
    // Only a final program name is replaced, never a folder of that name.
    ['/opt/Corvane/bin/corvane', '/opt/Corvane/bin/corvane'],
    ['D:\\Corvane.exe\\other.exe', 'D:\\Corvane.exe\\other.exe'],
  ])('%s runs its command line as %s', (executable, cli) => {
    expect(cliPath(executable)).toBe(cli);
  });

  it('builds the desktop entry with the program path in its environment, and nothing without a path', () => {
    expect(desktopMcpConfig('C:\\Corvane\\Corvane.exe')).toEqual({
      mcpServers: { corvane: { command: 'C:\\Corvane\\Corvane CLI.exe', args: ['mcp'], env: { CORVANE_EXECUTABLE: 'C:\\Corvane\\Corvane.exe' } } },
    });
    expect(desktopMcpConfig('')).toBeNull();
  });

  it('points a browser at the page origin', () => {
    expect(webMcpConfig('http://127.0.0.1:8080')).toEqual({
      mcpServers: { 'corvane-web': { url: 'http://127.0.0.1:8080/mcp', headers: { Authorization: 'Bearer <접속 키>' } } },
    });
    expect(webMcpConfig('null')).toBeNull();
  });
});
