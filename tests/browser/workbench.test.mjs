// The workbench in a real browser: what a person sees and does on the page, against
// `corvane serve` with the real plug-in. Each test gets a server of its own; every run saves
// screenshots of the page into the artefacts folder.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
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
async function open(t, args = []) {
  const server = await startServer(args);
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
    const stopped = await server.stop();
    assert.equal(stopped.code, 0, stopped.err);
    assert.match(stopped.out, /corvane serve: stopped\n$/);
    assert.deepEqual(outside, [], 'the page loads nothing from elsewhere');
    assert.deepEqual(failures, [], 'no script error on the page');
  });
  return { server, page, context };
}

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
                      gradient: '.strip canvas', button: 'button.command' };
    assert.equal(await line.locator(widgets[control.control]).count(), 1, control.name);
    assert.equal(await line.evaluate((e) => e.classList.contains('greyed')), !control.enabled,
                 control.name);
  }
  // Groups as the description has them; a slider wherever the description gives a range.
  assert.deepEqual(await page.locator('.group > summary').allTextContents(), view.groups);
  assert.equal(await page.locator('.slider').count(), view.controls.filter((c) => c.slider).length);
  assert.equal(await row(page, 'CORVANE_ROTATION').locator('.unit').textContent(), 'rad');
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
  const rotation = row(page, 'CORVANE_ROTATION');
  for (const [text, message] of [
    ['9', '--set CORVANE_ROTATION=9: 9 is above the maximum 6.283185307179586'],
    ['half', '--set CORVANE_ROTATION=half: "half" is not a finite number'],
  ]) {
    await typeValue(page, 'CORVANE_ROTATION', text);
    await rotation.locator('.message').filter({ hasText: message }).waitFor();
    assert.equal(await rotation.locator('.message').textContent(), message);
    // The last good value is back in the field, and stays in force.
    await page.waitForFunction(
      () => document.querySelector('.row[data-name=CORVANE_ROTATION] .field').value === '0');
  }
  assert.equal(await paintCount(page), painted);
  assert.equal(await previewHash(page), before);
  // A good value takes the message away.
  await typeValue(page, 'CORVANE_ROTATION', '0.5');
  await waitForPaint(page, painted);
  assert.equal(await rotation.locator('.message').isHidden(), true);
  assert.notEqual(await previewHash(page), before);
});

test('the gradient editor adds, moves and deletes knots, and the preview follows', async (t) => {
  const { page } = await open(t);
  const gradient = row(page, 'CORVANE_GRADIENT');
  const knots = gradient.locator('.knot');
  assert.equal(await knots.count(), 5);
  const original = await previewHash(page);

  let painted = await paintCount(page);
  await gradient.locator('.knot-add').click();
  await page.waitForFunction(() => document.querySelectorAll('.gradient .knot').length === 6);
  await waitForPaint(page, painted);
  const added = await previewHash(page);
  assert.notEqual(added, original);
  const view = await describeJson(page, await selectedShader(page));
  const stored = view.controls.find((c) => c.name === 'CORVANE_GRADIENT').value.knots;
  assert.equal(stored.length, 6);
  assert.equal(stored[5].position, 0.125);  // the middle of the widest gap, the first of four

  // The new knot gets a colour of its own from the picker.
  painted = await paintCount(page);
  await gradient.locator('.knot-color').evaluate((input) => {
    input.value = '#ff2000';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await waitForPaint(page, painted);
  assert.notEqual(await previewHash(page), added);

  // Dragged along the strip: one gesture, so one undo takes it back whole.
  const strip = await gradient.locator('.strip').boundingBox();
  const handle = await knots.nth(5).boundingBox();
  const beforeDrag = await previewHash(page);
  painted = await paintCount(page);
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 10; ++i) {
    await page.mouse.move(handle.x + handle.width / 2 + (strip.width * 0.5 * i) / 10,
                          handle.y + handle.height / 2);
  }
  await page.mouse.up();
  await page.waitForSelector('body[data-idle=true]');
  const moved = await describeJson(page, await selectedShader(page));
  assert.ok(moved.controls.find((c) => c.name === 'CORVANE_GRADIENT').value.knots[5].position > 0.5);
  await waitForPaint(page, painted);
  painted = await paintCount(page);
  await page.locator('#undo').click();
  await waitForPaint(page, painted);
  assert.equal(await previewHash(page), beforeDrag);

  // Deleting the chosen knot leaves five again.
  painted = await paintCount(page);
  await gradient.locator('.knot-delete').click();
  await page.waitForFunction(() => document.querySelectorAll('.gradient .knot').length === 5);
  await waitForPaint(page, painted);
});

test('set-up shows what channel 7 holds and updates the scene panel', async (t) => {
  const { page } = await open(t);
  assert.equal(await page.locator('.tree [data-shader]').count(), 1);
  await row(page, 'CORVANE_CMD_MATERIAL_SETUP').locator('button').click();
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
  assert.equal(await row(page, 'CORVANE_CMD_MATERIAL_SETUP').locator('button').isDisabled(), true);
  // A reload keeps the choice: the address names the shader.
  const chosen = await selectedShader(page);
  await page.reload();
  await page.waitForSelector('body[data-ready=true]');
  assert.equal(await selectedShader(page), chosen);
});

test('About shows its text in a modal dialog; Help opens the served document', async (t) => {
  const { page, context, server } = await open(t);
  await row(page, 'CORVANE_CMD_ABOUT').locator('button').click();
  const dialog = page.locator('#message-box');
  await dialog.waitFor({ state: 'visible' });
  assert.equal(await page.locator('#message-heading').textContent(), 'About');
  const text = await page.locator('#message-text').textContent();
  assert.equal(text.split('\n').length, 3);
  assert.match(text, /^Corvane shader\nVersion 1\.0\n/);
  await page.locator('#message-close').click();
  await dialog.waitFor({ state: 'hidden' });

  const opened = context.waitForEvent('page');
  await row(page, 'CORVANE_CMD_HELP').locator('button').click();
  const help = await opened;
  assert.equal(help.url(), `${server.url}api/help`);
  const document = await page.request.get(`${server.url}api/help`);
  assert.equal(document.headers()['content-type'], 'application/pdf');
  assert.equal((await document.body()).subarray(0, 5).toString(), '%PDF-');
});

test('save then load gives the same describe; another engine greys its controls', async (t) => {
  const { page } = await open(t);
  let painted = await paintCount(page);
  await row(page, 'CORVANE_RING3_ENABLE').locator('input').check();
  await typeValue(page, 'CORVANE_ROTATION', '0.75');
  await page.waitForFunction(() => window.corvanePaints.length > 0 &&
    document.querySelector('.row[data-name=CORVANE_ROTATION] .field').value === '0.75');
  const saved = await describeJson(page, await selectedShader(page));

  const download = page.waitForEvent('download');
  await page.locator('#save').click();
  const file = await (await download).path();
  const text = readFileSync(file, 'utf8');
  assert.equal(JSON.parse(text).render, 'Corvane');

  await typeValue(page, 'CORVANE_ROTATION', '2');
  await page.waitForFunction(
    () => document.querySelector('.row[data-name=CORVANE_ROTATION] .field').value === '2');
  painted = await paintCount(page);
  await page.locator('#load').setInputFiles(file);
  await page.locator('#status').filter({ hasText: 'loaded' }).waitFor();
  await waitForPaint(page, painted);
  assert.deepEqual(await describeJson(page, await selectedShader(page)), saved);
  assert.equal(await row(page, 'CORVANE_ROTATION').locator('.field').inputValue(), '0.75');

  // The same file with another render engine: Material Flag and the set-up button grey out.
  const engine = JSON.parse(text);
  engine.documents[0].renderSettings = { 5300: 1234 };
  const other = join(ensureArtifacts(), 'engine-1234.json');
  writeFileSync(other, JSON.stringify(engine));
  await page.locator('#load').setInputFiles(other);
  await page.waitForFunction(() => document.querySelector('.row[data-name=CORVANE_MATERIAL_FLAG]').classList.contains('greyed'));
  assert.equal(await row(page, 'CORVANE_MATERIAL_FLAG').locator('input').isDisabled(), true);
  assert.equal(await row(page, 'CORVANE_CMD_MATERIAL_SETUP').locator('button').isDisabled(), true);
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
  const dragged = await previewHash(page);
  assert.notEqual(dragged, first);

  painted = await paintCount(page);
  await page.locator('body').press('Control+z');
  await waitForPaint(page, painted);
  assert.equal(await row(page, 'CORVANE_RING1_WIDTH').locator('.field').inputValue(), '0.15');
  assert.equal(await previewHash(page), first);

  painted = await paintCount(page);
  await page.locator('body').press('Control+Shift+z');
  await waitForPaint(page, painted);
  assert.equal(await previewHash(page), dragged);

  // Nothing further to redo: said so, and nothing changes.
  await page.locator('body').press('Control+Shift+z');
  await page.locator('#status').filter({ hasText: 'nothing to redo' }).waitFor();
  await page.screenshot({ path: join(ensureArtifacts(), 'workbench-layers.png') });
});
