// What every modal panel gets: the controller to act through and the state to draw.
import type { Controller, UiState } from '../shell/controller';

export interface PanelProps {
  controller: Controller;
  ui: UiState;
}
