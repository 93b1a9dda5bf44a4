// The preview: the chosen shader rendered by the host's render driver at the size and channel
// code the user picks, asked for again after every change. At most one preview is asked for at a
// time; changes that come meanwhile are folded into one request when it returns, so the newest
// change always wins and a dragged slider never queues renders.
import * as api from './api.js';

const sizes = [256, 384, 512, 768, 1024];

function option(value, text) {
  const element = document.createElement('option');
  element.value = String(value);
  element.textContent = text;
  return element;
}

export class PreviewPanel {
  // `onBusy` hears whenever `busy` changes.
  constructor(root, onBusy = () => {}) {
    this.onBusy = onBusy;
    this.shader = null;
    this.busy = false;
    this.again = false;
    this.requested = 0;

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
    for (let code = 0; code <= 15; ++code) {
      this.channel.append(option(code, code === 7 ? '7 (gain applies)' : String(code)));
    }
    channelLabel.append(this.channel);
    options.append(sizeLabel, channelLabel);
    this.size.addEventListener('change', () => this.refresh());
    this.channel.addEventListener('change', () => this.refresh());

    const stage = document.createElement('div');
    stage.className = 'stage';
    this.canvas = document.createElement('canvas');
    this.canvas.id = 'preview-canvas';
    this.canvas.width = 512;
    this.canvas.height = 512;
    stage.append(this.canvas);

    this.info = document.createElement('div');
    this.info.className = 'preview-info';
    this.info.id = 'preview-info';
    root.append(options, stage, this.info);
  }

  show(shader) {
    this.shader = shader;
    this.refresh();
  }

  // Asks for a new preview, now or as soon as the one on its way is back.
  refresh() {
    if (this.shader === null) return;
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
    const answer = await api.preview(shader, Number(this.size.value), Number(this.channel.value));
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
    if (this.canvas.width !== bitmap.width || this.canvas.height !== bitmap.height) {
      this.canvas.width = bitmap.width;
      this.canvas.height = bitmap.height;
    }
    this.canvas.getContext('2d').drawImage(bitmap, 0, 0);
    const { width, height } = bitmap;
    bitmap.close();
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
}
