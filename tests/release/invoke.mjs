// Calls one command of a running test bridge: node invoke.mjs BRIDGE_URL NAME [ARGS_JSON]. Prints
// the answer; exits 0 on success, 3 on an error answer, 4 when no answer came.
const [url, name, args = '{}'] = process.argv.slice(2);
const bridge = new URL(url);
try {
  const res = await fetch(`${bridge.origin}/invoke/${name}`, {
    method: 'POST',
    headers: { 'X-Cairnstone-Token': bridge.searchParams.get('token'), 'Content-Type': 'application/json' },
    body: args,
    signal: AbortSignal.timeout(120_000),
  });
  console.log(await res.text());
  process.exit(res.ok ? 0 : 3);
} catch (e) {
  console.log(`no answer: ${e.cause?.code ?? e.message}`);
  process.exit(4);
}
