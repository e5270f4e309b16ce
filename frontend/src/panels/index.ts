// Which panel fills which modal.
import type { ComponentType } from 'react';
import type { ModalName } from '../shell/controller';
import { GitPanel } from './GitPanel';
import { HelpPanel } from './HelpPanel';
import { ImportPanel } from './ImportPanel';
import { RunnerPanel } from './RunnerPanel';
import { ToolsPanel } from './ToolsPanel';
import type { PanelProps } from './types';
import { VariablesPanel } from './VariablesPanel';
import { WorkspacePanel } from './WorkspacePanel';
import './panels.css';

export const PANELS: Record<ModalName, ComponentType<PanelProps>> = {
  git: GitPanel,
  variables: VariablesPanel,
  import: ImportPanel,
  tools: ToolsPanel,
  runner: RunnerPanel,
  help: HelpPanel,
  workspace: WorkspacePanel,
};
export type { PanelProps };
