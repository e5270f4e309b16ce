import { Text } from '@mantine/core';
import { useEffect, useRef, useState } from 'react';
import { CodeArea } from '../code/lazy';
import { listText, MSG_INCOMPLETE, parseList } from './jsonList';

export function JsonListEditor({ label, value, onChange }: { label: string; value: unknown; onChange: (list: unknown[]) => void }) {
  const [text, setText] = useState(() => listText(value));
  const [pending, setPending] = useState(false);
  const own = useRef<string | null>(null);
  // Re-filled whenever the field changes from outside (not from our own parse).
  const outside = listText(value);
  useEffect(() => {
    if (own.current === outside) return;
    own.current = null;
    setText(outside);
    setPending(false);
  }, [outside]);
  return (
    <div className="json-list">
      <Text size="xs" fw={600} mb={4}>
        {label}
      </Text>
      <CodeArea
        label={label}
        language="json"
        value={text}
        minHeight={90}
        onChange={(next) => {
          setText(next);
          const list = parseList(next);
          setPending(list === null);
          if (list !== null) {
            own.current = listText(list);
            onChange(list);
          }
        }}
      />
      {pending && (
        <Text size="xs" c="orange" mt={4} role="status">
          {MSG_INCOMPLETE}
        </Text>
      )}
    </div>
  );
}
