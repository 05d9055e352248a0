// How the page words a report, on reports made up to hold what the tool's
// JSON may hold: the fields the page treats as optional among them.
'use strict';

const assert = require('node:assert/strict');
const { test } = require('node:test');
const View = require('../view.js');

const sector = (r, more = {}) => ({ c: 0, h: 0, r, n: 3, data_size: 1024, density: 0, deleted: 0, status: 0, ...more });
const disk = (index, more = {}) => ({ index, offset: 0, name_hex: '', tracks: [], anomalies: [], ...more });

test('the disks, and which of them are real', () => {
  const cases = [
    [[], 'none'],
    [[disk(0)], '1 disk'],
    [[disk(0), disk(1)], '2 disks'],
    [[disk(0), disk(1), disk(2, { zero_header: true }), disk(3, { repeat_of: 2 }), disk(4, { repeat_of: 2 })],
      '5 disks found, 2 real: 1 with an all-zero header, 2 at the offset of an earlier disk'],
    [[disk(0, { zero_header: true }), disk(1, { repeat_of: 0 })],
      '2 disks found, 0 real: 1 with an all-zero header, 1 at the offset of an earlier disk'],
    // As the report has them: a repeat of an all-zero header is all zero too.
    [[disk(0), disk(1), disk(2, { zero_header: true }), ...[3, 4, 5].map((i) => disk(i, { repeat_of: 2, zero_header: true }))],
      '6 disks found, 2 real: 1 with an all-zero header, 3 at the offset of an earlier disk'],
    [[disk(0), disk(1, { repeat_of: 0 })], '2 disks found, 1 real: 1 at the offset of an earlier disk'],
  ];
  for (const [disks, words] of cases) assert.equal(View.disksSummary({ disks }), words);
  assert.deepEqual([disk(0), disk(1, { repeat_of: 0 }), disk(2, { zero_header: true }), disk(3, { zero_header: false })]
    .map(View.isRealDisk), [true, false, false, true]);
});

test('why an item is not whole: the report\'s reason, else where it stopped', () => {
  const item = (more) => ({ name: 'MUS01', track: 63, c: 31, h: 1, r: 1, skip: 0, length: 3072, bytes_from_image: 0, ...more });
  const cases = [
    [item({ state: 'whole' }), ''],
    [item({ state: 'missing', stopped_at: { track: 63, r: 1, cause: 'missing', short_bytes: 0 } }),
      'sector 1 of track 63 not found'],
    [item({ state: 'missing', stopped_at: { track: 63, r: 1, cause: 'short', short_bytes: 1 } }),
      'sector 1 of track 63 short (1 byte)'],
    [item({ state: 'partial', bytes_from_image: 1024, stopped_at: { track: 63, r: 2, cause: 'short', short_bytes: 512 } }),
      'sector 2 of track 63 short (512 bytes); 1,024 of 3,072 bytes from the image, the rest zero'],
    [item({ state: 'missing', reason: 'sector C 31 H 1 R 1 N 3 of track 63 not found: track 63 holds R 1 with N 1 (256 bytes), not N 3',
      stopped_at: { track: 63, c: 31, h: 1, r: 1, n: 3, cause: 'missing', short_bytes: 0, same_r: [{ c: 31, h: 1, n: 1 }] } }),
      'sector C 31 H 1 R 1 N 3 of track 63 not found: track 63 holds R 1 with N 1 (256 bytes), not N 3'],
    // The report's reason of a partial item says its bytes already.
    [item({ state: 'partial', bytes_from_image: 1024,
      reason: 'sector C 31 H 1 R 2 N 3 of track 63 not found: track 63 holds no sector with R 2; 1,024 of 3,072 bytes from the image',
      stopped_at: { track: 63, c: 31, h: 1, r: 2, n: 3, cause: 'missing', short_bytes: 0, same_r: [] } }),
      'sector C 31 H 1 R 2 N 3 of track 63 not found: track 63 holds no sector with R 2; 1,024 of 3,072 bytes from the image'],
  ];
  for (const [given, why] of cases) assert.equal(View.itemWhy(given), why);
});

test('where an item lies: its sectors from its length and N', () => {
  const cases = [
    [{ track: 2, c: 1, h: 0, r: 1, skip: 0, length: 4864 }, 'track 2 (1, 0) R 1-5'],
    [{ track: 65, c: 32, h: 1, r: 1, skip: 0, length: 373 }, 'track 65 (32, 1) R 1'],
    [{ track: 65, c: 32, h: 1, r: 1, skip: 373, length: 1675 }, 'track 65 (32, 1) R 1-2'],
    [{ track: 66, c: 33, h: 0, r: 5, skip: 0, length: 1024 }, 'track 66 (33, 0) R 5'],
    [{ track: 66, c: 33, h: 0, r: 5, skip: 0, length: 1025 }, 'track 66 (33, 0) R 5-6'],
    [{ track: 2, c: 1, h: 0, r: 1, n: 2, skip: 0, length: 4864 }, 'track 2 (1, 0) R 1-10'],
  ];
  for (const [item, words] of cases) assert.equal(View.itemPlace(item), words);
});

test('a track\'s layout in the report\'s words', () => {
  const run = (rs) => rs.map((r) => sector(r));
  const cases = [
    [[], { sectors: 'none', r: '', n: '', bytes: '', flags: '' }],
    [run([1, 2, 3, 4, 5, 6, 7, 8]), { sectors: '8', r: '1-8', n: '3', bytes: '1,024', flags: 'MFM' }],
    [run([1, 3, 4, 5, 1]), { sectors: '5', r: '1, 3-5, 1', n: '3', bytes: '1,024', flags: 'MFM' }],
    [[...Array(65530).fill(0), 1, 2, 3, 4, 5].map((r) => sector(r)),
      { sectors: '65,535', r: '0 x65,530, 1-5', n: '3', bytes: '1,024', flags: 'MFM' }],
    [run([1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27]),
      { sectors: '14', r: '1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, and 2 more', n: '3', bytes: '1,024', flags: 'MFM' }],
    [[sector(1, { n: 2, data_size: 512 }), sector(2, { data_size: 0 })],
      { sectors: '2', r: '1-2', n: '2/3', bytes: '0 to 512', flags: 'MFM' }],
    [[sector(1, { density: 0x40 }), sector(2, { density: 0x40, deleted: 0x10 }), sector(3, { density: 0x40, status: 0xb0 })],
      { sectors: '3', r: '1-3', n: '3', bytes: '1,024', flags: 'FM, deleted data on R 2, data CRC error on R 3' }],
    [[sector(1, { deleted: 0x10 }), sector(2, { deleted: 0x10 })],
      { sectors: '2', r: '1-2', n: '3', bytes: '1,024', flags: 'MFM, deleted data' }],
    // Past eight sectors named, how many more.
    [[1, 2, 3, 4, 5, 6, 7, 8, 9].map((r) => sector(r, { deleted: 0x10 })).concat([sector(10)]),
      { sectors: '10', r: '1-10', n: '3', bytes: '1,024', flags: 'MFM, deleted data on R 1, 2, 3, 4, 5, 6, 7, 8 and 1 more' }],
    [[1, 2, 3, 4, 5, 6, 7, 8].map((r) => sector(r, { deleted: 0x10 })).concat([sector(9)]),
      { sectors: '9', r: '1-9', n: '3', bytes: '1,024', flags: 'MFM, deleted data on R 1, 2, 3, 4, 5, 6, 7, 8' }],
    [[sector(1), sector(2, { density: 0x40 }), sector(3, { status: 0x07 })],
      { sectors: '3', r: '1-3', n: '3', bytes: '1,024', flags: 'MFM on R 1, 3, FM on R 2, status 0x07 on R 3' }],
  ];
  for (const [sectors, layout] of cases) assert.deepEqual(View.trackLayout(sectors), layout);
});

test('tracks of one layout fold into runs of consecutive indexes', () => {
  const eight = [1, 2, 3, 4, 5, 6, 7, 8].map((r) => sector(r));
  const tracks = [
    { track: 0, sectors: eight },
    { track: 1, sectors: eight },
    { track: 2, sectors: eight.slice(1) },
    { track: 3, sectors: eight },
    { track: 5, sectors: eight },
    { track: 6, sectors: eight.map((s) => ({ ...s, c: 3, h: 0 })) },
  ];
  assert.deepEqual(View.trackRuns(tracks).map((run) => [run.first, run.last]), [[0, 1], [2, 2], [3, 3], [5, 6]]);
});

test('the flags of the sectors an item reads, each named as the tool names it', () => {
  const item = { sectors: [
    sector(1), sector(2, { deleted: 0x10 }), sector(3, { status: 0xa0 }), sector(4, { status: 0xb0 }),
    sector(5, { status: 0xe0 }), sector(6, { status: 0xf0 }), sector(7, { status: 0x07, deleted: 0x01 }),
    sector(8, { density: 0x40 }), sector(9, { density: 0x01 }),
  ] };
  assert.equal(View.itemFlags(item), ['R 2 deleted data', 'R 3 ID CRC error', 'R 4 data CRC error',
    'R 5 missing address mark', 'R 6 missing data mark', 'R 7 deleted-data byte 0x01, status 0x07',
    'R 8 FM', 'R 9 density 0x01'].join('; '));
  assert.equal(View.itemFlags({ sectors: [sector(1), sector(2)] }), '');
  assert.equal(View.itemFlags({}), '');
});

test('anomalies of a kind fold from four on', () => {
  const anomaly = (kind, track) => ({ kind, track, records: 0, text: kind + ' ' + track });
  const list = [anomaly('a', 1), anomaly('a', 2), anomaly('a', 3), anomaly('b', 4), anomaly('b', 5),
    anomaly('b', 6), anomaly('b', 7), anomaly('a', 8)];
  assert.deepEqual(View.anomalyGroups(list).map((group) => [group.first.track, group.rest.length]),
    [[1, 0], [2, 0], [3, 0], [4, 3], [8, 0]]);
  assert.equal(View.anomalyText({ kind: 'x', text: 'no track' }), 'no track');
  assert.equal(View.anomalyText(anomaly('a', 0)), 'track 0: a 0');
});

test('names, formats and bytes in words', () => {
  const stems = [
    ['sample.d88', 'sample'], ['disk', 'disk'], ['a.b.d88', 'a.b'], ['ディスク 1.D88', 'ディスク 1'],
    ['.d88', '.d88'], ['..d88', 'image'], ['x.', 'x'],
  ];
  for (const [name, stem] of stems) assert.equal(View.stem(name), stem, name);
  const bytes = [
    [View.writeProtect, 0x00, 'not protected (0x00)'], [View.writeProtect, 0x10, 'protected (0x10)'],
    [View.writeProtect, 0x01, 'unknown (0x01)'], [View.writeProtect, 0xf8, 'unknown (0xf8)'],
    [View.mediaName, 0x00, '2D (0x00)'], [View.mediaName, 0x10, '2DD (0x10)'], [View.mediaName, 0x20, '2HD (0x20)'],
    [View.mediaName, 0x30, '1D (0x30)'], [View.mediaName, 0x40, '1DD (0x40)'], [View.mediaName, 0x50, 'unknown (0x50)'],
  ];
  for (const [word, byte, words] of bytes) assert.equal(word(byte), words, word.name + ' ' + byte);
  assert.equal(View.formatLabel({ format: 'nfd-r1' }), 'NFD revision 1');
  assert.equal(View.formatLabel({ format: 'hdm' }), 'raw 2HD');
  assert.equal(View.formatLabel({ format: 'new', format_label: 'New format' }), 'New format');
  assert.equal(View.formatLabel({ format: 'new' }), 'new');
  assert.equal(View.escapedHex('5a4f0d0a1a5c7e7f20'), 'ZO\\x0d\\x0a\\x1a\\\\~\\x7f ');
  assert.deepEqual([0, 999, 1000, 1281968, -5].map(View.grouped), ['0', '999', '1,000', '1,281,968', '-5']);
  assert.equal(View.itemsSummary({ whole: 9, partial: 1, missing: 2, items: Array(12) }), '9 of 12 items whole, 1 partial, 2 missing');
  assert.equal(View.itemsSummary({ whole: 12, partial: 0, missing: 0, items: Array(12) }), '12 of 12 items whole');
});

test('a disk\'s facts, a format\'s own fields among them', () => {
  const facts = new Map(View.diskFacts({ format: 'nfd-r1' }, disk(0, {
    name_hex: '', media_type: 0x20, write_protect: 0x10, size: 4096, bytes_in_file: 4096,
    nfd_pda: 144, nfd_comment_hex: '7a6f0a',
    tracks: [{ track: 0, sectors: [sector(1)] }, { track: 1, sectors: [] }],
  })));
  assert.equal(facts.get('Media type'), '2HD (0x20)');
  assert.equal(facts.get('Write protect'), 'protected (0x10)');
  assert.equal(facts.get('Size'), '4,096 bytes, the whole file');
  assert.equal(facts.get('NFD PDA'), '144 (0x90)');
  assert.equal(facts.get('NFD comment'), '"zo\\x0a"');
  assert.equal(facts.get('Tracks'), '2 stored, 1 of them with no sectors');
  const d88 = new Map(View.diskFacts({ format: 'd88' }, disk(0, { name_hex: '41', media_type: 0x99, write_protect: 0, size: 5000, bytes_in_file: 4000 })));
  assert.equal(d88.get('Size field'), '5,000 bytes, of which the file holds 4,000');
  const sizes = [[{ size: 5000, bytes_in_file: 4999 }, '5,000 bytes, of which the file holds 4,999'],
    [{ size: 0, bytes_in_file: 0, zero_header: true }, '0 bytes, all in the file'],
    [{ size: 1, bytes_in_file: 1 }, '1 byte, all in the file']];
  for (const [fields, words] of sizes) {
    assert.equal(new Map(View.diskFacts({ format: 'd88' }, disk(0, fields))).get('Size field'), words);
  }
  const second = new Map(View.diskFacts({ format: 'd88' }, disk(1, { offset: 37088, size: 1279888, bytes_in_file: 1279888 })));
  assert.equal(second.get('Offset'), '37,088');
  assert.equal(second.get('Size field'), '1,279,888 bytes, all in the file');
  assert.equal(d88.get('Media type'), 'unknown (0x99)');
  assert.equal(d88.get('Name'), '"A"');
  assert.equal(new Map(View.diskFacts({ format: 'd88' }, disk(0, { size: -1, bytes_in_file: 0 }))).get('Size field'),
    '-1, negative: no track can be read');
});
