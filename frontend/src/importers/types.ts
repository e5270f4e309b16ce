// The records the importers and the Postman exporter exchange with the page.
// This module and everything under src/importers is DOM-free: no window,
// document, fetch, localStorage or crypto beyond what the caller hands in, so
// the same bundle can run in a plain script engine later.
import type { Workspace } from '../rpc/types';

export type ImportFormat = 'postman' | 'postman-environment' | 'openapi' | 'curl' | 'corvane';

export interface ImportIssue {
  path: string;
  reason: string;
}

export interface ImportReport {
  format: ImportFormat;
  // At most 200 characters: the given name or "Imported collection".
  sourceName: string;
  // Number of requests in the result.
  converted: number;
  // At most MAX_ISSUES; later ones are dropped.
  issues: ImportIssue[];
}

export interface ImportSecret {
  key: string;
  value: string;
  // An environment id for values that came from an environment.
  scope?: string;
}

export interface ImportSource {
  format: ImportFormat;
  name: string;
  text: string;
}

export interface ImportResult {
  workspace: Workspace;
  report: ImportReport;
  secrets: ImportSecret[];
  source: ImportSource;
}

export interface ConvertOptions {
  name?: string;
  format?: string;
  // New identifiers (version-4 UUIDs); the page passes its own generator.
  newId?: () => string;
}

export const MAX_ISSUES = 5000;
export const MAX_LIST_ITEMS = 2000;
export const MAX_NAME_CHARS = 200;

// What a format converter gets from the shared conversion: the issue list and
// fresh identifiers. Messages that end the import are thrown as Error.
export interface ImportContext {
  issue(path: string, reason: string): void;
  newId(): string;
}
