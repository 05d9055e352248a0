// The page's worker as the page calls it, on a worker of its own made from
// the built page: the report's status and bytes and the cut's files against
// the native tool's, the image handed over once and read again, and a disk
// asked for that the image does not hold.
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

// `zorvex --list --json [-d N] NAME` in the image's folder: its status,
// output and error.
function nativeList(imagePath, disk) {
  const result = spawnSync(B.native('zorvex'),
    ['--list', '--json', ...(disk === undefined ? [] : ['-d', String(disk)]), '--', path.basename(imagePath)],
    { cwd: path.dirname(imagePath) });
  return { status: result.status, out: result.stdout.toString(), err: result.stderr.toString() };
}

test('the worker\'s report and cut against the native tool\'s', TIMEOUT, async () => {
  const sample = path.join(images, 'sample.d88');
  const damaged = path.join(images, 'web', 'damaged.d88');
  const multi = path.join(images, 'web', 'multi.d88');
  // image, disk (undefined: none given)
  const cases = [[sample], [damaged], [multi, 1], [multi, 0], [sample, 1], [damaged, 5]];
  const files = {};
  for (const image of [sample, damaged, multi]) files[path.basename(image)] = fs.readFileSync(image).toString('base64');
  const view = await B.openPage(browser);
  const answers = await view.page.evaluate(async ({ cases, files }) => {
    const source = document.getElementById('core-source').textContent;
    const worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
    let id = 0;
    const ask = (message, transfer) => new Promise((resolve) => {
      const asked = ++id;
      const listen = (event) => {
        if (event.data.id !== asked) return;
        worker.removeEventListener('message', listen);
        resolve(event.data);
      };
      worker.addEventListener('message', listen);
      worker.postMessage({ id: asked, ...message }, transfer || []);
    });
    const ids = new Map();
    const out = [];
    for (const [name, disk] of cases) {
      const message = { image: 0, name, disk: disk || 0, diskGiven: disk !== undefined };
      let transfer = [];
      if (!ids.has(name)) {
        ids.set(name, ids.size + 1);
        message.bytes = Uint8Array.from(atob(files[name]), (ch) => ch.charCodeAt(0));
        transfer = [message.bytes.buffer];
      }
      message.image = ids.get(name);
      const read = await ask({ op: 'read', ...message }, transfer);
      const json = await ask({ op: 'json', ...message, bytes: undefined });
      out.push({
        exit: json.exit, problem: json.problem || read.problem || '',
        text: json.bytes ? new TextDecoder().decode(json.bytes) : '',
        files: (read.files || []).map((file) => [file.name, btoa(String.fromCharCode(...file.data))]),
        verdict: read.shown ? read.shown.verdict.text : '',
      });
    }
    worker.terminate();
    return out;
  }, { cases: cases.map(([image, disk]) => [path.basename(image), disk]), files });
  await view.close();
  cases.forEach(([image, disk], i) => {
    const what = path.basename(image) + ' disk ' + disk;
    const native = nativeList(image, disk);
    const answer = answers[i];
    assert.equal(answer.exit, native.status, what);
    if (native.status === 1) {
      assert.equal(answer.problem, native.err.trim(), what);
      return;
    }
    assert.equal(answer.text, native.out, what);
    assert.equal(answer.verdict, JSON.parse(native.out).totals_text, what);
    const cut = B.nativeCut(image, disk);
    assert.deepEqual(answer.files.map(([name]) => name), [...cut.keys()], what);
    for (const [name, data] of answer.files) assert.ok(Buffer.from(data, 'base64').equals(cut.get(name)), what + ' ' + name);
  });
});
