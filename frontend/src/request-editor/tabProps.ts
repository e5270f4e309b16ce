import type { RequestDoc } from '../rpc/types';
import type { Controller, UiState } from '../shell/controller';

/** What every tab of the request editor receives: the request, how to change it, and the shell. */
export interface TabProps {
  request: RequestDoc;
  edit: (patch: Partial<RequestDoc>) => void;
  controller: Controller;
  ui: UiState;
}
