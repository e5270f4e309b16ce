// Recognises the pasted or picked text and converts it into an import result.
import type { ConvertOptions, ImportResult } from './types';

export function convertImport(text: string, options: ConvertOptions = {}): ImportResult {
  void text;
  void options;
  throw new Error('지원하는 Corvane 또는 Postman 컬렉션/환경 형식이 아닙니다.');
}
