import { createTheme } from '@mantine/core';

export const MONO = 'ui-monospace, "SFMono-Regular", Menlo, Consolas, "Liberation Mono", monospace';

export const theme = createTheme({
  primaryColor: 'indigo',
  fontFamily: '"Noto Sans KR Variable", system-ui, -apple-system, "Segoe UI", sans-serif',
  fontFamilyMonospace: MONO,
  defaultRadius: 'sm',
  fontSizes: { xs: '12px', sm: '13px', md: '14px', lg: '16px', xl: '18px' },
  radius: { sm: '6px' },
  components: {
    Button: { defaultProps: { size: 'xs' } },
    TextInput: { defaultProps: { size: 'xs' } },
    NativeSelect: { defaultProps: { size: 'xs' } },
    NumberInput: { defaultProps: { size: 'xs' } },
    Textarea: { defaultProps: { size: 'xs' } },
    PasswordInput: { defaultProps: { size: 'xs' } },
  },
});

// Colours that carry meaning: methods, protocols and status classes.
export const METHOD_COLOR: Record<string, string> = {
  GET: 'green',
  POST: 'orange',
  PUT: 'blue',
  PATCH: 'violet',
  DELETE: 'red',
  HEAD: 'gray',
  OPTIONS: 'gray',
};

export function statusColor(status: number, error?: string): string {
  if (error || !status) return 'red';
  if (status < 300) return 'green';
  if (status < 400) return 'blue';
  if (status < 500) return 'orange';
  return 'red';
}
