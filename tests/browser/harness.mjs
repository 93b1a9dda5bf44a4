// What the browser tests and the benchmark share: `corvane serve` on a free loopback port, and
// Debian's chromium driven by Playwright (no browser is downloaded).
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

// The built command: CORVANE_CLI, or the default preset's build.
export const corvaneBinary = process.env.CORVANE_CLI || join(root, 'build/default/host/cli/corvane');
// Where screenshots go.
export const artifacts = process.env.CORVANE_ARTIFACTS || join(root, 'build/default/artifacts');

async function playwright() {
  try {
    return await import('playwright-core');
  } catch {
    throw new Error('playwright-core is not installed: run tools/setup.sh (npm ci)');
  }
}

// CORVANE_CHROMIUM, or chromium on the PATH.
export function chromiumPath() {
  if (process.env.CORVANE_CHROMIUM) return process.env.CORVANE_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('which', [name], { encoding: 'utf8' }).trim();
    } catch {
      // not this one
    }
  }
  throw new Error('no chromium on the PATH (Debian package chromium; or set CORVANE_CHROMIUM)');
}

// This machine's network is closed: Chromium must not try to reach anything of its own.
const quiet = [
  '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
];

// The servers started here and still running.
const servers = new Set();

// A headless Chromium with a fresh profile; its sandbox stays on unless we run as root. Should
// the browser go away before it is closed (a crash), nothing after can run: the servers are
// killed and the run ends at once, instead of each test waiting out its time.
export async function launchBrowser() {
  const { chromium } = await playwright();
  const browser = await chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: quiet,
    chromiumSandbox: !(process.getuid && process.getuid() === 0),
  });
  let closing = false;
  const close = browser.close.bind(browser);
  browser.close = async () => { closing = true; return close(); };
  browser.on('disconnected', () => {
    if (closing) return;
    for (const child of servers) child.kill('SIGKILL');
    console.error('chromium went away in the middle of the run (crashed or killed): stopping');
    process.exit(1);
  });
  return browser;
}

// `corvane serve --port 0 ...`, resolved once it prints its URL. Each server keeps its recovery
// file in a state folder of its own (`state`, or a fresh one), never the user's.
export function startServer(args = [], { cwd = root, state } = {}) {
  if (!existsSync(corvaneBinary)) throw new Error(`${corvaneBinary} is not built`);
  const stateHome = state || mkdtempSync(join(tmpdir(), 'corvane-state-'));
  const child = spawn(corvaneBinary, ['serve', '--port', '0', ...args], {
    cwd, stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, XDG_STATE_HOME: stateHome },
  });
  servers.add(child);
  let out = '';
  let err = '';
  child.stderr.on('data', (data) => { err += data; });
  const exited = new Promise((done) => child.on('exit', (code, signal) => {
    servers.delete(child);
    done({ code, signal });
  }));
  return new Promise((ready, fail) => {
    child.stdout.on('data', (data) => {
      out += data;
      const match = /(http:\/\/\S+\/)/.exec(out);
      if (match && !child.url) {
        child.url = match[1];
        ready({
          url: match[1],
          state: stateHome,
          pid: child.pid,
          // SIGKILL: the server ends with no chance to do anything.
          async kill() {
            child.kill('SIGKILL');
            return exited;
          },
          output: () => out,
          errors: () => err,
          // SIGTERM, as Ctrl-C would; resolves to the exit code and what it printed. A state
          // folder made here goes with the server.
          async stop() {
            child.kill('SIGTERM');
            const { code, signal } = await exited;
            if (!state) rmSync(stateHome, { recursive: true, force: true });
            return { code, signal, out, err };
          },
        });
      }
    });
    exited.then(({ code }) => fail(new Error(`corvane serve exited (${code}): ${err}`)));
  });
}

// Records every painted preview in the page, for waitForPaints.
export async function recordPaints(page) {
  await page.addInitScript(() => {
    window.corvanePaints = [];
    document.addEventListener('corvane:painted', (event) => window.corvanePaints.push(event.detail));
  });
}

export const paintCount = (page) => page.evaluate(() => window.corvanePaints.length);

// Waits until more than `count` previews have been painted; answers the newest one's details.
export async function waitForPaint(page, count) {
  await page.waitForFunction((n) => window.corvanePaints.length > n, count);
  return page.evaluate(() => window.corvanePaints[window.corvanePaints.length - 1]);
}

// A hash of the preview's pixels as the page shows them.
export function previewHash(page) {
  return page.evaluate(async () => {
    const canvas = document.getElementById('preview-canvas');
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const digest = await crypto.subtle.digest('SHA-256', pixels);
    return `${canvas.width}x${canvas.height}:` +
           Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
  });
}

export function ensureArtifacts() {
  mkdirSync(artifacts, { recursive: true });
  return artifacts;
}
