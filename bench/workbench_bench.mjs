// The workbench's latency: from a control change in the page to the new preview painted, over
// 200 changes at 512 x 512, with the server's share (render and encode, from its Server-Timing
// header) apart; then a slider dragged for 2 s, and how many renders it queued on the server.
//
//   node bench/workbench_bench.mjs [--changes N] [--size 512] [--json]
//
// CORVANE_CLI names the built command (default build/default/host/cli/corvane), CORVANE_CHROMIUM
// the browser. Not a test: it prints figures and asserts nothing.
import { launchBrowser, recordPaints, startServer, waitForPaint } from '../tests/browser/harness.mjs';

const options = { changes: 200, size: 512, warmup: 20, json: false };
for (let i = 2; i < process.argv.length; ++i) {
  const arg = process.argv[i];
  if (arg === '--json') options.json = true;
  else if (arg === '--changes') options.changes = Number(process.argv[++i]);
  else if (arg === '--size') options.size = Number(process.argv[++i]);
  else throw new Error(`unknown argument ${arg}`);
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

const summary = (values) => ({
  p50: percentile(values, 50), p95: percentile(values, 95),
  min: Math.min(...values), max: Math.max(...values),
});

// One change typed into the Rotation field and committed; resolves when the preview that shows
// it has been painted.
function change(page, value) {
  return page.evaluate((text) => new Promise((done) => {
    const field = document.querySelector('.row[data-name=CORVANE_ROTATION] .field');
    const start = performance.now();
    const painted = (event) => {
      if (event.detail.requested < start) return;  // a preview asked for before the change
      document.removeEventListener('corvane:painted', painted);
      done({ latency: event.detail.painted - start, render: event.detail.render,
             encode: event.detail.encode });
    };
    document.addEventListener('corvane:painted', painted);
    field.value = text;
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  }), String(value));
}

const stats = async (page) => (await page.evaluate(async () => (await fetch('/api/stats')).json())).previews;

const server = await startServer();
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  await recordPaints(page);
  await page.goto(server.url);
  await page.waitForSelector('body[data-ready=true]');
  await waitForPaint(page, 0);
  await page.locator('#preview-size').selectOption(String(options.size));
  await page.waitForSelector('body[data-idle=true]');

  const results = [];
  for (let i = 0; i < options.warmup + options.changes; ++i) {
    // Rotations, in the degrees the page takes, three apart: never the value before.
    const value = ((i % 120) + 1) * 3 - 180;
    const result = await change(page, value);
    if (i >= options.warmup) results.push(result);
  }
  const latency = summary(results.map((r) => r.latency));
  const share = summary(results.map((r) => r.render + r.encode));
  const render = summary(results.map((r) => r.render));
  const encode = summary(results.map((r) => r.encode));

  // A slider dragged to and fro for 2 s, about one pointer move a frame.
  const before = await stats(page);
  const paintsBefore = await page.evaluate(() => window.corvanePaints.length);
  const slider = page.locator('.row[data-name=CORVANE_RING1_WIDTH] .slider');
  const box = await slider.boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width * 0.15, y);
  await page.mouse.down();
  const start = Date.now();
  let moves = 0;
  while (Date.now() - start < 2000) {
    const phase = ((Date.now() - start) / 1000) % 1;  // one sweep across and back a second
    const at = phase < 0.5 ? phase * 2 : 2 - phase * 2;
    await page.mouse.move(box.x + box.width * (0.05 + 0.9 * at), y);
    ++moves;
    await page.waitForTimeout(16);
  }
  await page.mouse.up();
  await page.waitForSelector('body[data-idle=true]');
  const after = await stats(page);
  const drag = {
    seconds: (Date.now() - start) / 1000,
    pointerMoves: moves,
    previewsPainted: (await page.evaluate(() => window.corvanePaints.length)) - paintsBefore,
    rendered: after.rendered - before.rendered,
    dropped: after.dropped - before.dropped,
    peakQueued: after.peakQueued,
  };

  const figures = { size: options.size, changes: results.length, latency, server: share, render, encode, drag };
  if (options.json) {
    console.log(JSON.stringify(figures, null, 2));
  } else {
    const ms = (s) => `p50 ${s.p50.toFixed(1)} ms, p95 ${s.p95.toFixed(1)} ms (min ${s.min.toFixed(1)}, max ${s.max.toFixed(1)})`;
    console.log(`${results.length} changes at ${options.size} x ${options.size}:`);
    console.log(`  change to painted preview: ${ms(latency)}`);
    console.log(`  server (render + encode):  ${ms(share)}`);
    console.log(`    render:                  ${ms(render)}`);
    console.log(`    encode:                  ${ms(encode)}`);
    console.log(`slider dragged for ${drag.seconds.toFixed(1)} s (${drag.pointerMoves} pointer moves): ` +
                `${drag.previewsPainted} previews painted, ${drag.rendered} rendered, ` +
                `${drag.dropped} dropped; at most ${drag.peakQueued} render queued behind another`);
  }
} finally {
  await browser.close();
  await server.stop();
}
