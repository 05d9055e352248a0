// The page against the native tool: for each image, what the page shows
// is what `zorvex --list --json` says, its JSON report is that output byte
// for byte, and what it saves, as an archive or item by item, is what
// `zorvex -o DIR` writes.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, describe, test } = require('node:test');
const TIMEOUT = { timeout: 120000 };
const B = require('./browser');

let browser;
let images;

before(async () => ({ images, browser } = await B.start()));
after(() => B.stop(browser, images));

function stem(name) {
  return name.replace(/\.[^.]*$/, '');
}

function isReal(disk) {
  return disk.repeat_of === undefined && !disk.zero_header;
}

async function texts(locator) {
  return (await locator.allTextContents()).map((text) => text.trim());
}

// Every fact the page shows of the report, against the report itself.
async function checkFacts(view, name, report, format) {
  const part = await B.section(view.page, name);
  const facts = async (scope) => {
    const labels = await texts(scope.locator('dt'));
    const values = await texts(scope.locator('dd'));
    return Object.fromEntries(labels.map((label, i) => [label, values[i]]));
  };
  const summary = await facts(part.locator('.summary'));
  assert.equal(summary.Format, format);
  assert.equal(summary.Size, B.grouped(report.size) + ' bytes');
  const real = report.disks.filter(isReal);
  if (report.disk_count === 1) assert.equal(summary.Disks, '1 disk');
  if (report.disk_count > 1) assert.match(summary.Disks, new RegExp('^' + report.disk_count + ' disks'));
  if (real.length < report.disks.length) {
    // Why the others are not real, as the tool counts them: a repeat first,
    // though the header it repeats may be all zero.
    const repeats = report.disks.filter((disk) => disk.repeat_of !== undefined).length;
    const zero = report.disks.filter((disk) => disk.zero_header && disk.repeat_of === undefined).length;
    const why = [];
    if (zero) why.push(zero + ' with an all-zero header');
    if (repeats) why.push(repeats + ' at the offset of an earlier disk');
    assert.equal(summary.Disks, report.disk_count + ' disks found, ' + real.length + ' real: ' + why.join(', '));
  }

  // The chooser offers the real disks, the one shown selected.
  const options = part.locator('select option');
  if (real.length > 1) {
    assert.deepEqual(await options.evaluateAll((all) => all.map((option) => Number(option.value))),
      real.map((disk) => disk.index));
    assert.equal(Number(await part.locator('select').inputValue()), report.selected_disk);
  } else {
    assert.equal(await options.count(), 0);
  }

  // A disk that plainly holds another layout is said to.
  if (report.layout_note) assert.ok((await part.textContent()).includes(report.layout_note));
  // The items: state, length, why, and a save link for each that the cut writes.
  const rows = part.locator('table.items tbody tr');
  assert.equal(await rows.count(), report.items.length);
  const verdict = (await part.locator('.verdict').textContent()).trim();
  assert.match(verdict, new RegExp('^' + report.whole + ' of ' + report.items.length + ' items whole'));
  for (const [i, item] of report.items.entries()) {
    const row = rows.nth(i);
    const cells = await texts(row.locator('th, td'));
    assert.equal(cells[0], item.name);
    assert.match(cells[1], new RegExp('^track ' + item.track + ' \\(' + item.c + ', ' + item.h + '\\) R ' + item.r));
    assert.equal(cells[2], B.grouped(item.length));
    assert.equal(cells[3], item.state);
    const why = cells[4];
    if (item.state === 'whole') {
      assert.doesNotMatch(why, /not found|short/, item.name);
    } else if (item.reason) {
      assert.ok(why.includes(item.reason), item.name + ': ' + why);
    } else {
      const stop = item.stopped_at;
      assert.ok(why.includes('sector ' + stop.r + ' of track ' + stop.track +
        (stop.cause === 'missing' ? ' not found' : ' short')), item.name + ': ' + why);
    }
    if (item.state === 'partial') {
      assert.ok(why.includes(B.grouped(item.bytes_from_image) + ' of ' + B.grouped(item.length)), why);
    }
    // Said once, though the reason says it too.
    assert.equal(why.split('bytes from the image').length - 1, item.state === 'partial' ? 1 : 0, why);
    assert.equal(await row.locator('a[download]').count(), item.state === 'missing' ? 0 : 1, item.name);
  }

  if (report.disk_count === 0) return part;
  const disk = report.disks[report.selected_disk];
  // The track layout covers every track the report lists, each once.
  const covered = [];
  for (const first of await texts(part.locator('table.layout tbody th'))) {
    const [from, to] = first.split('-').map(Number);
    for (let track = from; track <= (to === undefined ? from : to); track++) covered.push(track);
  }
  assert.deepEqual(covered, disk.tracks.map((track) => track.track));
  // Every anomaly, of the disk and of the image, in the report's words.
  const shown = (await texts(part.locator('.anomalies li'))).join('\n');
  const anomalies = [...disk.anomalies, ...report.anomalies];
  assert.equal(await part.locator('.anomalies li').count(), anomalies.length);
  for (const anomaly of anomalies) assert.ok(shown.includes(anomaly.text), anomaly.text);
  return part;
}

// A new page with the image open and its disk `disk` chosen, if one is.
async function openImage(imagePath, disk) {
  const view = await B.openPage(browser);
  await view.page.setInputFiles('#files', imagePath);
  const name = path.basename(imagePath);
  let part = await B.section(view.page, name);
  if (disk !== undefined) {
    await part.locator('select').selectOption(String(disk));
    await view.page.waitForFunction(([element, heading]) =>
      element.querySelector('h3').textContent === heading,
    [await part.elementHandle(), 'Items of disk ' + disk]);
    part = await B.section(view.page, name);
  }
  return { view, part };
}

// The page's JSON report, its archive and each item, against the native
// tool; each saved on a page of its own where a page would start too many
// downloads.
async function checkSaves(imagePath, disk) {
  const name = path.basename(imagePath);
  let { view, part } = await openImage(imagePath, disk);
  const expected = B.nativeReport(imagePath, disk);
  await part.locator('summary', { hasText: 'JSON report' }).click();
  // The page writes the report out once the details are open.
  const pre = await part.locator('pre.json').elementHandle();
  await view.page.waitForFunction((element) => element.textContent !== '', pre);
  assert.equal(await pre.textContent(), expected.toString());
  const json = await B.downloadOf(view.page, () => part.locator('a', { hasText: 'Save the JSON report' }).click());
  assert.equal(json.name, stem(name) + '.json');
  assert.ok(json.bytes.equals(expected));

  const cut = B.nativeCut(imagePath, disk);
  const save = part.getByRole('button', { name: /\.zip/ });
  if (cut.size === 0) {
    assert.ok(await save.isDisabled());
    await view.close();
    return;
  }
  const zip = await B.downloadOf(view.page, () => save.click());
  assert.equal(zip.name, stem(name) + '.zip');
  const entries = B.readZip(zip.bytes);
  assert.deepEqual(entries.map((entry) => entry.name).sort(),
    [stem(name) + '/', ...[...cut.keys()].map((item) => stem(name) + '/' + item)].sort());
  for (const entry of entries) {
    assert.equal(entry.flags & 0x0800, 0x0800, entry.name + ': the UTF-8 flag');
    assert.equal(entry.method, 0, entry.name + ': stored');
  }
  const extracted = B.unzipped(zip.bytes);
  assert.deepEqual([...extracted.keys()].sort(), [...cut.keys()].map((item) => stem(name) + '/' + item).sort());
  for (const [item, bytes] of cut) assert.ok(extracted.get(stem(name) + '/' + item).equals(bytes), item);

  let downloads = 2;
  assert.equal(await part.locator('table.items a[download]').count(), cut.size);
  for (let i = 0; i < cut.size; i++) {
    if (downloads === B.DOWNLOADS_PER_PAGE) {
      await view.close();
      ({ view, part } = await openImage(imagePath, disk));
      downloads = 0;
    }
    const saved = await B.downloadOf(view.page, () => part.locator('table.items a[download]').nth(i).click());
    downloads++;
    assert.ok(cut.has(saved.name), saved.name);
    assert.ok(saved.bytes.equals(cut.get(saved.name)), saved.name);
  }
  await view.close();
}

const CASES = [
  { file: 'sample.d88', format: 'D88' },
  { file: 'サンプル ディスク.d88', format: 'D88' },
  { file: 'formats/disk.d88', format: 'D88' },
  { file: 'formats/disk.hdm', format: 'raw 2HD' },
  { file: 'formats/disk.fdi', format: 'FDI' },
  { file: 'formats/disk.dim', format: 'DIM' },
  { file: 'formats/disk-r0.nfd', format: 'NFD revision 0' },
  { file: 'formats/disk-r1.nfd', format: 'NFD revision 1' },
  { file: 'formats/disk.fdd', format: 'FDD' },
  { file: 'web/multi.d88', format: 'D88' },
  { file: 'web/damaged.d88', format: 'D88' },
  { file: 'web/other-layout.d88', format: 'D88' },
  { file: 'web/hostile.d88', format: 'D88' },
];

describe('each image as the native tool sees it', () => {
  for (const { file, format } of CASES) {
    test(file, TIMEOUT, async () => {
      const imagePath = path.join(images, file);
      const { view } = await openImage(imagePath);
      await checkFacts(view, path.basename(file), JSON.parse(B.nativeReport(imagePath)), format);
      await view.close();
      await checkSaves(imagePath);
    });
  }
});

test('choosing another disk reports and saves that disk', TIMEOUT, async () => {
  const imagePath = path.join(images, 'web', 'multi.d88');
  const { view } = await openImage(imagePath, 1);
  const report = JSON.parse(B.nativeReport(imagePath, 1));
  assert.equal(report.selected_disk, 1);
  await checkFacts(view, 'multi.d88', report, 'D88');
  await view.close();
  await checkSaves(imagePath, 1);
  // The disks differ where it shows: what is saved is disk 1's.
  assert.notDeepEqual([...B.nativeCut(imagePath, 1).values()], [...B.nativeCut(imagePath).values()]);
});

test('several images saved at once: a folder for each, names in UTF-8', TIMEOUT, async () => {
  // Two images of one stem: the second's folder takes its whole name, and a
  // third of that whole name a number after the stem.
  const again = path.join(images, 'again');
  fs.mkdirSync(again, { recursive: true });
  fs.copyFileSync(path.join(images, 'formats', 'disk.hdm'), path.join(again, 'disk.hdm'));
  // The archive's time is that of its newest image, wherever it stands.
  const newest = new Date(2030, 4, 6, 7, 8, 10);
  fs.utimesSync(path.join(again, 'disk.hdm'), newest, newest);
  const names = ['sample.d88', 'サンプル ディスク.d88', 'web/damaged.d88', 'formats/disk.d88', 'formats/disk.hdm',
    'again/disk.hdm'];
  const folders = ['sample', 'サンプル ディスク', 'damaged', 'disk', 'disk.hdm', 'disk (2)'];
  const paths = names.map((name) => path.join(images, name));
  const empty = path.join(again, 'empty.d88');
  fs.writeFileSync(empty, '');
  const view = await B.openPage(browser);
  const saveAll = view.page.getByRole('button', { name: 'Save all (.zip)' });
  // An image that could not be read counts for nothing: one read is too few.
  await view.page.setInputFiles('#files', [empty, paths[0]]);
  await B.section(view.page, 'empty.d88');
  await B.section(view.page, 'sample.d88');
  assert.ok(await saveAll.isVisible());
  assert.ok(await saveAll.isDisabled());
  await view.page.setInputFiles('#files', paths.slice(1));
  const seen = new Map();
  for (const imagePath of paths) {
    const name = path.basename(imagePath);
    seen.set(name, (seen.get(name) || 0) + 1);
    await B.section(view.page, name, seen.get(name) - 1);
  }
  const zip = await B.downloadOf(view.page, () => saveAll.click());
  assert.match(zip.name, /\.zip$/);
  const expected = new Map();
  paths.forEach((imagePath, i) => {
    for (const [item, bytes] of B.nativeCut(imagePath)) expected.set(folders[i] + '/' + item, bytes);
  });
  const entries = B.readZip(zip.bytes);
  for (const entry of entries) assert.equal(entry.flags & 0x0800, 0x0800, entry.name);
  assert.deepEqual(entries.filter((entry) => entry.name.endsWith('/')).map((entry) => entry.name),
    folders.map((folder) => folder + '/'));
  const extracted = B.unzipped(zip.bytes);
  assert.deepEqual([...extracted.keys()].sort(), [...expected.keys()].sort());
  for (const [name, bytes] of expected) assert.ok(extracted.get(name).equals(bytes), name);
  const archive = path.join(again, 'all.zip');
  fs.writeFileSync(archive, zip.bytes);
  const listing = B.run('unzip', ['-Z', '-T', archive], again).stdout.toString();
  assert.match(listing, /20300506\.070810 sample\/DRIVER/);
  await view.close();
});

test('the page stays one file under 300 KB', () => {
  const size = fs.statSync(B.PAGE).size;
  assert.ok(size < 300 * 1024, size + ' bytes');
});

test('an archive carries its image\'s time, so the same image makes the same archive', TIMEOUT, async () => {
  const imagePath = path.join(images, 'sample.d88');
  fs.utimesSync(imagePath, new Date(2001, 2, 4, 5, 6, 8), new Date(2001, 2, 4, 5, 6, 8));
  const saves = [];
  for (let i = 0; i < 2; i++) {
    const { view, part } = await openImage(imagePath);
    saves.push(await B.downloadOf(view.page, () => part.getByRole('button', { name: 'Save items (.zip)' }).click()));
    await view.close();
  }
  assert.ok(saves[0].bytes.equals(saves[1].bytes));
  const dir = B.tempDir('zorvex-time-');
  const archive = path.join(dir, 'sample.zip');
  fs.writeFileSync(archive, saves[0].bytes);
  const listing = B.run('unzip', ['-Z', '-T', archive], dir).stdout.toString();
  fs.rmSync(dir, { recursive: true, force: true });
  assert.match(listing, /20010304\.050608 sample\/DRIVER/);
});
