import { useSyncExternalStore } from 'react';
import type { Controller, UiState } from './controller';

export function useUi(controller: Controller): UiState {
  return useSyncExternalStore(controller.subscribe, controller.getState);
}
