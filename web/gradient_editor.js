// The gradient editor: the gradient drawn on a strip by the host's own lookup, its knots as
// handles on it (click to choose, drag to move, double-click the strip to add), and the chosen
// knot's colour, position, interpolation, brightness and bias. Every edit is sent as the whole
// gradient in the --set knot syntax.
import { formatNumber, newGesture } from './values.js';

const interpolations = ['step', 'linear', 'smooth', 'cubic'];
const stripWidth = 256;

const hex = (value) => Math.round(Math.min(1, Math.max(0, value)) * 255).toString(16).padStart(2, '0');
const colorHex = ([r, g, b]) => `#${hex(r)}${hex(g)}${hex(b)}`;

function knotText(knot) {
  const color = Array.isArray(knot.color) ? knot.color.map(formatNumber).join('/') : knot.color;
  return [formatNumber(knot.position), color, knot.interpolation,
          formatNumber(knot.brightness), formatNumber(knot.bias)].join(':');
}

function field(labelText, className) {
  const label = document.createElement('label');
  label.className = `knot-field ${className}`;
  const span = document.createElement('span');
  span.textContent = labelText;
  label.append(span);
  return label;
}

export class GradientEditor {
  constructor(control, actions) {
    this.name = control.name;
    this.actions = actions;
    this.knots = [];
    this.chosen = 0;
    this.enabled = true;

    this.element = document.createElement('div');
    this.element.className = 'gradient';
    this.bar = document.createElement('div');
    this.bar.className = 'strip';
    this.canvas = document.createElement('canvas');
    this.canvas.width = stripWidth;
    this.canvas.height = 1;
    this.handles = document.createElement('div');
    this.handles.className = 'handles';
    this.bar.append(this.canvas, this.handles);
    this.bar.addEventListener('dblclick', (event) => this.addAt(this.positionOf(event)));

    const props = document.createElement('div');
    props.className = 'knot-props';
    this.color = document.createElement('input');
    this.color.type = 'color';
    this.color.className = 'knot-color';
    this.color.title = 'knot colour';
    this.color.addEventListener('input', () => {
      if (!this.colorGesture) this.colorGesture = newGesture();
      this.edit({ color: this.color.value }, this.colorGesture);
    });
    this.color.addEventListener('change', () => { this.colorGesture = 0; });

    const position = field('Position', 'knot-position');
    this.position = this.numberField(position, 'position');
    const interpolation = field('Interpolation', 'knot-interpolation');
    this.interpolation = document.createElement('select');
    for (const name of interpolations) {
      const option = document.createElement('option');
      option.value = name;
      option.textContent = name;
      this.interpolation.append(option);
    }
    this.interpolation.addEventListener('change', () => this.edit({ interpolation: this.interpolation.value }));
    interpolation.append(this.interpolation);
    const brightness = field('Brightness', 'knot-brightness');
    this.brightness = this.numberField(brightness, 'brightness');
    const bias = field('Bias', 'knot-bias');
    this.bias = this.numberField(bias, 'bias');

    this.add = document.createElement('button');
    this.add.type = 'button';
    this.add.className = 'knot-add';
    this.add.textContent = 'Add knot';
    this.add.title = 'add a knot in the widest gap (or double-click the strip)';
    this.add.addEventListener('click', () => this.addAt(this.widestGap()));
    this.remove = document.createElement('button');
    this.remove.type = 'button';
    this.remove.className = 'knot-delete';
    this.remove.textContent = 'Delete knot';
    this.remove.addEventListener('click', () => this.deleteChosen());

    props.append(this.color, position, interpolation, brightness, bias, this.add, this.remove);
    this.element.append(this.bar, props);
  }

  numberField(label, key) {
    const input = document.createElement('input');
    input.type = 'text';
    input.inputMode = 'decimal';
    input.spellcheck = false;
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        this.edit({ [key]: input.value.trim() });
      }
    });
    input.addEventListener('change', () => this.edit({ [key]: input.value.trim() }));
    label.append(input);
    return input;
  }

  focusTarget() { return this.color; }

  update(control) {
    const gradient = control.value;
    this.knots = gradient ? gradient.knots.map((knot) => ({ ...knot })) : [];
    this.chosen = Math.min(this.chosen, Math.max(0, this.knots.length - 1));
    this.drawHandles();
    this.showChosen();
    // The strip is asked for again only when the gradient changed.
    const drawn = JSON.stringify(gradient);
    if (drawn !== this.drawn) {
      this.drawn = drawn;
      this.refreshStrip();
    }
  }

  enable(on) {
    this.enabled = on;
    for (const input of this.element.querySelectorAll('input, select, button')) input.disabled = !on;
    this.remove.disabled = !on || this.knots.length <= 1;
  }

  async refreshStrip() {
    const answer = await this.actions.strip(this.name, stripWidth);
    if (!answer.ok) return;
    const bitmap = await createImageBitmap(answer.data);
    this.canvas.getContext('2d').drawImage(bitmap, 0, 0);
    bitmap.close();
  }

  // Handles are kept while their number stays, so that a knot being dragged keeps its pointer.
  drawHandles() {
    if (this.handles.children.length !== this.knots.length) {
      this.handles.replaceChildren(...this.knots.map((_, index) => {
        const handle = document.createElement('button');
        handle.type = 'button';
        handle.dataset.index = index;
        handle.addEventListener('pointerdown', (event) => this.drag(event, index));
        handle.addEventListener('dblclick', (event) => event.stopPropagation());
        return handle;
      }));
    }
    this.knots.forEach((knot, index) => {
      const handle = this.handles.children[index];
      handle.className = index === this.chosen ? 'knot chosen' : 'knot';
      if (index !== this.dragged) handle.style.left = `${knot.position * 100}%`;
      handle.style.setProperty('--knot', colorHex(knot.color));
      handle.title = `knot ${index + 1} at ${formatNumber(knot.position)}`;
    });
  }

  showChosen() {
    const knot = this.knots[this.chosen];
    if (!knot) return;
    this.color.value = colorHex(knot.color);
    this.position.value = formatNumber(knot.position);
    this.interpolation.value = knot.interpolation;
    this.brightness.value = formatNumber(knot.brightness);
    this.bias.value = formatNumber(knot.bias);
  }

  positionOf(event) {
    const box = this.bar.getBoundingClientRect();
    const position = (event.clientX - box.left) / box.width;
    return Math.min(1, Math.max(0, Math.round(position * 1000) / 1000));
  }

  // Sends the gradient with the chosen knot changed as `changes` says.
  edit(changes, gesture) {
    const knots = this.knots.map((knot, index) => (index === this.chosen ? { ...knot, ...changes } : knot));
    this.send(knots, gesture);
  }

  send(knots, gesture) {
    if (!this.enabled) return;
    this.actions.set(this.name, knots.map(knotText).join(','), gesture);
  }

  drag(event, index) {
    if (!this.enabled) return;
    event.preventDefault();
    this.chosen = index;
    this.drawHandles();
    this.showChosen();
    const gesture = newGesture();
    const handle = this.handles.children[index];
    handle.setPointerCapture(event.pointerId);
    this.dragged = index;
    const move = (moved) => {
      const position = this.positionOf(moved);
      handle.style.left = `${position * 100}%`;
      this.edit({ position }, gesture);
    };
    const end = () => {
      this.dragged = undefined;
      this.drawHandles();
      handle.removeEventListener('pointermove', move);
      handle.removeEventListener('pointerup', end);
      handle.removeEventListener('pointercancel', end);
    };
    handle.addEventListener('pointermove', move);
    handle.addEventListener('pointerup', end);
    handle.addEventListener('pointercancel', end);
  }

  // The colour the strip shows at `position`, as the new knot's colour.
  colorAt(position) {
    const x = Math.min(stripWidth - 1, Math.floor(position * stripWidth));
    const [r, g, b] = this.canvas.getContext('2d').getImageData(x, 0, 1, 1).data;
    return `#${[r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('')}`;
  }

  widestGap() {
    const positions = this.knots.map((knot) => knot.position).sort((a, b) => a - b);
    let best = 0.5;
    let width = -1;
    for (let i = 0; i + 1 < positions.length; ++i) {
      if (positions[i + 1] - positions[i] > width) {
        width = positions[i + 1] - positions[i];
        best = (positions[i] + positions[i + 1]) / 2;
      }
    }
    return Math.round(best * 1000) / 1000;
  }

  addAt(position) {
    if (!this.enabled) return;
    const knot = { position, color: this.colorAt(position), interpolation: 'smooth', brightness: 1, bias: 0.5 };
    this.chosen = this.knots.length;
    this.send([...this.knots, knot]);
  }

  deleteChosen() {
    if (this.knots.length <= 1) return;
    const knots = this.knots.filter((_, index) => index !== this.chosen);
    this.chosen = Math.max(0, this.chosen - 1);
    this.send(knots);
  }
}
