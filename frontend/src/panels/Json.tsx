// A read-only block of indented JSON (reports, configurations).
export function JsonBlock({ value, label }: { value: unknown; label: string }) {
  return (
    <pre className="panel-json" aria-label={label} tabIndex={0}>
      {JSON.stringify(value, null, 2)}
    </pre>
  );
}
