// The workbench in a real browser: what a person sees and does on the page, against
// `corvane serve` with the real plug-in. Each test gets a server of its own; every run saves
// screenshots of the page into the artefacts folder.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import {
  ensureArtifacts, launchBrowser, paintCount, previewHash, recordPaints, startServer, waitForPaint,
} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// A laptop's screen.
const viewport = { width: 1440, height: 900 };

// A fresh server and page, ready and with its first preview painted. `t.after` stops both and
// checks that the server went down cleanly.
async function open(t, args = [], { server: given } = {}) {
  const server = given || await startServer(args);
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  const page = await context.newPage();
  const outside = [];
  const failures = [];
  page.on('request', (request) => {
    if (!request.url().startsWith(server.url) && !request.url().startsWith('data:') &&
        !request.url().startsWith('blob:')) {
      outside.push(request.url());
    }
  });
  page.on('pageerror', (error) => failures.push(error.message));
  await recordPaints(page);
  await page.goto(server.url);
  await page.waitForSelector('body[data-ready=true]');
  await waitForPaint(page, 0);
  t.after(async () => {
    await context.close();
    if (!given) {
      const stopped = await server.stop();
      assert.equal(stopped.code, 0, stopped.err);
      assert.match(stopped.out, /corvane serve: stopped\n$/);
    }
    assert.deepEqual(outside, [], 'the page loads nothing from elsewhere');
    assert.deepEqual(failures, [], 'no script error on the page');
  });
  return { server, page, context };
}

// Waits (a bounded while) until the preview's pixels hash to `hash`.
const previewBecomes = async (page, hash) => {
  for (let i = 0; i < 200; ++i) {
    if (await previewHash(page) === hash) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  assert.equal(await previewHash(page), hash);
};
const valueOf = (view, name) => view.controls.find((c) => c.name === name).value;
// Waits until the page shows `text` in the field of control `name`.
const fieldShows = (page, name, text) => page.waitForFunction(
  ([n, v]) => document.querySelector(`.row[data-name=${n}] .field`)?.value === v, [name, text]);

const row = (page, name) => page.locator(`.row[data-name="${name}"]`);
const describeJson = (page, shader) =>
  page.evaluate(async (id) => (await fetch(`/api/describe?shader=${id}`)).json(), shader);
const selectedShader = (page) =>
  page.evaluate(() => Number(document.querySelector('.tree .selected').dataset.shader));

async function typeValue(page, name, text) {
  const field = row(page, name).locator('.field');
  await field.fill(text);
  await field.press('Enter');
}

test('the page loads with every control of the description', async (t) => {
  const { page } = await open(t, ['--scene', 'tests/browser/showcase.json']);
  const view = await describeJson(page, await selectedShader(page));
  const declared = JSON.parse(readFileSync('res/description/XCorvane.json', 'utf8')).parameters;
  assert.deepEqual(view.controls.map((c) => c.name), declared.map((p) => p.name));
  assert.equal(await page.locator('.row[data-id]').count(), view.controls.length);
  for (const control of view.controls) {
    const line = row(page, control.name);
    assert.equal(await line.locator('.label').textContent(), control.label, control.name);
    const widgets = { checkbox: 'input[type=checkbox]', number: 'input.field', choice: 'select',
                      gradient: 'button.gradient-link', button: 'button.command' };
    assert.equal(await line.locator(widgets[control.control]).count(), 1, control.name);
    assert.equal(await line.evaluate((e) => e.classList.contains('greyed')), !control.enabled,
                 control.name);
  }
  // Groups as the description has them; a slider wherever the description gives a range.
  assert.deepEqual(await page.locator('.group > summary').allTextContents(), view.groups);
  assert.equal(await page.locator('.slider').count(), view.controls.filter((c) => c.slider).length);
  // Angles in degrees (stored in radians); each control's sentence of the help document on hover.
  assert.equal(await row(page, 'CORVANE_ROTATION').locator('.unit').textContent(), '°');
  assert.equal(await row(page, 'CORVANE_ROTATION').locator('.field').inputValue(), '22.91831181');
  const help = await page.evaluate(async () => (await fetch('/api/help-texts')).json());
  assert.match(help.CORVANE_ROTATION, /^[A-Z][^\n]*\.$/);  // one sentence
  assert.equal(await row(page, 'CORVANE_ROTATION').getAttribute('title'),
               `${help.CORVANE_ROTATION}\nCORVANE_ROTATION (1023)`);
  // The gradient sits beside the preview, both in view while the attributes scroll.
  assert.equal(await page.locator('.gradient-panel .knot').count(), 5);
  await page.locator('#controls').evaluate((e) => { e.scrollTop = e.scrollHeight; });
  for (const selector of ['#preview-canvas', '.gradient-panel .strip']) {
    const box = await page.locator(selector).boundingBox();
    assert.ok(box.y >= 0 && box.y + box.height <= viewport.height, selector);
  }
  await page.locator('#controls').evaluate((e) => { e.scrollTop = 0; });
  assert.match(await page.locator('#preview-info').textContent(), /512 × 512 · render [\d.]+ ms/);
  // Every Corvane shader of the scene can be chosen, unnamed ones and those in layers too.
  assert.deepEqual(await page.locator('.tree [data-shader] .name').allTextContents(),
                   ['agate', 'rings', '(unnamed)', 'loose']);
  assert.equal(await page.locator('.tree .selected .name').textContent(), 'agate');

  // As an artist would look at the colour: the ring groups folded away.
  for (const group of ['Ring 1', 'Ring 2', 'Ring 3', 'Ring 4', 'Pattern', 'Noise']) {
    await page.locator('.group > summary').filter({ hasText: new RegExp(`^${group}$`) }).click();
  }
  await page.screenshot({ path: join(ensureArtifacts(), 'workbench.png') });
});

test('ring 3 on enables its controls and changes the preview', async (t) => {
  const { page } = await open(t);
  const value = row(page, 'CORVANE_RING3_VALUE');
  assert.equal(await value.locator('.field').isDisabled(), true);
  assert.equal(await row(page, 'CORVANE_RING2_SPREAD').locator('.field').isDisabled(), false);
  const before = await previewHash(page);
  const painted = await paintCount(page);
  await row(page, 'CORVANE_RING3_ENABLE').locator('input').check();
  await waitForPaint(page, painted);
  for (const name of ['CORVANE_RING3_VALUE', 'CORVANE_RING3_WIDTH', 'CORVANE_RING3_SOFTNESS',
                      'CORVANE_RING3_SPREAD']) {
    assert.equal(await row(page, name).locator('.field').isEnabled(), true, name);
    assert.equal(await row(page, name).locator('.slider').isEnabled(), true, name);
  }
  // Ring 2's spread follows the last ring that is on.
  assert.equal(await row(page, 'CORVANE_RING2_SPREAD').locator('.field').isDisabled(), true);
  assert.notEqual(await previewHash(page), before);
});

test('radial colour mode relabels the ring values', async (t) => {
  const { page } = await open(t);
  const labels = () => Promise.all(['CORVANE_RING1_VALUE', 'CORVANE_RING4_VALUE'].map(
    (name) => row(page, name).locator('.label').textContent()));
  assert.deepEqual(await labels(), ['Color Offset', 'Color Offset']);
  const painted = await paintCount(page);
  await row(page, 'CORVANE_COLOR_MODE').locator('select').selectOption({ label: 'Radial' });
  await waitForPaint(page, painted);
  assert.deepEqual(await labels(), ['Brightness', 'Brightness']);
});

test('a refused value shows the command\'s message and keeps the last image', async (t) => {
  const { page } = await open(t);
  const before = await previewHash(page);
  const painted = await paintCount(page);
  const scale = row(page, 'CORVANE_RING_SCALE');
  for (const [text, message] of [
    ['-1', '--set CORVANE_RING_SCALE=-1: -1 is below the minimum 0'],
    ['half', '--set CORVANE_RING_SCALE=half: "half" is not a finite number'],
  ]) {
    await typeValue(page, 'CORVANE_RING_SCALE', text);
    await scale.locator('.message').filter({ hasText: message }).waitFor();
    assert.equal(await scale.locator('.message').textContent(), message);
    // The last good value is back in the field, and stays in force.
    await fieldShows(page, 'CORVANE_RING_SCALE', '1');
  }
  assert.equal(await paintCount(page), painted);
  assert.equal(await previewHash(page), before);
  // A good value takes the message away.
  await typeValue(page, 'CORVANE_RING_SCALE', '1.5');
  await waitForPaint(page, painted);
  assert.equal(await scale.locator('.message').isHidden(), true);
  assert.notEqual(await previewHash(page), before);
});

test('angles are typed in degrees, and every control resets to its default', async (t) => {
  const { page } = await open(t);
  await typeValue(page, 'CORVANE_ROTATION', '90');
  await fieldShows(page, 'CORVANE_ROTATION', '90');
  assert.equal(valueOf(await describeJson(page, await selectedShader(page)), 'CORVANE_ROTATION'),
               Math.PI / 2);
  const reset = row(page, 'CORVANE_ROTATION').locator('.reset');
  assert.equal(await reset.isEnabled(), true);
  await reset.click();
  await fieldShows(page, 'CORVANE_ROTATION', '0');
  assert.equal(await reset.isDisabled(), true);
  // The filter keeps the controls whose label, name or sentence holds the words.
  await page.locator('#filter').fill('noise');
  const shown = await page.locator('.row[data-id]:visible').evaluateAll(
    (rows) => rows.map((r) => r.dataset.name));
  assert.ok(shown.includes('CORVANE_NOISE_SCALE') && shown.includes('CORVANE_NOISE_TYPE'), shown);
  assert.ok(!shown.includes('CORVANE_RING1_WIDTH'), shown);
  assert.equal(await page.locator('.group:visible > summary').filter({ hasText: /^Ring 1$/ }).count(), 0);
  await page.locator('#filter').fill('');
  assert.equal(await row(page, 'CORVANE_RING1_WIDTH').isVisible(), true);
});

test('the gradient editor adds, moves, recolours and deletes knots, and the preview follows', async (t) => {
  const { page } = await open(t);
  const gradient = page.locator('.gradient-panel');
  const knots = gradient.locator('.knot');
  const stored = async () => valueOf(await describeJson(page, await selectedShader(page)), 'CORVANE_GRADIENT').knots;
  assert.equal(await knots.count(), 5);
  const original = await previewHash(page);

  let painted = await paintCount(page);
  await gradient.locator('.knot-add').click();
  await page.waitForFunction(() => document.querySelectorAll('.gradient .knot').length === 6);
  await waitForPaint(page, painted);
  const added = await previewHash(page);
  assert.notEqual(added, original);
  assert.equal((await stored())[5].position, 0.125);  // the middle of the widest gap, the first of four

  // The new knot is the chosen one; the picker's hex field gives it a colour of its own.
  painted = await paintCount(page);
  await gradient.locator('.picker-hex input').fill('#ff2000');
  await gradient.locator('.picker-hex input').press('Enter');
  await waitForPaint(page, painted);
  await page.waitForSelector('body[data-idle=true]');
  assert.deepEqual((await stored())[5].color, [1, 32 / 255, 0]);
  assert.notEqual(await previewHash(page), added);
  // Dragging in the colour square is one gesture: one undo takes it back whole.
  const square = await gradient.locator('.picker-square').boundingBox();
  const beforePick = await previewHash(page);
  painted = await paintCount(page);
  await page.mouse.move(square.x + 20, square.y + 20);
  await page.mouse.down();
  for (let i = 1; i <= 8; ++i) await page.mouse.move(square.x + 20 + i * 15, square.y + 20 + i * 5);
  await page.mouse.up();
  await page.waitForSelector('body[data-idle=true]');
  await waitForPaint(page, painted);
  assert.notEqual(await previewHash(page), beforePick);
  assert.match(await page.locator('#undo').textContent(), /^Undo Gradient: knot recoloured$/);
  await page.locator('#undo').click();
  await previewBecomes(page, beforePick);

  // Dragged along the strip: one gesture too, and it ends where the pointer let go even when
  // the drag's first move is slow on its way.
  const strip = await gradient.locator('.strip').boundingBox();
  const handle = await knots.nth(5).boundingBox();
  await page.waitForSelector('body[data-idle=true]');
  const beforeDrag = await previewHash(page);
  let held = false;
  await page.route('**/api/knot', async (route) => {
    if (!held) {
      held = true;
      await new Promise((resolve) => { setTimeout(resolve, 300); });
    }
    await route.continue();
  });
  painted = await paintCount(page);
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 10; ++i) {
    await page.mouse.move(handle.x + handle.width / 2 + (strip.width * 0.5 * i) / 10,
                          handle.y + handle.height / 2);
  }
  await page.mouse.up();
  await page.waitForSelector('body[data-idle=true]');
  await page.unroute('**/api/knot');
  const dropped = (await stored())[5].position;
  assert.ok(dropped > 0.5, `the knot ended at ${dropped}`);
  await waitForPaint(page, painted);
  await page.waitForSelector('body[data-idle=true]');
  await page.locator('#undo').click();
  await previewBecomes(page, beforeDrag);

  // The position typed; then the chosen knot deleted leaves five again.
  await gradient.locator('.knot-position input').fill('0.6');
  await gradient.locator('.knot-position input').press('Enter');
  await page.waitForFunction(() => document.querySelector('.knot.chosen').style.left === '60%');
  painted = await paintCount(page);
  await gradient.locator('.knot-delete').click();
  await page.waitForFunction(() => document.querySelectorAll('.gradient .knot').length === 5);
  await waitForPaint(page, painted);
});

test('set-up shows what channel 7 holds and updates the scene panel', async (t) => {
  const { page } = await open(t);
  assert.equal(await page.locator('.tree [data-shader]').count(), 1);
  await row(page, 'CORVANE_CMD_MATERIAL_SETUP').locator('button.command').click();
  await page.waitForFunction(() => document.querySelectorAll('.tree [data-shader]').length === 2);
  const copy = page.locator('.tree [data-shader]').filter({ hasText: 'ch 7' });
  assert.equal(await copy.count(), 1);
  assert.match(await copy.textContent(), /Corvane/);
  const report = await page.locator('.report').textContent();
  assert.match(report, /Channel 7: Corvane shader "Corvane" in standard material "Material" \(channel 7\), a copy of this shader/);
  assert.match(report, /Replaced: nothing \(channel 7 was empty\)/);
  assert.match(report, /Entries written: 1027 \(the set-up switch\) = true; 2008 \(the set-up mode\) = 1; 8007 \(channel 7's shader\) = a link to Corvane shader "Corvane" of this material/);

  // The copy in channel 7 can be chosen: there the gain is enabled and the set-up greyed.
  await copy.click();
  await page.waitForFunction(() => document.querySelector('.row[data-name=CORVANE_CHANNEL_GAIN] .field').disabled === false);
  assert.equal(await row(page, 'CORVANE_CMD_MATERIAL_SETUP').locator('button.command').isDisabled(), true);
  // A reload keeps the choice: the address names the shader.
  const chosen = await selectedShader(page);
  await page.reload();
  await page.waitForSelector('body[data-ready=true]');
  assert.equal(await selectedShader(page), chosen);
});

test('About shows its text in a modal dialog; Help opens the served document', async (t) => {
  const { page, context, server } = await open(t);
  await row(page, 'CORVANE_CMD_ABOUT').locator('button.command').click();
  const dialog = page.locator('#message-box');
  await dialog.waitFor({ state: 'visible' });
  assert.equal(await page.locator('#message-heading').textContent(), 'About');
  const text = await page.locator('#message-text').textContent();
  assert.equal(text.split('\n').length, 3);
  assert.match(text, /^Corvane shader\nVersion 1\.0\n/);
  await page.locator('#message-close').click();
  await dialog.waitFor({ state: 'hidden' });

  const opened = context.waitForEvent('page');
  await row(page, 'CORVANE_CMD_HELP').locator('button.command').click();
  const help = await opened;
  assert.equal(help.url(), `${server.url}api/help`);
  const document = await page.request.get(`${server.url}api/help`);
  assert.equal(document.headers()['content-type'], 'application/pdf');
  assert.equal((await document.body()).subarray(0, 5).toString(), '%PDF-');
});

test('save then load gives the same describe; another engine greys its controls', async (t) => {
  const { page } = await open(t);
  let painted = await paintCount(page);
  assert.equal(await page.locator('#unsaved').isHidden(), true);
  await row(page, 'CORVANE_RING3_ENABLE').locator('input').check();
  await typeValue(page, 'CORVANE_ROTATION', '45');
  await fieldShows(page, 'CORVANE_ROTATION', '45');
  await page.locator('#unsaved').waitFor();
  const saved = await describeJson(page, await selectedShader(page));

  const download = page.waitForEvent('download');
  await page.locator('#save').click();
  const file = await (await download).path();
  const text = readFileSync(file, 'utf8');
  assert.equal(JSON.parse(text).render, 'Corvane');
  await page.locator('#unsaved').waitFor({ state: 'hidden' });  // downloaded: saved

  // With unsaved changes, loading asks first; cancelled, nothing changes.
  await typeValue(page, 'CORVANE_ROTATION', '100');
  await fieldShows(page, 'CORVANE_ROTATION', '100');
  await page.locator('#unsaved').waitFor();
  await page.locator('#load').setInputFiles(file);
  await page.locator('#confirm-box').waitFor();
  assert.match(await page.locator('#confirm-text').textContent(), /unsaved changes go with it/);
  await page.locator('#confirm-cancel').click();
  assert.equal(await row(page, 'CORVANE_ROTATION').locator('.field').inputValue(), '100');
  painted = await paintCount(page);
  await page.locator('#load').setInputFiles(file);
  await page.locator('#confirm-ok').click();
  await page.locator('#status').filter({ hasText: 'loaded' }).waitFor();
  await waitForPaint(page, painted);
  assert.deepEqual(await describeJson(page, await selectedShader(page)), saved);
  assert.equal(await row(page, 'CORVANE_ROTATION').locator('.field').inputValue(), '45');

  // The same file with another render engine: Material Flag and the set-up button grey out.
  const engine = JSON.parse(text);
  engine.documents[0].renderSettings = { 5300: 1234 };
  const other = join(ensureArtifacts(), 'engine-1234.json');
  writeFileSync(other, JSON.stringify(engine));
  await page.locator('#load').setInputFiles(other);
  await page.waitForFunction(() => document.querySelector('.row[data-name=CORVANE_MATERIAL_FLAG]').classList.contains('greyed'));
  assert.equal(await row(page, 'CORVANE_MATERIAL_FLAG').locator('input').isDisabled(), true);
  assert.equal(await row(page, 'CORVANE_CMD_MATERIAL_SETUP').locator('button.command').isDisabled(), true);
  assert.equal(await row(page, 'CORVANE_RING1_VALUE').locator('.field').isDisabled(), false);

  // A file the reader refuses says why in one line, and the scene stays as it was.
  const broken = join(ensureArtifacts(), 'broken.json');
  writeFileSync(broken, '{"documents": [}');
  await page.locator('#load').setInputFiles(broken);
  await page.locator('#status.failed').waitFor();
  assert.equal(await page.locator('#status').textContent(),
               'uploaded scene:1:16: syntax error while parsing value - unexpected \'}\'; expected \'[\', \'{\', or a literal');
  assert.equal(await row(page, 'CORVANE_MATERIAL_FLAG').locator('input').isDisabled(), true);
});

test('undo restores the previous preview bit for bit, redo the next', async (t) => {
  const { page } = await open(t, ['--scene', 'tests/reference/layered_scene.json']);
  const first = await previewHash(page);
  // A slider dragged: many changes of one gesture.
  const slider = row(page, 'CORVANE_RING1_WIDTH').locator('.slider');
  const box = await slider.boundingBox();
  let painted = await paintCount(page);
  await page.mouse.move(box.x + box.width * 0.15, box.y + box.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 12; ++i) {
    await page.mouse.move(box.x + box.width * (0.15 + (0.5 * i) / 12), box.y + box.height / 2);
  }
  await page.mouse.up();
  await page.waitForSelector('body[data-idle=true]');
  assert.ok(Number(await row(page, 'CORVANE_RING1_WIDTH').locator('.field').inputValue()) > 0.5);
  await waitForPaint(page, painted);
  await page.waitForSelector('body[data-idle=true]');
  const dragged = await previewHash(page);
  assert.notEqual(dragged, first);

  await page.locator('body').press('Control+z');
  await fieldShows(page, 'CORVANE_RING1_WIDTH', '0.15');
  await previewBecomes(page, first);

  await page.locator('body').press('Control+Shift+z');
  await previewBecomes(page, dragged);

  // Nothing further to redo: said so, and nothing changes.
  await page.locator('body').press('Control+Shift+z');
  await page.locator('#status').filter({ hasText: 'nothing to redo' }).waitFor();
  await page.screenshot({ path: join(ensureArtifacts(), 'workbench-layers.png') });
});

test('set-up says what it will remove first, and Undo takes it back', async (t) => {
  const { page } = await open(t, ['--scene', 'tests/reference/layered_scene.json']);
  await page.locator('.tree [data-shader]').filter({ hasText: 'plain' }).click();
  await page.waitForFunction(() => document.getElementById('editor-title').textContent.includes('"plain"'));
  const setup = row(page, 'CORVANE_CMD_MATERIAL_SETUP').locator('button.command');
  await setup.click();
  await page.locator('#confirm-box').waitFor();
  assert.match(await page.locator('#confirm-text').textContent(),
               /^Channel 7 of the material holds layer shader "stack" with 2 shaders inside \(colour shader, Corvane shader "lit"\)\./);
  await page.locator('#confirm-cancel').click();
  await page.locator('#status').filter({ hasText: 'Set Up not pressed' }).waitFor();
  assert.equal(await page.locator('.tree .node.layer, .tree .line').filter({ hasText: 'stack' }).count(), 1);

  await setup.click();
  await page.locator('#confirm-ok').click();
  await page.locator('.report').filter({ hasText: 'Replaced: layer shader "stack"' }).waitFor();
  assert.equal(await page.locator('.tree .line').filter({ hasText: 'stack' }).count(), 0);
  assert.equal(await page.locator('#undo').textContent(), 'Undo Set Up Material');
  await page.locator('#undo').click();
  await page.locator('#status').filter({ hasText: 'Undid Set Up Material' }).waitFor();
  await page.waitForFunction(() => [...document.querySelectorAll('.tree .line')].some((l) => l.textContent.includes('stack')));
  assert.deepEqual(await page.locator('.tree [data-shader] .name').allTextContents(), ['plain', 'lit']);
  // The page stays on the shader it edits, under its new ID.
  assert.match(await page.locator('#editor-title').textContent(), /"plain"/);
  assert.equal(await page.locator('#redo').textContent(), 'Redo Set Up Material');
  assert.equal(await page.locator('#undo').isDisabled(), true);
});

test('two pages editing one shader keep both edits and show the same values', async (t) => {
  const server = await startServer();
  t.after(async () => {
    const stopped = await server.stop();
    assert.equal(stopped.code, 0, stopped.err);
  });
  const { page: a } = await open(t, [], { server });
  const { page: b } = await open(t, [], { server });
  const shownOn = (page) => page.evaluate(() => ({
    width: document.querySelector('.row[data-name=CORVANE_RING1_WIDTH] .field').value,
    gamma: document.querySelector('.row[data-name=CORVANE_GAMMA] .field').value,
    knots: [...document.querySelectorAll('.gradient .knot')].map((k) => `${k.style.left} ${k.style.getPropertyValue('--knot')}`),
  }));
  // Each changes a value of its own; the other shows it within moments, with who changed it.
  await typeValue(a, 'CORVANE_RING1_WIDTH', '0.3');
  await fieldShows(b, 'CORVANE_RING1_WIDTH', '0.3');
  // How soon: B notes when its Seed field changes, A notes when it sends (one clock for both).
  await b.evaluate(() => {
    window.shownAt = {};
    const field = document.querySelector('.row[data-name=CORVANE_NOISE_SEED] .field');
    setInterval(() => { window.shownAt[field.value] = window.shownAt[field.value] || Date.now(); }, 1);
  });
  const delays = [];
  for (let i = 0; i < 10; ++i) {
    const seed = String(100 + i);
    const sent = await a.evaluate((text) => {
      const at = Date.now();
      fetch('/api/set', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                          body: JSON.stringify({ set: `CORVANE_NOISE_SEED=${text}` }) });
      return at;
    }, seed);
    await fieldShows(b, 'CORVANE_NOISE_SEED', seed);
    // The sampler may not have run since the field changed: then now is the bound.
    delays.push(await b.evaluate((text) => window.shownAt[text] || Date.now(), seed) - sent);
  }
  delays.sort((x, y) => x - y);
  console.log(`# another page shows a change after p50 ${delays[5]} ms, p95 ${delays[9]} ms`);
  assert.ok(delays[9] < 1000, `${delays}`);  // the figure is 100 ms; room for a loaded machine
  await typeValue(b, 'CORVANE_GAMMA', '2');
  await fieldShows(a, 'CORVANE_GAMMA', '2');
  assert.match(await a.locator('#activity').textContent(), /^page \d+: Gamma · /);
  // While B types a colour for knot 4, A moves knot 2 of the one gradient and B's page shows
  // it: what B typed is not overwritten, and both edits stay.
  await b.locator('.gradient .knot').nth(3).click();
  await b.locator('.gradient .picker-hex input').fill('#00ff00');
  await a.evaluate(() => fetch('/api/knot', { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ op: 'move', knot: 1, position: 0.35 }) }));
  await b.waitForFunction(() => document.querySelectorAll('.gradient .knot')[1].style.left === '35%');
  assert.equal(await b.locator('.gradient .picker-hex input').inputValue(), '#00ff00');
  await b.locator('.gradient .picker-hex input').press('Enter');
  for (const page of [a, b]) {
    await page.waitForFunction(() => {
      const knots = [...document.querySelectorAll('.gradient .knot')];
      return knots[1].style.left === '35%' && knots[3].style.getPropertyValue('--knot') === '#00ff00';
    });
  }
  await a.waitForSelector('body[data-idle=true]');
  await b.waitForSelector('body[data-idle=true]');
  assert.deepEqual(await shownOn(a), await shownOn(b));
  const knots = valueOf(await describeJson(a, await selectedShader(a)), 'CORVANE_GRADIENT').knots;
  assert.equal(knots[1].position, 0.35);
  assert.deepEqual(knots[3].color, [0, 1, 0]);

  // Undo on B names what it undoes and both pages follow; the buttons grey when nothing is left.
  assert.match(await b.locator('#undo').textContent(), /^Undo Gradient: knot (moved|recoloured)$/);
  for (let i = 0; i < 14; ++i) {
    const label = (await b.locator('#undo').textContent()).replace(/^Undo /, '');
    // Undos of one control say the same words: the line is cleared first, so that the wait is
    // for this click's answer and the next label is read after it.
    await b.evaluate(() => { document.getElementById('status').textContent = ''; });
    await b.locator('#undo').click();
    await b.locator('#status').filter({ hasText: `Undid ${label}` }).waitFor();
  }
  for (const page of [a, b]) {
    await fieldShows(page, 'CORVANE_RING1_WIDTH', '0.15');
    await fieldShows(page, 'CORVANE_GAMMA', '1');
    await page.waitForFunction(() => document.getElementById('undo').disabled);
  }
  assert.deepEqual(await shownOn(a), await shownOn(b));
  assert.equal(await a.locator('#redo').isEnabled(), true);

  // After A's Set Up, B's scene panel follows and B's edits go on as before.
  await row(a, 'CORVANE_CMD_MATERIAL_SETUP').locator('button.command').click();
  await b.waitForFunction(() => document.querySelectorAll('.tree [data-shader]').length === 2);
  await typeValue(b, 'CORVANE_GAMMA', '3');
  await fieldShows(a, 'CORVANE_GAMMA', '3');
  assert.equal(await row(b, 'CORVANE_GAMMA').locator('.message').isHidden(), true);
  await a.screenshot({ path: join(ensureArtifacts(), 'workbench-two-pages.png') });
});

test('a killed server\'s work is offered back by the next one', async (t) => {
  const first = await startServer();
  const file = join(first.state, 'corvane', 'recovery.json');
  {
    const context = await browser.newContext({ viewport });
    const page = await context.newPage();
    await page.goto(first.url);
    await page.waitForSelector('body[data-ready=true]');
    await typeValue(page, 'CORVANE_GAMMA', '2.5');
    await fieldShows(page, 'CORVANE_GAMMA', '2.5');
    await page.locator('#unsaved').waitFor();
    for (let i = 0; i < 100 && !existsSync(file); ++i) await new Promise((r) => setTimeout(r, 20));
    await first.kill();
    await context.close();
  }
  assert.match(readFileSync(file, 'utf8'), /"CORVANE_GAMMA": 2\.5/);
  const { page, server } = await open(t, [], { server: await startServer([], { state: first.state }) });
  t.after(async () => {
    await server.stop();
    rmSync(first.state, { recursive: true, force: true });
  });
  assert.match(server.output(), /an earlier server left unsaved work/);
  await page.locator('#recovery').waitFor();
  assert.match(await page.locator('#recovery-text').textContent(), /^An earlier server left unsaved work \(\d{4}-\d\d-\d\d \d\d:\d\d\)\.$/);
  assert.equal(await row(page, 'CORVANE_GAMMA').locator('.field').inputValue(), '1');
  await page.locator('#recovery-restore').click();
  await fieldShows(page, 'CORVANE_GAMMA', '2.5');
  await page.locator('#recovery').waitFor({ state: 'hidden' });
  assert.equal(await page.locator('#unsaved').isVisible(), true);
  // With unsaved work, closing the tab asks first.
  const asked = page.waitForEvent('dialog');
  await page.close({ runBeforeUnload: true });
  const dialog = await asked;
  assert.equal(dialog.type(), 'beforeunload');
  await dialog.dismiss();
  // Dismissed, the tab stays. It is then closed without asking before its context goes: closing
  // the context straight after the dialog can crash Chromium.
  assert.equal(await page.evaluate(() => document.readyState), 'complete');
  await page.close();
});

test('the preview zooms, pans, tiles 2×2 and compares before with after', async (t) => {
  const { page } = await open(t, ['--scene', 'tests/browser/showcase.json']);
  assert.equal(await page.locator('#preview-zoom').textContent(), '100%');
  const shown = async (selector) => page.locator(selector).boundingBox();
  let box = await shown('#preview-canvas');
  assert.equal(Math.round(box.width), 512);  // pixel for pixel
  await page.locator('.preview-view button', { hasText: '+' }).click();
  assert.equal(await page.locator('#preview-zoom').textContent(), '200%');
  box = await shown('#preview-canvas');
  assert.equal(Math.round(box.width), 1024);
  // A drag pans.
  const stage = await shown('.stage');
  await page.mouse.move(stage.x + 100, stage.y + 100);
  await page.mouse.down();
  await page.mouse.move(stage.x + 160, stage.y + 130);
  await page.mouse.up();
  const moved = await shown('#preview-canvas');
  assert.equal(Math.round(moved.x - box.x), 60);
  assert.equal(Math.round(moved.y - box.y), 30);
  await page.locator('#preview-zoom').click();

  await page.locator('#preview-tile').click();
  const tiles = await page.evaluate(() => {
    const tile = document.getElementById('preview-tiles');
    const one = document.getElementById('preview-canvas');
    const a = tile.getContext('2d').getImageData(0, 0, one.width, one.height).data;
    const b = tile.getContext('2d').getImageData(one.width, one.height, one.width, one.height).data;
    return { width: tile.width, height: tile.height, same: a.every((v, i) => v === b[i]) };
  });
  assert.deepEqual(tiles, { width: 1024, height: 1024, same: true });
  await page.screenshot({ path: join(ensureArtifacts(), 'workbench-tiled.png') });
  await page.locator('#preview-tile').click();

  // Compare: the picture as it was stays on the left of the line, the newest on the right.
  await page.locator('#preview-compare').click();
  const before = await previewHash(page);
  const painted = await paintCount(page);
  await typeValue(page, 'CORVANE_RING_SCALE', '0.6');
  await waitForPaint(page, painted);
  assert.notEqual(await previewHash(page), before);
  const kept = await page.evaluate(async () => {
    const canvas = document.getElementById('preview-before');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const digest = await crypto.subtle.digest('SHA-256', data);
    return `${canvas.width}x${canvas.height}:` + Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
  });
  assert.equal(kept, before);
  assert.equal(await page.locator('.splitter').isVisible(), true);
  await page.screenshot({ path: join(ensureArtifacts(), 'workbench-compare.png') });
});

// Clients that drip their headers a byte a second, from ten loopback addresses, beside a page
// that is being worked in: the page's changes are painted as fast as without them.
test('the page works on while 200 clients drip their headers', async (t) => {
  const { page, server } = await open(t);
  const { port } = new URL(server.url);
  const drippers = [];
  for (let i = 0; i < 200; ++i) {
    const socket = connect({ host: '127.0.0.1', port: Number(port), localAddress: `127.0.0.${2 + (i % 10)}` });
    socket.on('error', () => {});
    socket.write('GET /api/scene HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ');
    drippers.push(socket);
  }
  const drip = setInterval(() => { for (const socket of drippers) socket.write('x'); }, 1000);
  t.after(() => {
    clearInterval(drip);
    for (const socket of drippers) socket.destroy();
  });
  const times = [];
  for (let i = 0; i < 20; ++i) {
    const painted = await paintCount(page);
    const start = Date.now();
    await typeValue(page, 'CORVANE_RING_SCALE', String(1 + (i + 1) / 100));
    await waitForPaint(page, painted);
    times.push(Date.now() - start);
  }
  times.sort((x, y) => x - y);
  await page.waitForSelector('body[data-idle=true]');
  const stats = await page.evaluate(async () => (await fetch('/api/stats')).json());
  console.log(`# change to painted beside 200 dripping clients: p50 ${times[10]} ms, p95 ${times[18]} ms`);
  assert.ok(times[18] < 2000, `p95 ${times[18]} ms`);  // the figure is 100 ms; room for a loaded machine
  assert.equal(stats.previews.open, 0);
});

test('the view menu lists the colour config\'s views and the pictures follow it', async (t) => {
  const { page } = await open(t, ['--ocio-config', 'tests/data/ocio/config.ocio']);
  const choices = await page.locator('#preview-view option').allTextContents();
  assert.deepEqual(choices, ['sRGB · Standard', 'sRGB · Raw', 'Gamma 2.2 · Standard', 'Gamma 2.2 · Raw']);
  assert.equal(await page.locator('#preview-view option:checked').textContent(), 'sRGB · Standard');
  const standard = await previewHash(page);
  const requested = page.waitForRequest((r) => r.url().includes('/api/preview') && r.url().includes('view=Raw'));
  const painted = await paintCount(page);
  await page.locator('#preview-view').selectOption({ label: 'sRGB · Raw' });
  await requested;
  await waitForPaint(page, painted);
  assert.notEqual(await previewHash(page), standard);
});
