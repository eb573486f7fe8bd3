// The page-side recorder of the real-window page benchmark (bench/window_page_bench.cpp). A bench build of the
// desktop program (CAIRN_PAGE_PROBE=ON) injects this file at document start when CAIRNSTONE_PAGE_PROBE names it,
// calls `answered(name, took)` right after each command's answer has been handed to the page, and runs the lines
// the benchmark writes to its control FIFO; everything posted here lands in the window's trace. The benchmark
// drives real input through the X server and asks this recorder for the same figures that mapSpeed.mjs and
// listSpeed.mjs take in Chromium:
//   - the first frame that shows every project of the map's first answer, from the end of that answer, with its
//     stages in the reply (each worker of the page made, given its work and answered; read from --traces);
//   - frame intervals between start(tag) and the frame after the input that ends an action;
//   - from an input event (its timeStamp: when the page received it) to the frame that shows a condition, with the
//     page's timeline around it: every JSON.parse and fetched body since shortly before the input, the animation
//     frames while waiting, and any performance marks (a scratch build of the page can set them), all in ms from
//     the input.
// The benchmark prepends `window.__cairnProbeOptions = {...}`: tableMode opens the map screen as the table.
(() => {
  const options = window.__cairnProbeOptions ?? {};
  const post = (message) => window.webkit.messageHandlers.cairnstoneProbe.postMessage(JSON.stringify(message));
  if (options.tableMode) localStorage.setItem('cairnstone.map.mode', 'table');

  // The bridge parses each answer just before `answered` is called: the last value parsed is that answer.
  const parse = JSON.parse;
  let lastParsed;
  let lastParse = null;
  const allParses = [];
  JSON.parse = function (text, reviver) {
    const start = performance.now();
    lastParsed = parse.call(JSON, text, reviver);
    lastParse = { start, end: performance.now(), chars: text.length };
    allParses.push(lastParse);
    if (allParses.length > 200) allParses.shift();
    return lastParsed;
  };

  // The stages of each answer read as a response body: sent, headers, first bytes, the number of
  // chunks read (or XMLHttpRequest's progress events, as older builds read bodies), all bytes in (the end of the
  // body's reader, or readyState 4). `answered` takes the last one completed.
  const bodies = [];
  const newBody = () => {
    const stage = { sent: performance.now(), headers: null, first: null, progress: 0, done: null };
    bodies.push(stage);
    if (bodies.length > 20) bodies.shift();
    return stage;
  };
  const send = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.send = function (...args) {
    const stage = newBody();
    this.addEventListener('readystatechange', () => {
      const now = performance.now();
      if (this.readyState === 2) stage.headers = now;
      if (this.readyState === 3) stage.first ??= now;
      if (this.readyState === 4) stage.done = now;
    });
    this.addEventListener('progress', () => (stage.progress += 1));
    return send.apply(this, args);
  };
  const fetchBody = window.fetch;
  const timeChunks = (reader, stage) => {
    const read = reader.read;
    reader.read = function () {
      return read.call(this).then((chunk) => {
        const now = performance.now();
        if (chunk.done) stage.done = now;
        else {
          stage.first ??= now;
          stage.progress += 1;
        }
        return chunk;
      });
    };
    return reader;
  };
  window.fetch = function (...args) {
    const stage = newBody();
    return fetchBody.apply(this, args).then((response) => {
      stage.headers = performance.now();
      const body = response.body;
      if (body) {
        const getReader = body.getReader;
        body.getReader = function (...options) {
          return timeChunks(getReader.apply(this, options), stage);
        };
      }
      return response;
    });
  };
  const lastBody = () => bodies.filter((b) => b.done !== null).sort((a, b) => b.done - a.done)[0] ?? null;

  const answers = new Map();
  let mapCount = null;

  // The page's workers: when each was made, given its work and answered, to tell the map's first frame by stage.
  const workers = [];
  const stageOf = new WeakMap();
  const PageWorker = window.Worker;
  if (PageWorker) {
    window.Worker = class extends PageWorker {
      constructor(...args) {
        super(...args);
        const stage = { made: performance.now(), posted: null, answered: null };
        workers.push(stage);
        stageOf.set(this, stage);
        this.addEventListener('message', () => (stage.answered ??= performance.now()));
      }
      postMessage(...args) {
        const stage = stageOf.get(this);
        if (stage) stage.posted ??= performance.now();
        return super.postMessage(...args);
      }
    };
  }
  const afterFrame = (fn) => requestAnimationFrame(() => setTimeout(fn));

  // Input events as the page receives them, before its own handlers. Wheel events count in notches: a view
  // that is busy gets the notches that came meanwhile as one event (each notch adds 120 to wheelDeltaY).
  const notchesOf = (event) => Math.max(1, Math.round(Math.abs(event.wheelDeltaY || 0) / 120));
  const seen = { wheel: 0, keydown: 0, pointerdown: 0, pointerup: 0, pointermove: 0 };
  const last = {};
  const waiters = new Set();
  for (const type of Object.keys(seen)) {
    window.addEventListener(
      type,
      (event) => {
        seen[type] += type === 'wheel' ? notchesOf(event) : 1;
        last[type] = event.timeStamp;
        for (const w of [...waiters]) w(type, event);
      },
      { capture: true, passive: true },
    );
  }

  const focusedMemory = () => document.querySelector('.review-card.focused')?.dataset.memory;
  const conditions = {
    any: () => () => true,
    card: () => () => document.querySelector('.review-card'),
    next: () => {
      const before = focusedMemory();
      return () => focusedMemory() !== before;
    },
    gone: () => {
      const before = focusedMemory();
      return () => !document.querySelector(`.review-card[data-memory=${JSON.stringify(before)}]`);
    },
    row: () => () => document.querySelector('.table-row'),
    map: () => () => document.querySelector('[data-screen="map"][data-mode="map"]') && !document.querySelector('.table-view'),
  };

  let frames = null;
  const probe = {
    answered(name, took) {
      const value = lastParsed;
      lastParsed = undefined;
      answers.set(name, { at: performance.now(), took, body: lastBody(), parse: lastParse });
      if (name === 'cairn_map' && mapCount === null && Array.isArray(value?.projects)) mapCount = value.projects.length;
    },
    // Frame intervals from now until the frame after the `count`-th `type` event from now.
    start(tag) {
      frames = { list: [], last: performance.now() };
      const own = frames;
      const tick = (t) => {
        if (frames !== own) return;
        own.list.push(t - own.last);
        own.last = t;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      post({ reply: tag });
    },
    // Input the view never delivers (lost in a busy window) ends the wait after `quietMs` without such an
    // event; the frames after the first one that followed the last event are left out.
    stopAfter(tag, type, count, quietMs = 2000) {
      const own = frames;
      const base = seen[type];
      let lastFrame = own.list.length;
      let quiet = null;
      const finish = (keep = null) =>
        requestAnimationFrame(() => {
          if (frames === own) frames = null;
          const list = keep === null ? own.list : own.list.slice(0, keep);
          post({ reply: tag, frames: list.slice(1), seen: seen[type] - base });
        });
      if (count <= 0) return finish();
      const rearm = () => {
        clearTimeout(quiet);
        quiet = setTimeout(() => {
          waiters.delete(wait);
          finish(lastFrame + 1);
        }, quietMs);
      };
      const wait = (t) => {
        if (t !== type) return;
        lastFrame = own.list.length;
        if (seen[type] - base < count) return rearm();
        clearTimeout(quiet);
        waiters.delete(wait);
        finish();
      };
      waiters.add(wait);
      rearm();
    },
    // From the first wheel event to the frame after the `count`-th.
    notches(tag, count) {
      let first = null;
      let n = 0;
      const wait = (type, event) => {
        if (type !== 'wheel') return;
        first ??= event.timeStamp;
        n += notchesOf(event);
        if (n < count) return;
        waiters.delete(wait);
        afterFrame(() => post({ reply: tag, ms: performance.now() - first }));
      };
      waiters.add(wait);
      post({ reply: `${tag}-armed` });
    },
    // From the next `after` event to the frame after the one that first shows the condition.
    arm(tag, condition, after, answer) {
      const done = conditions[condition]();
      const armedAt = performance.now();
      const wait = (type, event) => {
        if (type !== after) return;
        waiters.delete(wait);
        const mark = event.timeStamp;
        const limit = mark + 120_000;
        // Frames more than 50 ms apart while waiting: the page's main thread was busy.
        const gaps = [];
        const ticks = [];
        let lastFrame = performance.now();
        const tick = () => {
          const now = performance.now();
          ticks.push(now);
          if (now - lastFrame > 50) gaps.push([Math.round(lastFrame - mark), Math.round(now - lastFrame)]);
          lastFrame = now;
          if (done()) {
            const shown = now - mark;
            requestAnimationFrame(() => {
              const took = performance.now() - mark;
              const a = answer ? answers.get(answer) : null;
              const fresh = a && a.at >= armedAt;
              const since = (t) => (t === null || t === undefined ? null : Math.round(t - mark));
              const stages = fresh
                ? {
                    sent: since(a.body?.sent),
                    headers: since(a.body?.headers),
                    first: since(a.body?.first),
                    progress: a.body?.progress ?? null,
                    bytes: since(a.body?.done),
                    parse: since(a.parse?.start),
                    parsed: since(a.parse?.end),
                    answered: since(a.at),
                    shown: Math.round(shown),
                    gaps,
                    now: performance.now(),
                    marks: performance.getEntriesByType('mark').filter((m) => m.startTime > mark - 300).map((m) => [Math.round(m.startTime - mark), m.name]),
                    parses: allParses.filter((p) => p.start > mark - 300).map((p) => [Math.round(p.start - mark), Math.round(p.end - mark), p.chars]),
                    bodies: bodies.filter((b) => b.sent > mark - 300).map((b) => ({ sent: since(b.sent), headers: since(b.headers), first: since(b.first), done: since(b.done), n: b.progress })),
                    frames: ticks.map((x) => Math.round(x - mark)),
                  }
                : null;
              post({ reply: tag, took, command: fresh ? a.took : null, arrived: fresh ? a.at - mark : null, stages });
            });
          } else if (performance.now() > limit) post({ reply: tag, took: null });
          else requestAnimationFrame(tick);
        };
        tick();
      };
      waiters.add(wait);
      post({ reply: `${tag}-armed` });
    },
    waitFor(tag, condition) {
      const done = conditions[condition]();
      const tick = () => (done() ? post({ reply: tag }) : requestAnimationFrame(tick));
      tick();
    },
    // The centre of an element, in the page's points (the window's, as the view fills it).
    rect(tag, selector, text = null, nth = 0) {
      const all = [...document.querySelectorAll(selector)].filter((e) => text === null || e.textContent.includes(text));
      const box = all[nth]?.getBoundingClientRect();
      post(box ? { reply: tag, x: box.x + box.width / 2, y: box.y + box.height / 2 } : { reply: tag, missing: selector });
    },
    // How many projects the fitted view shows below the toolbar (as mapSpeed.mjs counts them).
    fit(tag) {
      const canvas = document.querySelector('canvas.map-canvas');
      const { mapScene: scene, mapView: v } = canvas;
      const top = document.querySelector('.map-toolbar').getBoundingClientRect().bottom;
      const inside = scene.clusters.filter((c) => {
        const x = v.x + c.x * v.k;
        const y = v.y + c.y * v.k;
        return x >= 0 && x <= canvas.clientWidth && y >= top && y <= canvas.clientHeight;
      });
      post({ reply: tag, fit: inside.length, of: mapCount });
    },
    // A point of empty background to pan from, as mapSpeed.mjs finds it.
    free(tag) {
      const canvas = document.querySelector('canvas.map-canvas');
      const { mapScene: scene, mapView: v } = canvas;
      const box = canvas.getBoundingClientRect();
      const near = (px, py, x = px - box.left, y = py - box.top) =>
        scene.clusters.some((c) => Math.hypot(v.x + c.x * v.k - x, v.y + c.y * v.k - y) < c.reach * v.k + 8) ||
        scene.frames.some((f) => x >= v.x + f.box.x0 * v.k && x <= v.x + f.box.x1 * v.k && y >= v.y + f.box.y0 * v.k && y <= v.y + f.box.y1 * v.k);
      for (let y = 700; y > 200; y -= 10)
        for (let x = 700; x < 1100; x += 10) {
          if (document.elementFromPoint(x, y) === canvas && !near(x, y)) return post({ reply: tag, x, y });
        }
      post({ reply: tag, missing: 'empty background' });
    },
    // One pointer move after idling: from the move to the frame after it.
    idle(tag) {
      document.querySelector('.map-box').addEventListener(
        'pointermove',
        (event) => {
          const t0 = event.timeStamp;
          afterFrame(() => post({ reply: tag, ms: performance.now() - t0 }));
        },
        { once: true, capture: true },
      );
      post({ reply: `${tag}-armed` });
    },
    // A change to the file, as listSpeed.mjs makes through the bridge: the inbox is read again.
    async rename(tag, n) {
      const map = await window.__cairnstone.invoke('cairn_map', { filter: { days: null, include_empty: true } });
      const project = map.projects[0];
      await window.__cairnstone.invoke('rename_project', { id: project.id, name: `${project.name.replace(/ \d+$/, '')} ${n}` });
      post({ reply: tag });
    },
    elements(tag) {
      post({ reply: tag, count: document.querySelectorAll('.table-view *').length });
    },
  };
  window.__cairnProbe = probe;
  post({ reply: 'injected' });

  // The map's first frame: watched from the start, as mapSpeed.mjs does.
  if (!options.tableMode) {
    const watch = () => {
      const canvas = document.querySelector('canvas.map-canvas');
      const answer = answers.get('cairn_map');
      if (mapCount !== null && canvas?.mapScene?.clusters.length >= mapCount && document.querySelectorAll('[data-project-tag]').length >= mapCount) {
        const since = (t) => (t === null || t === undefined ? null : Math.round(t - answer.at));
        // The projects' places as drawn, their bits hashed (FNV-1a over x and y by project id): a change meant
        // only to make the frame come sooner must leave it the same.
        const placed = new Float64Array(canvas.mapScene.clusters.flatMap((c) => [c.id, c.x, c.y]));
        const order = [...Array(placed.length / 3).keys()].sort((a, b) => placed[3 * a] - placed[3 * b]);
        const bits = new Uint32Array(placed.buffer);
        let hash = 0x811c9dc5;
        for (const i of order) for (let w = 6 * i; w < 6 * i + 6; w++) hash = Math.imul(hash ^ bits[w], 16777619) >>> 0;
        const body = answer.body;
        post({
          reply: 'first-frame',
          ms: performance.now() - answer.at,
          projects: mapCount,
          took: answer.took,
          places: hash.toString(16),
          stages: {
            sent: since(body?.sent),
            first: since(body?.first),
            done: since(body?.done),
            // [name, performance.now()] pairs a scratch build of the page pushed onto window.__log, as mapProfile.mjs reads them.
            log: (window.__log ?? []).map(([name, t]) => `${name} ${since(t)}`).join(', '),
            workers: workers.map((w) => ({ made: since(w.made), posted: since(w.posted), answered: since(w.answered) })),
          },
        });
        return;
      }
      requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
  }
})();
