// The preview: the chosen shader rendered by the host's render driver at the size and channel
// code the user picks, asked for again after every change. At most one preview is asked for at a
// time; changes that come meanwhile are folded into one request when it returns, so the newest
// change always wins and a dragged slider never queues renders.
//
// It is shown pixel for pixel (1:1) unless zoomed; the wheel zooms about the pointer and a drag
// pans. "Tile 2×2" shows four copies side by side, to see how the pattern meets itself; "Compare"
// keeps the picture as it is now as "before" and shows it left of a line that can be dragged,
// the newest preview right of it.
import * as api from './api.js';

const sizes = [256, 384, 512, 768, 1024];
const zooms = [0.25, 0.5, 1, 2, 4, 8];

function option(value, text) {
  const element = document.createElement('option');
  element.value = String(value);
  element.textContent = text;
  return element;
}

function toggle(text, id, title) {
  const button = document.createElement('button');
  button.type = 'button';
  button.id = id;
  button.className = 'toggle';
  button.textContent = text;
  button.title = title;
  button.setAttribute('aria-pressed', 'false');
  return button;
}

export class PreviewPanel {
  // `onBusy` hears whenever `busy` changes, `onView` when another view is chosen; the size,
  // channel and view controls go into `tools`.
  constructor(root, tools, onBusy = () => {}, onView = () => {}) {
    this.onBusy = onBusy;
    this.onView = onView;
    this.shader = null;
    this.busy = false;
    this.again = false;
    this.requested = 0;
    this.revision = 0;  // the newest revision a preview was asked for
    this.zoom = 1;
    this.pan = [0, 0];
    this.split = 0.5;

    const options = document.createElement('div');
    options.className = 'preview-options';
    const sizeLabel = document.createElement('label');
    sizeLabel.textContent = 'Size ';
    this.size = document.createElement('select');
    this.size.id = 'preview-size';
    for (const size of sizes) this.size.append(option(size, `${size} × ${size}`));
    this.size.value = '512';
    sizeLabel.append(this.size);
    const channelLabel = document.createElement('label');
    channelLabel.textContent = 'Channel ';
    this.channel = document.createElement('select');
    this.channel.id = 'preview-channel';
    for (let code = 0; code <= 15; ++code) this.channel.append(option(code, String(code)));
    channelLabel.append(this.channel);
    this.setGainNote(false);
    const viewLabel = document.createElement('label');
    viewLabel.textContent = 'View ';
    this.view = document.createElement('select');
    this.view.id = 'preview-view';
    this.view.title = 'the display and view the pictures are shown through';
    viewLabel.append(this.view);
    this.view.addEventListener('change', () => {
      this.refresh();
      this.onView();
    });
    this.size.addEventListener('change', () => this.refresh());
    this.channel.addEventListener('change', () => this.refresh());

    const view = document.createElement('div');
    view.className = 'preview-view';
    const zoomOut = document.createElement('button');
    zoomOut.type = 'button';
    zoomOut.textContent = '−';
    zoomOut.title = 'zoom out';
    zoomOut.addEventListener('click', () => this.setZoom(this.step(-1)));
    this.zoomLabel = document.createElement('button');
    this.zoomLabel.type = 'button';
    this.zoomLabel.id = 'preview-zoom';
    this.zoomLabel.title = 'back to 1:1';
    this.zoomLabel.addEventListener('click', () => this.setZoom(1, true));
    const zoomIn = document.createElement('button');
    zoomIn.type = 'button';
    zoomIn.textContent = '+';
    zoomIn.title = 'zoom in';
    zoomIn.addEventListener('click', () => this.setZoom(this.step(1)));
    const fit = document.createElement('button');
    fit.type = 'button';
    fit.textContent = 'Fit';
    fit.title = 'fit the picture into the panel';
    fit.addEventListener('click', () => this.fit());
    this.tileButton = toggle('Tile 2×2', 'preview-tile', 'four copies side by side: how the pattern meets itself');
    this.tileButton.addEventListener('click', () => this.setTiled(!this.tiled));
    this.compareButton = toggle('Compare', 'preview-compare', 'keep this picture as "before" and show the newest beside it');
    this.compareButton.addEventListener('click', () => this.setCompare(!this.comparing));
    view.append(zoomOut, this.zoomLabel, zoomIn, fit, this.tileButton, this.compareButton);
    options.append(sizeLabel, channelLabel, viewLabel, view);
    tools.append(options);

    this.stage = document.createElement('div');
    this.stage.className = 'stage';
    this.layer = document.createElement('div');
    this.layer.className = 'layer';
    this.canvas = document.createElement('canvas');
    this.canvas.id = 'preview-canvas';
    this.canvas.width = 512;
    this.canvas.height = 512;
    this.tiles = document.createElement('canvas');
    this.tiles.id = 'preview-tiles';
    this.tiles.hidden = true;
    this.before = document.createElement('canvas');
    this.before.id = 'preview-before';
    this.before.hidden = true;
    this.splitter = document.createElement('div');
    this.splitter.className = 'splitter';
    this.splitter.hidden = true;
    this.splitter.title = 'drag: before on the left, now on the right';
    this.layer.append(this.canvas, this.tiles, this.before, this.splitter);
    this.stage.append(this.layer);
    this.panning();

    this.info = document.createElement('div');
    this.info.className = 'preview-info';
    this.info.id = 'preview-info';
    root.append(this.stage, this.info);
    this.place();
  }

  // The channel menu says what the editor shows of the channel gain: it applies to samples of
  // code 7, and is greyed where the shader does not sit in channel 7.
  setGainNote(gainEnabled) {
    const seven = this.channel.options[7];
    seven.textContent = gainEnabled ? '7 (Channel Gain applies)'
                                    : '7 (Channel Gain greyed: not in channel 7)';
  }

  // The view menu: one entry per display and view of the server's colour config, its own first
  // chosen. `views` is the answer of /api/views.
  setViews(views) {
    this.view.replaceChildren(...views.displays.flatMap((d) => d.views.map((v) => {
      const entry = option(JSON.stringify([d.display, v]), `${d.display} · ${v}`);
      entry.selected = d.display === views.display && v === views.view;
      return entry;
    })));
  }

  // The display and view chosen, as the picture requests take them.
  displayView() {
    if (!this.view.value) return {};
    const [display, view] = JSON.parse(this.view.value);
    return { display, view };
  }

  show(shader) {
    this.shader = shader;
    this.refresh();
  }

  // Asks for a new preview, now or as soon as the one on its way is back. With the scene's
  // `revision`, only once for it: a change's answer and its event both ask.
  refresh(revision) {
    if (this.shader === null) return;
    if (revision !== undefined) {
      if (revision <= this.revision) return;
      this.revision = revision;
    }
    this.requested = performance.now();
    if (this.busy) {
      this.again = true;
      return;
    }
    this.fetch();
  }

  async fetch() {
    this.busy = true;
    this.onBusy();
    this.again = false;
    const requested = this.requested;
    const shader = this.shader;
    const answer = await api.preview(shader, Number(this.size.value), Number(this.channel.value),
                                     this.displayView());
    if (answer.ok && shader === this.shader) {
      await this.paint(answer, requested);
    } else if (answer.status !== 409) {
      // Refused or gone: the last image stays, with the reason beside it.
      this.info.textContent = answer.error;
      this.info.classList.add('failed');
    }
    this.busy = false;
    if (this.again) {
      this.fetch();
    } else {
      this.onBusy();
    }
  }

  async paint(answer, requested) {
    // The values as the server wrote them: no colour management on the way to the canvas.
    const bitmap = await createImageBitmap(answer.data, { colorSpaceConversion: 'none' });
    const resized = this.canvas.width !== bitmap.width || this.canvas.height !== bitmap.height;
    if (resized) {
      this.canvas.width = bitmap.width;
      this.canvas.height = bitmap.height;
    }
    this.canvas.getContext('2d').drawImage(bitmap, 0, 0);
    const { width, height } = bitmap;
    if (this.tiled) this.drawTiles(bitmap);
    bitmap.close();
    if (resized || !this.placed) this.firstPlace();
    const server = api.serverTiming(answer.headers);
    await new Promise((resolve) => requestAnimationFrame(resolve));
    const painted = performance.now();
    this.info.classList.remove('failed');
    this.info.textContent = `${width} × ${height} · render ${server.render.toFixed(1)} ms · ` +
                            `encode ${server.encode.toFixed(1)} ms · shown after ${(painted - requested).toFixed(0)} ms`;
    document.dispatchEvent(new CustomEvent('corvane:painted', {
      detail: { requested, painted, width, height, render: server.render, encode: server.encode },
    }));
  }

  drawTiles(source) {
    const { width, height } = this.canvas;
    this.tiles.width = width * 2;
    this.tiles.height = height * 2;
    const context = this.tiles.getContext('2d');
    for (const [x, y] of [[0, 0], [1, 0], [0, 1], [1, 1]]) {
      context.drawImage(source || this.canvas, x * width, y * height);
    }
  }

  setTiled(on) {
    this.tiled = on;
    this.tileButton.setAttribute('aria-pressed', String(on));
    if (on) this.drawTiles();
    this.tiles.hidden = !on;
    this.canvas.hidden = on;
    if (on && this.comparing) this.setCompare(false);
    this.place();
  }

  setCompare(on) {
    this.comparing = on;
    this.compareButton.setAttribute('aria-pressed', String(on));
    if (on) {
      if (this.tiled) this.setTiled(false);
      this.before.width = this.canvas.width;
      this.before.height = this.canvas.height;
      this.before.getContext('2d').drawImage(this.canvas, 0, 0);
    }
    this.before.hidden = !on;
    this.splitter.hidden = !on;
    this.place();
  }

  step(direction) {
    const next = direction > 0 ? zooms.find((z) => z > this.zoom + 1e-9)
                               : [...zooms].reverse().find((z) => z < this.zoom - 1e-9);
    return next || this.zoom;
  }

  // A new size is shown 1:1 where it fits the panel, else fitted into it (100% is a click away).
  firstPlace() {
    this.placed = true;
    const box = this.stage.getBoundingClientRect();
    const fits = this.canvas.width <= box.width && this.canvas.height <= box.height;
    if (fits || box.width === 0) this.setZoom(1, true);
    else this.fit();
  }

  setZoom(zoom, recentre = false) {
    this.zoom = zoom;
    if (recentre) this.pan = [0, 0];
    this.place();
  }

  fit() {
    const shown = this.tiled ? this.tiles : this.canvas;
    const box = this.stage.getBoundingClientRect();
    this.zoom = Math.min((box.width - 20) / shown.width, (box.height - 20) / shown.height);
    this.pan = [0, 0];
    this.place();
  }

  // The picture at its zoom, centred in the stage and moved by the pan.
  place() {
    const shown = this.tiled ? this.tiles : this.canvas;
    const width = shown.width * this.zoom;
    const height = shown.height * this.zoom;
    this.layer.style.width = `${width}px`;
    this.layer.style.height = `${height}px`;
    this.layer.style.transform = `translate(calc(-50% + ${this.pan[0]}px), calc(-50% + ${this.pan[1]}px))`;
    this.layer.classList.toggle('pixelated', this.zoom > 1);
    this.zoomLabel.textContent = `${Math.round(this.zoom * 100)}%`;
    this.before.style.clipPath = `inset(0 ${(1 - this.split) * 100}% 0 0)`;
    this.splitter.style.left = `${this.split * 100}%`;
  }

  panning() {
    this.stage.addEventListener('wheel', (event) => {
      event.preventDefault();
      const box = this.stage.getBoundingClientRect();
      // The point under the pointer stays put.
      const px = event.clientX - (box.left + box.width / 2) - this.pan[0];
      const py = event.clientY - (box.top + box.height / 2) - this.pan[1];
      const zoom = Math.min(8, Math.max(0.125, this.zoom * (event.deltaY < 0 ? 1.25 : 0.8)));
      const k = zoom / this.zoom;
      this.pan = [this.pan[0] - px * (k - 1), this.pan[1] - py * (k - 1)];
      this.zoom = zoom;
      this.place();
    }, { passive: false });
    this.stage.addEventListener('pointerdown', (event) => {
      event.preventDefault();
      this.stage.setPointerCapture(event.pointerId);
      const splitting = event.target === this.splitter;
      const start = [event.clientX, event.clientY, ...this.pan];
      const move = (moved) => {
        if (splitting) {
          const box = this.layer.getBoundingClientRect();
          this.split = Math.min(1, Math.max(0, (moved.clientX - box.left) / box.width));
        } else {
          this.pan = [start[2] + moved.clientX - start[0], start[3] + moved.clientY - start[1]];
        }
        this.place();
      };
      const end = () => {
        this.stage.removeEventListener('pointermove', move);
        this.stage.removeEventListener('pointerup', end);
        this.stage.classList.remove('dragging');
      };
      this.stage.classList.add('dragging');
      this.stage.addEventListener('pointermove', move);
      this.stage.addEventListener('pointerup', end);
    });
  }
}
