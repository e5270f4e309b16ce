// The MCP client configuration the help panel shows: in the desktop the
// command-line program beside the running one; in a browser the web
// service's own /mcp address behind its access key.

export type McpConfig = { mcpServers: Record<string, Record<string, unknown>> };

// The command-line program's path from the desktop program's path.
export function cliPath(executable: string): string {
  if (/Corvane\.exe$/.test(executable)) return executable.replace(/Corvane\.exe$/, 'Corvane CLI.exe');
  if (!/\.exe$/i.test(executable) && /Corvane$/.test(executable)) return executable.replace(/Corvane$/, 'Corvane CLI');
  return executable;
}

export function desktopMcpConfig(executable: string): McpConfig | null {
  if (!executable) return null;
  return {
    mcpServers: {
      corvane: { command: cliPath(executable), args: ['mcp'], env: { CORVANE_EXECUTABLE: executable } },
    },
  };
}

export function webMcpConfig(origin: string): McpConfig | null {
  if (!origin || origin === 'null') return null;
  return {
    mcpServers: {
      'corvane-web': { url: `${origin}/mcp`, headers: { Authorization: 'Bearer <접속 키>' } },
    },
  };
}
