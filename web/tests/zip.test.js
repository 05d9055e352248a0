// The archive writer on its own: CRC-32, the MS-DOS time, and archives that
// unzip tests, lists and extracts as written.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const B = require('./browser');
const Zip = require('../zip.js');

test('CRC-32 of known strings', () => {
  const cases = [
    ['', 0x00000000],
    ['a', 0xe8b7be43],
    ['123456789', 0xcbf43926],
    ['The quick brown fox jumps over the lazy dog', 0x414fa339],
  ];
  for (const [text, crc] of cases) assert.equal(Zip.crc32(new TextEncoder().encode(text)), crc, text);
});

test('MS-DOS time and date, held to the years they can say', () => {
  const cases = [
    [new Date(2024, 1, 29, 13, 45, 59), (13 << 11) | (45 << 5) | 29, (44 << 9) | (2 << 5) | 29],
    [new Date(1980, 0, 1, 0, 0, 0), 0, (1 << 5) | 1],
    [new Date(1980, 5, 15, 8, 30, 1), (8 << 11) | (30 << 5), (6 << 5) | 15],
    [new Date(1979, 11, 31, 23, 59, 59), 0, (1 << 5) | 1],
    [new Date(2107, 5, 15, 12, 0, 0), 12 << 11, (127 << 9) | (6 << 5) | 15],
    [new Date(2107, 11, 31, 23, 59, 59), (23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31],
    [new Date(2108, 0, 1, 0, 0, 0), (23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31],
  ];
  for (const [date, time, day] of cases) {
    assert.deepEqual(Zip.dosDateTime(date), { time, date: day }, date.toString());
  }
});

test('an archive of folders and files that unzip reads back whole', () => {
  const bytes = (length, seed) => Uint8Array.from({ length }, (_, i) => (i * 31 + seed) & 0xff);
  const entries = [
    { name: 'sample/' },
    { name: 'sample/DRIVER', data: bytes(4864, 1) },
    { name: 'sample/EMPTY', data: new Uint8Array(0) },
    { name: 'ディスク 1/' },
    { name: 'ディスク 1/MUS00', data: bytes(2048, 2) },
    { name: 'émoji 💾/MUS04', data: bytes(373, 3) },
  ];
  const archive = Zip.makeZip(entries, new Date(2024, 1, 29, 13, 45, 58));
  const read = B.readZip(Buffer.from(archive));
  assert.deepEqual(read.map((entry) => entry.name), entries.map((entry) => entry.name));
  for (const [i, entry] of read.entries()) {
    assert.equal(entry.flags, 0x0800, entry.name + ': UTF-8, nothing else');
    assert.equal(entry.method, 0, entry.name);
    const data = entries[i].data || new Uint8Array(0);
    assert.ok(entry.data.equals(Buffer.from(data)), entry.name);
    assert.equal(entry.crc, Zip.crc32(data), entry.name);
    // A Unix mode above, for unzip; the MS-DOS folder bit below, for the
    // archivers that read only that.
    const folder = entries[i].name.endsWith('/');
    assert.equal(entry.external >>> 16, folder ? 0o40755 : 0o100644, entry.name);
    assert.equal(entry.external & 0xff, folder ? 0x10 : 0, entry.name);
  }
  const extracted = B.unzipped(Buffer.from(archive));
  const files = entries.filter((entry) => entry.data);
  assert.deepEqual([...extracted.keys()].sort(), files.map((entry) => entry.name).sort());
  for (const entry of files) assert.ok(extracted.get(entry.name).equals(Buffer.from(entry.data)), entry.name);

  // The time as unzip shows it, and the folders as folders.
  const dir = B.tempDir('zorvex-zip-');
  const file = path.join(dir, 'a.zip');
  fs.writeFileSync(file, archive);
  const listing = B.run('unzip', ['-Z', '-T', file], dir).stdout.toString();
  fs.rmSync(dir, { recursive: true, force: true });
  assert.match(listing, /20240229\.134558 sample\/DRIVER/);
  assert.match(listing, /^drwx.* sample\/$/m);
  assert.match(listing, /^-rw-r--r--.* sample\/DRIVER$/m);
});

test('an archive with no entries is still one', () => {
  const archive = Zip.makeZip([], new Date(2024, 0, 1));
  assert.equal(archive.length, 22);
  assert.deepEqual(B.readZip(Buffer.from(archive)), []);
});
