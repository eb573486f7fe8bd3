// A command layer that records every call and answers from a table, for tests of the page's logic.
import { makeCommands, type Commands } from '../shell/commands';

export interface Call {
  name: string;
  args: Record<string, unknown>;
}

export function recordingCommands(answer: (call: Call) => Promise<unknown> = () => Promise.resolve(null)): {
  commands: Commands;
  calls: Call[];
} {
  const calls: Call[] = [];
  const commands = makeCommands((name, args) => {
    const call = { name, args };
    calls.push(call);
    return answer(call);
  });
  return { commands, calls };
}
