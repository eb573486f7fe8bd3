// A list of ideas of any length: MemoryRows in a windowed list, so only the rows near the view are drawn.

import type { Memory } from '../shell/records';
import { MemoryRow } from './MemoryRow';
import { WindowedList } from './WindowedList';

export function MemoryList({ memories, hideScope }: { memories: readonly Memory[]; hideScope?: boolean }) {
  return (
    <WindowedList
      class="memory-list"
      count={memories.length}
      rowKey={(i) => memories[i].id}
      estimate={(i) => (memories[i].description ? 78 : 58)}
      renderRow={(i) => <MemoryRow memory={memories[i]} hideScope={hideScope} />}
    />
  );
}
