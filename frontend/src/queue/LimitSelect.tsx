export interface LimitOption {
  value: number;
  label: string;
}

// A stored limit that the list does not offer (a state file may hold 3) is shown as its own
// entry, which cannot be chosen again, so the limit changes only when the user picks one.
export function LimitSelect({
  value,
  options,
  className,
  unit,
  onChoose,
}: {
  value: number;
  options: readonly LimitOption[];
  className: string;
  unit: (count: number) => string;
  onChoose: (count: number) => void;
}) {
  const offered = options.some((option) => option.value === value);
  return (
    <select
      className={className}
      value={value}
      onChange={(event) => onChoose(Number(event.target.value))}
    >
      {!offered && (
        <option value={value} disabled>
          {unit(value)}
        </option>
      )}
      {options.map((option) => (
        <option key={option.value} value={option.value}>
          {option.label}
        </option>
      ))}
    </select>
  );
}

const plural = (count: number, one: string, many: string) => `${count} ${count === 1 ? one : many}`;
export const filesUnit = (count: number) => plural(count, "file", "files");
export const slotsUnit = (count: number) => plural(count, "slot", "slots");

export const TOP_BAR_LIMITS: readonly LimitOption[] = [1, 2, 4, 6, 8, 10, 12, 16, 20, 25, 30, 40].map(
  (value) => ({
    value,
    label: filesUnit(value) + (value === 30 ? " (Turbo)" : value === 40 ? " (Max)" : ""),
  }),
);
