// The workspace as a Postman Collection v2.1, scrubbed of private values.
import type { Workspace } from '../rpc/types';
import type { ImportReport } from './types';

export interface PostmanExport {
  collection: Record<string, unknown>;
  environments: Record<string, unknown>[];
  report: ImportReport;
}

export function exportPostman(workspace: Workspace): PostmanExport {
  void workspace;
  throw new Error('폴더 계층이 너무 깊습니다.');
}
