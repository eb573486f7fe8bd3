// A row of tabs: each a button marked selected when it is the chosen one, with an optional count (in the
// warning colour when it asks for attention).

export interface TabItem<T extends string> {
  value: T;
  label: string;
  count?: number;
  warn?: boolean;
}

export function Tabs<T extends string>({
  items,
  chosen,
  onChoose,
}: {
  items: Array<TabItem<T>>;
  chosen: T;
  onChoose: (value: T) => void;
}) {
  return (
    <div class="tabs" role="tablist">
      {items.map((item) => (
        <button
          type="button"
          role="tab"
          key={item.value}
          data-tab={item.value}
          aria-selected={item.value === chosen}
          class="tab"
          onClick={() => onChoose(item.value)}
        >
          {item.label}
          {item.count !== undefined && <span class={item.warn ? 'tab-count warn-text' : 'tab-count'}>{item.count}</span>}
        </button>
      ))}
    </div>
  );
}
