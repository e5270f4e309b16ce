// The host's dialogs: the desktop shell picks folders and saves files; in a
// browser the person types a folder inside the server's root and files come
// as downloads.
import type { RpcCall } from '../rpc/client';
import { isDesktop } from '../rpc/client';
import type { Dialogs } from './controller';

export const MSG_SERVER_FOLDER = '서버 작업 폴더 안의 경로를 입력하세요.';

// How long a download's temporary object address stays valid.
const DOWNLOAD_RELEASE_MS = 1000;

export function download(name: string, content: string, type = 'application/json'): void {
  const url = URL.createObjectURL(new Blob([content], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_RELEASE_MS);
}

export function hostDialogs(rpc: RpcCall): Dialogs {
  return {
    confirm: (text) => window.confirm(text),
    prompt: (text, initial) => window.prompt(text, initial),
    pickDirectory: async () => {
      if (isDesktop()) return String((await rpc('pick_directory')) ?? '');
      return (window.prompt(MSG_SERVER_FOLDER) ?? '').trim();
    },
    // Desktop: a save dialog; a cancelled dialog answers null.
    saveFile: async (name, content) => {
      if (isDesktop()) return (await rpc('write_export', { name, content })) !== null;
      download(name, content);
      return true;
    },
  };
}
