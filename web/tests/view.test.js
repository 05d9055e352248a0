// What the page takes from a report, on reports made up to hold what the
// tool's JSON may hold, the keys that are there only at times among them;
// and that the page's scripts word none of what the report says.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const View = require('../view.js');

const line = (label, text) => ({ label, text });
const disk = (index, more = {}) => ({
  index, heading: 'disk ' + index + ' at offset 0', facts: [line('name', '"D' + index + '"')], layout: [],
  anomaly_lines: [], tracks: [], anomalies: [], ...more,
});
const report = (more = {}) => ({
  facts: [line('format', 'D88'), line('size', '9 bytes'), line('disks', '1')], disk_count: 1,
  selected_disk: 0, disks: [disk(0)], anomalies: [], items: [], whole: 0, partial: 0, missing: 0,
  totals_text: '0 of 0 items whole', ...more,
});

test('the page gets the report\'s own words, and its keys that are there only at times', () => {
  const plain = View.shown(report());
  assert.deepEqual(plain.facts, [['format', 'D88'], ['size', '9 bytes'], ['disks', '1']]);
  assert.equal(plain.notImage, '');
  assert.equal(plain.formatHint, '');
  assert.equal(plain.betterDisk, null);
  assert.equal(plain.layoutNote, '');
  const given = View.shown(report({
    not_image: 'not a disk image: why', format_hint: 'try -f hdm', layout_note: 'another layout',
    better_disk: { index: 1, whole: 12, text: 'disk 1 holds 12 whole: -d 1' },
  }));
  assert.equal(given.notImage, 'not a disk image: why');
  assert.equal(given.formatHint, 'try -f hdm');
  assert.equal(given.layoutNote, 'another layout');
  assert.deepEqual(given.betterDisk, { index: 1, text: 'disk 1 holds 12 whole: -d 1' });
  assert.equal(View.shown(report({ disk_count: 0, disks: [] })).verdict, null);
});

test('the disks offered: the real ones with their verdicts, and the one shown whatever it is', () => {
  const disks = [
    disk(0, { verdict: { text: '0 of 12 items whole' } }), disk(1, { verdict: { text: '12 of 12 items whole' } }),
    disk(2, { zero_header: true, facts: undefined }), disk(3, { repeat_of: 2, facts: undefined }),
  ];
  const choices = (selected) => View.shown(report({ disks, selected_disk: selected })).choices;
  assert.deepEqual(choices(0), [
    { index: 0, name: '"D0"', verdict: '0 of 12 items whole', real: true },
    { index: 1, name: '"D1"', verdict: '12 of 12 items whole', real: true },
  ]);
  assert.deepEqual(choices(3).map((choice) => [choice.index, choice.real]), [[0, true], [1, true], [3, false]]);
  // The disk shown is the selected one, not the first.
  const shown = View.shown(report({ disks, selected_disk: 1 })).disk;
  assert.equal(shown.heading, 'disk 1 at offset 0');
  assert.ok(shown.real);
  assert.equal(View.shown(report({ disks, selected_disk: 2 })).disk.real, false);
});

test('the verdict\'s tone', () => {
  const items = (count) => Array.from({ length: count }, (_, i) => ({ name: 'I' + i, place: '', length: 1, state: 'whole' }));
  const cases = [
    [{ whole: 12, partial: 0 }, 'good'], [{ whole: 11, partial: 0 }, 'warn'], [{ whole: 0, partial: 1 }, 'warn'],
    [{ whole: 0, partial: 0 }, 'bad'],
  ];
  for (const [counts, tone] of cases) {
    assert.equal(View.shown(report({ ...counts, items: items(12), totals_text: 't' })).verdict.tone, tone,
      JSON.stringify(counts));
  }
  assert.equal(View.shown(report({ items: [] })).verdict.tone, 'bad');
});

test('items and lines of anomalies as the report has them, the many folded', () => {
  const item = { name: 'MUS01', place: 'track 63 (31, 1) R 1-3', length: 3072, state: 'partial',
    reason: 'sector C 31 H 1 R 2 N 3 of track 63 not found', flags_text: 'R 1 FM', sectors: [] };
  assert.deepEqual(View.shown(report({ items: [item, { ...item, state: 'whole', reason: undefined, flags_text: '' }] })).items, [
    { name: 'MUS01', place: 'track 63 (31, 1) R 1-3', length: '3,072', state: 'partial',
      reason: 'sector C 31 H 1 R 2 N 3 of track 63 not found', flags: 'R 1 FM' },
    { name: 'MUS01', place: 'track 63 (31, 1) R 1-3', length: '3,072', state: 'whole', reason: '', flags: '' },
  ]);
  const most = View.MOST_LINES_SHOWN;
  const lines = Array.from({ length: most + 2 }, (_, i) => 'track ' + i + ': a');
  for (const [count, shown, more] of [[most, most, 0], [most + 1, most, 1], [0, 0, 0]]) {
    const disks = [disk(0, { anomaly_lines: lines.slice(0, count) })];
    const anomalies = View.shown(report({ disks })).disk.anomalies;
    assert.deepEqual([anomalies.shown.length, anomalies.more.length], [shown, more], String(count));
    assert.deepEqual([...anomalies.shown, ...anomalies.more], lines.slice(0, count));
  }
  const image = View.shown(report({ anomalies: [{ kind: 'k', records: 0, text: '10 bytes after the last disk' }] }));
  assert.deepEqual(image.imageAnomalies.shown, ['10 bytes after the last disk']);
});

test('names of files, folders and archives', () => {
  const stems = [
    ['sample.d88', 'sample'], ['disk', 'disk'], ['a.b.d88', 'a.b'], ['ディスク 1.D88', 'ディスク 1'],
    ['.d88', '.d88'], ['..d88', 'image'], ['x.', 'x'],
  ];
  for (const [name, stem] of stems) assert.equal(View.stem(name), stem, name);
  const folders = [
    [['a.d88', 'b.d88'], ['a', 'b']],
    [['FPUTEST.D77', 'FPUTEST.hdm'], ['FPUTEST', 'FPUTEST.hdm']],
    [['disk.hdm', 'disk.d88', 'disk.hdm'], ['disk', 'disk.d88', 'disk.hdm']],
    [['x.d88', 'x.d88', 'x.d88', 'x (2).d88'], ['x', 'x.d88', 'x (2)', 'x (2).d88']],
  ];
  for (const [names, expected] of folders) assert.deepEqual(View.folderNames(names), expected, names.join(' '));
  assert.deepEqual([0, 999, 1000, 1281968, -5].map(View.grouped), ['0', '999', '1,000', '1,281,968', '-5']);
});

test('the page\'s scripts hold none of the names and words that the report says', () => {
  const words = [
    'D88', 'NFD', 'raw 2HD', '2DD', '1DD', 'not protected', 'protected (', 'ID CRC', 'data CRC', 'address mark',
    'data mark', 'deleted data', 'MFM', 'density ', 'status 0x', 'sectors R', 'items whole', 'of which the file holds',
    'negative', 'the whole file', 'not found', 'bytes from the image',
    'same header', 'stored',
  ];
  for (const file of ['view.js', 'app.js', 'worker.js']) {
    // The code without its comments, which may speak of what they hold.
    const code = fs.readFileSync(path.join(__dirname, '..', file), 'utf8').replace(/^\s*\/\/.*$/gm, '');
    for (const word of words) assert.ok(!code.includes(word), file + ' says "' + word + '"');
  }
});
