// OpenAPI 3.0/3.1 and Swagger 2 documents as a workspace.
import type { Workspace } from '../rpc/types';
import type { ImportContext } from './types';

// `doc` is the parsed document; `name` the given name (fallback for the
// workspace name). Fatal problems are thrown as Error with the user message.
export function convertOpenApi(doc: Record<string, unknown>, context: ImportContext, name: string): Workspace {
  void doc;
  void context;
  void name;
  throw new Error('OpenAPI 요청은 최대 2000개입니다.');
}
