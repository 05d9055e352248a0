// The module's entry as the page calls it, on a module of its own in the
// built page: its status against the native tool's, where the streams it
// is handed cannot be made or refuse what is written to them, and with a
// disk asked for that the image does not hold.
'use strict';

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const B = require('./browser');

const TIMEOUT = { timeout: 120000 };

let browser;
let images;

before(async () => ({ images, browser } = await B.start()));
after(() => B.stop(browser, images));

// The status of `zorvex ARGS IMAGE` in the image's folder, its standard
// output to /dev/full when `full`.
function nativeStatus(imagePath, args, full) {
  const out = fs.openSync(full ? '/dev/full' : '/dev/null', 'w');
  const scratch = B.tempDir('zorvex-entry-');
  try {
    const result = spawnSync(B.native('zorvex'),
      [...args.map((arg) => (arg === 'DIR' ? path.join(scratch, 'items') : arg)), '--', path.basename(imagePath)],
      { cwd: path.dirname(imagePath), stdio: ['ignore', out, 'ignore'] });
    return result.status;
  } finally {
    fs.closeSync(out);
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

test('the entry\'s status when its streams fail, and for a disk asked for that is not there', TIMEOUT, async () => {
  const sample = path.join(images, 'sample.d88');
  const damaged = path.join(images, 'web', 'damaged.d88');
  // job, image, disk (undefined: none given), out, err, and the native
  // tool's arguments and whether its standard output is full, or the
  // status the entry must return where the tool has no such case.
  const cases = [
    ['report', sample, undefined, 'ok', 'ok', { args: ['--list', '--json'] }],
    ['report', damaged, undefined, 'ok', 'ok', { args: ['--list', '--json'] }],
    ['cut', damaged, undefined, 'ok', 'ok', { args: ['-o', 'DIR'] }],
    ['report', sample, 1, 'ok', 'ok', { args: ['--list', '--json', '-d', '1'] }],
    ['cut', sample, 1, 'ok', 'ok', { args: ['-d', '1', '-o', 'DIR'] }],
    ['report', sample, undefined, 'full', 'ok', { args: ['--list', '--json'], full: true }],
    ['cut', sample, undefined, 'full', 'ok', { args: ['-o', 'DIR'], full: true }],
    ['cut', damaged, undefined, 'full', 'ok', { args: ['-o', 'DIR'], full: true }],
    ['report', sample, undefined, 'nowhere', 'ok', { status: 1 }],
    ['report', sample, undefined, 'ok', 'nowhere', { status: 1 }],
    ['cut', sample, undefined, 'nowhere', 'ok', { status: 1 }],
    ['cut', damaged, undefined, 'ok', 'full', { status: 1 }],
  ];
  const view = await B.openPage(browser);
  const given = cases.map(([job, image, disk, out, err]) => ({
    job, name: path.basename(image), disk, out, err,
  }));
  const files = {};
  for (const image of [sample, damaged]) files[path.basename(image)] = fs.readFileSync(image).toString('base64');
  const statuses = await view.page.evaluate(async ({ given, files }) => {
    const core = await createZorvexModule();
    const FS = core.FS;
    FS.mkdirTree('/entry/in');
    for (const [name, bytes] of Object.entries(files)) {
      FS.writeFile('/entry/in/' + name, Uint8Array.from(atob(bytes), (ch) => ch.charCodeAt(0)));
    }
    // A device that refuses every byte, as /dev/full does.
    FS.createDevice('/entry', 'full', null, () => {
      throw new Error('no space left');
    });
    FS.chdir('/entry/in');
    const stream = (kind, which) => ({ ok: '/entry/' + which, full: '/entry/full', nowhere: '/entry/none/' + which })[kind];
    return given.map(({ job, name, disk, out, err }) => {
      const diskArgs = [disk === undefined ? 0 : disk, disk === undefined ? 0 : 1];
      return job === 'report' ?
        core.ccall('zorvex_report', 'number', ['string', 'number', 'number', 'number', 'string', 'string'],
          [name, ...diskArgs, 1, stream(out, 'out'), stream(err, 'err')]) :
        core.ccall('zorvex_cut', 'number', ['string', 'number', 'number', 'string', 'string', 'string'],
          [name, ...diskArgs, '/entry/items', stream(out, 'out'), stream(err, 'err')]);
    });
  }, { given, files });
  await view.close();
  cases.forEach(([job, image, disk, out, err, expected], i) => {
    const want = expected.status !== undefined ? expected.status :
      nativeStatus(image, expected.args, expected.full);
    assert.equal(statuses[i], want, [job, path.basename(image), 'disk ' + disk, 'out ' + out, 'err ' + err].join(' '));
  });
});
