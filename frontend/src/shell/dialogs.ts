// The host's dialogs: the desktop shell picks folders; in a browser the
// person types a folder inside the server's root.
import type { RpcCall } from '../rpc/client';
import { isDesktop } from '../rpc/client';
import type { Dialogs } from './controller';

export const MSG_SERVER_FOLDER = '서버 작업 폴더 안의 경로를 입력하세요.';

export function hostDialogs(rpc: RpcCall): Dialogs {
  return {
    confirm: (text) => window.confirm(text),
    prompt: (text, initial) => window.prompt(text, initial),
    pickDirectory: async () => {
      if (isDesktop()) return String((await rpc('pick_directory')) ?? '');
      return (window.prompt(MSG_SERVER_FOLDER) ?? '').trim();
    },
  };
}
