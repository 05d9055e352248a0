// What the page's tests share: the built page, the native tool and image
// writers to compare it with, a headless Chromium that fails a test on any
// page error, console error or request that leaves the machine, and a
// reader of the zip archives the page saves.
'use strict';

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
const PAGE = path.resolve(process.env.ZORVEX_PAGE || path.join(ROOT, 'build', 'web', 'zorvex.html'));
const PAGE_URL = 'file://' + PAGE;
// The native tool and the image writers, as the ci-gcc preset builds them.
const NATIVE_BIN = path.resolve(process.env.ZORVEX_NATIVE_BIN || path.join(ROOT, 'build', 'ci-gcc', 'bin'));
// Where the tests leave what a person looks at: the screenshot.
const OUTPUT_DIR = path.dirname(PAGE);

// Chromium from ZORVEX_CHROMIUM, or the first of its usual names on PATH.
function chromiumPath() {
  if (process.env.ZORVEX_CHROMIUM) return process.env.ZORVEX_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error('no Chromium on PATH: install it, or set ZORVEX_CHROMIUM');
}

// Without these, Chromium reaches for the network on its own.
const QUIET_ARGS = [
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// A browser with a fresh profile for one test file.
async function launch() {
  const profile = tempDir('zorvex-profile-');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(),
    headless: true,
    args: QUIET_ARGS,
    acceptDownloads: true,
    viewport: { width: 1100, height: 900 },
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

const ALLOWED_SCHEMES = ['file:', 'blob:', 'data:'];

// A new tab on the page, watched: `problems` collects every page error,
// console error and request that is not file:, blob: or data:, and
// `check()` fails the test if there is one.
async function openPage(browser, options = {}) {
  const page = await browser.context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push('page error: ' + error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push('console error: ' + message.text());
  });
  page.on('request', (request) => {
    const url = request.url();
    if (!ALLOWED_SCHEMES.some((scheme) => url.startsWith(scheme))) {
      problems.push('request: ' + url);
    }
  });
  // Nothing may go out even if the page tried.
  await page.route(/^(?!file:|blob:|data:)/, (route) => route.abort());
  if (options.viewport) await page.setViewportSize(options.viewport);
  if (options.colorScheme) await page.emulateMedia({ colorScheme: options.colorScheme });
  await page.goto(PAGE_URL);
  return {
    page,
    problems,
    check() {
      assert.deepEqual(problems, [], 'the page stayed quiet');
    },
    async close() {
      await page.close();
      assert.deepEqual(problems, [], 'the page stayed quiet');
    },
  };
}

// The section of the image named `name`, once the page has finished with it.
async function section(page, name, index = 0) {
  const found = page.locator('section.image', {
    has: page.locator('h2', { hasText: new RegExp('^' + escapeRegExp(name) + '$') }),
  }).nth(index);
  await found.waitFor();
  await page.waitForFunction((element) => !element.hasAttribute('aria-busy'), await found.elementHandle());
  return found;
}

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// A page may start no more downloads than this: Chromium holds back a frame
// that starts more than ten within a second, as a test does but no person.
const DOWNLOADS_PER_PAGE = 10;

// Runs `action` and returns the download it starts: its suggested name and
// its bytes.
async function downloadOf(page, action) {
  const [download] = await Promise.all([page.waitForEvent('download'), action()]);
  const file = await download.path();
  return { name: download.suggestedFilename(), bytes: fs.readFileSync(file) };
}

function native(tool) {
  return path.join(NATIVE_BIN, tool);
}

// Runs a native program; its status and output as bytes.
function run(program, args, cwd) {
  const result = spawnSync(program, args, { cwd, maxBuffer: 1 << 30 });
  if (result.error) throw result.error;
  return { status: result.status, stdout: result.stdout, stderr: result.stderr.toString() };
}

// `zorvex --list --json [-d N] NAME` in the image's own folder, as the page
// runs it: its exact output.
function nativeReport(imagePath, disk) {
  const args = ['--list', '--json', ...(disk === undefined ? [] : ['-d', String(disk)]),
    '--', path.basename(imagePath)];
  const result = run(native('zorvex'), args, path.dirname(imagePath));
  assert.notEqual(result.status, 1, result.stderr);
  return result.stdout;
}

// The files `zorvex [-d N] -o DIR NAME` writes: Map name -> bytes, in the
// order of the items.
function nativeCut(imagePath, disk) {
  const out = tempDir('zorvex-cut-');
  try {
    const args = [...(disk === undefined ? [] : ['-d', String(disk)]), '-o', out, '--',
      path.basename(imagePath)];
    const result = run(native('zorvex'), args, path.dirname(imagePath));
    assert.notEqual(result.status, 1, result.stderr);
    return readTree(out);
  } finally {
    fs.rmSync(out, { recursive: true, force: true });
  }
}

// Every file under `dir`, by its path relative to it.
function readTree(dir) {
  const files = new Map();
  const walk = (at, prefix) => {
    for (const entry of fs.readdirSync(at, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
      const full = path.join(at, entry.name);
      if (entry.isDirectory()) walk(full, prefix + entry.name + '/');
      else files.set(prefix + entry.name, fs.readFileSync(full));
    }
  };
  walk(dir, '');
  return files;
}

// The images the tests open: the sample, the formats' disk in every
// format, the page's own, and the sample under a Japanese name.
function makeImages() {
  const dir = tempDir('zorvex-images-');
  for (const [tool, folder] of [['make_format_images', 'formats'], ['make_web_images', 'web']]) {
    const result = run(native(tool), [path.join(dir, folder)], dir);
    assert.equal(result.status, 0, tool + ' ' + result.stderr);
  }
  const sample = path.join(ROOT, 'sample', 'sample.d88');
  fs.copyFileSync(sample, path.join(dir, 'sample.d88'));
  fs.copyFileSync(sample, path.join(dir, 'サンプル ディスク.d88'));
  return dir;
}

// What every test file starts with: the images written once and a browser;
// stop() removes both, whichever of them there is.
async function start() {
  const images = makeImages();
  try {
    return { images, browser: await launch() };
  } catch (error) {
    fs.rmSync(images, { recursive: true, force: true });
    throw error;
  }
}

async function stop(browser, images) {
  if (browser) await browser.close();
  if (images) fs.rmSync(images, { recursive: true, force: true });
}

// The entries of a zip archive, read from its central directory and checked
// against their local headers: [{name, flags, method, crc, external, data}].
function readZip(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const end = bytes.length - 22;
  assert.equal(view.getUint32(end, true), 0x06054b50, 'the archive ends with its directory');
  const count = view.getUint16(end + 10, true);
  let at = view.getUint32(end + 16, true);
  const entries = [];
  for (let i = 0; i < count; i++) {
    assert.equal(view.getUint32(at, true), 0x02014b50);
    const flags = view.getUint16(at + 8, true);
    const method = view.getUint16(at + 10, true);
    const crc = view.getUint32(at + 16, true);
    const size = view.getUint32(at + 20, true);
    const nameLength = view.getUint16(at + 28, true);
    const extraLength = view.getUint16(at + 30, true);
    const commentLength = view.getUint16(at + 32, true);
    const external = view.getUint32(at + 38, true);
    const local = view.getUint32(at + 42, true);
    const name = new TextDecoder('utf-8', { fatal: true }).decode(bytes.subarray(at + 46, at + 46 + nameLength));
    assert.equal(view.getUint32(local, true), 0x04034b50);
    assert.equal(view.getUint16(local + 6, true), flags, name + ': the same flags in both headers');
    assert.equal(view.getUint32(local + 14, true), crc, name + ': the same CRC in both headers');
    const localName = view.getUint16(local + 26, true);
    const localExtra = view.getUint16(local + 28, true);
    const dataAt = local + 30 + localName + localExtra;
    entries.push({ name, flags, method, crc, external, data: Buffer.from(bytes.subarray(dataAt, dataAt + size)) });
    at += 46 + nameLength + extraLength + commentLength;
  }
  return entries;
}

// `unzip -t` on the archive, and what `unzip` extracts from it.
function unzipped(bytes) {
  const dir = tempDir('zorvex-unzip-');
  try {
    const archive = path.join(dir, 'archive.zip');
    fs.writeFileSync(archive, bytes);
    const test = run('unzip', ['-t', archive], dir);
    assert.equal(test.status, 0, 'unzip -t: ' + test.stdout + test.stderr);
    assert.match(test.stdout.toString(), /No errors detected/);
    const out = path.join(dir, 'out');
    const extract = run('unzip', ['-q', archive, '-d', out], dir);
    assert.equal(extract.status, 0, extract.stderr);
    return readTree(out);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// 1281968 -> "1,281,968"
function grouped(value) {
  return String(value).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

module.exports = {
  PAGE, PAGE_URL, OUTPUT_DIR, DOWNLOADS_PER_PAGE, ROOT, openPage, section, downloadOf, nativeReport, nativeCut,
  start, stop, readZip, unzipped, readTree, tempDir, grouped, run, native,
};
