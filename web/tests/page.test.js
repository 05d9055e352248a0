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

// Every text the page shows of the report, against the report's own: the
// page words nothing itself.
async function checkFacts(view, name, report) {
  const part = await B.section(view.page, name);
  const facts = async (scope) => {
    const labels = await texts(scope.locator('dt'));
    const values = await texts(scope.locator('dd'));
    return labels.map((label, i) => ({ label, text: values[i] }));
  };
  assert.deepEqual(await facts(part.locator('.summary')), report.facts);
  const whole = (await part.textContent());
  for (const key of ['not_image', 'format_hint', 'layout_note']) {
    if (report[key]) assert.ok(whole.includes(report[key]), key);
  }
  if (report.better_disk) assert.ok(whole.includes(report.better_disk.text), 'better_disk');

  // The chooser offers the real disks, the one shown selected, each with
  // its verdict.
  const options = part.locator('select option');
  const real = report.disks.filter(isReal);
  if (real.length > 1) {
    assert.deepEqual(await options.evaluateAll((all) => all.map((option) => Number(option.value))),
      real.map((disk) => disk.index));
    assert.equal(Number(await part.locator('select').inputValue()), report.selected_disk);
    const said = await texts(options);
    real.forEach((disk, i) => {
      const name = disk.facts.find((fact) => fact.label === 'name').text;
      assert.ok(said[i].includes(name), said[i]);
      if (disk.verdict) assert.ok(said[i].includes(disk.verdict.text), said[i]);
    });
  } else {
    assert.equal(await options.count(), 0);
  }

  // The items: the report's place, length, state, reason and flags, and a
  // save link for each that the cut writes.
  const rows = part.locator('table.items tbody tr');
  assert.equal(await rows.count(), report.items.length);
  const verdict = (await part.locator('.verdict').textContent()).trim();
  assert.equal(verdict, report.disk_count === 0 ? 'no disk' : report.totals_text);
  for (const [i, item] of report.items.entries()) {
    const cells = await texts(rows.nth(i).locator('th, td'));
    assert.deepEqual(cells.slice(0, 5),
      [item.name, item.place, B.grouped(item.length), item.state, (item.reason || '') + item.flags_text]);
    assert.equal(await rows.nth(i).locator('a[download]').count(), item.state === 'missing' ? 0 : 1, item.name);
  }

  if (report.disk_count === 0) return part;
  const disk = report.disks.find((shown) => shown.index === report.selected_disk);
  assert.equal((await part.locator('.disk-heading').textContent()).trim(), disk.heading);
  if (disk.facts) assert.deepEqual(await facts(part.locator('.part').last()), disk.facts);
  // The track layout: the report's runs, column by column.
  const layout = [];
  for (const row of await part.locator('table.layout tbody tr').all()) layout.push(await texts(row.locator('th, td')));
  assert.deepEqual(layout, disk.layout.map((run) => [run.first === run.last ? String(run.first) :
    run.first + '-' + run.last, run.sectors, run.r, run.n, run.bytes, run.flags]));
  // Every anomaly line, of the disk and of the image, in the report's words.
  const shown = await texts(part.locator('.anomalies li'));
  assert.deepEqual(shown, [...disk.anomaly_lines, ...report.anomalies.map((anomaly) => anomaly.text)]);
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
  // The page shows the start of a long report, and says so.
  const shownText = await pre.textContent();
  const MAX_SHOWN = 256 * 1024;
  if (expected.toString().length <= MAX_SHOWN) {
    assert.equal(shownText, expected.toString());
  } else {
    assert.ok(shownText.startsWith(expected.toString().slice(0, MAX_SHOWN)));
    assert.match(shownText.slice(MAX_SHOWN), /shown in part/);
  }
  const json = await B.downloadOf(view.page, () => part.getByRole('button', { name: 'Save the JSON report' }).click());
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
  'sample.d88', 'サンプル ディスク.d88', 'formats/disk.d88', 'formats/disk.hdm', 'formats/disk.fdi',
  'formats/disk.dim', 'formats/disk-r0.nfd', 'formats/disk-r1.nfd', 'formats/disk.fdd', 'formats/disk.dcp',
  'formats/disk.dip', 'formats/disk.imd', 'web/multi.d88',
  'web/damaged.d88', 'web/other-layout.d88', 'web/hostile.d88', 'web/2d-then-2hd.d88', 'web/skewed.d88',
];

describe('each image as the native tool sees it', () => {
  for (const file of CASES) {
    test(file, TIMEOUT, async () => {
      const imagePath = path.join(images, file);
      const { view } = await openImage(imagePath);
      await checkFacts(view, path.basename(file), JSON.parse(B.nativeReport(imagePath)));
      await view.close();
      await checkSaves(imagePath);
    });
  }
});

test('a file that is no disk image, and one near a raw dump\'s size, in the report\'s words', TIMEOUT, async () => {
  const dir = path.join(images, 'odd');
  fs.mkdirSync(dir, { recursive: true });
  const files = [['zeros.img', Buffer.alloc(5000)], ['near-raw.img', Buffer.alloc(1261568 + 100, 0x41)]];
  for (const [name, bytes] of files) {
    const imagePath = path.join(dir, name);
    fs.writeFileSync(imagePath, bytes);
    const report = JSON.parse(B.nativeReport(imagePath));
    assert.ok(report.not_image, name);
    const { view } = await openImage(imagePath);
    const part = await checkFacts(view, name, report);
    if (report.format_hint) assert.ok((await part.textContent()).includes(report.format_hint), name);
    assert.equal(await part.getByRole('button', { name: /\.zip/ }).isDisabled(), true);
    await view.close();
  }
});

test('choosing another disk reports and saves that disk', TIMEOUT, async () => {
  const imagePath = path.join(images, 'web', 'multi.d88');
  const { view } = await openImage(imagePath, 1);
  const report = JSON.parse(B.nativeReport(imagePath, 1));
  assert.equal(report.selected_disk, 1);
  await checkFacts(view, 'multi.d88', report);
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

test('the page stays one file under 400 KB', () => {
  const size = fs.statSync(B.PAGE).size;
  assert.ok(size < 400 * 1024, size + ' bytes');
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
