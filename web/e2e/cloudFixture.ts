// The cloud around the browser suite: the stand-in of the cloud service (cairnstone-fake-cloud, built beside the
// bridge) with its control API. The bridge itself opens no browser for a sign-in.

import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { BRIDGE } from './harness';

export const FAKE_CLOUD = process.env.CAIRN_FAKE_CLOUD ?? join(dirname(BRIDGE), 'cairnstone-fake-cloud');

export interface FakeCloud {
  /** The service's base address, for CAIRNSTONE_CLOUD_URL. */
  url: string;
  /** Reads a control route; resolves with its JSON answer, rejects on any status but 200. */
  get(path: string): Promise<unknown>;
  /** Sends a control request with a JSON body; resolves with its JSON answer, rejects on any status but 200. */
  post(path: string, body?: Record<string, unknown>): Promise<unknown>;
  /** The requests the service saw, as "METHOD /path". */
  requests(): Promise<string[]>;
  stop(): void;
}

export async function startFakeCloud(): Promise<FakeCloud> {
  const child = spawn(FAKE_CLOUD, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise<string>((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`cairnstone-fake-cloud ended with ${code} before it was ready`)));
  });
  const { cloud, control } = JSON.parse(line) as { cloud: string; control: string };
  const call = async (path: string, body?: Record<string, unknown>) => {
    const answer = await fetch(new URL(path, control), body ? { method: 'POST', body: JSON.stringify(body) } : { method: 'GET' });
    const json: unknown = await answer.json();
    if (answer.status !== 200) throw new Error(`${path}: ${answer.status} ${JSON.stringify(json)}`);
    return json;
  };
  return {
    url: cloud,
    get: (path) => call(path),
    post: (path, body = {}) => call(path, body),
    requests: async () => ((await call('/requests')) as Array<{ method: string; path: string }>).map((r) => `${r.method} ${r.path}`),
    stop: () => void child.kill(),
  };
}
